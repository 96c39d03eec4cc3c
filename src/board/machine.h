#pragma once
// The board's clock and outward face: one call runs a video frame of the
// whole board; the others reset it, save its registers, feed it inputs,
// switch the boot ROM version and turn its framebuffer into pixels.
#include <cstddef>
#include <cstdint>

#include "state/state.h"

constexpr int SCREEN_W = 320;
constexpr int SCREEN_H = 240;
constexpr int FRAME_LINES = 261;
constexpr int LINE_CYCLES = 6497;
constexpr int VBLANK_LINE = 240;
constexpr int STEP_CYCLES = 256;
constexpr size_t MACHINE_STATE_SIZE = 56;

// The ten board words, in this order; the player words and the
// miscellaneous inputs are active low.
struct hw_t {
    uint32_t video_ctrl;
    uint32_t sound_reset;
    uint32_t sound_ctrl;
    uint32_t sound_data;
    uint32_t misc_out;
    uint32_t p1;
    uint32_t p2;
    uint32_t misc_in;
    uint32_t dsw;
    uint32_t instant_disk;
};
static_assert(sizeof(hw_t) == 40);

extern hw_t hw;

struct cpu_ctx_t;
// The board's CPU. Interim, until the machine record gathers the parts: the
// one name by which the rest of the program reaches the CPU's record.
extern cpu_ctx_t machine_cpu;

// The disk controller and the sound board as the board drives them, and
// their records for save states. The real devices unless a test puts
// stand-ins here (before machine_connect or the reset).
struct machine_devices_t {
    int (*ide_read)(int reg);
    void (*ide_write)(int reg, uint32_t value);
    int (*ide_alt_status)();
    void (*ide_devctl)(uint32_t value);
    void (*ide_tick)(int64_t cycles);
    void (*ide_power_on)();
    void (*ide_use_settings)(const char* path);
    uint8_t* (*ide_tracked)();  // the settings area the state keeper pages
    uint8_t* ide_dirty;
    void (*ide_tracked_changed)();
    state_part_t ide_state;
    void (*sound_power_on)();
    void (*sound_reset_w)(uint32_t value);
    void (*sound_data_w)(uint32_t value);
    int (*sound_input_empty)();
    void (*sound_run)(int cycles);
    double (*sound_rate)();
    int (*sound_fetch)(int16_t* out, int max);
    state_part_t sound_state;
};
extern machine_devices_t machine_devices;
extern const machine_devices_t MACHINE_REAL_DEVICES;

void run_frame();
uint64_t machine_frame();
// The disk timing the board is set to (the instant-disk flag).
bool machine_instant_disk();
// Plugs the I/O map into the CPU's bus, the CPU's interrupt lines and the
// disk timing into the drive, and the machine's parts into the state
// keeper; the reset does it too.
void machine_connect();
void machine_reset();
// The difficulty the disk held at the last reset (the one the game plays).
extern int machine_reset_difficulty;
size_t machine_state(uint8_t* buf, bool restore);
// Whether a blob holds a frame record and board words that can be restored.
bool machine_state_valid(const uint8_t* buf);
void machine_run_inputs(const uint16_t inputs[2], bool discard_sound);
void machine_netplay_reset();
int machine_version();
// The listed version in use (-1 for a ROM given by path that matches none).
extern int32_t version;
// Puts a boot ROM image (ROM_SIZE bytes) in place and the disk's settings
// file of that version; the caller resets.
void machine_use_version(int index, const uint8_t* image, const char* settings_path);
void to_rgb(uint32_t* dst);
// Writes the shown frame as a binary PPM, replacing the file in one step;
// false with the reason in err.
bool save_ppm(const char* path, char* err, size_t errsz);
