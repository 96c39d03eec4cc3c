// ALU, MAC and shifter: each case is a small program run on the core, with
// results and flags worked out by hand from the manual's definitions.
#include <cmath>
#include <cstdio>
#include <string>

#include "devices/adsp_fixture.h"

namespace {

// Runs "setup; op; IDLE;" to the IDLE.
adsp_t* run_snippet(const std::string& body)
{
    adsp_load(body + "\nIDLE;\n");
    adsp_run(1000);
    adsp_t* a = adsp_core();
    EXPECT_TRUE(a->idle) << body;
    return a;
}

std::string hex(unsigned v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%X", v);
    return b;
}

struct alu_case {
    const char* mode;  // statements before the operands are loaded
    const char* op;
    unsigned x, y, astat_in;
    bool to_af;
    unsigned result, astat;
};

// ASTAT: AZ 1, AN 2, AV 4, AC 8, AS 0x10, MV 0x40, SS 0x80
const alu_case ALU[] = {
    {"", "AR = AX0 + AY0", 0x7FFF, 0x0001, 0, false, 0x8000, 0x06},
    {"", "AR = AX0 + AY0", 0xFFFF, 0x0001, 0, false, 0x0000, 0x09},
    {"", "AR = AX0 + AY0", 0x8000, 0x8000, 0, false, 0x0000, 0x0D},
    {"", "AR = AX0 + AY0", 0x0001, 0x0002, 0xC0, false, 0x0003, 0xC0},
    {"", "AR = AX0 - AY0", 0x0000, 0x0001, 0, false, 0xFFFF, 0x02},
    {"", "AR = AX0 - AY0", 0x0005, 0x0003, 0, false, 0x0002, 0x08},
    {"", "AR = AX0 - AY0", 0x8000, 0x0001, 0, false, 0x7FFF, 0x0C},
    {"", "AR = AX0 - AY0", 0x0003, 0x0003, 0, false, 0x0000, 0x09},
    {"", "AR = AX0 + AY0 + C", 0x0000, 0xFFFF, 0x08, false, 0x0000, 0x09},
    {"", "AR = AX0 + AY0 + C", 0x0000, 0x7FFF, 0x08, false, 0x8000, 0x06},
    {"", "AR = AX0 + AY0 + C", 0x0001, 0x0002, 0x00, false, 0x0003, 0x00},
    {"", "AR = AX0 - AY0 + C - 1", 0x8000, 0x0000, 0x00, false, 0x7FFF, 0x0C},
    {"", "AR = AX0 - AY0 + C - 1", 0x0005, 0x0003, 0x08, false, 0x0002, 0x08},
    {"", "AR = AY0 - AX0 + C - 1", 0x0003, 0x0005, 0x00, false, 0x0001, 0x08},
    {"", "AR = AY0 + 1", 0, 0x7FFF, 0, false, 0x8000, 0x06},
    {"", "AR = AY0 + 1", 0, 0xFFFF, 0, false, 0x0000, 0x09},
    {"", "AR = AY0 - 1", 0, 0x8000, 0, false, 0x7FFF, 0x04},
    {"", "AR = AY0 - 1", 0, 0x0000, 0, false, 0xFFFF, 0x0A},
    {"", "AR = -AY0", 0, 0x8000, 0, false, 0x8000, 0x06},
    {"", "AR = -AY0", 0, 0x0000, 0, false, 0x0000, 0x09},
    {"", "AR = -AY0", 0, 0x0001, 0, false, 0xFFFF, 0x02},
    {"", "AR = AY0 - AX0", 0x0001, 0x0000, 0, false, 0xFFFF, 0x02},
    {"", "AR = ABS AX0", 0x8000, 0, 0, false, 0x8000, 0x16},
    {"", "AR = ABS AX0", 0xFFFE, 0, 0, false, 0x0002, 0x10},
    {"", "AR = ABS AX0", 0x0000, 0, 0x10, false, 0x0000, 0x01},
    {"", "AR = AX0 AND AY0", 0xF0F0, 0x0FF0, 0x0F, false, 0x00F0, 0x00},
    {"", "AR = AX0 OR AY0", 0xF0F0, 0x0FF0, 0, false, 0xFFF0, 0x02},
    {"", "AR = AX0 XOR AY0", 0xF0F0, 0x0FF0, 0, false, 0xFF00, 0x02},
    {"", "AR = NOT AX0", 0xFFFF, 0, 0, false, 0x0000, 0x01},
    {"", "AR = NOT AY0", 0, 0x00FF, 0, false, 0xFF00, 0x02},
    {"", "AR = PASS AY0", 0, 0x8000, 0, false, 0x8000, 0x02},
    {"", "AR = PASS AX0", 0x8000, 0x1234, 0, false, 0x8000, 0x02},
    {"", "AR = PASS 0", 0x1111, 0x2222, 0, false, 0x0000, 0x01},
    // AV latch: a later ALU operation does not clear AV
    {"ENA AV_LATCH;", "AR = AX0 + AY0", 0x0001, 0x0002, 0x04, false, 0x0003, 0x04},
    // saturation applies to AR only
    {"ENA AR_SAT;", "AR = AX0 + AY0", 0x7FFF, 0x0001, 0, false, 0x7FFF, 0x06},
    {"ENA AR_SAT;", "AF = AX0 + AY0", 0x7FFF, 0x0001, 0, true, 0x8000, 0x06},
    {"ENA AR_SAT;", "AR = AX0 + AY0", 0x8000, 0xFFFF, 0, false, 0x8000, 0x0C},
    {"", "IF EQ AR = AX0 + AY0", 0x0001, 0x0001, 0x00, false, 0x0000, 0x00},
    {"", "IF NE AR = AX0 + AY0", 0x0001, 0x0001, 0x00, false, 0x0002, 0x00},
};

}  // namespace

TEST(DspAlu, FunctionsAndFlags)
{
    for (const alu_case& c : ALU) {
        std::string src = std::string(c.mode) + "AX0 = " + hex(c.x) + "; AY0 = " + hex(c.y) +
                          "; ASTAT = " + hex(c.astat_in) + "; " + c.op + ";";
        adsp_t* a = run_snippet(src);
        EXPECT_EQ(c.to_af ? a->r.af : a->r.ar, c.result) << src;
        EXPECT_EQ(a->astat, c.astat) << src;
    }
}

TEST(DspAlu, DivideStepsGiveTheQuotient)
{
    // DIVS and 15 DIVQ divide the 1.31 fraction AY1:AY0 by the 1.15 fraction
    // AX0, a quotient of dividend / (2 x divisor) in integers. With a
    // negative operand non-restoring division may end one below the exact
    // quotient.
    struct { int32_t dividend; int16_t divisor; } cases[] = {
        {0x00001234, 0x4000}, {0x00300000, 0x7FFF}, {0x12345678, 0x7000},
        {-0x00300000, 0x7000}, {0x00100000, -0x4000}, {-0x01000000, -0x2000}};
    for (const auto& c : cases) {
        std::string src = "AY1 = " + hex((uint16_t)(c.dividend >> 16)) + "; AY0 = " +
                          hex((uint16_t)c.dividend) + "; AX0 = " + hex((uint16_t)c.divisor) +
                          "; DIVS AY1, AX0;";
        for (int k = 0; k < 15; k++)
            src += " DIVQ AX0;";
        adsp_t* a = run_snippet(src);
        double exact = (double)c.dividend / (2.0 * c.divisor);
        int q = (int16_t)a->r.ay0;
        if (c.dividend >= 0 && c.divisor > 0)
            EXPECT_EQ(q, (int)exact) << src;
        else
            EXPECT_TRUE(q == (int)std::floor(exact) || q == (int)std::floor(exact) - 1)
                << src << " gave " << q << " for " << exact;
    }
}

struct mac_case {
    const char* mode;
    const char* op;
    unsigned mr2, mr1, mr0, x, y;
    uint64_t mr;   // expected 40 bits
    unsigned mf;   // expected MF
    bool mv;
};

const mac_case MAC[] = {
    {"", "MR = MX0 * MY0 (SS)", 0, 0, 0, 0x4000, 0x4000, 0x0020000000ull, 0, false},
    {"", "MR = MX0 * MY0 (SS)", 0, 0, 0, 0x8000, 0x8000, 0x0080000000ull, 0, true},
    {"", "MR = MX0 * MY0 (SS)", 0, 0, 0, 0x8000, 0x4000, 0xFFC0000000ull, 0, false},
    {"", "MR = MX0 * MY0 (UU)", 0, 0, 0, 0xFFFF, 0xFFFF, 0x01FFFC0002ull, 0, true},
    {"", "MR = MX0 * MY0 (SU)", 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFE0002ull, 0, false},
    {"", "MR = MX0 * MY0 (US)", 0, 0, 0, 0xFFFF, 0x0002, 0x000003FFFCull, 0, false},
    {"ENA M_MODE;", "MR = MX0 * MY0 (SS)", 0, 0, 0, 0x0003, 0xFFFE, 0xFFFFFFFFFAull, 0, false},
    {"", "MR = MR + MX0 * MY0 (SS)", 0, 1, 0, 0x4000, 0x0002, 0x0000020000ull, 0, false},
    {"", "MR = MR - MX0 * MY0 (SS)", 0, 0, 0, 0x4000, 0x4000, 0xFFE0000000ull, 0, false},
    // rounding: ties (MR0 exactly 0x8000) go to even
    {"", "MR = MX0 * MY0 (RND)", 0, 0, 0, 0x0001, 0x4000, 0x0000000000ull, 0, false},
    {"", "MR = MX0 * MY0 (RND)", 0, 0, 0, 0x0003, 0x4000, 0x0000020000ull, 0, false},
    {"", "MR = MX0 * MY0 (RND)", 0, 0, 0, 0x0001, 0x6000, 0x0000014000ull, 0, false},
    {"", "MR = MR + MX0 * MY0 (RND)", 0, 0, 1, 0x0001, 0x4000, 0x0000010001ull, 0, false},
    {"", "MR = MR - MX0 * MY0 (RND)", 0, 2, 0x0000, 0x0001, 0x4000, 0x0000020000ull, 0, false},
    {"", "MR = MR - MX0 * MY0 (RND)", 0, 2, 0x8000, 0x0001, 0x4000, 0x0000028000ull, 0, false},
    {"", "MF = MX0 * MY0 (RND)", 0, 0, 5, 0x4000, 0x4000, 0x0000000005ull, 0x2000, false},
    // 40-bit overflow sets MV
    {"", "MR = MR + MX0 * MY0 (SS)", 0, 0x7FFF, 0xFFFF, 0x4000, 0x0001, 0x0080007FFFull, 0, true},
    {"", "MR = MR - MX0 * MY0 (SS)", 0xFF, 0x8000, 0, 0x4000, 0x0001, 0xFF7FFF8000ull, 0, true},
    // MR = 0 is X times the constant 0
    {"", "MR = 0", 0x12, 0x3456, 0x789A, 0x1234, 0x1234, 0, 0, false},
};

TEST(DspMac, ProductsAccumulationRoundingAndOverflow)
{
    for (const mac_case& c : MAC) {
        std::string src = std::string(c.mode) + "MR0 = " + hex(c.mr0) + "; MR1 = " + hex(c.mr1) +
                          "; MR2 = " + hex(c.mr2) + "; MX0 = " + hex(c.x) + "; MY0 = " + hex(c.y) +
                          "; ASTAT = 0; " + c.op + ";";
        adsp_t* a = run_snippet(src);
        EXPECT_EQ((uint64_t)a->r.mr & 0xFFFFFFFFFFull, c.mr) << src;
        EXPECT_EQ(a->r.mr, (int64_t)((uint64_t)a->r.mr << 24) >> 24) << "MR not sign-extended: " << src;
        EXPECT_EQ(a->r.mf, c.mf) << src;
        EXPECT_EQ((a->astat & 0x40) != 0, c.mv) << src;
    }
}

TEST(DspMac, SaturateAndPartialRegisters)
{
    adsp_t* a = run_snippet("MR0 = 0xFFFF; MR1 = 0x7FFF; MR2 = 0; MX0 = 0x4000; MY0 = 1;"
                            "MR = MR + MX0 * MY0 (SS); SAT MR;");
    EXPECT_EQ((uint64_t)a->r.mr, 0x007FFFFFFFull);
    a = run_snippet("MR0 = 0; MR1 = 0x8000; MX0 = 0x4000; MY0 = 1;"
                    "MR = MR - MX0 * MY0 (SS); SAT MR;");
    EXPECT_EQ((uint64_t)a->r.mr & 0xFFFFFFFFFFull, 0xFF80000000ull);
    // without MV, SAT MR leaves MR alone
    a = run_snippet("MR0 = 0x1234; MR1 = 0x8000; ASTAT = 0; SAT MR;");
    EXPECT_EQ((uint64_t)a->r.mr & 0xFFFFFFFFFFull, 0xFF80001234ull);
    // MR1 sign-extends into MR2; MR2 reads back sign-extended
    a = run_snippet("MR1 = 0x8000; AX0 = MR2; MR2 = 0x7F; AX1 = MR2; MR0 = 5; AY0 = MR1;");
    EXPECT_EQ(a->r.ax0, 0xFFFF);
    EXPECT_EQ(a->r.ax1, 0x007F);
    EXPECT_EQ(a->r.ay0, 0x8000);
    EXPECT_EQ((uint64_t)a->r.mr & 0xFFFFFFFFFFull, 0x7F80000005ull);
}

struct shift_case {
    const char* src;
    uint32_t sr;
    int se, sb;
    unsigned astat;
};

const shift_case SHIFTS[] = {
    {"SI = 0x1234; SR = LSHIFT SI BY 4 (HI);", 0x23400000, 0, 0, 0},
    {"SI = 0x1234; SR = LSHIFT SI BY -4 (HI);", 0x01234000, 0, 0, 0},
    {"SI = 0x1234; SR = LSHIFT SI BY 4 (LO);", 0x00012340, 0, 0, 0},
    {"SI = 0x8000; SR = LSHIFT SI BY -4 (LO);", 0x00000800, 0, 0, 0},
    {"SI = 0x8000; SR = ASHIFT SI BY -4 (HI);", 0xF8000000, 0, 0, 0},
    {"SI = 0x8000; SR = ASHIFT SI BY -4 (LO);", 0xFFFFF800, 0, 0, 0},
    {"SI = 0x8000; SR = ASHIFT SI BY -40 (HI);", 0xFFFFFFFF, 0, 0, 0},
    {"SI = 0xFFFF; SR = LSHIFT SI BY 32 (LO);", 0, 0, 0, 0},
    {"SI = 0x1234; SE = 8; SR = LSHIFT SI (LO);", 0x00123400, 8, 0, 0},
    {"SI = 0x00FF; SR = LSHIFT SI BY 0 (LO); SI = 0x1200; SR = SR OR LSHIFT SI BY 0 (HI);",
     0x120000FF, 0, 0, 0},
    // normalise: EXP gives the count NORM uses
    {"SI = 0x0800; SE = EXP SI (HI); SR = NORM SI (HI);", 0x40000000, -3, 0, 0},
    {"SI = 0xF000; SE = EXP SI (HI);", 0, -3, 0, 0x80},
    {"SI = 0; SE = EXP SI (HI);", 0, -15, 0, 0},
    {"SI = 0; SE = EXP SI (HI); SI = 0x0100; SE = EXP SI (LO);", 0, -22, 0, 0},
    {"SI = 0xFFFF; SE = EXP SI (HI); SI = 0xFF00; SE = EXP SI (LO);", 0, -23, 0, 0x80},
    // EXP LO only refines an all-sign high word (SE = -15)
    {"SI = 0x0001; SE = EXP SI (HI); SI = 0x0100; SE = EXP SI (LO);", 0, -14, 0, 0},
    {"ASTAT = 4; SI = 0x1000; SE = EXP SI (HIX);", 0, 1, 0, 0x84},
    {"ASTAT = 0; SI = 0x1000; SE = EXP SI (HIX);", 0, -2, 0, 0},
    // NORM with a positive count shifts the carry back in (overflow repair)
    {"ASTAT = 8; SI = 0x8000; SE = 1; SR = NORM SI (HI);", 0xC0000000, 1, 0, 0x08},
    {"ASTAT = 0; SI = 0x8000; SE = 1; SR = NORM SI (HI);", 0x40000000, 1, 0, 0},
    {"SI = 0x8000; SE = 4; SR = NORM SI (LO);", 0x00000800, 4, 0, 0},
    // block exponent: SB keeps the largest
    {"SB = -5; SI = 0x0800; SB = EXPADJ SI;", 0, 0, -3, 0},
    {"SB = -2; SI = 0x0800; SB = EXPADJ SI;", 0, 0, -2, 0},
    // conditional shift takes SE
    {"ASTAT = 1; SI = 1; SE = 3; IF EQ SR = LSHIFT SI (LO);", 8, 3, 0, 1},
    {"ASTAT = 0; SI = 1; SE = 3; IF EQ SR = LSHIFT SI (LO);", 0, 3, 0, 0},
};

TEST(DspShifter, ShiftsNormaliseAndExponents)
{
    for (const shift_case& c : SHIFTS) {
        adsp_t* a = run_snippet(std::string("ASTAT = 0; ") + c.src);
        EXPECT_EQ(a->r.sr, c.sr) << c.src;
        EXPECT_EQ(a->r.se, c.se) << c.src;
        EXPECT_EQ(a->r.sb, c.sb) << c.src;
        EXPECT_EQ(a->astat, c.astat) << c.src;
    }
}

TEST(DspMultifunction, OrderOfOperationAndMove)
{
    // ALU with a move: the move reads its source before the operation
    adsp_t* a = run_snippet("AR = 7; AX0 = 1; AY0 = 2; AR = AX0 + AY0, AX1 = AR;");
    EXPECT_EQ(a->r.ar, 3);
    EXPECT_EQ(a->r.ax1, 7);
    // shift with a move: the move sees the shifted SR1
    a = run_snippet("SR1 = 0x5555; SI = 0x1234; SE = 4; SR = LSHIFT SI (HI), AX0 = SR1;");
    EXPECT_EQ(a->r.ax0, 0x2340);
    // ALU with a memory read: the read value lands after the operation
    a = run_snippet(".var v = 9; I0 = ^v; M0 = 0; AX0 = 1; AY0 = 1;"
                    "AR = AX0 + AY0, AX0 = DM(I0, M0);");
    EXPECT_EQ(a->r.ar, 2);
    EXPECT_EQ(a->r.ax0, 9);
    // ALU with a memory write: the register is stored before the operation
    a = run_snippet(".var v; I4 = ^v; M4 = 0; AR = 5; AX0 = 1; AY0 = 1;"
                    "AR = AX0 + AY0, DM(I4, M4) = AR;");
    EXPECT_EQ(a->r.ar, 2);
    EXPECT_EQ(adsp_dm(0x3800), 5);
    // shift with a memory write reads its register before the shift
    a = run_snippet(".var v; I1 = ^v; M1 = 1; SR0 = 0x1111; SI = 0x00F0;"
                    "SR = LSHIFT SI BY 0 (LO); SR = LSHIFT SI (LO), DM(I1, M1) = SR0;");
    EXPECT_EQ(adsp_dm(0x3800), 0x00F0);
    EXPECT_EQ(a->i[1], 0x3801);
    // shift with a memory read: the register is written after the shift
    a = run_snippet(".var v = 0x0F00; I5 = ^v; M5 = 0; SI = 1; SE = 1;"
                    "SR = LSHIFT SI (LO), SI = DM(I5, M5);");
    EXPECT_EQ(a->r.sr, 2u);
    EXPECT_EQ(a->r.si, 0x0F00);
}

TEST(DspMultifunction, DualReadComputesFirst)
{
    // Program memory data at 0x0800 (the board's), data at internal RAM.
    dspasm_program_t p = adsp_load(
        ".var x = 0x1000;\n"
        "I0 = ^x; M0 = 1; I4 = 0x0800; M4 = 1; MX0 = 0x4000; MY0 = 0x4000;\n"
        "MR = MX0 * MY0 (SS), MX0 = DM(I0, M0), MY0 = PM(I4, M4);\n"
        "AX0 = 3; AY0 = 4;\n"
        "AR = AX0 + AY0, AX0 = DM(I0, M0), AY0 = PM(I4, M4);\n"
        "IDLE;\n");
    board.pm[0x0800] = 0x200077;
    board.pm[0x0801] = 0x123456;
    adsp_core()->idm[1] = 0x0055;
    adsp_run(100);
    adsp_t* a = adsp_core();
    EXPECT_EQ((uint64_t)a->r.mr, 0x0020000000ull);  // from the old operands
    EXPECT_EQ(a->r.mx0, 0x1000);
    EXPECT_EQ(a->r.my0, 0x2000);
    EXPECT_EQ(a->r.ar, 7);
    EXPECT_EQ(a->r.ax0, 0x0055);
    EXPECT_EQ(a->r.ay0, 0x1234);
    EXPECT_EQ(a->px, 0x56);
    EXPECT_EQ(a->i[0], 0x3802);
    EXPECT_EQ(a->i[4], 0x0802);
    (void)p;
}
