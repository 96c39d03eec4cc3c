// The FPU's defined edge cases: register views in both FR modes, control
// registers, branches, rounding of integer conversions, comparisons with
// NaN, and the two exceptions.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu.h"
#include "cpu/test_board.h"
#include "cpu/mips_ops.h"
#include "rec/rec_fpu.h"

namespace {

constexpr uint32_t PC = 0x80001000;
constexpr uint64_t SR_ON = SR_CU1;  // FR = 0
constexpr uint64_t SR_ON64 = SR_CU1 | SR_FR;

enum : uint32_t { S = COP1_FMT_S, D = COP1_FMT_D, W = COP1_FMT_W, L = COP1_FMT_L };

uint32_t cop1(uint32_t fmt, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t funct) {
    return (OP_COP1 << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}
uint32_t move(uint32_t rs, uint32_t rt, uint32_t fs) { return (OP_COP1 << 26) | (rs << 21) | (rt << 16) | (fs << 11); }
uint32_t bc1(uint32_t tf_likely, int16_t off) {
    return (OP_COP1 << 26) | (COP_BC << 21) | (tf_likely << 16) | (uint16_t)off;
}
uint32_t mem_op(uint32_t major, uint32_t ft, uint32_t base, int16_t off) {
    return (major << 26) | (base << 21) | (ft << 16) | (uint16_t)off;
}

uint64_t dbits(double d) { uint64_t u; memcpy(&u, &d, 8); return u; }
uint32_t fbits(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }

void reset(uint64_t status) {
    cpu_reset(&tb_cpu);
    tb_cpu.cpu.cp0[CP0_STATUS] = status;
}

// Runs one instruction at PC as the run loop would.
void run(uint32_t op) {
    tb_cpu.cpu.cur_pc = PC;
    tb_cpu.cpu.pc = PC + 4;
    tb_cpu.cpu.npc = PC + 8;
    tb_cpu.cpu.in_delay = tb_cpu.cpu.next_delay = false;
    tb_cpu.exc_raised = false;
    exec(&tb_cpu, op);
}

uint32_t exc_code() { return (uint32_t)(tb_cpu.cpu.cp0[CP0_CAUSE] >> 2) & 31; }

TEST(Fpu, Fr0SingleHalvesFormTheDouble) {
    reset(SR_ON);
    tb_cpu.cpu.r[8] = 0x3F800000;
    run(move(COP_MT, 8, 1));  // MTC1 $8, $f1
    run(move(COP_MT, 0, 0));  // MTC1 $0, $f0
    EXPECT_EQ(tb_cpu.cpu.fpr[0], 0x3F80000000000000ull);
    EXPECT_EQ(tb_cpu.cpu.fpr[1], 0u);
    EXPECT_EQ(tb_cpu.cpu.fpr[0], dbits(0.0078125));
    run(move(COP_DMF, 9, 1));  // DMFC1 of an odd register names its even pair
    EXPECT_EQ(tb_cpu.cpu.r[9], dbits(0.0078125));
    run(move(COP_MF, 10, 1));  // MFC1 $10, $f1 sign-extends the high half
    EXPECT_EQ(tb_cpu.cpu.r[10], 0x3F800000u);
}

TEST(Fpu, RegisterViewsOfArithmetic) {
    // ADD.S to $f3: with FR = 0 only the high half of register 2 changes;
    // with FR = 1 only the low half of register 3.
    reset(SR_ON);
    tb_cpu.cpu.fpr[2] = 0x1111111122222222ull;
    tb_cpu.cpu.fpr[4] = ((uint64_t)fbits(2.5f) << 32) | fbits(1.0f);
    run(cop1(S, 4, 5, 3, FPU_ADD));  // ADD.S $f3, $f5, $f4 = 2.5 + 1.0
    EXPECT_EQ(tb_cpu.cpu.fpr[2], ((uint64_t)fbits(3.5f) << 32) | 0x22222222u);
    EXPECT_EQ(tb_cpu.cpu.fpr[3], 0u);

    reset(SR_ON64);
    tb_cpu.cpu.fpr[3] = 0x1111111122222222ull;
    tb_cpu.cpu.fpr[4] = fbits(1.0f);
    tb_cpu.cpu.fpr[5] = fbits(2.5f);
    run(cop1(S, 4, 5, 3, FPU_ADD));
    EXPECT_EQ(tb_cpu.cpu.fpr[3], 0x1111111100000000ull | fbits(3.5f));
    EXPECT_EQ(tb_cpu.cpu.fpr[2], 0u);

    // D values with FR = 1 use odd registers on their own.
    tb_cpu.cpu.fpr[7] = dbits(1.5);
    tb_cpu.cpu.fpr[9] = dbits(0.25);
    run(cop1(D, 9, 7, 11, FPU_SUB));  // SUB.D $f11, $f7, $f9
    EXPECT_EQ(tb_cpu.cpu.fpr[11], dbits(1.25));
    EXPECT_EQ(tb_cpu.cpu.fpr[10], 0u);
}

TEST(Fpu, ControlRegisters) {
    reset(SR_ON);
    tb_cpu.cpu.r[8] = 0xFFFFFFFF;
    run(move(COP_CT, 8, 31));  // CTC1 $8, $31
    EXPECT_EQ(tb_cpu.cpu.fcr31, 0x0183FFFFu);
    run(move(COP_CT, 8, 5));  // CTC1 to another register is ignored
    EXPECT_EQ(tb_cpu.cpu.fcr31, 0x0183FFFFu);
    const struct { uint32_t fs; uint64_t want; } reads[] = {
        {0, 0x0A00}, {31, 0x0183FFFF}, {1, 0}, {30, 0},
    };
    for (auto& c : reads) {
        tb_cpu.cpu.r[9] = 0xDEAD;
        run(move(COP_CF, 9, c.fs));  // CFC1 $9, fs
        EXPECT_EQ(tb_cpu.cpu.r[9], c.want) << "fs " << c.fs;
    }
    tb_cpu.cpu.fcr31 = 0x80800000;
    run(move(COP_CF, 9, 31));
    EXPECT_EQ(tb_cpu.cpu.r[9], 0xFFFFFFFF80800000ull);  // sign-extended
    run(move(COP_CF, 0, 31));
    EXPECT_EQ(tb_cpu.cpu.r[0], 0u);  // register 0 stays zero
    set_fcc(&tb_cpu, false);
    EXPECT_EQ(tb_cpu.cpu.fcr31, 0x80000000u);
    set_fcc(&tb_cpu, true);
    EXPECT_EQ(tb_cpu.cpu.fcr31, 0x80800000u);
}

TEST(Fpu, Branches) {
    // (condition bit, instruction bits 16-17) -> taken, delay slot skipped.
    const struct { bool c; uint32_t tf_l; bool taken, skip; } cases[] = {
        {false, 0, true, false},  {true, 0, false, false},   // BC1F
        {true, 1, true, false},   {false, 1, false, false},  // BC1T
        {false, 2, true, false},  {true, 2, false, true},    // BC1FL
        {true, 3, true, false},   {false, 3, false, true},   // BC1TL
    };
    for (auto& c : cases) {
        reset(SR_ON);
        set_fcc(&tb_cpu, c.c);
        run(bc1(c.tf_l, -3));
        SCOPED_TRACE(testing::Message() << "c " << c.c << " bits " << c.tf_l);
        EXPECT_EQ(tb_cpu.cpu.next_delay, c.taken);
        EXPECT_EQ(tb_cpu.cpu.npc, c.taken ? PC + 4 - 12 : c.skip ? PC + 12 : PC + 8);
        EXPECT_EQ(tb_cpu.cpu.pc, c.skip ? PC + 8 : PC + 4);
    }
}

TEST(Fpu, IntegerConversionRounding) {
    // funct, fcr31 RM, operand, expected 32-bit result.
    const struct { uint32_t funct, rm; double x; uint32_t want; } cases[] = {
        {FPU_CVT_W, 0, 2.5, 2}, {FPU_CVT_W, 1, 2.5, 2}, {FPU_CVT_W, 2, 2.5, 3}, {FPU_CVT_W, 3, 2.5, 2},
        {FPU_CVT_W, 0, 3.5, 4}, {FPU_CVT_W, 0, -2.5, (uint32_t)-2}, {FPU_CVT_W, 3, -2.5, (uint32_t)-3},
        {FPU_CVT_W, 2, -2.5, (uint32_t)-2}, {FPU_CVT_W, 1, -2.5, (uint32_t)-2},
        {FPU_ROUND_W, 0, 2.5, 2}, {FPU_ROUND_W, 1, 2.5, 2}, {FPU_ROUND_W, 2, 2.5, 2}, {FPU_ROUND_W, 3, 2.5, 2},
        {FPU_ROUND_W, 2, 3.5, 4}, {FPU_TRUNC_W, 2, -2.7, (uint32_t)-2},
        {FPU_CEIL_W, 0, -0.5, 0}, {FPU_CEIL_W, 0, 0.25, 1}, {FPU_FLOOR_W, 0, -0.25, (uint32_t)-1},
        {FPU_TRUNC_W, 0, 2147483647.9, 0x7FFFFFFF}, {FPU_TRUNC_W, 0, -2147483648.9, 0x80000000},
        {FPU_ROUND_W, 0, 2147483647.5, 0x80000000},  // rounds out of range
        {FPU_CVT_W, 2, 2147483647.2, 0x80000000}, {FPU_CVT_W, 1, 2147483647.2, 0x7FFFFFFF},
        {FPU_TRUNC_W, 0, 3e9, 0x80000000}, {FPU_TRUNC_W, 0, -1e300, 0x80000000},
        {FPU_TRUNC_W, 0, __builtin_inf(), 0x80000000},
        {FPU_TRUNC_W, 0, __builtin_nan(""), 0x80000000},
    };
    for (auto& c : cases) {
        reset(SR_ON64);
        tb_cpu.cpu.fcr31 = c.rm;
        tb_cpu.cpu.fpr[2] = dbits(c.x);
        tb_cpu.cpu.fpr[4] = 0xAAAAAAAAAAAAAAAAull;
        run(cop1(D, 0, 2, 4, c.funct));
        EXPECT_EQ(tb_cpu.cpu.fpr[4], 0xAAAAAAAA00000000ull | c.want) << "funct " << c.funct << " rm " << c.rm << " x " << c.x;
    }
    // The single-precision forms and the 64-bit ones.
    reset(SR_ON64);
    tb_cpu.cpu.fpr[2] = fbits(3e9f);
    run(cop1(S, 0, 2, 4, FPU_TRUNC_W));  // TRUNC.W.S of 3e9
    EXPECT_EQ((uint32_t)tb_cpu.cpu.fpr[4], 0x80000000u);
    run(cop1(S, 0, 2, 4, FPU_TRUNC_L));  // TRUNC.L.S of 3e9
    EXPECT_EQ(tb_cpu.cpu.fpr[4], 3000000000ull);
    const struct { uint32_t funct, rm; double x; uint64_t want; } lcases[] = {
        {FPU_CVT_L, 2, -2.5, (uint64_t)-2}, {FPU_CVT_L, 0, 4503599627370497.0, 4503599627370497ull},
        {FPU_ROUND_L, 0, -9223372036854775808.0, 0x8000000000000000ull},
        {FPU_TRUNC_L, 0, 9223372036854774784.0, 0x7FFFFFFFFFFFFC00ull},
        {FPU_TRUNC_L, 0, 9223372036854775808.0, 0x8000000000000000ull},
        {FPU_CEIL_L, 0, 1e-300, 1}, {FPU_FLOOR_L, 0, -1e-300, (uint64_t)-1},
        {FPU_FLOOR_L, 0, __builtin_nan(""), 0x8000000000000000ull},
    };
    for (auto& c : lcases) {
        tb_cpu.cpu.fcr31 = c.rm;
        tb_cpu.cpu.fpr[2] = dbits(c.x);
        run(cop1(D, 0, 2, 4, c.funct));
        EXPECT_EQ(tb_cpu.cpu.fpr[4], c.want) << "funct " << c.funct << " x " << c.x;
    }
}

TEST(Fpu, OtherRoundingIgnoresRm) {
    // With RM = toward zero, arithmetic and CVT.S still round to nearest.
    reset(SR_ON64);
    tb_cpu.cpu.fcr31 = 1;
    tb_cpu.cpu.fpr[2] = dbits(1.0);
    tb_cpu.cpu.fpr[4] = dbits(3.0);
    run(cop1(D, 4, 2, 6, FPU_DIV));  // DIV.D 1/3
    EXPECT_EQ(tb_cpu.cpu.fpr[6], dbits(1.0 / 3.0));
    tb_cpu.cpu.fpr[2] = dbits(0.1);
    run(cop1(D, 0, 2, 6, FPU_CVT_S));  // CVT.S.D
    EXPECT_EQ((uint32_t)tb_cpu.cpu.fpr[6], fbits(0.1f));
    tb_cpu.cpu.fpr[2] = 0x7FFFFFFFFFFFFFFFull;
    run(cop1(L, 0, 2, 6, FPU_CVT_S));  // CVT.S.L rounds up to 2^63
    EXPECT_EQ((uint32_t)tb_cpu.cpu.fpr[6], 0x5F000000u);
    tb_cpu.cpu.fpr[2] = 0x0020000000000001ull;  // 2^53 + 1: a tie, even is 2^53
    run(cop1(L, 0, 2, 6, FPU_CVT_D));
    EXPECT_EQ(tb_cpu.cpu.fpr[6], dbits(9007199254740992.0));
    tb_cpu.cpu.fpr[2] = 0x0020000000000003ull;  // 2^53 + 3: a tie, even is 2^53 + 4
    run(cop1(L, 0, 2, 6, FPU_CVT_D));
    EXPECT_EQ(tb_cpu.cpu.fpr[6], dbits(9007199254740996.0));
    tb_cpu.cpu.fpr[2] = 0x80000000u;
    run(cop1(W, 0, 2, 6, FPU_CVT_S));  // CVT.S.W of INT32_MIN
    EXPECT_EQ((uint32_t)tb_cpu.cpu.fpr[6], 0xCF000000u);
}

TEST(Fpu, Comparisons) {
    const double nan = __builtin_nan("");
    // funct, a, b, single?, condition bit.
    const struct { uint32_t funct; double a, b; bool single, want; } cases[] = {
        {60, 1.0, nan, false, false},  // C.LT.D
        {61, 1.0, nan, false, true},   // C.NGE.D (signalling, unordered or less)
        {53, nan, 1.0, false, true},   // C.ULT.D
        {50, 0.0, -0.0, true, true},   // C.EQ.S of +0 and -0
        {50, nan, nan, true, false},   // C.EQ.S
        {51, nan, nan, true, true},    // C.UEQ.S
        {48, 1.0, 1.0, false, false},  // C.F.D
        {49, nan, 1.0, false, true},   // C.UN.D
        {49, 1.0, 2.0, false, false},
        {62, 2.0, 2.0, false, true},   // C.LE.D
        {62, 3.0, 2.0, false, false},
        {60, -1.0, 2.0, true, true},   // C.LT.S
        {60, 2.0, -1.0, true, false},
        {58, 1.0, 1.0, true, true},    // C.SEQ.S
    };
    for (auto& c : cases) {
        reset(SR_ON64);
        set_fcc(&tb_cpu, !c.want);
        if (c.single) {
            tb_cpu.cpu.fpr[2] = fbits((float)c.a);
            tb_cpu.cpu.fpr[4] = fbits((float)c.b);
        } else {
            tb_cpu.cpu.fpr[2] = dbits(c.a);
            tb_cpu.cpu.fpr[4] = dbits(c.b);
        }
        run(cop1(c.single ? S : D, 4, 2, 0, c.funct));
        EXPECT_EQ((tb_cpu.cpu.fcr31 >> 23) & 1, (uint32_t)c.want) << "funct " << c.funct << " " << c.a << " " << c.b;
        EXPECT_EQ(tb_cpu.cpu.fcr31 & ~0x800000u, 0u);
    }
}

TEST(Fpu, BitOperationsKeepNaNs) {
    reset(SR_ON64);
    tb_cpu.cpu.fpr[2] = 0xFFF4000000000123ull;  // a NaN with a payload
    run(cop1(D, 0, 2, 4, FPU_ABS));  // ABS.D
    EXPECT_EQ(tb_cpu.cpu.fpr[4], 0x7FF4000000000123ull);
    run(cop1(D, 0, 2, 4, FPU_NEG));  // NEG.D
    EXPECT_EQ(tb_cpu.cpu.fpr[4], 0x7FF4000000000123ull);
    run(cop1(D, 0, 2, 4, FPU_MOV));  // MOV.D
    EXPECT_EQ(tb_cpu.cpu.fpr[4], 0xFFF4000000000123ull);
    tb_cpu.cpu.fpr[2] = 0x7F800001u;
    run(cop1(S, 0, 2, 4, FPU_NEG));  // NEG.S
    EXPECT_EQ((uint32_t)tb_cpu.cpu.fpr[4], 0xFF800001u);
}

TEST(Fpu, NaNOperandsPropagateTheFirstNaN) {
    // Quieted, and the first operand's when both are NaNs, whatever order a
    // compiler puts the host's operands in.
    const struct { uint32_t funct; uint64_t a, b, want; } cases[] = {
        {0, 0x7FF0000000000001, dbits(1.0), 0x7FF8000000000001},  // ADD.D
        {0, dbits(1.0), 0xFFF0000000000002, 0xFFF8000000000002},
        {2, 0x7FF0000000000001, 0x7FF8000000000002, 0x7FF8000000000001},  // MUL.D
        {2, 0x7FF8000000000002, 0x7FF0000000000001, 0x7FF8000000000002},
        {3, dbits(2.0), 0x7FF4000000000000, 0x7FFC000000000000},  // DIV.D
        {4, 0x7FF0000000000003, 0, 0x7FF8000000000003},            // SQRT.D
    };
    for (auto& c : cases) {
        reset(SR_ON64);
        tb_cpu.cpu.fpr[2] = c.a;
        tb_cpu.cpu.fpr[4] = c.b;
        run(cop1(D, 4, 2, 6, c.funct));
        EXPECT_EQ(tb_cpu.cpu.fpr[6], c.want) << "funct " << c.funct;
    }
    reset(SR_ON64);
    tb_cpu.cpu.fpr[2] = 0x7F800001;
    tb_cpu.cpu.fpr[4] = 0xFF800002;
    run(cop1(S, 4, 2, 6, FPU_SUB));  // SUB.S
    EXPECT_EQ((uint32_t)tb_cpu.cpu.fpr[6], 0x7FC00001u);
}

TEST(Fpu, SquareRoot) {
    reset(SR_ON64);
    const struct { double x, want; } cases[] = {
        {4.0, 2.0}, {2.0, 1.4142135623730951}, {-0.0, -0.0}, {0.0, 0.0},
        {__builtin_inf(), __builtin_inf()}, {4.9406564584124654e-324, 2.2227587494850775e-162},
    };
    for (auto& c : cases) {
        tb_cpu.cpu.fpr[2] = dbits(c.x);
        run(cop1(D, 0, 2, 4, FPU_SQRT));
        EXPECT_EQ(tb_cpu.cpu.fpr[4], dbits(c.want)) << c.x;
    }
    // A negative operand gives the host's default NaN, as its sqrt does.
    volatile double zero = 0.0;
    tb_cpu.cpu.fpr[2] = dbits(-1.0);
    run(cop1(D, 0, 2, 4, FPU_SQRT));
    EXPECT_EQ(tb_cpu.cpu.fpr[4], dbits(zero / zero));
    tb_cpu.cpu.fpr[2] = fbits(-1.0f);
    run(cop1(S, 0, 2, 4, FPU_SQRT));
    EXPECT_EQ((uint32_t)tb_cpu.cpu.fpr[4], fbits((float)(zero / zero)));
}

TEST(Fpu, CoprocessorUnusable) {
    const uint32_t ops[] = {
        cop1(D, 4, 2, 6, FPU_ADD), move(COP_MT, 8, 2), move(COP_CT, 8, 31), bc1(1, 4),
        mem_op(OP_LWC1, 2, 0, 0x100), mem_op(OP_LDC1, 2, 0, 0x100),
        mem_op(OP_SWC1, 2, 0, 0x100), mem_op(OP_SDC1, 2, 0, 0x100),
    };
    for (uint32_t op : ops) {
        reset(SR_FR);  // CU1 clear
        set_fcc(&tb_cpu, true);
        for (int i = 0; i < 32; i++) tb_cpu.cpu.fpr[i] = 0x0101010101010101ull * i;
        cpu_t before = tb_cpu.cpu;
        run(op);
        SCOPED_TRACE(testing::Message() << std::hex << op);
        EXPECT_TRUE(tb_cpu.exc_raised);
        EXPECT_EQ(exc_code(), 11u);
        EXPECT_EQ((tb_cpu.cpu.cp0[CP0_CAUSE] >> 28) & 3, 1u);
        EXPECT_EQ(memcmp(tb_cpu.cpu.fpr, before.fpr, sizeof tb_cpu.cpu.fpr), 0);
        EXPECT_EQ(tb_cpu.cpu.fcr31, before.fcr31);
        EXPECT_EQ(tb_cpu.ram[0x100], 0);
    }
}

TEST(Fpu, UnimplementedOperations) {
    const uint32_t ops[] = {
        cop1(D, 0, 2, 4, FPU_CVT_D),  // CVT.D.D
        cop1(S, 0, 2, 4, FPU_CVT_S),  // CVT.S.S
        cop1(W, 0, 2, 4, FPU_CVT_W),  // CVT.W.W
        cop1(S, 0, 2, 4, 16),  // funct 16, not an operation
        move(3, 8, 2), move(7, 8, 2), move(9, 8, 2), move(18, 8, 2), move(31, 8, 2),
    };
    for (uint32_t op : ops) {
        reset(SR_ON64);
        tb_cpu.cpu.fpr[2] = dbits(1.0);
        cpu_t before = tb_cpu.cpu;
        testing::internal::CaptureStderr();
        run(op);
        std::string err = testing::internal::GetCapturedStderr();
        char want[80];
        snprintf(want, sizeof want, "unimplemented COP1 op %08x at %08x\n", op, PC);
        EXPECT_EQ(err, want);
        EXPECT_TRUE(tb_cpu.exc_raised);
        EXPECT_EQ(exc_code(), 10u);
        EXPECT_EQ(memcmp(tb_cpu.cpu.fpr, before.fpr, sizeof tb_cpu.cpu.fpr), 0);
    }
}

TEST(Fpu, LoadsAndStoresUseTheViews) {
    // $9 holds the KSEG0 address of RAM offset 0x2000.
    const uint64_t base = 0xFFFFFFFF80002000ull;
    reset(SR_ON);
    tb_cpu.cpu.r[9] = base;
    memcpy(tb_cpu.ram + 0x2000, "\x00\x00\x80\x3f\x11\x22\x33\x44\x55\x66\x77\x88", 12);
    run(mem_op(OP_LWC1, 5, 9, 0));  // LWC1 $f5, 0($9): high half of register 4
    EXPECT_EQ(tb_cpu.cpu.fpr[4], 0x3F80000000000000ull);
    run(mem_op(OP_LDC1, 7, 9, 4));  // LDC1 $f7 at a misaligned address: nothing written
    EXPECT_EQ(exc_code(), 4u);
    EXPECT_EQ(tb_cpu.cpu.fpr[6], 0u);
    reset(SR_ON);
    tb_cpu.cpu.r[9] = base;
    run(mem_op(OP_LDC1, 7, 9, 0));  // LDC1 $f7 = the pair of register 6
    EXPECT_EQ(tb_cpu.cpu.fpr[6], 0x443322113F800000ull);
    run(mem_op(OP_SWC1, 7, 9, 16));  // SWC1 $f7: the high half
    EXPECT_EQ(memcmp(tb_cpu.ram + 0x2010, "\x11\x22\x33\x44", 4), 0);
    run(mem_op(OP_SDC1, 5, 9, 24));  // SDC1 $f5: register 4
    uint64_t v;
    memcpy(&v, tb_cpu.ram + 0x2018, 8);
    EXPECT_EQ(v, tb_cpu.cpu.fpr[4]);

    reset(SR_ON64);
    tb_cpu.cpu.r[9] = base;
    tb_cpu.cpu.fpr[5] = 0x1111111122222222ull;
    run(mem_op(OP_LWC1, 5, 9, 0));  // LWC1 with FR = 1: low half of register 5
    EXPECT_EQ(tb_cpu.cpu.fpr[5], 0x111111113F800000ull);
    EXPECT_EQ(tb_cpu.cpu.fpr[4], 0u);
}

}  // namespace
