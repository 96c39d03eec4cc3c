// Programs compiled by clang for MIPS III run on the CPU from a boot ROM and
// must print exactly what the same C prints when compiled for the host.
#include <gtest/gtest.h>


#include "cpu/cpu.h"
#include "cpu/test_board.h"
#include "support/test_util.h"

static std::string fixture(const std::string& name) { return std::string(CPU_FIXTURE_BIN) + "/" + name; }

class CompiledProgram : public testing::TestWithParam<const char*> {};

TEST_P(CompiledProgram, MatchesNativeBuild) {
    std::string name = GetParam(), err;
    ASSERT_TRUE(tb_boot(fixture(name + ".rom"), &err)) << err;
    std::string mips = tb_run_program(400'000'000);
    std::string native = tb_capture(fixture(name + ".native"));
    EXPECT_EQ(mips, native);
    EXPECT_GT(tb_cpu.diag.interp_count, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompiledProgram,
                         testing::Values("crc32", "sort", "muldiv", "unaligned", "switch"),
                         [](const auto& info) { return std::string(info.param); });

// The same programs with data and stack behind a TLB mapping.
class MappedProgram : public testing::TestWithParam<const char*> {};

TEST_P(MappedProgram, MatchesNativeBuild) {
    std::string name = GetParam(), err;
    ASSERT_TRUE(tb_boot(fixture(name + "_mapped.rom"), &err)) << err;
    std::string mips = tb_run_program(400'000'000);
    EXPECT_EQ(mips, tb_capture(fixture(name + ".native")));
    EXPECT_EQ(tb_cpu.cpu.tlb[0].mask, 0x1FE000u);
    // The stack's page went through the page cache.
    const tlbc_t& stack = tb_cpu.tlbc[0x4FF & (TLBC_SIZE - 1)];
    EXPECT_EQ(stack.tag, 0x4FFu + 1);
    EXPECT_EQ(stack.pa, 0x080FF000u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MappedProgram, testing::Values("crc32", "sort", "unaligned"),
                         [](const auto& info) { return std::string(info.param); });

TEST(CompiledProgram, ExceptionHandlersSeeWhatTheArchitectureDefines) {
    std::string err;
    ASSERT_TRUE(tb_boot(fixture("exc.rom"), &err)) << err;
    std::string out = tb_run_program(50'000'000);
    EXPECT_EQ(out, test_util::read_file(std::string(CPU_FIXTURE_SRC) + "/exc.expected"));
}
