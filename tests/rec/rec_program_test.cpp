// Compiled MIPS programs running from RAM2: translated and interpreted runs
// give the native program's output, every translated call matches the
// interpreter, and translated runs repeat exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/test_board.h"
#include "main/game.h"
#include "rec/rec.h"
#include "rec/rec_fixture.h"

namespace {

const char* const PROGRAMS[] = {"crc32", "sort", "muldiv", "unaligned", "switch"};
// The limit passed to each tb_run_program and lockstep run.
constexpr uint64_t BUDGET = 400000000;

std::string native_output(const std::string& name) {
    return tb_capture(std::string(CPU_FIXTURE_BIN) + "/" + name + ".native");
}

TEST(RecPrograms, TranslatedMatchesInterpretedAndNative) {
    for (const char* name : PROGRAMS) {
        SCOPED_TRACE(name);
        rf_load_program(name);
        std::string interpreted = tb_run_program(BUDGET);
        // Reloaded so that the translated run starts from the same state as the interpreted one.
        rf_load_program(name);
        std::string err;
        ASSERT_TRUE(rf_adopt(&err)) << err;
        // The difference in cpu_interp_count isolates the interpreted share of the translated run.
        uint64_t interp_before = cpu_interp_count;
        std::string translated = tb_run_program(BUDGET);
        uint64_t interp = cpu_interp_count - interp_before;
        EXPECT_EQ(translated, interpreted);
        EXPECT_EQ(translated, native_output(name));
        // Most instructions ran translated.
        EXPECT_LT(interp * 20, cpu.cycles) << interp << " of " << cpu.cycles << " interpreted";
        // Unloaded before the next program adopts its own module.
        rec_unload();
    }
}

TEST(RecPrograms, EveryCallMatchesTheInterpreter) {
    for (const char* name : PROGRAMS) {
        SCOPED_TRACE(name);
        rf_load_program(name);
        std::string err;
        ASSERT_TRUE(rf_adopt(&err)) << err;
        uint64_t calls = 0;
        // An empty string means no translated call differed from the interpreter; calls receives
        // how many were compared.
        EXPECT_EQ(rf_lockstep(BUDGET, &calls), "");
        EXPECT_TRUE(tb.done);
        // More than ten calls, so the comparison covered real work.
        EXPECT_GT(calls, 10u);
        rec_unload();
    }
}

TEST(RecPrograms, TranslatedRunsRepeat) {
    std::vector<uint8_t> first_ram;
    cpu_t first_cpu{};
    for (int run = 0; run < 2; run++) {
        rf_load_program("sort");
        std::string err;
        ASSERT_TRUE(rf_adopt(&err)) << err;
        while (cpu.cycles < 3000000) cpu_run(256);
        // The first run's RAM and CPU are kept; the second run, loaded and adopted afresh, must
        // end byte for byte the same.
        if (run == 0) {
            first_ram.assign(ram, ram + RAM_SIZE);
            first_cpu = cpu;
        } else {
            EXPECT_EQ(memcmp(&first_cpu, &cpu, sizeof cpu), 0);
            EXPECT_TRUE(first_ram == std::vector<uint8_t>(ram, ram + RAM_SIZE));
        }
        rec_unload();
    }
}

}  // namespace
