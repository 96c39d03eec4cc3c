// The sound board running the test game's tone player from sound ROMs, as
// the machine drives it: a tenth of each 256-cycle CPU step queued, drained
// by the audio fetch once a frame. Prints emulated DSP cycles per second and
// how many times the board's 10 MHz real time that is, playing and silent.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/game.h"
#include "common/file.h"
#include "devices/dcs.h"
#include "dspasm.h"

namespace {

constexpr int FRAME_CYCLES = 169572;  // DSP cycles in one frame of the board

bool make_roms(const std::string& dir)
{
    const std::string path = std::string(FW_SOURCE_DIR) + "/testgame/sound/tone.asm";
    std::vector<uint8_t> text;
    dspasm_program_t prog;
    std::vector<uint8_t> page;
    char err[256];
    if (!file_read_all(path.c_str(), SIZE_MAX, &text, err, sizeof err) ||
        !dspasm_assemble(std::string(text.begin(), text.end()), "tone.asm", &prog, err, sizeof err) ||
        !dspasm_boot_page(prog, &page, err, sizeof err)) {
        fprintf(stderr, "bench_dcs: %s\n", err);
        return false;
    }
    std::filesystem::create_directories(dir);
    for (int i = 0; i < GAME_SOUND_ROMS; i++) {
        std::vector<uint8_t> rom(0x80000, 0);
        if (i == 0)
            std::copy(page.begin(), page.end(), rom.begin());
        if (i == 1)  // the waveform at ROM word 0x103100
            for (int k = 0; k < 256; k++) {
                auto s = (int16_t)std::lround(20000 * std::sin(2 * M_PI * k / 256));
                rom[0x3100 + 2 * k] = (uint8_t)((uint16_t)s >> 8);
                rom[0x3100 + 2 * k + 1] = (uint8_t)s;
            }
        std::ofstream(dir + "/" + game.sound_roms[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(rom.data()), (std::streamsize)rom.size());
    }
    return true;
}

void run(const char* name, uint16_t cmd, int frames)
{
    sound_power_on();
    sound_data_w(cmd);
    static int16_t sink[4096];
    long samples = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) {
        for (int c = 0; c < FRAME_CYCLES; c += 26)  // a tenth of a 256-cycle CPU step, about
            sound_run(26);
        while (int n = sound_fetch(sink, 4096))
            samples += n;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cycles = (double)frames * ((FRAME_CYCLES + 25) / 26 * 26);
    printf("bench_dcs %-7s %8.1f M DSP cycles/s = %6.1f x real time (10 MHz), %ld samples\n", name,
           cycles / s / 1e6, cycles / s / 1e7, samples);
}

}  // namespace

int main()
{
    game_select(&game_sm1);
    std::string dir = std::string(FW_BINARY_DIR) + "/tmp/bench_dcs";
    if (!make_roms(dir) || !sound_init(dir.c_str()))
        return 1;
    run("playing", 0x1580, 3000);
    run("silent", 0x0000, 3000);
    return 0;
}
