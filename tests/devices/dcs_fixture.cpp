/*
 * Builds DCS sound ROM sets for the tests and boots them. dcs_assemble turns DSP source into a
 * program, dcs_put_boot packs it as a boot page into ROM 0, and dcs_boot writes all eight ROMs
 * into one shared scratch directory under the selected game profile's names before calling
 * sound_init.
 */
#include "devices/dcs_fixture.h"

#include <algorithm>
#include <cstdio>

#include "board/game.h"
#include "devices/dcs.h"
#include "support/test_util.h"

dcs_roms_t::dcs_roms_t() {
    // Every ROM starts as a full-size block of zeros, so a test only changes the bytes it needs.
    for (auto& r : rom) r.assign(DCS_ROM_BYTES, 0);
}

dspasm_program_t dcs_assemble(const std::string& source) {
    dspasm_program_t prog;
    char err[512] = "";
    EXPECT_TRUE(dspasm_assemble(source, "dcs.asm", &prog, err, sizeof err)) << err;
    return prog;
}

std::string dcs_source(const char* relative) {
    return test_util::read_file(std::string(FW_SOURCE_DIR) + "/" + relative);
}

uint32_t dcs_put_boot(dcs_roms_t& roms, uint32_t at, const dspasm_program_t& prog) {
    std::vector<uint8_t> page;
    char err[256] = "";
    EXPECT_TRUE(dspasm_boot_page(prog, &page, err, sizeof err)) << err;
    std::copy(page.begin(), page.end(), roms.rom[0].begin() + at);
    // The page stores four bytes per word, so dividing by 4 gives the word count.
    return (uint32_t)page.size() / 4;
}

std::string dcs_dir() {
    // The static directory is created once and shared by every call; its path ends in '/', which
    // is cut off here.
    static test_util::temp_dir_t dir("dcs_roms");
    return dir.path.substr(0, dir.path.size() - 1);
}

bool dcs_boot(const dcs_roms_t& roms, sound_rom_faults_t* faults) {
    for (int i = 0; i < 8; i++) {
        std::string path = dcs_dir() + "/" + game.sound_roms[i];
        // The old file is removed first, so a ROM cleared in this set is not left over from an
        // earlier boot.
        remove(path.c_str());
        if (!roms.rom[i].empty())
            test_util::write_file(path, std::string(roms.rom[i].begin(), roms.rom[i].end()));
    }
    return sound_init(dcs_dir().c_str(), faults);
}

int dcs_sym(const dspasm_program_t& p, const char* name) {
    auto it = p.symbols.find(name);
    EXPECT_NE(it, p.symbols.end()) << name;
    // A missing symbol has already failed the test; -1 lets the caller carry on.
    return it == p.symbols.end() ? -1 : it->second;
}
