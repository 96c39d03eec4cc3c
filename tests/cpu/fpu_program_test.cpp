// Floating-point programs compiled by clang for MIPS III run on the CPU from
// a boot ROM and must print exactly what the same C prints natively: the
// printed values are bit patterns and hashes of bit patterns.
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "cpu/test_board.h"

class FpuProgram : public testing::TestWithParam<const char*> {};

TEST_P(FpuProgram, MatchesNativeBuild) {
    std::string name = GetParam(), err, dir = CPU_FIXTURE_BIN;
    ASSERT_TRUE(tb_boot(dir + "/" + name + ".rom", &err)) << err;
    std::string mips = tb_run_program(400'000'000);
    std::string native = tb_capture(dir + "/" + name + ".native");
    EXPECT_EQ(mips, native);
    EXPECT_NE(native.find("exit 0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FpuProgram, testing::Values("fpu_physics", "fpu_matrix", "fpu_convert"),
                         [](const auto& info) { return std::string(info.param); });
