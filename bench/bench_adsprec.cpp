// The test game's sound driver from its ROMs, interpreted and translated
// (its images built with cc as the build driver does), driven as the
// machine drives it: a tenth of each 256-cycle CPU step queued, drained by
// the audio fetch once a frame, a command every half second. Prints
// emulated DSP cycles per second, the cycles that ran instructions (not
// skipped while idle) per second, and the speed-up.
#include <chrono>
#include <cstdio>
#include <string>

#include "devices/adsp.h"
#include "devices/dcs.h"
#include "main/game.h"
#include "rec/rec_dsp_fixture.h"

namespace {

constexpr int FRAME_CYCLES = 169572;  // DSP cycles in one frame of the board
constexpr int FRAMES = 1200;

// Runs the frames; returns wall seconds.
double run() {
    sound_power_on();
    static int16_t sink[4096];
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; f++) {
        if (f % 30 == 0) sound_data_w(0x10 + (uint32_t)(f / 30) % 4);
        for (int c = 0; c < FRAME_CYCLES; c += 26) sound_run(26);
        while (sound_fetch(sink, 4096) > 0) {
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    game_select(&game_sm2);
    const std::string roms = std::string(FW_BINARY_DIR) + "/testgame/sm2";
    if (!sound_init(roms.c_str())) {
        fprintf(stderr, "bench_adsprec: the test game's sound ROMs are missing in %s\n", roms.c_str());
        return 1;
    }
    rec_dsp_image_t images[SOUND_MAX_IMAGES];
    int n = sound_code_images(images, SOUND_MAX_IMAGES);
    dsp_module_t mod;
    std::string err;
    if (!rd_build(images, n, "cc", &mod, &err)) {
        fprintf(stderr, "bench_adsprec: %s\n", err.c_str());
        return 1;
    }
    const double emulated = (double)FRAMES * FRAME_CYCLES;
    adsp_use_code(nullptr, 0);
    double interp = run();
    adsp_use_code(mod.images.data(), (int)mod.images.size());
    double native = run();
    adsp_use_code(nullptr, 0);
    printf("test game sound driver, %d frames with a command every 30:\n", FRAMES);
    printf("  interpreted: %.1f M DSP cycles/s (%.1fx the board's 10 MHz)\n", emulated / interp / 1e6,
           emulated / interp / 1e7);
    printf("  translated:  %.1f M DSP cycles/s (%.1fx the board's 10 MHz), %d pieces\n", emulated / native / 1e6,
           emulated / native / 1e7, (int)mod.images.size());
    printf("  translated / interpreted: %.2f\n", interp / native);
    return 0;
}
