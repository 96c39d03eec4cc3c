// Builds the test game's eight sound ROMs: the sound driver assembled with
// dspasm and packed as the boot page at the start of the first ROM, and the
// command table and a sine waveform in the second, where the driver reads
// them through the ROM window. The other ROMs are blank (0xFF).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "dspasm.h"

namespace {

const size_t ROM_BYTES = 512 * 1024;
const size_t TABLE_BYTE = 0x3000, WAVE_BYTE = 0x3100;  // in ROM 1; see driver.asm

// Command table: voice, pitch step, level, length (units of 8.2 ms).
struct command_t {
    unsigned cmd;
    uint8_t voice, step, level, length;
};
const command_t COMMANDS[] = {
    {0x10, 0, 8, 0x50, 40},   // coin: 976.6 Hz
    {0x11, 0, 12, 0x50, 60},  // start: 1464.8 Hz
    {0x12, 1, 5, 0x60, 12},   // hit: 610.4 Hz, on the second voice
    {0x13, 0, 4, 0x50, 120},  // round end: 488.3 Hz
};

bool write_rom(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)data.data(), (std::streamsize)data.size());
    f.close();
    if (!f) fprintf(stderr, "tg_soundroms: cannot write %s\n", path.c_str());
    return (bool)f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 11) {
        fprintf(stderr, "usage: tg_soundroms DRIVER.ASM OUTDIR ROM0 ... ROM7\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream src;
    src << in.rdbuf();
    if (!in) {
        fprintf(stderr, "tg_soundroms: cannot read %s\n", argv[1]);
        return 1;
    }
    dspasm_program_t prog;
    std::vector<uint8_t> page;
    char err[512];
    if (!dspasm_assemble(src.str(), argv[1], &prog, err, sizeof err) || !dspasm_boot_page(prog, &page, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    std::vector<std::vector<uint8_t>> roms(8, std::vector<uint8_t>(ROM_BYTES, 0xFF));
    std::copy(page.begin(), page.end(), roms[0].begin());
    // Commands not in the table silence the first voice.
    std::fill(&roms[1][TABLE_BYTE], &roms[1][WAVE_BYTE], 0);
    for (const command_t& c : COMMANDS) {
        uint8_t* e = &roms[1][TABLE_BYTE + 4 * c.cmd];
        e[0] = c.voice, e[1] = c.step, e[2] = c.level, e[3] = c.length;
    }
    for (int k = 0; k < 256; k++) {
        auto s = (uint16_t)(int16_t)std::lround(20000 * std::sin(2 * M_PI * k / 256));
        roms[1][WAVE_BYTE + 2 * k] = (uint8_t)(s >> 8);
        roms[1][WAVE_BYTE + 2 * k + 1] = (uint8_t)s;
    }
    for (int i = 0; i < 8; i++)
        if (!write_rom(std::string(argv[2]) + "/" + argv[3 + i], roms[i])) return 1;
    return 0;
}
