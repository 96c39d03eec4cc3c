// cpu_disasm: the listed texts, and a round trip through LLVM's MIPS
// assembler for every instruction whose text is assembler syntax.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu/disasm.h"
#include "cpu/mips_ops.h"

namespace {

// The text cpu_disasm returns is copied into a std::string before the stack buffer goes out of
// scope.
std::string dis(uint32_t pc, uint32_t w) {
    char buf[CPU_DISASM_SIZE];
    return cpu_disasm(pc, w, buf);
}

// The pc matters for branches and jumps, whose texts show the absolute target computed from it.
struct dis_case_t {
    uint32_t pc, word;
    const char *text;
};

const dis_case_t CASES[] = {
    {0x80000000, 0x00000000, "nop"},
    {0x80000000, 0x03E00008, "jr ra"},
    {0x80000000, 0x3C08BFC0, "lui t0,0xbfc0"},
    {0x80001000, 0x1000FFFF, "beq zero,zero,80001000"},
    {0x80000000, 0x40086000, "mfc0 t0,$12"},
    {0x80000000, 0x42000018, "eret"},
    {0x80000000, 0x45010003, "bc1t 80000010"},
    {0x80000000, 0xC4A20010, "lwc1 $f2,16(a1)"},
    {0x80000000, 0xFC000000, "sd zero,0(zero)"},
    {0x80000000, 0x7C000000, "??? 7c000000"},
    {0x80000000, 0x0000000C, "syscall zero,zero,zero"},
    // SPECIAL
    {0, 0x00084080, "sll t0,t0,2"},
    {0, 0x000317FF, "dsra32 v0,v1,31"},
    {0, 0x00000001, "??? 00000001"},
    {0, 0x0000003D, "??? 0000003d"},
    {0, 0x0320F809, "jalr ra,t9"},
    {0, 0x00001010, "mfhi v0"},
    {0, 0x00800011, "mthi a0"},
    {0, 0x00001012, "mflo v0"},
    {0, 0x00800013, "mtlo a0"},
    {0, 0x00850018, "mult a0,a1"},
    {0, 0x0085001F, "ddivu a0,a1"},
    {0, 0x00851021, "addu v0,a0,a1"},
    {0, 0x03BDE82F, "dsubu sp,sp,sp"},
    {0, 0x008501F4, "teq zero,a0,a1"},
    {0, 0x0000000F, "sync zero,zero,zero"},
    {0, 0x00A41004, "sllv v0,a0,a1"},
    {0, 0x00A41017, "dsrav v0,a0,a1"},
    // REGIMM
    {0x80000000, 0x04800001, "bltz a0,80000008"},
    {0x80000000, 0x04110000, "bgezal zero,80000004"},
    {0x80000000, 0x0413FFFF, "bgezall zero,80000000"},
    {0x80000000, 0x048C0007, "teqi a0,80000020"},
    {0x80000000, 0x04040000, "??? 04040000"},
    // jumps keep the 256 MB region of the delay slot
    {0x80001000, 0x08000400, "j 80001000"},
    {0xBFC00000, 0x0FF00010, "jal bfc00040"},
    {0x8FFFFFFC, 0x08000000, "j 90000000"},
    // coprocessors
    {0, 0x40886000, "mtc0 t0,$12"},
    {0, 0x40286000, "dmfc0 t0,$12"},
    {0, 0x44280800, "dmfc1 t0,$1"},
    {0, 0x4448F800, "cfc1 t0,$31"},
    {0, 0x44C8F800, "ctc1 t0,$31"},
    {0x80000000, 0x41000000, "bc0f 80000004"},
    {0x80000000, 0x45030003, "bc1tl 80000010"},
    {0x80000000, 0x4502FFFF, "bc1fl 80000000"},
    {0, 0x46020840, "cop1 0020840"},
    {0, 0x44600000, "cop1 0600000"},
    {0, 0x47FFFFFF, "cop1 1ffffff"},
    {0, 0x42000001, "tlbr"},
    {0, 0x42000002, "tlbwi"},
    {0, 0x42000006, "tlbwr"},
    {0, 0x42000008, "tlbp"},
    {0, 0x42000020, "cop0 0000020"},
    {0, 0x40600018, "eret"},  // a TLB function with an unnamed move field
    {0, 0x40600000, "cop0 0600000"},
    // branches
    {0x80000000, 0x50850002, "beql a0,a1,8000000c"},
    {0x80000000, 0x18800000, "blez a0,zero,80000004"},
    {0x80000100, 0x1500FFFB, "bne t0,zero,800000f0"},
    {0xFFFFFFFC, 0x10000000, "beq zero,zero,00000000"},
    // immediates
    {0, 0x35081234, "ori t0,t0,0x1234"},
    {0, 0x3108FFFF, "andi t0,t0,0xffff"},
    {0, 0x3C1FFFFF, "lui ra,0xffff"},
    {0, 0x27BDFFE0, "addiu sp,sp,-32"},
    {0, 0x61098000, "daddi t1,t0,-32768"},
    {0, 0x28827FFF, "slti v0,a0,32767"},
    {0, 0x4885FFFF, "cop2 a1,a0,-1"},
    // loads and stores
    {0, 0x8FBF001C, "lw ra,28(sp)"},
    {0, 0xFFBFFFF8, "sd ra,-8(sp)"},
    {0, 0xBC900000, "cache s0,0(a0)"},
    {0, 0x68820007, "ldl v0,7(a0)"},
    {0, 0xF7FF0008, "sdc1 $f31,8(ra)"},
    {0, 0xD4018000, "ldc1 $f1,-32768(zero)"},
    {0, 0xE7C00004, "swc1 $f0,4(fp)"},
    // no such opcode
    {0, 0x4C000000, "??? 4c000000"},
    {0, 0xC8000000, "??? c8000000"},
    {0, 0xFBFFFFFF, "??? fbffffff"},
};

// On a mismatch the message shows the word and its pc in hex.
TEST(Disasm, ListedTexts) {
    for (const dis_case_t &c : CASES)
        EXPECT_EQ(dis(c.pc, c.word), c.text) << std::hex << "word " << c.word << " at " << c.pc;
}

// Each named opcode constant encodes the instruction its name says: the
// mnemonic is the name after its group prefix.
struct named_op_t {
    // The encoded word, and the constant's name as spelled in the source.
    uint32_t word;
    const char *name;
};
// Stringizes the constant, so the table holds the name exactly as written.
#define NAMED(word, c) {(word), #c}
// The primary opcode goes in bits 26 to 31, with every other field zero.
#define PRIMARY(c) NAMED((uint32_t)(c) << 26, c)
#define SPECIAL(c) NAMED((uint32_t)(c) | 1u << 11, c)  // rd 1: SLL of zero would be "nop"
// The REGIMM selector goes in the rt field, bits 16 to 20.
#define REGIMM(c) NAMED(OP_REGIMM << 26 | (uint32_t)(c) << 16, c)
// A COP0 word with the CO field set and the function code in the low six bits.
#define CP0FN(c) NAMED(OP_COP0 << 26 | COP0_CO << 21 | (uint32_t)(c), c)
// The move selector goes in the rs field, bits 21 to 25, of a COP1 word.
#define COPMOVE(c) NAMED(OP_COP1 << 26 | (uint32_t)(c) << 21, c)
const named_op_t NAMED_OPS[] = {
    PRIMARY(OP_J), PRIMARY(OP_JAL), PRIMARY(OP_BEQ), PRIMARY(OP_BNE), PRIMARY(OP_BLEZ), PRIMARY(OP_BGTZ),
    PRIMARY(OP_ADDI), PRIMARY(OP_ADDIU), PRIMARY(OP_SLTI), PRIMARY(OP_SLTIU), PRIMARY(OP_ANDI), PRIMARY(OP_ORI),
    PRIMARY(OP_XORI), PRIMARY(OP_LUI), PRIMARY(OP_COP2), PRIMARY(OP_BEQL), PRIMARY(OP_BNEL), PRIMARY(OP_BLEZL),
    PRIMARY(OP_BGTZL), PRIMARY(OP_DADDI), PRIMARY(OP_DADDIU), PRIMARY(OP_LDL), PRIMARY(OP_LDR), PRIMARY(OP_LB),
    PRIMARY(OP_LH), PRIMARY(OP_LWL), PRIMARY(OP_LW), PRIMARY(OP_LBU), PRIMARY(OP_LHU), PRIMARY(OP_LWR),
    PRIMARY(OP_LWU), PRIMARY(OP_SB), PRIMARY(OP_SH), PRIMARY(OP_SWL), PRIMARY(OP_SW), PRIMARY(OP_SDL),
    PRIMARY(OP_SDR), PRIMARY(OP_SWR), PRIMARY(OP_CACHE), PRIMARY(OP_LL), PRIMARY(OP_LWC1), PRIMARY(OP_LLD),
    PRIMARY(OP_LDC1), PRIMARY(OP_LD), PRIMARY(OP_SC), PRIMARY(OP_SWC1), PRIMARY(OP_SCD), PRIMARY(OP_SDC1),
    PRIMARY(OP_SD),
    SPECIAL(SPECIAL_SLL), SPECIAL(SPECIAL_SRL), SPECIAL(SPECIAL_SRA), SPECIAL(SPECIAL_SLLV), SPECIAL(SPECIAL_SRLV),
    SPECIAL(SPECIAL_SRAV), SPECIAL(SPECIAL_JR), SPECIAL(SPECIAL_JALR), SPECIAL(SPECIAL_SYSCALL),
    SPECIAL(SPECIAL_BREAK), SPECIAL(SPECIAL_SYNC), SPECIAL(SPECIAL_MFHI), SPECIAL(SPECIAL_MTHI),
    SPECIAL(SPECIAL_MFLO), SPECIAL(SPECIAL_MTLO), SPECIAL(SPECIAL_DSLLV), SPECIAL(SPECIAL_DSRLV),
    SPECIAL(SPECIAL_DSRAV), SPECIAL(SPECIAL_MULT), SPECIAL(SPECIAL_MULTU), SPECIAL(SPECIAL_DIV),
    SPECIAL(SPECIAL_DIVU), SPECIAL(SPECIAL_DMULT), SPECIAL(SPECIAL_DMULTU), SPECIAL(SPECIAL_DDIV),
    SPECIAL(SPECIAL_DDIVU), SPECIAL(SPECIAL_ADD), SPECIAL(SPECIAL_ADDU), SPECIAL(SPECIAL_SUB),
    SPECIAL(SPECIAL_SUBU), SPECIAL(SPECIAL_AND), SPECIAL(SPECIAL_OR), SPECIAL(SPECIAL_XOR), SPECIAL(SPECIAL_NOR),
    SPECIAL(SPECIAL_SLT), SPECIAL(SPECIAL_SLTU), SPECIAL(SPECIAL_DADD), SPECIAL(SPECIAL_DADDU),
    SPECIAL(SPECIAL_DSUB), SPECIAL(SPECIAL_DSUBU), SPECIAL(SPECIAL_TGE), SPECIAL(SPECIAL_TGEU),
    SPECIAL(SPECIAL_TLT), SPECIAL(SPECIAL_TLTU), SPECIAL(SPECIAL_TEQ), SPECIAL(SPECIAL_TNE),
    SPECIAL(SPECIAL_DSLL), SPECIAL(SPECIAL_DSRL), SPECIAL(SPECIAL_DSRA), SPECIAL(SPECIAL_DSLL32),
    SPECIAL(SPECIAL_DSRL32), SPECIAL(SPECIAL_DSRA32),
    REGIMM(REGIMM_BLTZ), REGIMM(REGIMM_BGEZ), REGIMM(REGIMM_BLTZL), REGIMM(REGIMM_BGEZL), REGIMM(REGIMM_TGEI),
    REGIMM(REGIMM_TGEIU), REGIMM(REGIMM_TLTI), REGIMM(REGIMM_TLTIU), REGIMM(REGIMM_TEQI), REGIMM(REGIMM_TNEI),
    REGIMM(REGIMM_BLTZAL), REGIMM(REGIMM_BGEZAL), REGIMM(REGIMM_BLTZALL), REGIMM(REGIMM_BGEZALL),
    CP0FN(C0_TLBR), CP0FN(C0_TLBWI), CP0FN(C0_TLBWR), CP0FN(C0_TLBP), CP0FN(C0_ERET),
    // The moves name their coprocessor after the operation: COP_MF is "mfc1".
    COPMOVE(COP_MF), COPMOVE(COP_DMF), COPMOVE(COP_CF), COPMOVE(COP_MT), COPMOVE(COP_DMT), COPMOVE(COP_CT),
};

// The expected mnemonic is the text after the first underscore, lower-cased. For example,
// SPECIAL_DSRA32 gives "dsra32", and COP_MF gives "mf", to which "c1" is appended to make "mfc1".
TEST(Disasm, NamedOpcodesAreTheirInstructions) {
    for (const named_op_t &c : NAMED_OPS) {
        std::string want = strchr(c.name, '_') + 1;
        for (char &ch : want) ch = (char)tolower((unsigned char)ch);
        // Only the COPMOVE entries encode OP_COP1. The loads and stores of coprocessor 1 have
        // primary opcodes of their own.
        if (c.word >> 26 == OP_COP1) want += "c1";
        std::string got = dis(0, c.word);
        // With no space in the text, find returns npos and the whole text is kept, as for "eret"
        // or "tlbr".
        got = got.substr(0, got.find(' '));
        EXPECT_EQ(got, want) << c.name << " " << std::hex << c.word;
    }
    // The BC selector with the tf and nd bits zero is the false-condition branch.
    EXPECT_EQ(dis(0, OP_COP1 << 26 | COP_BC << 21).substr(0, 5), "bc1f ");
}

// The buffer is 8 bytes longer than CPU_DISASM_SIZE and filled with 0x5A before each call. A write
// that runs past the limit, or a missing terminator, makes strnlen reach CPU_DISASM_SIZE or more
// and fails the test.
TEST(Disasm, EveryWordFitsTheBuffer) {
    // Every opcode with all-ones and all-zero fields, and random words.
    std::mt19937 rng(7);
    char buf[CPU_DISASM_SIZE + 8];
    for (int i = 0; i < 200000; i++) {
        // The first 128 words give each of the 64 opcodes twice, once with the low 26 bits zero
        // and once with them all ones. For example, i = 5 gives opcode 2 with all ones,
        // 0x0BFFFFFF. After that the words are random from the fixed seed 7.
        uint32_t w = i < 128 ? ((uint32_t)(i >> 1) << 26) | (i & 1 ? 0x03FFFFFF : 0) : rng();
        memset(buf, 0x5A, sizeof buf);
        // A pc near the top of the address space makes branch and jump targets wrap.
        cpu_disasm(0xFFFFFFF0, w, buf);
        size_t n = strnlen(buf, sizeof buf);
        ASSERT_LT(n, (size_t)CPU_DISASM_SIZE) << std::hex << w;
        ASSERT_GT(n, 0u);
    }
}

// Canonical words (unused fields zero) of every instruction whose text is
// also assembler syntax once registers are written as $n.
std::vector<uint32_t> assemblable_words() {
    // The fixed seed makes the generated source file the same on every run. f5 draws a 5-bit
    // register or shift field, and imm draws a 16-bit immediate.
    std::mt19937 rng(12345);
    auto f5 = [&] { return (uint32_t)(rng() & 31); };
    auto imm = [&] { return (uint32_t)(rng() & 0xFFFF); };
    std::vector<uint32_t> out;
    // SPECIAL function codes for the constant shifts. Each shift fills rt, rd and sa and leaves rs
    // zero, as in "sll t0,t0,2".
    const uint32_t shifts[] = {0, 2, 3, 56, 58, 59, 60, 62, 63};
    const uint32_t vshifts[] = {4, 6, 7, 20, 22, 23};
    // The multiplies and divides name only rs and rt. The rd and sa fields stay zero.
    const uint32_t muldiv[] = {24, 25, 26, 27, 28, 29, 30, 31};
    const uint32_t arith[] = {32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47};
    // Primary opcodes taking rs, rt and a 16-bit immediate. LUI is added separately because its rs
    // field must be zero.
    const uint32_t imms[] = {8, 9, 10, 11, 12, 13, 14, 24, 25};
    const uint32_t mems[] = {26, 27, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                             44, 45, 46, 48, 49, 52, 53, 55, 56, 57, 60, 61, 63};
    // The move selectors MF, DMF, MT and DMT, each used under both coprocessor 0 (opcode 16) and
    // coprocessor 1 (opcode 17).
    const uint32_t moves[] = {0, 1, 4, 5};
    // Eight rounds, each drawing fresh registers and immediates for every form.
    for (int k = 0; k < 8; k++) {
        for (uint32_t f : shifts) out.push_back(f5() << 16 | f5() << 11 | f5() << 6 | f);
        for (uint32_t f : vshifts) out.push_back(f5() << 21 | f5() << 16 | f5() << 11 | f);
        for (uint32_t f : muldiv) out.push_back(f5() << 21 | f5() << 16 | f);
        for (uint32_t f : arith) out.push_back(f5() << 21 | f5() << 16 | f5() << 11 | f);
        out.push_back(f5() << 21 | 8);                 // jr
        out.push_back(f5() << 21 | f5() << 11 | 9);    // jalr
        out.push_back(f5() << 11 | 16);                // mfhi
        out.push_back(f5() << 21 | 17);                // mthi
        out.push_back(f5() << 11 | 18);                // mflo
        out.push_back(f5() << 21 | 19);                // mtlo
        for (uint32_t op : imms) out.push_back(op << 26 | f5() << 21 | f5() << 16 | imm());
        out.push_back(15u << 26 | f5() << 16 | imm());  // lui
        for (uint32_t op : mems) out.push_back(op << 26 | f5() << 21 | f5() << 16 | imm());
        for (uint32_t z = 0; z < 2; z++)
            for (uint32_t m : moves) out.push_back((16 + z) << 26 | m << 21 | f5() << 16 | f5() << 11);
        out.push_back(17u << 26 | 2u << 21 | f5() << 16 | f5() << 11);  // cfc1
        out.push_back(17u << 26 | 6u << 21 | f5() << 16 | f5() << 11);  // ctc1
    }
    // The COP0 function words tlbr, tlbwi, tlbwr, tlbp and eret, matching the listed CASES.
    for (uint32_t f : {1, 2, 6, 8, 24}) out.push_back(0x42000000 | f);
    return out;
}

// "addu v0,a0,a1" -> "addu $2,$4,$5": numbers, so that the assembler's
// n32 register names (t0 is $12 there) do not matter.
std::string to_asm(const std::string &text) {
    // Indexed by register number. For example, "sp" at index 29 becomes "$29".
    static const char *const names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
                                          "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                          "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                          "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    std::string out;
    size_t i = 0, sp = text.find(' ');
    // Texts without operands, such as "tlbr", are already assembler syntax.
    if (sp == std::string::npos) return text;
    out = text.substr(0, sp + 1);
    // The two-operand divides are assembler macros; the machine form names $0.
    if (out == "div " || out == "divu " || out == "ddiv " || out == "ddivu ") out += "$0,";
    i = sp + 1;
    // Each token is a run of letters, digits, '$' and '-', and the separator after it is copied as
    // it stands. For example, "lw ra,28(sp)" becomes "lw $31,28($29)". Tokens such as "-32",
    // "0xbfc0", "$12" and "$f2" match no name and pass through unchanged.
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && (isalnum((unsigned char)text[j]) || text[j] == '$' || text[j] == '-')) j++;
        std::string tok = text.substr(i, j - i);
        bool named = false;
        for (int r = 0; r < 32; r++)
            if (tok == names[r]) {
                out += "$" + std::to_string(r);
                named = true;
            }
        if (!named) out += tok;
        if (j < text.size()) out += text[j];
        // Skips the separator that was just appended.
        i = j + 1;
    }
    return out;
}

// Writes each word's text to a .s file, assembles it with llvm-mc for little-endian MIPS III, and
// extracts .text as raw bytes with llvm-objcopy. The result must equal the generated words, in
// order.
TEST(Disasm, AssemblesBackToTheSameWord) {
    std::vector<uint32_t> words = assemblable_words();
    std::string dir = FW_BINARY_DIR "/tests/cpu";
    std::string src = dir + "/disasm_roundtrip.s", obj = dir + "/disasm_roundtrip.o",
                bin = dir + "/disasm_roundtrip.bin";
    FILE *f = fopen(src.c_str(), "w");
    ASSERT_TRUE(f);
    // noreorder stops the assembler from filling or padding delay slots. noat lets $1 appear as an
    // operand without complaint.
    fprintf(f, ".set noreorder\n.set noat\n");
    for (uint32_t w : words) fprintf(f, "%s\n", to_asm(dis(0, w)).c_str());
    fclose(f);
    std::string cmd = "llvm-mc-14 -triple=mips64el-unknown-linux-gnuabin32 -mcpu=mips3 -filetype=obj -o " + obj +
                      " " + src + " 2>" + dir + "/disasm_roundtrip.log && llvm-objcopy-14 -O binary -j .text " + obj + " " + bin;
    // The assembler's error output goes to disasm_roundtrip.log.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd << " (see the .log beside it)";
    f = fopen(bin.c_str(), "rb");
    ASSERT_TRUE(f);
    // One spare slot makes fread report extra output, so a text that the assembler expanded into
    // more than one instruction fails the count check.
    std::vector<uint32_t> got(words.size() + 1);
    size_t n = fread(got.data(), 4, got.size(), f);
    fclose(f);
    ASSERT_EQ(n, words.size());
    // The target is little-endian, so the raw words compare directly with host-order values on a
    // little-endian host.
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(got[i], words[i]) << std::hex << "word " << words[i] << " printed as " << dis(0, words[i]);
}

}  // namespace
