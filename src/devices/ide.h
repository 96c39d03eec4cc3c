#pragma once
// The board's IDE hard disk: one ATA drive (the master) over a CHD or raw
// image that is never written. Sectors 0-63 are the games' settings area,
// held in memory and kept in a settings file of its own; writes elsewhere
// live in memory until the program ends.
#include <cstddef>
#include <cstdint>

constexpr uint32_t IDE_SECTOR_BYTES = 512;
constexpr uint32_t IDE_SETTINGS_BYTES = 32768;  // sectors 0-63
constexpr uint32_t IDE_SETTINGS_PAGES = 8;      // of 4 KiB
// The drive addresses sectors with 28 bits (LBA28; no CHS geometry reaches
// further), so a larger image holds nothing a game can read.
constexpr uint64_t IDE_MAX_IMAGE_BYTES = (1ull << 28) * IDE_SECTOR_BYTES;

// One flag per 4 KiB page of the settings area, set by every change to it;
// the state history clears them when it takes its snapshot.
extern uint8_t ide_dirty[IDE_SETTINGS_PAGES];

// Opens the image (CHD or raw) and loads the settings area from
// `settings_path` (nullptr or "" for none). The image must be a regular file
// or a block device of 32 KiB to IDE_MAX_IMAGE_BYTES. The geometry and the
// identify word that receives the drive name come from the game profile.
// False with the reason ("<path>: <why>") in err; the caller reports it.
bool ide_open(const char* image_path, const char* settings_path, uint32_t cylinders, uint32_t heads,
              uint32_t sectors, uint32_t model_word, char* err, size_t errsz);

// Task-file registers 0-7 (0 is the 16-bit data port, 7 status/command).
int ide_read(int reg);
void ide_write(int reg, uint32_t value);
int ide_alt_status();
void ide_devctl(uint32_t value);
// Advances the drive's command timing by CPU cycles.
void ide_tick(int64_t cycles);
// Returns the drive to its state right after opening; the settings area
// and other written sectors stay.
void ide_power_on();
// The drive record's blob: size only with no buffer, else save or load.
size_t ide_state(void* buf, bool load);
// Whether a blob of that size holds a drive record that can be restored.
bool ide_state_valid(const void* buf);

// Saves the settings area (if changed) and loads the one at `path`.
void ide_use_settings(const char* path);
// Saves the settings area if it has unsaved changes; false when that failed
// (logged once per reason, and kept in ide_flush_error until a save works).
bool ide_flush();
// Why the last save of the settings area failed, "" when it did not.
const char* ide_flush_error();
uint8_t* ide_tracked();
void ide_tracked_changed();

// The CHD's SHA-1 as 40 lower-case hex digits, or nullptr for a raw image.
const char* ide_chd_sha1();
uint64_t ide_image_size();
// A cheap identity of the image's contents (4 KiB per 4 MiB, FNV-1a).
uint64_t ide_image_id();
// Writes the image as stored (without the settings area) as a raw file;
// false with the reason ("<path>: <why>") in err.
bool ide_write_raw(const char* path, char* err, size_t errsz);

// The board's side of the drive (device tests plug in their own): the CPU's
// external interrupt lines, of which the drive drives line 1, and the
// board's instant-disk flag, read each time a sector is loaded. Until a
// board plugs in, the line goes nowhere and the disk keeps its timing.
struct ide_host_t {
    void (*set_irq)(int line, bool level);
    bool (*instant_disk)();
};
void ide_set_host(const ide_host_t& host);
