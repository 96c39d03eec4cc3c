// Loading the clang-built programs for the translated-code tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "cpu/cpu.h"
#include "cpu/test_board.h"
#include "rec/rec.h"
#include "translate/rec_fixture.h"

void rf_load_program(const std::string& name) {
    rec_unload(&tb_cpu);
    rec_set_game("sm2");
    std::string err;
    ASSERT_TRUE(tb_boot("", &err)) << err;
    rec_reset(&tb_cpu);
    std::string path = std::string(REC_FIXTURE_BIN) + "/" + name + ".ram2";
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    // RAM2 follows RAM0 in tb_cpu.ram, so offset RAM0_SIZE is its first byte; a file shorter than
    // RAM2_SIZE leaves the remaining bytes as the boot left them.
    size_t n = fread(tb_cpu.ram + RAM0_SIZE, 1, RAM2_SIZE, f);
    fclose(f);
    ASSERT_GT(n, 0u);
    tb_cpu.cpu.pc = 0x88000000;
    // npc must be the next word, pc plus 4, or the first step would jump.
    tb_cpu.cpu.npc = 0x88000004;
}
