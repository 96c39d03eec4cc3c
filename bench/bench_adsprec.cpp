// The test game's sound driver from its ROMs, interpreted and translated
// (its images built with cc as the build driver does), driven as the
// machine drives it: a tenth of each 256-cycle CPU step queued, drained by
// the audio fetch once a frame, a command every half second (the driver
// idles between samples, so most cycles are skipped, not run); and a busy
// filter loop on a plain board, where every cycle runs an instruction.
// Prints emulated DSP cycles per second and the speed-up.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "board/game.h"
#include "devices/adsp.h"
#include "devices/dcs.h"
#include "dspasm.h"
#include "translate/rec_dsp_fixture.h"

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

uint32_t ext_pm[0x4000];
uint16_t ext_dm[0x4000];
uint32_t pm_read(uint16_t a) { return ext_pm[a & 0x3FFF]; }
void pm_write(uint16_t a, uint32_t w) { ext_pm[a & 0x3FFF] = w; }
uint16_t dm_read(uint16_t a) { return ext_dm[a & 0x3FFF]; }
void dm_write(uint16_t a, uint16_t v) { ext_dm[a & 0x3FFF] = v; }
void sample_out(int16_t) {}
void sample_rate(double) {}
void reboot() {}

const char* const FILTER =
    ".dm 0x3800; .var x[64]; .var h[64];\n"
    "start: I0 = ^x; L0 = %x; M0 = 1; I4 = 0x0800; L4 = 64; M4 = 1;\n"
    "loop: CNTR = 64; MR = 0, MX0 = DM(I0, M0), MY0 = PM(I4, M4);\n"
    "  DO tap UNTIL CE;\n"
    "tap: MR = MR + MX0 * MY0 (SS), MX0 = DM(I0, M0), MY0 = PM(I4, M4);\n"
    "  SR = ASHIFT MR1 BY -1 (HI); AR = SR1; DM(I0, M0) = AR; JUMP loop;\n";

// The filter for `cycles` from reset, with the images given; wall seconds.
double run_filter(const dspasm_program_t& prog, const std::vector<rec_dsp_image_t>& images, long cycles) {
    static const adsp_hooks_t hooks = {pm_read, pm_write, dm_read, dm_write, sample_out, sample_rate, reboot};
    adsp_init(&hooks);
    adsp_reset();
    for (const dspasm_word_t& w : prog.pm) adsp_internal_pm()[w.addr] = w.value;
    adsp_use_code(images.data(), (int)images.size());
    auto t0 = std::chrono::steady_clock::now();
    for (long done = 0; done < cycles; done += 26) adsp_run(26);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    adsp_use_code(nullptr, 0);
    return s;
}

int filter() {
    dspasm_program_t prog;
    char err[256];
    if (!dspasm_assemble(FILTER, "filter", &prog, err, sizeof err)) {
        fprintf(stderr, "bench_adsprec: %s\n", err);
        return 1;
    }
    std::vector<uint32_t> words;
    for (const dspasm_word_t& w : prog.pm) {
        if (w.addr >= words.size()) words.resize(w.addr + 1u);
        words[w.addr] = w.value;
    }
    rec_dsp_image_t image = {nullptr, 0, (uint16_t)words.size(), words.data()};
    dsp_module_t mod;
    std::string why;
    if (!rd_build(&image, 1, "cc", &mod, &why)) {
        fprintf(stderr, "bench_adsprec: %s\n", why.c_str());
        return 1;
    }
    const long cycles = 200000000;
    double interp = run_filter(prog, {}, cycles), native = run_filter(prog, mod.images, cycles);
    printf("busy filter loop, %ld M cycles in slices of 26:\n", cycles / 1000000);
    printf("  interpreted: %.1f M DSP cycles/s\n", cycles / interp / 1e6);
    printf("  translated:  %.1f M DSP cycles/s\n", cycles / native / 1e6);
    printf("  translated / interpreted: %.2f\n", interp / native);
    return 0;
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
    return filter();
}
