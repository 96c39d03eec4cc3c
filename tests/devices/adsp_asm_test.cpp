// The assembler against encodings worked out by hand from the instruction
// formats of the ADSP-2100 family manual, and the core's group table
// (ADSP_GROUPS) naming the function that runs each of them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "devices/adsp_fixture.h"
#include "support/test_util.h"

namespace {

// One hand-worked case: the source statement, the 24-bit word it must assemble to, and the name
// the group table gives the function that executes that word.
struct enc_case {
    const char* src;
    uint32_t word;
    const char* fn;
};

// Some sources share a word: both operand orders of AR = AX0 + AY0 give 0x22600F, and RTI differs
// from RTS only in bit 4, while both run op_rts.
const enc_case ENCODINGS[] = {
    {"NOP;", 0x000000, "op_nop"},
    {"IDLE;", 0x028000, "op_idle"},
    {"RTS;", 0x0A000F, "op_rts"},
    {"RTI;", 0x0A001F, "op_rts"},
    {"IF EQ RTS;", 0x0A0000, "op_rts"},
    {"JUMP 0x123;", 0x18123F, "op_jump"},
    {"IF NE JUMP 0x10;", 0x180101, "op_jump"},
    {"IF NOT CE JUMP 5;", 0x18005E, "op_jump"},
    {"CALL 0x3FFF;", 0x1FFFFF, "op_call"},
    {"JUMP (I5);", 0x0B004F, "op_jump_ind"},
    {"CALL (I7);", 0x0B00DF, "op_jump_ind"},
    {"DO 0x20 UNTIL CE;", 0x14020E, "op_do"},
    {"DO 0x21 UNTIL EQ;", 0x140211, "op_do"},
    {"DO 0x30 UNTIL FOREVER;", 0x14030F, "op_do"},
    {"AX0 = 0x1234;", 0x412340, "op_load_imm16"},
    {"SR1 = -1;", 0x4FFFFF, "op_load_imm16"},
    {"I0 = 0x3800;", 0x378000, "op_load_imm14"},
    {"M5 = -1;", 0x3BFFF5, "op_load_imm14"},
    {"L7 = 16;", 0x38010B, "op_load_imm14"},
    {"IMASK = 0x20;", 0x3C0203, "op_load_imm14"},
    {"CNTR = 3;", 0x3C0035, "op_load_imm14"},
    {"AX0 = DM(0x3800);", 0x838000, "op_dm_rd_abs"},
    {"DM(0x3801) = AR;", 0x93801A, "op_dm_wr_abs"},
    {"I4 = DM(5);", 0x880050, "op_dm_rd_abs"},
    {"AX0 = DM(I0, M1);", 0x600001, "op_mr_dm1rd"},
    {"DM(I5, M6) = AR;", 0x7800A6, "op_mr_dm2wr"},
    {"AY0 = PM(I4, M5);", 0x500041, "op_mr_pmrd"},
    {"PM(I6, M7) = SR1;", 0x5800FB, "op_mr_pmwr"},
    {"DM(I1, M2) = 0x7FFF;", 0xA7FFF6, "op_dm1_wr_imm"},
    {"DM(I5, M4) = -2;", 0xBFFFE4, "op_dm2_wr_imm"},
    {"I0 = AX0;", 0x0D0400, "op_move"},
    {"AX0 = I0;", 0x0D0100, "op_move"},
    {"AR = SR0;", 0x0D00AE, "op_move"},
    {"MSTAT = AX1;", 0x0D0C11, "op_move"},
    {"TX1 = AX0;", 0x0D0CB0, "op_move"},
    {"AR = AX0 + AY0;", 0x22600F, "op_ar_cond"},
    {"AR = AY0 + AX0;", 0x22600F, "op_ar_cond"},
    {"AF = AX1 - AY1;", 0x26E90F, "op_af_cond"},
    {"AR = AY0 - AX0;", 0x23200F, "op_ar_cond"},
    {"AR = ABS AX0;", 0x23E00F, "op_ar_cond"},
    {"AR = PASS AY1;", 0x22080F, "op_ar_cond"},
    {"AR = -AY0;", 0x22A00F, "op_ar_cond"},
    {"IF LT AR = AX0 AND AY0;", 0x238004, "op_ar_cond"},
    {"AR = AX0 + AY0 + C;", 0x22400F, "op_ar_cond"},
    {"AR = AX0 - AY0 + C - 1;", 0x22C00F, "op_ar_cond"},
    {"AR = AY0 + 1;", 0x22200F, "op_ar_cond"},
    {"AR = NOT AX0;", 0x23600F, "op_ar_cond"},
    {"MR = MX0 * MY0 (SS);", 0x20800F, "op_mr_cond"},
    {"MR = MR + MX0 * MY0 (SS);", 0x21000F, "op_mr_cond"},
    {"MR = MR - MX1 * MY1 (UU);", 0x21E90F, "op_mr_cond"},
    {"MF = AR * MF (RND);", 0x24320F, "op_mf_cond"},
    {"MR = MX0 * MY0 (SU);", 0x20A00F, "op_mr_cond"},
    {"SR = LSHIFT SI (HI);", 0x0E000F, "op_shift_cond"},
    {"SR = SR OR ASHIFT AR (LO);", 0x0E3A0F, "op_shift_cond"},
    {"SE = EXP SI (HI);", 0x0E600F, "op_shift_cond"},
    {"SB = EXPADJ SI;", 0x0E780F, "op_shift_cond"},
    {"SR = LSHIFT SI BY -3 (LO);", 0x0F10FD, "op_shift_imm"},
    {"SR = NORM MR1 (HI);", 0x0E440F, "op_shift_cond"},
    {"IF GT SR = ASHIFT SI (HI);", 0x0E2002, "op_shift_cond"},
    {"AR = AX0 + AY0, AX0 = MR1;", 0x2A600C, "op_ar_move"},
    {"MR = MR + MX0 * MY0 (SS), MX0 = DM(I0, M1);", 0x610021, "op_mr_dm1rd"},
    {"AR = AX0 - AY0, DM(I4, M4) = AR;", 0x7AE0A0, "op_ar_dm2wr"},
    {"AF = AX0 + AY0, AY0 = PM(I4, M4);", 0x566040, "op_af_pmrd"},
    {"SR = LSHIFT SI (HI), AX0 = SR1;", 0x10000F, "op_shift_move"},
    {"SR = ASHIFT SI (HI), SI = DM(I1, M0);", 0x122084, "op_shift_dm1"},
    {"SR = LSHIFT SI (LO), DM(I6, M5) = SR0;", 0x1390E9, "op_shift_dm2"},
    {"AX0 = DM(I0, M0), AY0 = PM(I4, M4);", 0xC00000, "op_dual"},
    {"AR = AX0 + AY0, AX1 = DM(I1, M2), MY0 = PM(I5, M6);", 0xE66066, "op_dual"},
    {"MR = MR + MX0 * MY0 (SS), MX0 = DM(I0, M1), MY0 = PM(I4, M5);", 0xE90011, "op_dual"},
    {"MODIFY (I5, M6);", 0x090016, "op_modify"},
    {"PUSH STS;", 0x040002, "op_stack"},
    {"POP STS, POP CNTR, POP PC;", 0x040017, "op_stack"},
    {"ENA SEC_REG;", 0x0C0030, "op_mode"},
    {"DIS BIT_REV, ENA TIMER;", 0x0CC080, "op_mode"},
    {"ENA AR_SAT;", 0x0C0C00, "op_mode"},
    {"ENA M_MODE;", 0x0C3000, "op_mode"},
    {"SAT MR;", 0x050000, "op_sat_mr"},
    {"DIVS AY1, AX0;", 0x060800, "op_divs"},
    {"DIVQ AX0;", 0x070000, "op_divq"},
};

}  // namespace

TEST(DspAsm, EncodingsMatchTheManualAndTheDecoder)
{
    for (const enc_case& c : ENCODINGS) {
        dspasm_program_t p;
        char err[256] = "";
        // Each statement must assemble alone to exactly one program-memory word, which is then
        // checked both against the hand-worked value and against the function the group table
        // picks for it.
        ASSERT_TRUE(dspasm_assemble(c.src, "t", &p, err, sizeof err)) << c.src << ": " << err;
        ASSERT_EQ(p.pm.size(), 1u) << c.src;
        EXPECT_EQ(p.pm[0].value, c.word) << c.src << std::hex << " got 0x" << p.pm[0].value;
        EXPECT_STREQ(adsp_group_function(p.pm[0].value, "none"), c.fn) << c.src;
    }
}

TEST(DspAsm, GroupTableCoversEveryGroupOnce)
{
    int seen[256] = {};
// Each table entry covers the groups lo to hi inclusive; counting them and requiring exactly one
// per group catches both gaps and overlaps across the 256 groups.
#define ADSP_COUNT(lo, hi, fn) for (int g = lo; g <= hi; g++) seen[g]++;
    ADSP_GROUPS(ADSP_COUNT)
#undef ADSP_COUNT
    for (int g = 0; g < 256; g++)
        EXPECT_EQ(seen[g], 1) << "group " << g;
}

TEST(DspAsm, LabelsConstantsAndData)
{
    dspasm_program_t p;
    char err[256] = "";
    // Worked layout: .dm puts data at 0x3900, buf takes N x 2 = 8 words up to 0x3907, so tab
    // starts at 0x3908, and tab + 1 is 0x3909, holding -2 as the 16-bit 0xFFFE.
    const char* src =
        ".const N = 4;\n"
        ".dm 0x3900;\n"
        ".var buf[N * 2];\n"
        ".var tab = 1, -2, 0x30;\n"
        "start: I0 = ^buf; L0 = %buf;   // comment\n"
        "  { a brace comment\n spanning lines }\n"
        "  JUMP end;\n"
        ".org 0x10;\n"
        "end: AX0 = DM(tab + 1);\n"
        ".word 0xABCDEF;\n";
    ASSERT_TRUE(dspasm_assemble(src, "t", &p, err, sizeof err)) << err;
    EXPECT_EQ(p.symbols["buf"], 0x3900);
    EXPECT_EQ(p.symbols["tab"], 0x3908);
    EXPECT_EQ(p.symbols["start"], 0);
    EXPECT_EQ(p.symbols["end"], 0x10);
    // The three code words sit at 0 to 2; .org moves the fourth to 0x10, where the label end also
    // points, and .word adds the raw fifth.
    ASSERT_EQ(p.pm.size(), 5u);
    // The ^ and % prefixes give a variable's address and its length, so I0 gets 0x3900 and L0 gets
    // 8.
    EXPECT_EQ(p.pm[0].value, 0x379000u);  // I0 = 0x3900
    EXPECT_EQ(p.pm[1].value, 0x340088u);  // L0 = 8
    EXPECT_EQ(p.pm[2].value, 0x18010Fu);  // JUMP 0x10
    EXPECT_EQ(p.pm[3].addr, 0x10);
    EXPECT_EQ(p.pm[3].value, 0x839090u);  // AX0 = DM(0x3909)
    EXPECT_EQ(p.pm[4].value, 0xABCDEFu);
    // Only tab's three initial values become data entries; buf reserves addresses without emitting
    // any.
    ASSERT_EQ(p.dm.size(), 3u);
    EXPECT_EQ(p.dm[1].addr, 0x3909);
    EXPECT_EQ(p.dm[1].value, 0xFFFEu);
}

TEST(DspAsm, ErrorsNameTheLine)
{
    // Each message has the form name:line: text, with the name taken from the second argument of
    // dspasm_assemble and the line of the offending statement.
    struct { const char* src; const char* msg; } cases[] = {
        {"NOP;\nBX0 = AX0;", "t:2: unknown register 'BX0'"},
        {"AX0 = BX0;", "t:1: undefined symbol 'BX0'"},
        {"JUMP nowhere;", "t:1: undefined symbol 'nowhere'"},
        {"NOP", "t:1: missing ';'"},
        {"IF XX JUMP 0;", "t:1: unknown condition 'XX'"},
        {"I0 = 0x4000;", "t:1: value 16384 does not fit 14 bits"},
        {"AX0 = 0x10000;", "t:1: value 65536 out of range"},
        {"AR = AX0 + AX1;", "t:1: no ALU operation of this form"},
        {"MR = AX0 * MY0 (SS);", "t:1: MAC X operand expected near 'AX0'"},
        {"AX0 = DM(I0, M4);", "t:1: M register of the same DAG expected"},
        {"a: NOP;\na: NOP;", "t:2: 'a' defined twice"},
        {".bogus 1;", "t:1: unknown directive '.BOGUS'"},
        {"AR = AX0 + AY0, I0 = AX0;", "t:1: only data registers go with a computation or indirect access"},
        {"AY0 = PM(I0, M0);", "t:1: program memory data goes through I4-I7"},
        {".org BASE; a: NOP; .const BASE = 4;", "t:1: 'a' moves between passes: define constants before use"},
    };
    // The last case uses BASE before defining it, so label a gets different addresses in the two
    // passes and the source is rejected.
    for (const auto& c : cases) {
        dspasm_program_t p;
        char err[256] = "";
        EXPECT_FALSE(dspasm_assemble(c.src, "t", &p, err, sizeof err)) << c.src;
        EXPECT_STREQ(err, c.msg) << c.src;
    }
}

TEST(DspAsm, CommandLineToolWritesWordsOrOneLineErrors)
{
    std::string dir = std::string(FW_BINARY_DIR) + "/dspasm_cli_test";
    // The sources are written into a directory under FW_BINARY_DIR, which is created if it is
    // absent.
    std::filesystem::create_directories(dir);
    FILE* f = fopen((dir + "/ok.asm").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(".var v = 7;\nstart: AX0 = DM(v);\n.org 0x800; JUMP start;\n", f);
    fclose(f);
    f = fopen((dir + "/bad.asm").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("NOP;\nAR = BOGUS + 1\n", f);
    fclose(f);
    std::string tool = FW_DSPASM;
    std::string why;
    // Old output is removed first, so a stale file from an earlier run cannot satisfy the checks.
    std::filesystem::remove(dir + "/ok.txt");
    ASSERT_EQ(test_util::run_tool({tool, dir + "/ok.asm", dir + "/ok.out"}, dir + "/ok.txt", &why), 0) << why;
    char text[256] = "";
    f = fopen((dir + "/ok.out").c_str(), "r");
    ASSERT_NE(f, nullptr);
    size_t n = fread(text, 1, sizeof text - 1, f);
    text[n] = 0;
    fclose(f);
    // One line per word: P for program memory and D for data memory, with address and value in
    // lower-case hex; v lands at 0x3800, so AX0 = DM(v) is 0x838000, and JUMP start at 0x800 is
    // 0x18000F.
    EXPECT_STREQ(text, "P 0000 838000\nP 0800 18000f\nD 3800 0007\n");
    std::filesystem::remove(dir + "/err.txt");
    int rc = test_util::run_tool({tool, dir + "/bad.asm", dir + "/bad.out"}, dir + "/err.txt", &why);
    EXPECT_GT(rc, 0) << why;
    f = fopen((dir + "/err.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    n = fread(text, 1, sizeof text - 1, f);
    text[n] = 0;
    fclose(f);
    EXPECT_STREQ(text, (dir + "/bad.asm:2: missing ';'\n").c_str());
}

TEST(DspAsm, RandomInputNeverCrashes)
{
    // Statements stitched from the assembler's own vocabulary and junk: each
    // either assembles or fails with one "name:line: " message.
    static const char* const words[] = {
        "AR", "=", "AX0", "+", "AY0", "-", "*", "(", ")", ",", ";", ":", "DM", "PM", "I0", "M1",
        "I4", "M5", "MR", "MX0", "MY0", "SS", "RND", "SR", "LSHIFT", "SI", "BY", "HI", "LO", "IF",
        "EQ", "NOT", "CE", "JUMP", "CALL", "DO", "UNTIL", "x", "0", "1", "-32768", "0xFFFF",
        "99999999999999999999", "/", "<<", ">>", "^", "%", "~", ".var", ".const", ".org", "[", "]",
        "{", "}", "//", "\n", "PASS", "ABS", "C", "EXP", "SE", "SB", "EXPADJ", "POP", "PUSH",
        "STS", "ENA", "TIMER", "MODIFY", "IDLE", "RTI", "TOPPCSTACK", "9223372036854775807"};
    // The vocabulary includes comment openers, newlines and numbers beyond 64 bits, so the lexer
    // meets overflowing literals and unclosed comments too.
    const int n = sizeof words / sizeof words[0];
    uint32_t seed = 12345;
    for (int k = 0; k < 3000; k++) {
        std::string src;
        // The length uses the seed before it advances: the first source has 1 + 12345 % 24 = 10
        // words.
        int len = 1 + (int)(seed % 24);
        for (int j = 0; j < len; j++) {
            // A linear congruential step; the word index takes the bits from 8 upward, which
            // repeat less quickly than the low bits.
            seed = seed * 1103515245u + 12345u;
            src += words[(seed >> 8) % n];
            src += ' ';
        }
        dspasm_program_t p;
        char err[256] = "";
        if (!dspasm_assemble(src, "f", &p, err, sizeof err)) {
            // Only the file-name prefix is checked; the line number and the text can vary.
            EXPECT_EQ(strncmp(err, "f:", 2), 0) << src << " -> " << err;
        }
    }
}
