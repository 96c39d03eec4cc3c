#include "devices/dcs_fixture.h"

#include <cstdio>

#include "devices/dcs.h"
#include "main/game.h"
#include "support/test_util.h"

dcs_roms_t::dcs_roms_t() {
    for (auto& r : rom) r.assign(DCS_ROM_BYTES, 0);
}

dspasm_program_t dcs_assemble(const std::string& source) {
    dspasm_program_t prog;
    char err[512] = "";
    EXPECT_TRUE(dspasm_assemble(source, "dcs.asm", &prog, err, sizeof err)) << err;
    EXPECT_TRUE(prog.dm.empty()) << "a booted program initialises its own data";
    return prog;
}

std::string dcs_source(const char* relative) {
    return test_util::read_file(std::string(FW_SOURCE_DIR) + "/" + relative);
}

uint32_t dcs_put_boot(dcs_roms_t& roms, uint32_t at, const dspasm_program_t& prog) {
    uint32_t end = 0;
    for (const dspasm_word_t& w : prog.pm) {
        EXPECT_LT(w.addr, 0x400) << "boot programs live in internal program RAM";
        if (w.addr + 1u > end) end = w.addr + 1u;
    }
    uint32_t n = (end + 7) / 8 - 1;
    std::vector<uint32_t> words((n + 1) * 8, 0);
    for (const dspasm_word_t& w : prog.pm) words[w.addr] = w.value;
    uint8_t* p = roms.rom[0].data() + at;
    for (size_t k = 0; k < words.size(); k++) {
        p[4 * k] = (uint8_t)(words[k] >> 16);
        p[4 * k + 1] = (uint8_t)(words[k] >> 8);
        p[4 * k + 2] = (uint8_t)words[k];
    }
    p[3] = (uint8_t)n;
    return (uint32_t)words.size();
}

std::string dcs_dir() {
    static test_util::temp_dir_t dir("dcs_roms");
    return dir.path.substr(0, dir.path.size() - 1);
}

bool dcs_boot(const dcs_roms_t& roms) {
    for (int i = 0; i < 8; i++) {
        std::string path = dcs_dir() + "/" + game.sound_roms[i];
        remove(path.c_str());
        if (!roms.rom[i].empty())
            test_util::write_file(path, std::string(roms.rom[i].begin(), roms.rom[i].end()));
    }
    return sound_init(dcs_dir().c_str());
}

int dcs_sym(const dspasm_program_t& p, const char* name) {
    auto it = p.symbols.find(name);
    EXPECT_NE(it, p.symbols.end()) << name;
    return it == p.symbols.end() ? -1 : it->second;
}
