// The host services translated code calls: the interpreter's memory paths and
// exception entry, reached with an explicit pc and delay-slot flag.
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "cpu/mips_asm.h"
#include "cpu/test_board.h"

using namespace as;

namespace {
// Boots the test board with an empty ROM path and writes zero to Status. It then fills RAM offsets
// 0x2000 to 0x2007 with the bytes 0xF0 to 0xF7, so each load below has a known, position-dependent
// answer. The ASSERT inside this void helper ends only boot(), not the calling test.
void boot() {
    std::string err;
    ASSERT_TRUE(tb_boot("", &err));
    cp0_write(&tb_cpu, CP0_STATUS, 0);
    for (int i = 0; i < 8; i++) tb_cpu.ram[0x2000 + i] = (uint8_t)(0xF0 + i);
}
}  // namespace

// rec_load takes the CPU, the virtual address, a size in bytes, the pc of the instruction and
// whether that instruction sits in a delay slot. Results come back zero-extended: 0xF1 stays 0xF1
// rather than becoming a negative value.
TEST(HostServices, LoadsZeroExtendAndRaiseOnMisalignment) {
    boot();
    EXPECT_EQ(rec_load(&tb_cpu, 0x80002001, 1, 0x88000000, false), 0xF1u);
    EXPECT_EQ(rec_load(&tb_cpu, 0x80002002, 2, 0x88000000, false), 0xF3F2u);
    // A kseg1 address reaches the same RAM bytes as kseg0: 0xA0002004 reads offsets 0x2004 to
    // 0x2007.
    EXPECT_EQ(rec_load(&tb_cpu, 0xA0002004, 4, 0x88000000, false), 0xF7F6F5F4u);
    EXPECT_EQ(rec_load(&tb_cpu, 0x80002000, 8, 0x88000000, false), 0xF7F6F5F4F3F2F1F0ull);
    EXPECT_FALSE(tb_cpu.exc);
    // A four-byte load at an address ending in 2 is misaligned. Because the flag says delay slot,
    // EPC must point 4 bytes back, at 0x8800000C, and Cause bit 31 is set.
    EXPECT_EQ(rec_load(&tb_cpu, 0x80002002, 4, 0x88000010, true), 0u);
    EXPECT_TRUE(tb_cpu.exc);
    // The exception code is bits 2 to 6 of Cause.
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] >> 2 & 31, (uint64_t)EXC_ADEL);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_BADVADDR], 0xFFFFFFFF80002002ull);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_EPC], 0xFFFFFFFF8800000Cull);  // the branch before the delay slot
    EXPECT_TRUE(tb_cpu.cpu.cp0[CP0_CAUSE] & 0x80000000u);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80000180u);
}

// A ROM byte read at 0xBFC00008 returns rom[8] and charges 128 cycles. An eight-byte I/O read is
// split into two four-byte reads at pa and pa+4. Both return read_value, so each half of the
// result is 0x01020304.
TEST(HostServices, RomChargeAndWideIoReads) {
    boot();
    tb_cpu.rom[8] = 0x5A;
    uint64_t c = tb_cpu.cpu.cycles;
    EXPECT_EQ(rec_load(&tb_cpu, 0xBFC00008, 1, 0x88000000, false), 0x5Au);
    EXPECT_EQ(tb_cpu.cpu.cycles, c + 128);
    tb.read_value = 0x01020304;
    EXPECT_EQ(rec_load(&tb_cpu, 0xB0000100, 8, 0x88000000, false), 0x0102030401020304ull);
    ASSERT_EQ(tb.log.size(), 2u);
    EXPECT_EQ(tb.log[0].pa, 0x10000100u);
    EXPECT_EQ(tb.log[1].pa, 0x10000104u);
    // A TLB miss has raised its exception already.
    EXPECT_EQ(rec_load(&tb_cpu, 0x00400000, 4, 0x88000000, false), 0u);
    // The miss on a user-segment address vectors to 0x80000000, not to the general 0x80000180
    // entry.
    EXPECT_TRUE(tb_cpu.exc);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80000000u);
}

// Writing the same byte that is already in RAM still bumps code_gen and marks the 4096-byte page
// dirty. The test's own setup puts the bytes for 0x88000100 at ram index RAM0_SIZE + 0x100, inside
// the 0x4000-byte code image at code_lo.
TEST(HostServices, StoresMarkPagesAndInvalidateTheCodeImage) {
    boot();
    tb_cpu.code_lo = 0x08000000;
    tb_cpu.code_size = 0x4000;
    uint32_t gen = tb_cpu.rec.code_gen;
    tb_cpu.ram[RAM0_SIZE + 0x100] = 0x11;
    rec_store(&tb_cpu, 0x88000100, 0x11, 1, 0x88000000, false);  // same value: still counts
    EXPECT_EQ(tb_cpu.rec.code_gen, gen + 1);
    EXPECT_EQ(tb_cpu.ram_dirty[RAM0_SIZE / 4096], 1);
    // An eight-byte store is written little-endian, lowest byte first. It lies outside the code
    // image, so code_gen stays at gen + 1.
    rec_store(&tb_cpu, 0x80002000, 0x1122334455667788ull, 8, 0x88000000, false);
    EXPECT_EQ(tb_cpu.ram[0x2000], 0x88);
    EXPECT_EQ(tb_cpu.ram[0x2007], 0x11);
    EXPECT_EQ(tb_cpu.rec.code_gen, gen + 1);
    EXPECT_FALSE(tb_cpu.exc);
    rec_store(&tb_cpu, 0x80002001, 0, 2, 0x88000000, false);
    EXPECT_TRUE(tb_cpu.exc);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] >> 2 & 31, (uint64_t)EXC_ADES);
    // tb_cpu is shared by every test in the process. The code image range is zeroed here rather
    // than left set for later tests.
    tb_cpu.code_lo = tb_cpu.code_size = 0;
}

// rec_op runs one instruction word at the given pc and delay-slot flag. It returns true when
// translated code has to return to the run loop. ADDIU returns false and advances pc to pc+4 and
// npc to pc+8.
TEST(HostServices, OpReportsWhenTranslatedCodeMustReturn) {
    boot();
    tb_cpu.irq_dirty = false;
    EXPECT_FALSE(rec_op(&tb_cpu, addiu(8, 0, 5), 0x88000010, false));
    EXPECT_EQ(tb_cpu.cpu.r[8], 5u);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x88000014u);
    EXPECT_EQ(tb_cpu.cpu.npc, 0x88000018u);

    tb_cpu.cpu.cp0[CP0_EPC] = 0xFFFFFFFF88000100ull;
    tb_cpu.cpu.cp0[CP0_STATUS] = SR_EXL;
    // ERET with EXL set jumps to the low 32 bits of EPC, so translated code must return.
    EXPECT_TRUE(rec_op(&tb_cpu, ERET, 0x88000020, false));
    EXPECT_EQ(tb_cpu.cpu.pc, 0x88000100u);

    tb_cpu.irq_dirty = false;
    // irq_dirty is cleared before each MTC0 so that both calls start from the same state. Only the
    // delay-slot flag differs between them.
    EXPECT_TRUE(rec_op(&tb_cpu, mtc0(0, CP0_STATUS), 0x88000030, false));  // may enable an interrupt
    tb_cpu.irq_dirty = false;
    EXPECT_FALSE(rec_op(&tb_cpu, mtc0(0, CP0_STATUS), 0x88000030, true));  // in a delay slot: carry on
    // SYSCALL raised from a delay slot at 0x88000040 reports the branch at 0x8800003C as EPC.
    EXPECT_TRUE(rec_op(&tb_cpu, R(SPECIAL_SYSCALL, 0, 0, 0), 0x88000040, true));
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_EPC], 0xFFFFFFFF8800003Cull);
}
