#pragma once
// The emulated machine as its drivers see it: the headless runs, the front
// end, netplay and training run frames, take pictures and sound, keep and
// restore states and read the game's watched bytes through these calls
// alone, never through the CPU, device, translator or state records.
// Input words have one bit per button, set when pressed (bit 0 high quick
// ... bit 11 coin, bit 12 the test switch).
#include <cstddef>
#include <cstdint>

constexpr int CORE_SCREEN_W = 320;
constexpr int CORE_SCREEN_H = 240;
constexpr size_t CORE_RAM0_SIZE = 0x80000;   // RAM0 (the framebuffers live here)
constexpr size_t CORE_RAM2_SIZE = 0x800000;  // RAM2, where the game's code and data live
constexpr int CORE_STATE_PARTS = 5;
constexpr size_t CORE_ROM_SIZE = 0x80000;    // a boot ROM image          // CPU, translated code, disk, sound board, board

// Frames: the inputs stay held until they are set again.
void core_set_inputs(uint32_t p1, uint32_t p2);
// The cabinet's own inputs as the board reads them (active low: bit 2 the
// game's volume up, bit 3 its volume down).
void core_set_cabinet(uint32_t word);
void core_run_frame();
// A netplay frame: the low 12 bits of each word, the frame, a checkpoint;
// with discard_sound the frame's samples are dropped (a re-run frame).
void core_run_inputs(const uint16_t inputs[2], bool discard_sound);
// Frames run since reset (or as the loaded state says).
uint64_t core_frame();

// Pictures: the shown framebuffer as the board holds it (320 x 240 pixels
// of 15 bits, two bytes each, low byte first), and as 0x00RRGGBB pixels,
// rows top to bottom.
const uint8_t* core_framebuffer();
void core_to_rgb(uint32_t* dst);
// The shown frame as a binary PPM, replacing the file in one step; false
// with the reason in err.
bool core_save_ppm(const char* path, char* err, size_t errsz);

// Sound: up to max new samples, oldest first; their rate in Hz.
int core_sound_fetch(int16_t* out, int max);
double core_sound_rate();

// Reset, and the netplay reset (reset, 1000 frames with nothing pressed,
// new baseline).
void core_reset();
void core_netplay_reset();
int core_version();
// Switches to another listed version of the game from its boot ROM image
// (CORE_ROM_SIZE bytes, already read) and the disk settings file that goes
// with it, and resets the board; the translated module is dropped.
void core_switch_version(int index, const uint8_t* rom_image, const char* settings_path);

// The computer opponent's difficulty 1-5 in the disk's settings block (-1
// when the block is unreadable), the level it held at the last reset (the
// one the game plays), and a new level written so that the game accepts it.
int core_difficulty();
int core_reset_difficulty();
bool core_set_difficulty(int level);

// The DIP switch word (active low) and the disk timing.
void core_set_dip(uint32_t word);
uint32_t core_dip();
void core_set_instant_disk(bool instant);
bool core_instant_disk();
// Writes the disk's changed settings sectors to their file now; false with
// the reason in err when that failed.
bool core_flush_disk(char* err, size_t errsz);

// The disk's settings area (sectors 0-63 as the game sees them) and what
// must match between two netplay machines: the program, ROM and translated
// code, and the disk image.
constexpr size_t CORE_DISK_BLOCK = 32768;
const uint8_t* core_disk_block();
// Replaces the area (saved with the disk's settings at exit) and marks all of
// it changed for the checkpoints.
void core_set_disk_block(const uint8_t* block);
uint64_t core_compat_id();
uint64_t core_disk_id();

// States: the per-frame checkpoint, back to it, one frame back in the
// history, the history's budget in bytes (0 turns it off).
void core_checkpoint();
void core_rollback();
bool core_rewind();
void core_set_history(uint64_t bytes);
uint64_t core_history_bytes();
uint64_t core_hash();
uint64_t core_quick_hash();
bool core_save_state(const char* path, char* err, size_t errsz);
// False with the reason in err; err stays empty when there is no file.
bool core_load_state(const char* path, char* err, size_t errsz);
// The sizes of the state blob's parts and their total; the blob as it is now.
size_t core_state_sizes(size_t sizes[CORE_STATE_PARTS]);
void core_state_capture(uint8_t* dst);

// Memory: RAM0 followed by RAM2, read only; a byte written into RAM2 as the
// game's own store would be (offset below CORE_RAM2_SIZE).
const uint8_t* core_ram();
void core_poke_ram2(uint32_t off, uint8_t value);

// The game in use: its short name ("sm1", "sm2"), its title and the letters
// its icon shows (null when it has none).
struct core_game_t {
    const char* id;
    const char* title;     // the game's own name
    const char* tag;
    const char* app_name;  // the product's: window and message-box titles
};
core_game_t core_game();

// The game's watched bytes, read through its profile's RAM2 offsets.
struct core_watch_t {
    bool has_credits;  // whether the game keeps a credit count the program knows
    uint8_t credits;
    uint8_t credits_to_start;  // credits one player's start takes
    uint8_t health[2], bars[2], breaker[2], control[2];
    uint8_t timer;
    uint8_t fight_check[2];  // both 0 while a fight is on
};
core_watch_t core_watch();

// Diagnosis: instruction tracing, where the CPU is, and the running totals
// a speed report compares between frames.
void core_set_trace(bool on);
uint32_t core_pc();
// A fault met with SM2_DUMP_ON_EXC set stops the CPU until the next reset,
// RAM and registers as they were; the registers and the faulting address.
bool core_stopped();
uint32_t core_registers(uint64_t r[32]);
struct core_stats_t {
    uint64_t cycles;       // CPU cycles run
    uint64_t interpreted;  // of them, instructions the interpreter ran
    uint32_t code_gen;     // stores into the code image so far
};
core_stats_t core_stats();
// Whether a translated module is in use.
bool core_translated();
// Counts per RAM2 code word of what the interpreter ran (from CORE_HIST_BASE,
// 4 bytes a word); null until core_interp_hist_start.
constexpr uint32_t CORE_HIST_BASE = 0x88000000;
constexpr uint32_t CORE_HIST_WORDS = 65536;
void core_interp_hist_start();
const uint32_t* core_interp_hist();

// Runs the board from reset for `frames` frames with nothing pressed, copies
// RAM0 and RAM2 into ram (CORE_RAM0_SIZE + CORE_RAM2_SIZE bytes) and resets
// again; the disk's settings area and the DIP switches are left as they were,
// so the run leaves no trace. progress, when given, hears the fraction done.
// False when a fault stopped the CPU: the machine then stays as it stopped.
bool core_boot_capture(int frames, uint8_t* ram, void (*progress)(double done));

// The translated sources of a RAM snapshot (RAM0 and RAM2 images) and of
// the sound programs, written into dir; false with the reason in err.
bool core_translate_snapshot(const uint8_t* ram0, const uint8_t* ram2, const char* dir, char* err, size_t errsz);
