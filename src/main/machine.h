#pragma once
// The board's clock and outward face: one call runs a video frame of the
// whole board; the others reset it, save its registers, feed it inputs,
// switch the boot ROM version and turn its framebuffer into pixels.
#include <cstddef>
#include <cstdint>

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

void run_frame();
uint64_t machine_frame();
// The disk timing the board is set to (the instant-disk flag).
bool machine_instant_disk();
// Plugs the I/O map into the CPU's bus and the CPU's interrupt lines and the
// disk timing into the drive; the reset does it too.
void machine_connect();
void machine_reset();
size_t machine_state(uint8_t* buf, bool restore);
// Whether a blob holds a frame record and board words that can be restored.
bool machine_state_valid(const uint8_t* buf);
void machine_run_inputs(const uint16_t inputs[2], bool discard_sound);
void machine_netplay_reset();
int machine_version();
bool machine_version_available(int index);
bool machine_switch_version(int index, char* msg, size_t size);
void to_rgb(uint32_t* dst);
// Writes the shown frame as a binary PPM, replacing the file in one step;
// false with the reason in err.
bool save_ppm(const char* path, char* err, size_t errsz);
