// The interpreter's instruction semantics, memory paths and run loop, idle
// loops and diagnostics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/mips_asm.h"
#include "cpu/test_board.h"
#include "platform/diag.h"

using namespace as;

namespace {
// Drives the interpreter on a shared test board, one short hand-assembled program at a time. boot
// resets the board, zeroes Status, loads the words at CODE and fills eight bytes at DATA with
// A0..A7. Each test then seeds registers, runs cpu_run for a cycle budget and checks registers,
// memory, CP0 state, the board's I/O log, or the diagnostic and idle-loop tables. Table-driven
// tests reboot for every case so nothing carries over between cases. Several tests put back the
// fields of the shared tb_cpu they changed, such as the translated-code map or the image bounds.
// An exception shows up as pc at 0x80000180 plus the ExcCode read from Cause.
constexpr uint32_t CODE = 0x80001000;
constexpr uint32_t DATA = 0x80002000;  // RAM0 physical 0x2000

// Gives each case the same starting machine. The test stops at once if the board fails to boot.
// Status is zeroed before the code is loaded, and the tests expect exceptions to land at
// 0x80000180.
void boot(const std::vector<uint32_t>& code) {
    std::string err;
    ASSERT_TRUE(tb_boot("", &err));
    cp0_write(&tb_cpu, CP0_STATUS, 0);
    tb_load_code(CODE, code);
    // Writes bytes A0..A7 at RAM offset 0x2000, the physical home of DATA. On a little-endian
    // read, the doubleword there is 0xA7A6A5A4A3A2A1A0, and every load and store expectation below
    // is built on that value.
    for (int i = 0; i < 8; i++) tb_cpu.ram[0x2000 + i] = (uint8_t)(0xA0 + i);
}

// Takes ExcCode from bits 2..6 of Cause. For example, a Cause of 0x30 gives (0x30 >> 2) & 31 = 12.
uint32_t cause_code() { return (uint32_t)(tb_cpu.cpu.cp0[CP0_CAUSE] >> 2) & 31; }
// A distinct byte in every position, so a register a faulting instruction must not write is easy
// to spot, and the bytes a partial load keeps can be told from the bytes it replaces.
constexpr uint64_t KEEP = 0x1122334455667788ull;
// Picks the translation-cache entry by virtual page number masked with TLBC_SIZE - 1, so it relies
// on TLBC_SIZE being a power of two. For example, va 0x400000 gives page 0x400 before the mask.
const tlbc_t& tc(uint32_t va) { return tb_cpu.tlbc[(va >> 12) & (TLBC_SIZE - 1)]; }
}  // namespace

// One instruction with r8 = a, r9 = b, r10 = KEEP; checks r10 (or hi/lo) and
// whether it raised an exception.
struct alu_case_t {
    const char* name;
    uint32_t word;
    uint64_t a, b;
    uint64_t r10;
    int exc;  // -1 = none
    uint64_t hi = 0, lo = 0;
    bool check_hilo = false;
};

TEST(Exec, ArithmeticLogicAndShifts) {
    // A 32-bit result with bit 31 set, sign-extended to 64 bits. 32-bit operations write their
    // results this way. For example, addu of 0x7FFFFFFF and 1 gives 0x80000000, which is stored as
    // M32.
    const uint64_t M32 = 0xFFFFFFFF80000000ull;
    // Worked cases: sllv shifts by 33 & 31 = 1, so 1 becomes 2. sltiu sign-extends -1 to all ones,
    // so 5 < it unsigned gives 1. sll by 0 still sign-extends the low word 0x80000000. syscall,
    // break and sync are bare funct codes 12, 13 and 15 with every other field zero. The trap
    // cases compare signed or unsigned as their names say: tge with -1 against 0 does not trap,
    // but tgeu sees -1 as the largest value and does trap.
    alu_case_t cases[] = {
        {"add overflow", R(SPECIAL_ADD, 8, 9, 10), 0x7FFFFFFF, 1, KEEP, EXC_OV},
        {"add", R(SPECIAL_ADD, 8, 9, 10), 5, (uint64_t)-7, (uint64_t)-2, -1},
        {"addu wraps", R(SPECIAL_ADDU, 8, 9, 10), 0x7FFFFFFF, 1, M32, -1},
        {"sub overflow", R(SPECIAL_SUB, 8, 9, 10), M32, 1, KEEP, EXC_OV},
        {"subu", R(SPECIAL_SUBU, 8, 9, 10), M32, 1, 0x7FFFFFFF, -1},
        {"dadd overflow", R(SPECIAL_DADD, 8, 9, 10), 0x7FFFFFFFFFFFFFFFull, 1, KEEP, EXC_OV},
        {"dadd", R(SPECIAL_DADD, 8, 9, 10), 0x100000000ull, 0xFFFFFFFFull, 0x1FFFFFFFFull, -1},
        {"dsub overflow", R(SPECIAL_DSUB, 8, 9, 10), 1ull << 63, 1, KEEP, EXC_OV},
        {"dsubu", R(SPECIAL_DSUBU, 8, 9, 10), 0, 1, ~0ull, -1},
        {"addi overflow", I(OP_ADDI, 8, 10, 1), 0x7FFFFFFF, 0, KEEP, EXC_OV},
        {"addi", I(OP_ADDI, 8, 10, -1), 0, 0, ~0ull, -1},
        {"addiu", I(OP_ADDIU, 8, 10, 1), 0x7FFFFFFF, 0, M32, -1},
        {"daddi overflow", I(OP_DADDI, 8, 10, -1), 1ull << 63, 0, KEEP, EXC_OV},
        {"daddiu", I(OP_DADDIU, 8, 10, -2), 1, 0, ~0ull, -1},
        {"slt", R(SPECIAL_SLT, 8, 9, 10), (uint64_t)-1, 0, 1, -1},
        {"sltu", R(SPECIAL_SLTU, 8, 9, 10), (uint64_t)-1, 0, 0, -1},
        {"slti", I(OP_SLTI, 8, 10, -1), (uint64_t)-2, 0, 1, -1},
        {"sltiu sign-extended immediate", I(OP_SLTIU, 8, 10, -1), 5, 0, 1, -1},
        {"andi zero-extends", I(OP_ANDI, 8, 10, 0x8000), ~0ull, 0, 0x8000, -1},
        {"ori", I(OP_ORI, 8, 10, 0xFFFF), 0xF0000000'00000000ull, 0, 0xF0000000'0000FFFFull, -1},
        {"xori", I(OP_XORI, 8, 10, 0x00FF), 0x0F0F, 0, 0x0FF0, -1},
        {"lui", I(OP_LUI, 0, 10, 0x8000), 0, 0, M32, -1},
        {"and", R(SPECIAL_AND, 8, 9, 10), 0xFF00FF00FF00FF00ull, 0x0FF00FF00FF00FF0ull, 0x0F000F000F000F00ull, -1},
        {"or", R(SPECIAL_OR, 8, 9, 10), 0xF0, 0x0F, 0xFF, -1},
        {"xor", R(SPECIAL_XOR, 8, 9, 10), 0xFF, 0x0F, 0xF0, -1},
        {"nor", R(SPECIAL_NOR, 8, 9, 10), 0xF0, 0x0F, ~0xFFull, -1},
        {"sll sign-extends", R(SPECIAL_SLL, 0, 9, 10, 0), 0, 0x0000000180000000ull, M32, -1},
        {"sll", R(SPECIAL_SLL, 0, 9, 10, 4), 0, 0x08000001, 0xFFFFFFFF80000010ull, -1},
        {"srl", R(SPECIAL_SRL, 0, 9, 10, 4), 0, M32, 0x08000000, -1},
        {"sra", R(SPECIAL_SRA, 0, 9, 10, 4), 0, M32, 0xFFFFFFFFF8000000ull, -1},
        {"sllv uses rs & 31", R(SPECIAL_SLLV, 8, 9, 10), 33, 1, 2, -1},
        {"srlv", R(SPECIAL_SRLV, 8, 9, 10), 36, M32, 0x08000000, -1},
        {"srav", R(SPECIAL_SRAV, 8, 9, 10), 4, M32, 0xFFFFFFFFF8000000ull, -1},
        {"dsllv uses rs & 63", R(SPECIAL_DSLLV, 8, 9, 10), 65, 1, 2, -1},
        {"dsrlv", R(SPECIAL_DSRLV, 8, 9, 10), 60, ~0ull, 0xF, -1},
        {"dsrav", R(SPECIAL_DSRAV, 8, 9, 10), 60, 1ull << 63, ~0x7ull, -1},
        {"dsll", R(SPECIAL_DSLL, 0, 9, 10, 4), 0, 0x0F00000000000001ull, 0xF000000000000010ull, -1},
        {"dsrl", R(SPECIAL_DSRL, 0, 9, 10, 4), 0, 1ull << 63, 1ull << 59, -1},
        {"dsra", R(SPECIAL_DSRA, 0, 9, 10, 4), 0, 1ull << 63, 0xF8ull << 56, -1},
        {"dsll32", R(SPECIAL_DSLL32, 0, 9, 10, 1), 0, 1, 1ull << 33, -1},
        {"dsrl32", R(SPECIAL_DSRL32, 0, 9, 10, 0), 0, 1ull << 63, 0x80000000ull, -1},
        {"dsra32", R(SPECIAL_DSRA32, 0, 9, 10, 0), 0, 1ull << 63, M32, -1},
        {"mfhi", R(SPECIAL_MFHI, 0, 0, 10), 0, 0, 0, -1},
        {"unknown special", R(1, 8, 9, 10), 0, 0, KEEP, EXC_RI},
        {"unknown regimm", regimm(4, 8, 1), 0, 0, KEEP, EXC_RI},
        {"unknown opcode 28", I(28, 0, 0, 0), 0, 0, KEEP, EXC_RI},
        {"unknown opcode 62", I(62, 0, 0, 0), 0, 0, KEEP, EXC_RI},
        {"cop2", I(OP_COP2, 0, 0, 0), 0, 0, KEEP, EXC_CPU},
        {"syscall", 12, 0, 0, KEEP, EXC_SYS},
        {"break", 13, 0, 0, KEEP, EXC_BP},
        {"sync", 15, 0, 0, KEEP, -1},
        {"cache", I(OP_CACHE, 0, 0, 0), 0, 0, KEEP, -1},
        {"teq", R(SPECIAL_TEQ, 8, 9, 0), 3, 3, KEEP, EXC_TR},
        {"teq not equal", R(SPECIAL_TEQ, 8, 9, 0), 3, 4, KEEP, -1},
        {"tne", R(SPECIAL_TNE, 8, 9, 0), 3, 4, KEEP, EXC_TR},
        {"tge signed", R(SPECIAL_TGE, 8, 9, 0), (uint64_t)-1, 0, KEEP, -1},
        {"tgeu", R(SPECIAL_TGEU, 8, 9, 0), (uint64_t)-1, 0, KEEP, EXC_TR},
        {"tlt", R(SPECIAL_TLT, 8, 9, 0), (uint64_t)-1, 0, KEEP, EXC_TR},
        {"tltu", R(SPECIAL_TLTU, 8, 9, 0), (uint64_t)-1, 0, KEEP, -1},
        {"tgei", regimm(REGIMM_TGEI, 8, -1), 0, 0, KEEP, EXC_TR},
        {"tgeiu sign-extended", regimm(REGIMM_TGEIU, 8, -1), 5, 0, KEEP, -1},
        {"tlti", regimm(REGIMM_TLTI, 8, 0), (uint64_t)-5, 0, KEEP, EXC_TR},
        {"tltiu", regimm(REGIMM_TLTIU, 8, -1), 5, 0, KEEP, EXC_TR},
        {"teqi", regimm(REGIMM_TEQI, 8, -3), (uint64_t)-3, 0, KEEP, EXC_TR},
        {"tnei", regimm(REGIMM_TNEI, 8, -3), (uint64_t)-3, 0, KEEP, -1},
        {"write to r0 dropped", R(SPECIAL_ADDU, 8, 9, 0), 1, 2, KEEP, -1},
    };
    for (auto& c : cases) {
        // A NOP follows each instruction, so the word after it is always defined.
        boot({c.word, NOP});
        tb_cpu.cpu.r[8] = c.a, tb_cpu.cpu.r[9] = c.b, tb_cpu.cpu.r[10] = KEEP;
        // A budget of one cycle runs exactly one instruction here.
        cpu_run(&tb_cpu, 1);
        // When an exception is raised, r10 must still hold KEEP, which shows the result was never
        // written.
        EXPECT_EQ(tb_cpu.cpu.r[10], c.r10) << c.name;
        // r0 must read zero after every case, including the one whose rd is r0.
        EXPECT_EQ(tb_cpu.cpu.r[0], 0u) << c.name;
        // Without an exception, pc simply moves to the next word.
        if (c.exc < 0) EXPECT_EQ(tb_cpu.cpu.pc, CODE + 4) << c.name;
        else {
            EXPECT_EQ(tb_cpu.cpu.pc, 0x80000180u) << c.name;
            EXPECT_EQ(cause_code(), (uint32_t)c.exc) << c.name;
        }
    }
}

TEST(Exec, MultiplyAndDivide) {
    const uint64_t M32 = 0xFFFFFFFF80000000ull;
    const uint64_t MIN64 = 1ull << 63;
    struct {
        const char* name;
        uint32_t funct;
        uint64_t a, b, hi, lo;
    } cases[] = {
        {"mult", 24, (uint64_t)-2, 3, ~0ull, (uint64_t)-6},
        {"mult uses low words", 24, 0x100000002ull, 0x300000003ull, 0, 6},
        {"multu", 25, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFEull, 1},
        {"multu sign-extends halves", 25, 0x80000000, 2, 1, 0},
        {"div", 26, (uint64_t)-7, 2, ~0ull, (uint64_t)-3},
        {"div min by -1", 26, M32, ~0ull, 0, M32},
        {"div by zero, negative", 26, (uint64_t)-7, 0, (uint64_t)-7, 1},
        {"div by zero, positive", 26, 7, 0, 7, ~0ull},
        {"divu", 27, 0xFFFFFFFF, 2, 1, 0x7FFFFFFF},
        {"divu by zero", 27, 0x80000000, 0, M32, ~0ull},
        {"dmult", 28, ~0ull, ~0ull, 0, 1},
        {"dmult large", 28, MIN64, 2, ~0ull, 0},
        {"dmultu", 29, ~0ull, ~0ull, 0xFFFFFFFFFFFFFFFEull, 1},
        {"ddiv", 30, (uint64_t)-9, 4, (uint64_t)-1, (uint64_t)-2},
        {"ddiv min by -1", 30, MIN64, ~0ull, 0, MIN64},
        {"ddiv by zero, negative", 30, (uint64_t)-5, 0, (uint64_t)-5, 1},
        {"ddiv by zero, positive", 30, 5, 0, 5, ~0ull},
        {"ddivu", 31, ~0ull, 16, 15, 0x0FFFFFFFFFFFFFFFull},
        {"ddivu by zero", 31, 12, 0, 12, ~0ull},
    };
    // Worked cases: "mult uses low words" multiplies 2 by 3, ignoring the upper halves, so hi = 0
    // and lo = 6. multu of 0x80000000 by 2 gives 0x1_00000000, so hi = 1 and lo = 0. Division by
    // zero never traps: hi gets the dividend, and lo gets 1 for a negative dividend or all ones
    // otherwise. The minimum value divided by -1 leaves the minimum as the quotient with remainder
    // 0.
    for (auto& c : cases) {
        // rd is 0 because these operations put their results only in hi and lo.
        boot({R(c.funct, 8, 9, 0), NOP});
        tb_cpu.cpu.r[8] = c.a, tb_cpu.cpu.r[9] = c.b;
        cpu_run(&tb_cpu, 1);
        EXPECT_EQ(tb_cpu.cpu.hi, c.hi) << c.name;
        EXPECT_EQ(tb_cpu.cpu.lo, c.lo) << c.name;
        // pc still advances by 4, so none of these cases raises an exception.
        EXPECT_EQ(tb_cpu.cpu.pc, CODE + 4) << c.name;
    }
}

TEST(Exec, LoadsAndPartialLoads) {
    // Memory at DATA holds A0 A1 ... A7.
    struct {
        const char* name;
        uint32_t op;
        int16_t off;
        uint64_t r10;
        int exc;
    } cases[] = {
        {"lb", 32, 7, 0xFFFFFFFFFFFFFFA7ull, -1},
        {"lbu", 36, 7, 0xA7, -1},
        {"lh", 33, 2, 0xFFFFFFFFFFFFA3A2ull, -1},
        {"lhu", 37, 2, 0xA3A2, -1},
        {"lh misaligned", 33, 1, KEEP, EXC_ADEL},
        {"lw", 35, 4, 0xFFFFFFFFA7A6A5A4ull, -1},
        {"lwu", 39, 4, 0xA7A6A5A4, -1},
        {"lw misaligned", 35, 2, KEEP, EXC_ADEL},
        {"ld", 55, 0, 0xA7A6A5A4A3A2A1A0ull, -1},
        {"ld misaligned", 55, 4, KEEP, EXC_ADEL},
        {"ll", 48, 0, 0xFFFFFFFFA3A2A1A0ull, -1},
        {"lld", 52, 0, 0xA7A6A5A4A3A2A1A0ull, -1},
        {"lwl 0", 34, 0, 0xFFFFFFFFA0667788ull, -1},
        {"lwl 1", 34, 1, 0xFFFFFFFFA1A07788ull, -1},
        {"lwl 3", 34, 3, 0xFFFFFFFFA3A2A1A0ull, -1},
        {"lwr 0 sign-extends", 38, 0, 0xFFFFFFFFA3A2A1A0ull, -1},
        {"lwr 1 keeps the upper half", 38, 1, 0x1122334455A3A2A1ull, -1},
        {"lwr 3", 38, 3, 0x11223344556677A3ull, -1},
        {"ldl 0", 26, 0, 0xA022334455667788ull, -1},
        {"ldl 3", 26, 3, 0xA3A2A1A055667788ull, -1},
        {"ldl 7", 26, 7, 0xA7A6A5A4A3A2A1A0ull, -1},
        {"ldr 0", 27, 0, 0xA7A6A5A4A3A2A1A0ull, -1},
        {"ldr 3", 27, 3, 0x112233A7A6A5A4A3ull, -1},
        {"ldr 7", 27, 7, 0x11223344556677A7ull, -1},
    };
    for (auto& c : cases) {
        boot({I(c.op, 8, 10, c.off), NOP});
        // r8 is the base and the immediate is the offset, so the access address is DATA + off.
        tb_cpu.cpu.r[8] = DATA, tb_cpu.cpu.r[10] = KEEP;
        cpu_run(&tb_cpu, 1);
        EXPECT_EQ(tb_cpu.cpu.r[10], c.r10) << c.name;
        if (c.exc >= 0) {
            EXPECT_EQ(cause_code(), (uint32_t)c.exc) << c.name;
            // BadVAddr holds the faulting 32-bit address, sign-extended. For example, lh at offset
            // 1 gives 0x80002001, stored as 0xFFFFFFFF80002001.
            EXPECT_EQ(tb_cpu.cpu.cp0[CP0_BADVADDR], (uint64_t)(int64_t)(int32_t)(DATA + c.off)) << c.name;
        } else {
            EXPECT_EQ(tb_cpu.cpu.pc, CODE + 4) << c.name;
        }
    }
}

TEST(Exec, StoresAndPartialStores) {
    struct {
        const char* name;
        uint32_t op;
        int16_t off;
        uint64_t after;  // the doubleword at DATA
        int exc;
    } cases[] = {
        {"sb", 40, 3, 0xA7A6A5A488A2A1A0ull, -1},
        {"sh", 41, 2, 0xA7A6A5A47788A1A0ull, -1},
        {"sh misaligned", 41, 3, 0xA7A6A5A4A3A2A1A0ull, EXC_ADES},
        {"sw", 43, 4, 0x55667788A3A2A1A0ull, -1},
        {"sw misaligned", 43, 2, 0xA7A6A5A4A3A2A1A0ull, EXC_ADES},
        {"sd", 63, 0, KEEP, -1},
        {"sd misaligned", 63, 4, 0xA7A6A5A4A3A2A1A0ull, EXC_ADES},
        {"swl 0", 42, 0, 0xA7A6A5A4A3A2A155ull, -1},
        {"swl 1", 42, 1, 0xA7A6A5A4A3A25566ull, -1},
        {"swl 3", 42, 3, 0xA7A6A5A455667788ull, -1},
        {"swr 0", 46, 0, 0xA7A6A5A455667788ull, -1},
        {"swr 1", 46, 1, 0xA7A6A5A4667788A0ull, -1},
        {"swr 3", 46, 3, 0xA7A6A5A488A2A1A0ull, -1},
        {"sdl 0", 44, 0, 0xA7A6A5A4A3A2A111ull, -1},
        {"sdl 5", 44, 5, 0xA7A6112233445566ull, -1},
        {"sdl 7", 44, 7, KEEP, -1},
        {"sdr 0", 45, 0, KEEP, -1},
        {"sdr 5", 45, 5, 0x667788A4A3A2A1A0ull, -1},
        {"sdr 7", 45, 7, 0x88A6A5A4A3A2A1A0ull, -1},
    };
    for (auto& c : cases) {
        boot({I(c.op, 8, 10, c.off), NOP});
        tb_cpu.cpu.r[8] = DATA, tb_cpu.cpu.r[10] = KEEP;
        cpu_run(&tb_cpu, 1);
        uint64_t d;
        // Reads the eight bytes as a host uint64_t. The expected values assume a little-endian
        // host.
        memcpy(&d, tb_cpu.ram + 0x2000, 8);
        EXPECT_EQ(d, c.after) << c.name;
        // The test expects entry 2 to track the page holding DATA: a completed store sets it, and
        // a faulting store leaves it clear.
        EXPECT_EQ(tb_cpu.ram_dirty[2], c.exc < 0 ? 1 : 0) << c.name;
        if (c.exc >= 0) {
            EXPECT_EQ(cause_code(), (uint32_t)c.exc) << c.name;
        }
    }
}

TEST(Exec, StoreConditionalNeedsTheLinkBit) {
    // The sequence is SC without a link, LL into r11, SC, then SCD to DATA+8. Both the SC and the
    // LL use r8 as the base.
    boot({I(OP_SC, 8, 10, 0), I(OP_LL, 8, 11, 0), I(OP_SC, 8, 10, 0), I(OP_SCD, 8, 12, 8), NOP});
    tb_cpu.cpu.r[8] = DATA, tb_cpu.cpu.r[10] = 0x12345678, tb_cpu.cpu.r[12] = 0xABCDEF;
    cpu_run(&tb_cpu, 1);  // SC without LL: no store, rt = 0
    EXPECT_EQ(tb_cpu.cpu.r[10], 0u);
    EXPECT_EQ(tb_cpu.ram[0x2000], 0xA0);
    tb_cpu.cpu.r[10] = 0x12345678;
    // LL sets the link, so the second SC stores the low byte 0x78 of 0x12345678 and sets rt to 1.
    cpu_run(&tb_cpu, 2);  // LL, then SC
    EXPECT_EQ(tb_cpu.cpu.r[10], 1u);
    EXPECT_EQ(tb_cpu.ram[0x2000], 0x78);
    EXPECT_TRUE(tb_cpu.cpu.llbit);  // only ERET clears it
    // The link bit is still set, so SCD also succeeds. It writes 0xABCDEF as a doubleword at
    // DATA+8, whose low byte 0xEF lands at RAM 0x2008, just past the A0..A7 pattern.
    cpu_run(&tb_cpu, 1);  // SCD
    EXPECT_EQ(tb_cpu.cpu.r[12], 1u);
    EXPECT_EQ(tb_cpu.ram[0x2008], 0xEF);
}

TEST(Exec, BranchesDelaySlotsAndLinks) {
    // BEQ not taken runs its delay slot; BEQL not taken skips it.
    boot({beq(8, 9, 5), addiu(10, 0, 1), I(OP_BEQL, 8, 9, 5), addiu(11, 0, 1), NOP});
    // r8 differs from r9, so neither branch is taken.
    tb_cpu.cpu.r[8] = 1, tb_cpu.cpu.r[9] = 2;
    // Three instructions run: BEQ, its delay slot, then BEQL, which skips its own slot. That
    // leaves pc at CODE + 8 + 8 = CODE + 16.
    cpu_run(&tb_cpu, 3);
    EXPECT_EQ(tb_cpu.cpu.r[10], 1u);
    EXPECT_EQ(tb_cpu.cpu.r[11], 0u);
    EXPECT_EQ(tb_cpu.cpu.pc, CODE + 16);

    // Taken: the delay slot runs, then the target.
    boot({bne(8, 9, 2), addiu(10, 0, 1), addiu(11, 0, 1), addiu(12, 0, 1)});
    // r8 = 1 and r9 = 0, so BNE is taken. Its target is the delay slot plus 2 words: CODE + 4 + 8
    // = CODE + 12.
    tb_cpu.cpu.r[8] = 1;
    // Two cycles cover the branch and its delay slot. The word at CODE + 8 is jumped over, so r11
    // stays 0.
    cpu_run(&tb_cpu, 2);
    EXPECT_EQ(tb_cpu.cpu.r[10], 1u);
    EXPECT_EQ(tb_cpu.cpu.pc, CODE + 12);
    EXPECT_EQ(tb_cpu.cpu.r[11], 0u);

    // BLTZAL not taken still links; the compared register is read first.
    boot({regimm(REGIMM_BLTZAL, 31, 4), NOP});
    // r31 = 5 is not negative, so the branch is not taken. The link still writes CODE + 8,
    // sign-extended. If the link were written before the compare, r31 would be negative and the
    // branch would be taken.
    tb_cpu.cpu.r[31] = 5;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.cpu.r[31], 0xFFFFFFFF80001008ull);
    EXPECT_FALSE(tb_cpu.cpu.next_delay);

    // JALR with rd = rs jumps to the old value.
    boot({R(SPECIAL_JALR, 8, 0, 8), NOP});
    // Two cycles run JALR and its delay slot. The jump must use r8's value from before the link
    // overwrites it with CODE + 8.
    tb_cpu.cpu.r[8] = 0x80003000;
    cpu_run(&tb_cpu, 2);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80003000u);
    EXPECT_EQ(tb_cpu.cpu.r[8], 0xFFFFFFFF80001008ull);

    // J stays in the 256 MB region of its delay slot; JAL links r31.
    boot({j(OP_JAL, 0x0ABCDEF0), NOP});
    cpu_run(&tb_cpu, 2);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x8ABCDEF0u);
    EXPECT_EQ(tb_cpu.cpu.r[31], 0xFFFFFFFF80001008ull);

    // BGEZL/BLTZL/BLEZL/BGTZL not taken skip; BC0F taken, BC0TL skips.
    struct {
        uint32_t word;
        uint64_t a;
        uint32_t pc_after_one;
    } likely[] = {
        {regimm(REGIMM_BGEZL, 8, 7), (uint64_t)-1, CODE + 8},  // bgezl not taken
        {regimm(REGIMM_BLTZL, 8, 7), 0, CODE + 8},             // bltzl not taken
        {I(OP_BLEZL, 8, 0, 7), 1, CODE + 8},              // blezl not taken
        {I(OP_BGTZL, 8, 0, 7), 0, CODE + 8},              // bgtzl not taken
        {I(OP_BGTZL, 8, 0, 7), 1, CODE + 4},              // bgtzl taken: delay slot next
        {I(OP_COP0, COP_BC, 0, 7), 0, CODE + 4},                  // bc0f taken
        {I(OP_COP0, COP_BC, 3, 7), 0, CODE + 8},                  // bc0tl skips
        {I(OP_COP0, COP_BC, 1, 7), 0, CODE + 4},                  // bc0t falls through
    };
    for (auto& c : likely) {
        boot({c.word, NOP, NOP});
        tb_cpu.cpu.r[8] = c.a;
        cpu_run(&tb_cpu, 1);
        EXPECT_EQ(tb_cpu.cpu.pc, c.pc_after_one) << std::hex << c.word;
    }
    // BC0F is taken, so after its delay slot pc is the slot address plus 7 words: CODE + 4 + 28.
    boot({I(OP_COP0, COP_BC, 0, 7), NOP, NOP});
    cpu_run(&tb_cpu, 2);
    EXPECT_EQ(tb_cpu.cpu.pc, CODE + 4 + 28);
}

TEST(Exec, IoAccessesGoThroughTheBoardInLanes) {
    boot({I(OP_LD, 8, 10, 0), I(OP_SD, 8, 9, 8), I(OP_LB, 8, 11, 3), I(OP_SH, 8, 9, 2), NOP});
    // 0xB0000100 is an uncached kernel address for physical 0x10000100, which is not RAM. Every
    // access there goes to the board and is logged.
    tb_cpu.cpu.r[8] = 0xB0000100, tb_cpu.cpu.r[9] = 0x1122334455667788ull;
    // The board answers every read with this value.
    tb.read_value = 0x80000001;
    // Four instructions make six log entries. LD becomes two 32-bit reads (entries 0 and 1), SD
    // two 32-bit writes (2 and 3), then LB (4) and SH (5).
    cpu_run(&tb_cpu, 4);
    ASSERT_EQ(tb.log.size(), 6u);
    EXPECT_FALSE(tb.log[0].write);
    EXPECT_EQ(tb.log[0].pa, 0x10000100u);
    EXPECT_EQ(tb.log[1].pa, 0x10000104u);
    // LD joins the two 32-bit reads into one doubleword, with the word read from the lower address
    // as the low half.
    EXPECT_EQ(tb_cpu.cpu.r[10], 0x8000000180000001ull);
    EXPECT_TRUE(tb.log[2].write && tb.log[3].write);
    EXPECT_EQ(tb.log[2].pa, 0x10000108u);
    // SD at offset 8 sends its low word to the lower address, 0x10000108, and its high word to
    // 0x1000010C.
    EXPECT_EQ(tb.log[2].value, 0x55667788u);
    EXPECT_EQ(tb.log[3].pa, 0x1000010Cu);
    EXPECT_EQ(tb.log[3].value, 0x11223344u);
    EXPECT_EQ(tb.log[4].size, 1);
    EXPECT_EQ(tb.log[4].pa, 0x10000103u);
    EXPECT_EQ(tb_cpu.cpu.r[11], 1u);  // the board returned the lane; LB sign-extends its byte
    EXPECT_EQ(tb.log[5].size, 2);
    // SH sends only KEEP-style low halfword 0x7788 of r9, at size 2.
    EXPECT_EQ(tb.log[5].value, 0x7788u);
}

TEST(Exec, BootRomLoadsCostExtraCyclesAndIgnoreStores) {
    boot({lw(10, 8, 0), sw(10, 8, 0), NOP});
    // 0xBFC00100 maps to the boot ROM at offset 0x100. The ROM byte is set after boot so the load
    // sees it.
    tb_cpu.rom[0x100] = 0x42;
    tb_cpu.cpu.r[8] = 0xBFC00100;
    // cpu_run returns the cycles it used. This single LW costs 129 cycles, where the other tests
    // charge one cycle per instruction.
    EXPECT_EQ(cpu_run(&tb_cpu, 1), 129u);
    // LW assembles the ROM word little-endian, so a single 0x42 in the lowest byte gives 0x42.
    EXPECT_EQ(tb_cpu.cpu.r[10], 0x42u);
    tb_cpu.cpu.r[10] = 7;
    // The SW to the same ROM address changes nothing, and neither access appears in the board's
    // I/O log.
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.rom[0x100], 0x42);
    EXPECT_TRUE(tb.log.empty());
}

TEST(Exec, StoresIntoTranslatedCodeBumpTheGeneration) {
    // Three stores of zero: at r8, at r8 + 0x1000, and at r9 + 4 once r9 is set below.
    boot({sw(0, 8, 0), sw(0, 8, 0x1000), sw(0, 9, 4), NOP});
    // Marks physical 0x08000000 up to 0x08001000 as the translated code image.
    tb_cpu.code_lo = 0x08000000;
    tb_cpu.code_size = 0x1000;
    // 0x88000FFC maps to physical 0x08000FFC, the image's last word, so this store bumps code_gen.
    tb_cpu.cpu.r[8] = 0x88000FFC;
    uint32_t gen = tb_cpu.rec.code_gen;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.rec.code_gen, gen + 1);
    // r8 + 0x1000 = 0x88001FFC, physical 0x08001FFC, which lies past the image end at 0x08001000,
    // so code_gen does not change.
    cpu_run(&tb_cpu, 1);  // just past the image
    EXPECT_EQ(tb_cpu.rec.code_gen, gen + 1);
    // Mapped pages over the image take no host store pointer.
    cp0_write(&tb_cpu, CP0_ENTRYHI, 0x00400000);
    // EntryLo0 and EntryLo1 carry the page frame number shifted left by 6. This maps the even page
    // at va 0x400000 onto physical 0x08000000 (inside the image) and the odd page onto 0x08001000.
    cp0_write(&tb_cpu, CP0_ENTRYLO0, (0x08000000 >> 12) << 6 | 7);
    cp0_write(&tb_cpu, CP0_ENTRYLO1, (0x08001000 >> 12) << 6 | 7);
    tlb_write(&tb_cpu, 0);
    // The third store writes va 0x400004, physical 0x08000004, inside the image, so it still bumps
    // code_gen even though it went through the TLB.
    tb_cpu.cpu.r[9] = 0x00400000;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.rec.code_gen, gen + 2);
    // Reads through this mapping get a host pointer, but writes must not. Without one, later
    // stores into the page still pass through the path that bumps code_gen.
    EXPECT_NE(tc(0x400000).rd, nullptr);
    EXPECT_EQ(tc(0x400000).wr, nullptr);
    // tb_cpu is shared between tests, so the image bounds are cleared here before the next test
    // runs.
    tb_cpu.code_lo = tb_cpu.code_size = 0;
}

TEST(RunLoop, ZeroCyclesRunsNothing) {
    boot({addiu(8, 0, 1)});
    // With a zero budget, no instruction runs: nothing is written, pc stays at CODE, and the call
    // reports 0 cycles.
    EXPECT_EQ(cpu_run(&tb_cpu, 0), 0u);
    EXPECT_EQ(tb_cpu.cpu.r[8], 0u);
    EXPECT_EQ(tb_cpu.cpu.pc, CODE);
}

TEST(RunLoop, UnmappedFetchIsABusErrorReportedOnce) {
    boot({});
    // BadVAddr is preset so the test can show that an instruction bus error leaves it alone.
    tb_cpu.cpu.cp0[CP0_BADVADDR] = 0x1234;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
        // 0xB0000000 maps to physical 0x10000000, which has nothing to fetch from.
        tb_cpu.cpu.pc = 0xB0000000, tb_cpu.cpu.npc = 0xB0000004;
        // Status is zeroed before each try so every attempt starts from the same Status after the
        // previous exception.
        cp0_write(&tb_cpu, CP0_STATUS, 0);
        cpu_run(&tb_cpu, 1);
        EXPECT_EQ(cause_code(), (uint32_t)EXC_IBE);
        EXPECT_EQ(tb_cpu.cpu.pc, 0x80000180u);
    }
    std::string err = testing::internal::GetCapturedStderr();
    // Three failed fetches produce only one message.
    EXPECT_EQ(err, "fetch from unmapped pa 10000000 (va b0000000)\n");
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_BADVADDR], 0x1234u);
    // Each failed fetch is charged one cycle.
    EXPECT_EQ(tb_cpu.cpu.cycles, 3u);
}

TEST(RunLoop, MisalignedPcIsAnAddressError) {
    boot({});
    // 0x80001002 is not word-aligned, so the fetch raises AdEL before anything is read. Both
    // BadVAddr and EPC hold the sign-extended pc.
    tb_cpu.cpu.pc = 0x80001002, tb_cpu.cpu.npc = 0x80001006;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(cause_code(), (uint32_t)EXC_ADEL);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_BADVADDR], 0xFFFFFFFF80001002ull);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_EPC], 0xFFFFFFFF80001002ull);
}

TEST(RunLoop, FetchesThroughTheTlb) {
    boot({});
    // tb_load_code leaves the pc at the address it loads, which this test and several below rely
    // on. Here it is put back right after.
    tb_load_code(0x80003000, {addiu(8, 0, 5), NOP});
    cp0_write(&tb_cpu, CP0_ENTRYHI, 0x00400000);
    // PFN 3 maps the even page at va 0x400000 to physical 0x3000, where the code above lives.
    // EntryLo1 = 0 leaves the odd page invalid.
    cp0_write(&tb_cpu, CP0_ENTRYLO0, (0x3000 >> 12) << 6 | 3);
    cp0_write(&tb_cpu, CP0_ENTRYLO1, 0);
    tlb_write(&tb_cpu, 0);
    tb_cpu.cpu.pc = 0x00400000, tb_cpu.cpu.npc = 0x00400004;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.cpu.r[8], 5u);
    // va 0x401000 is the odd half of the same pair, so the fetch misses on an invalid entry and
    // raises TLBL.
    tb_cpu.cpu.pc = 0x00401000, tb_cpu.cpu.npc = 0x00401004;  // odd page invalid
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(cause_code(), (uint32_t)EXC_TLBL);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80000180u);
}

TEST(RunLoop, TraceAndHistogram) {
    boot({addiu(8, 0, 1), NOP});
    // A four-word loop at 0x88000000. BEQ's delay slot is at 0x8800000C, and 0x8800000C - 12 =
    // 0x88000000, so every pass runs the same four words. After this load, pc is 0x88000000.
    tb_load_code(0x88000000, {addiu(8, 8, 1), addiu(8, 8, 1), beq(0, 0, -3), NOP});
    // static, so it starts zeroed and stays valid while tb_cpu points to it.
    static uint32_t hist[INTERP_HIST_WORDS];
    tb_cpu.diag.interp_hist = hist;
    tb_cpu.diag.trace = true;
    uint64_t count = tb_cpu.diag.interp_count;
    testing::internal::CaptureStderr();
    cpu_run(&tb_cpu, 2);
    std::string err = testing::internal::GetCapturedStderr();
    tb_cpu.diag.trace = false;
    // Each trace line starts with the address and the instruction word in hex.
    EXPECT_EQ(err.substr(0, 20), "88000000: 25080001  ");
    // Together with the two traced instructions, 40 run: ten passes of four words. The test
    // expects entries 0 and 3 to count 10 each.
    cpu_run(&tb_cpu, 38);
    // Detached so later runs do not keep writing into this array.
    tb_cpu.diag.interp_hist = nullptr;
    EXPECT_EQ(hist[0], 10u);
    EXPECT_EQ(hist[3], 10u);
    EXPECT_EQ(tb_cpu.diag.interp_count - count, 40u);
}

namespace {
// Shape A: MFC0 rX, Cause; NOP; ANDI rX, rX, m; BEQ rX, zero, back; delay slot.
std::vector<uint32_t> shape_a(uint32_t delay = NOP) {
    // BEQ at CODE + 12 has its delay slot at CODE + 16, and 16 bytes back from there is CODE, the
    // MFC0.
    return {mfc0(8, CP0_CAUSE), NOP, andi(8, 8, 0x400), beq(8, 0, -4), delay};
}
// Shape B: LW zero; MFC0 rX, Cause; BEQ rY, zero, out; ANDI; BEQ/BNE rX, zero, back; ADDIU rY, rY, -1.
std::vector<uint32_t> shape_b(bool bne_form = false) {
    // BEQ r9 at CODE + 8 jumps out to CODE + 12 + 20 = CODE + 32 when the counter hits zero. The
    // back branch at CODE + 16 returns to CODE + 20 - 20 = CODE. The ADDIU in its delay slot steps
    // r9 by -1 on each pass.
    return {lw(0, 11, 0), mfc0(8, CP0_CAUSE), beq(9, 0, 5), andi(8, 8, 0x800),
            bne_form ? bne(8, 0, -5) : beq(8, 0, -5), addiu(9, 9, -1)};
}
}  // namespace

TEST(IdleLoops, ShapeAIsRecognisedOnItsFirstCauseRead) {
    boot(shape_a(addiu(9, 9, 3)));
    // The run stops after the MFC0 alone, one cycle, once the loop is recognised. counter and step
    // come from the delay-slot ADDIU of r9 by 3.
    EXPECT_EQ(cpu_run(&tb_cpu, 100000), 1u);
    EXPECT_TRUE(tb_cpu.idle.idle);
    EXPECT_FALSE(tb_cpu.idle.slice);
    ASSERT_EQ(tb_cpu.idle.nyes, 1);
    EXPECT_EQ(tb_cpu.idle.yes[0].start, CODE);
    EXPECT_EQ(tb_cpu.idle.yes[0].counter, 9);
    EXPECT_EQ(tb_cpu.idle.yes[0].step, 3);
    EXPECT_EQ(tb_cpu.idle.yes[0].insns, 5);
    EXPECT_EQ(tb_cpu.cpu.pc, CODE + 4);
    // Skipping advances time and the loop's counter as if it had run.
    tb_cpu.cpu.r[9] = 0x7FFFFFF0;
    uint64_t before = tb_cpu.cpu.cycles;
    cpu_skip(&tb_cpu, 52);
    EXPECT_EQ(tb_cpu.cpu.cycles, before + 52);
    EXPECT_EQ(tb_cpu.cpu.r[9], 0xFFFFFFFF8000000Eull);  // +30, wrapping in 32 bits
    // The next time round it is known at once.
    tb_cpu.cpu.pc = CODE, tb_cpu.cpu.npc = CODE + 4;
    EXPECT_EQ(cpu_run(&tb_cpu, 100000), 1u);
    EXPECT_EQ(tb_cpu.idle.nyes, 1);
    // cpu_run starts by clearing the idle flag.
    tb_cpu.cpu.pc = CODE + 4, tb_cpu.cpu.npc = CODE + 8;
    cpu_run(&tb_cpu, 1);
    EXPECT_FALSE(tb_cpu.idle.idle);
}

TEST(IdleLoops, OnlyExactShapesMatch) {
    struct {
        const char* name;
        std::vector<uint32_t> code;
        bool idle;
    } cases[] = {
        {"shape A", shape_a(), true},
        {"mask with a non-interrupt bit", {mfc0(8, 13), NOP, andi(8, 8, 0x401), beq(8, 0, -4), NOP}, false},
        {"mask with bit 15", {mfc0(8, 13), NOP, andi(8, 8, 0x8400), beq(8, 0, -4), NOP}, false},
        {"zero mask", {mfc0(8, 13), NOP, andi(8, 8, 0), beq(8, 0, -4), NOP}, false},
        {"other register", {mfc0(8, 13), NOP, andi(8, 9, 0x400), beq(8, 0, -4), NOP}, false},
        {"wrong offset", {mfc0(8, 13), NOP, andi(8, 8, 0x400), beq(8, 0, -3), NOP}, false},
        {"no nop", {mfc0(8, 13), addiu(1, 1, 1), andi(8, 8, 0x400), beq(8, 0, -4), NOP}, false},
        {"counter is rX", {mfc0(8, 13), NOP, andi(8, 8, 0x400), bne(8, 0, -4), addiu(8, 8, 1)}, false},
        {"bne form", {mfc0(8, 13), NOP, andi(8, 8, 0x400), bne(8, 0, -4), NOP}, true},
        {"other status register", {mfc0(8, 12), NOP, andi(8, 8, 0x400), beq(8, 0, -4), NOP}, false},
    };
    for (auto& c : cases) {
        boot(c.code);
        // Three cycles are enough to reach the first MFC0, where the decision is made.
        cpu_run(&tb_cpu, 3);
        EXPECT_EQ(tb_cpu.idle.idle, c.idle) << c.name;
    }
    // A Cause read in a delay slot is never examined.
    boot({beq(0, 0, 1), mfc0(8, 13), NOP});
    cpu_run(&tb_cpu, 2);
    // nno stays 0, so the read is not even recorded as rejected.
    EXPECT_EQ(tb_cpu.idle.nno, 0u);
}

TEST(IdleLoops, DiskWaitIdlesOnlyWhileWaitingWithTimeToSpare) {
    struct {
        const char* name;
        bool bne_form;
        uint32_t cause;
        uint64_t counter;
        bool idle;
    } cases[] = {
        {"beq waits for the bit", false, 0, 10000, true},
        {"bit already on", false, 0x800, 10000, false},
        {"bne waits for it to go", true, 0x800, 10000, true},
        {"bne with bit off", true, 0, 10000, false},
        {"counter too small", false, 0, 4096, false},
        {"counter negative", false, 0, 0xFFFFFFFF00010000ull, true},
        {"counter negative in 32 bits", false, 0, 0x80000000ull, false},
    };
    for (auto& c : cases) {
        boot(shape_b(c.bne_form));
        // The LW in the loop reads from r11, so it must point at RAM.
        tb_cpu.cpu.r[11] = DATA;
        tb_cpu.cpu.r[9] = c.counter;
        tb_cpu.cpu.cp0[CP0_CAUSE] = c.cause;
        cpu_run(&tb_cpu, 3);
        EXPECT_EQ(tb_cpu.idle.idle, c.idle) << c.name;
        EXPECT_EQ(tb_cpu.idle.slice, c.idle) << c.name;
        // The shape is recorded as a disk wait (kind 1, six instructions) even in cases where the
        // current registers forbid idling.
        ASSERT_EQ(tb_cpu.idle.nyes, 1) << c.name;
        EXPECT_EQ(tb_cpu.idle.yes[0].start, CODE) << c.name;
        EXPECT_EQ(tb_cpu.idle.yes[0].kind, 1) << c.name;
        EXPECT_EQ(tb_cpu.idle.yes[0].insns, 6) << c.name;
    }
    boot(shape_b());
    tb_cpu.cpu.r[11] = DATA, tb_cpu.cpu.r[9] = 10000;
    // Two cycles run, the LW and then the MFC0, before the loop is taken as idle.
    EXPECT_EQ(cpu_run(&tb_cpu, 100), 2u);
    cpu_skip(&tb_cpu, 600);
    // 600 cycles over a six-instruction loop is 100 passes, so r9 drops from 10000 by 100.
    EXPECT_EQ(tb_cpu.cpu.r[9], 9900u);
}

TEST(IdleLoops, TablesAreBounded) {
    boot({});
    // 17 loops: all are skipped, only 16 remembered.
    for (int i = 0; i < 17; i++) {
        // Loops are placed 0x40 apart, past shape A's 20 bytes. tb_load_code leaves the pc at each
        // loop, so one cycle reaches its MFC0.
        uint32_t at = CODE + 0x40 * i;
        tb_load_code(at, shape_a());
        cpu_run(&tb_cpu, 1);
        EXPECT_TRUE(tb_cpu.idle.idle) << i;
    }
    EXPECT_EQ(tb_cpu.idle.nyes, 16);
    // 65 rejected reads: the last overwrites the first slot of the ring.
    boot({});
    for (int i = 0; i < 65; i++) {
        uint32_t at = CODE + 0x10 * i;
        // An ADDIU where the NOP belongs makes each read a rejection.
        tb_load_code(at, {mfc0(8, CP0_CAUSE), addiu(1, 1, 1), NOP, NOP});
        cpu_run(&tb_cpu, 1);
        EXPECT_FALSE(tb_cpu.idle.idle);
    }
    EXPECT_EQ(tb_cpu.idle.nno, 65u);
    // The rejection ring has 64 slots. Read 64 (the 65th) wraps into slot 0, while slot 1 still
    // holds read 1. nno keeps counting past the ring size.
    EXPECT_EQ(tb_cpu.idle.no[0], CODE + 0x10 * 64);
    EXPECT_EQ(tb_cpu.idle.no[1], CODE + 0x10);
    // Reset empties both.
    cpu_reset(&tb_cpu);
    EXPECT_EQ(tb_cpu.idle.nyes, 0);
    EXPECT_EQ(tb_cpu.idle.nno, 0u);
}

TEST(Coverage, MarksExecutedWordsLeadersAndStoresIntoThem) {
    // FW_BINARY_DIR is supplied by the build. The file is the coverage output path.
    std::string path = std::string(FW_BINARY_DIR) + "/cpu_cover_test.bin";
    // Set before boot so boot picks it up, then cleared so later boots run without coverage.
    // tb_cpu.diag.cover keeps the maps made here.
    diag.cover = path.c_str();
    // Word by word: ADDIU at 0x1000, BEQ at 0x1004, delay slot 0x1008, the skipped word 0x100C,
    // then the SW at the target 0x1008 + 8 = 0x1010 and a NOP at 0x1014.
    boot({addiu(8, 0, 1), beq(0, 0, 2), NOP, NOP, sw(0, 9, 0), NOP});
    diag.cover = nullptr;
    ASSERT_NE(tb_cpu.diag.cover, nullptr);
    // r9 = CODE makes the SW write into 0x1000, a word that has already run.
    tb_cpu.cpu.r[9] = CODE;
    testing::internal::CaptureStderr();
    cpu_run(&tb_cpu, 5);
    std::string err = testing::internal::GetCapturedStderr();
    // One bit per word, indexed by pa / 4. For example, pa 0x1010 is word 0x404: byte 0x80, bit 4.
    auto bit = [](const uint8_t* m, uint32_t pa) { return (m[pa / 4 / 8] >> (pa / 4 % 8)) & 1; };
    // Executed: 0x1000, 0x1004, 0x1008 (delay slot), 0x1010 (the store, a branch target), 0x1014.
    EXPECT_EQ(bit(tb_cpu.diag.cover, 0x1000), 0);  // cleared by the store into it
    EXPECT_EQ(bit(tb_cpu.diag.cover, 0x1004), 1);
    EXPECT_EQ(bit(tb_cpu.diag.cover, 0x100C), 0);
    EXPECT_EQ(bit(tb_cpu.diag.cover, 0x1010), 1);
    // Leaders are the first word executed and the branch target, not the word after the branch.
    EXPECT_EQ(bit(tb_cpu.diag.cover_lead, 0x1000), 1);
    EXPECT_EQ(bit(tb_cpu.diag.cover_lead, 0x1004), 0);
    EXPECT_EQ(bit(tb_cpu.diag.cover_lead, 0x1010), 1);
    // One store hit code that had run. It is counted once, clears that word's bit, and reports the
    // store's pc 0x80001010.
    EXPECT_EQ(tb_cpu.diag.cover_smc, 1u);
    EXPECT_EQ(err, "cover: store to executed code pa=00001000 pc=80001010\n");
    // RAM2 words follow RAM0's in the maps.
    tb_load_code(0x88000010, {NOP});
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(bit(tb_cpu.diag.cover, 0x80000 + 0x10), 1);
}

namespace {
// Counts calls to translated_block so tests can tell whether it ran.
int translated_calls;
// The deadline translated_block saw on its last call.
uint64_t deadline_seen;
// Stands in for a translated block of two instructions at 0x88000000; it
// works on the machine it is handed, which must be the one running.
void translated_block(rec_ctx_t* ctx) {
    translated_calls++;
    EXPECT_EQ(cpu_of(ctx), &tb_cpu);
    deadline_seen = ctx->deadline;
    // Adds 100 where the interpreted ADDIU adds 1, so r8 shows which path ran.
    ctx->cpu.r[8] += 100;
    // Two cycles for the two instructions it covers.
    ctx->cpu.cycles += 2;
    // Continues at the third word, with npc following, as if both words had run in order.
    ctx->cpu.pc = 0x88000008, ctx->cpu.npc = 0x8800000C;
}
}  // namespace

TEST(RunLoop, CallsTranslatedCodeOnlyWhileTheMapIsCurrent) {
    boot({});
    // The interpreted version of the same words adds 1 instead of 100.
    tb_load_code(0x88000000, {addiu(8, 8, 1), NOP, addiu(9, 9, 1), NOP});
    // One entry per word from image_base. Only word 0 has a block. static, so the map outlives
    // this call while tb_cpu points at it.
    static rec_fn_t map[4] = {translated_block};
    tb_cpu.rec.map = map;
    tb_cpu.rec.image_base = 0x88000000;
    tb_cpu.rec.image_words = 4;
    // Equal generations make the map current. Any later bump of code_gen makes it stale.
    tb_cpu.rec.map_gen = tb_cpu.rec.code_gen;
    tb_cpu.rec.enabled = true;
    translated_calls = 0;
    // next_compare lies beyond the budget, so the block's deadline of 3 is the end of the 3-cycle
    // budget.
    tb_cpu.cpu.next_compare = 1000;
    // The block covers cycles 1 and 2. The ADDIU r9 at 0x88000008 is interpreted as cycle 3.
    EXPECT_EQ(cpu_run(&tb_cpu, 3), 3u);  // block (2 cycles) then one interpreted instruction
    EXPECT_EQ(translated_calls, 1);
    EXPECT_EQ(deadline_seen, 3u);
    EXPECT_EQ(tb_cpu.cpu.r[8], 100u);
    EXPECT_EQ(tb_cpu.cpu.r[9], 1u);
    // A stale map sends the lookup to the dispatch record's lookup_slow, which has nothing here.
    tb_cpu.rec.code_gen++;
    tb_cpu.cpu.pc = 0x88000000, tb_cpu.cpu.npc = 0x88000004;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(translated_calls, 1);
    EXPECT_EQ(tb_cpu.cpu.r[8], 101u);
    // A misaligned pc inside the image is an address error, nothing runs.
    tb_cpu.rec.map_gen = tb_cpu.rec.code_gen;
    // 0x88000002 would index word 0 of the map, since 2 / 4 = 0. The alignment check must come
    // first, so the block is not called and AdEL is raised.
    tb_cpu.cpu.pc = 0x88000002, tb_cpu.cpu.npc = 0x88000006;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(cause_code(), (uint32_t)EXC_ADEL);
    EXPECT_EQ(translated_calls, 1);
    // Put back so later tests on the shared tb_cpu find translation off and no map.
    tb_cpu.rec.enabled = false;
    tb_cpu.rec.map = nullptr;
    tb_cpu.rec.image_words = 0;
}

TEST(RunLoop, DelaySlotsAreNeverEnteredThroughTranslatedCode) {
    boot({});
    // 0x88000000: BEQ to 0x88000000 + 12 with its delay slot translated.
    tb_load_code(0x88000000, {beq(0, 0, 2), addiu(8, 8, 1), NOP, NOP});
    // Only the delay-slot word, index 1, has a block.
    static rec_fn_t map[4] = {nullptr, translated_block};
    tb_cpu.rec.map = map;
    tb_cpu.rec.image_base = 0x88000000;
    tb_cpu.rec.image_words = 4;
    tb_cpu.rec.map_gen = tb_cpu.rec.code_gen;
    tb_cpu.rec.enabled = true;
    translated_calls = 0;
    // Branch and delay slot both run interpreted. r8 rises by 1, not 100, and pc lands on the
    // target.
    cpu_run(&tb_cpu, 2);
    EXPECT_EQ(translated_calls, 0);
    EXPECT_EQ(tb_cpu.cpu.r[8], 1u);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x8800000Cu);
    // At 0x88000004 entered as an ordinary instruction, the block for word 1 is called.
    tb_cpu.cpu.pc = 0x88000004, tb_cpu.cpu.npc = 0x88000008;  // reached normally it is translated
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(translated_calls, 1);
    // Put back for later tests, as at the end of the previous test.
    tb_cpu.rec.enabled = false;
    tb_cpu.rec.map = nullptr;
    tb_cpu.rec.image_words = 0;
}
