// The translator's text: statements of single instructions, block structure
// (labels, branch targets, pairs, computed jumps), the image and its hash,
// the file split, and failures to write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu/mips_asm.h"
#include "translate/rec_headers.h"
#include "translate/recomp.h"
#include "translate/recomp_int.h"
#include "support/test_util.h"

namespace {

using namespace as;

struct op_case_t {
    uint32_t op;
    const char* dl;
    int rem;
    const char* text;
};

TEST(Recomp, StatementTemplates) {
    const op_case_t cases[] = {
        {NOP, "false", 0, ""},
        {R(SPECIAL_ADDU, 1, 2, 0), "false", 0, ""},  // ADDU to r0
        {R(SPECIAL_ADDU, 1, 2, 3), "false", 0, "r3 = SX32((uint32_t)r1 + (uint32_t)r2);"},
        {R(SPECIAL_SLL, 0, 5, 4, 3), "false", 0, "r4 = SX32((uint32_t)r5 << 3);"},
        {R(SPECIAL_DSRA32, 0, 5, 4, 3), "false", 0, "r4 = (uint64_t)((int64_t)r5 >> 35);"},
        {R(SPECIAL_DIV, 1, 2, 0), "false", 0, "rec_div(ctx, r1, r2);"},
        {R(SPECIAL_MFHI, 0, 0, 7), "false", 0, "r7 = cpu.hi;"},
        {R(SPECIAL_MTLO, 6, 0, 0), "false", 0, "cpu.lo = r6;"},
        {R(SPECIAL_ADD, 1, 2, 0), "false", 2,
         "{ int32_t _r; if (__builtin_add_overflow((int32_t)r1, (int32_t)r2, &_r)) { if (REC_OP(0x00220020u, "
         "0x88000010u, false, 2)) REC_BAIL(2); }  }"},
        {I(OP_ADDI, 1, 2, -5), "false", 0,
         "{ int32_t _r; if (__builtin_add_overflow((int32_t)r1, -5, &_r)) { if (REC_OP(0x2022fffbu, 0x88000010u, "
         "false, 0)) REC_RET; } r2 = SX32(_r); }"},
        {addiu(2, 1, -1), "false", 0, "r2 = SX32((uint32_t)r1 + 4294967295u);"},
        {I(OP_SLTIU, 1, 2, -1), "false", 0, "r2 = (uint64_t)(r1 < 0xffffffffffffffffull);"},
        {I(OP_SLTI, 1, 2, -2), "false", 0, "r2 = (uint64_t)((int64_t)r1 < -2ll);"},
        {lui(3, 0x8000), "false", 0, "r3 = 0xffffffff80000000ull;"},
        {ori(3, 4, 0xABCD), "false", 0, "r3 = r4 | 0xabcdu;"},
        {I(OP_DADDIU, 4, 3, -8), "false", 0, "r3 = r4 + -8ll;"},
        {lw(0, 29, 16), "_c", 1, "LD(uint32_t, (void)_v, (uint32_t)(r29 + 16ll), 4, 0x88000010u, _c, 1);"},
        {I(OP_LB, 29, 5, -1), "false", 0,
         "LD(int8_t, r5 = (uint64_t)(int64_t)_v, (uint32_t)(r29 + -1ll), 1, 0x88000010u, false, 0);"},
        {sw(5, 29, 4), "true", 0, "ST(uint32_t, r5, (uint32_t)(r29 + 4ll), 4, 0x88000010u, true, 0);"},
        {I(OP_LWL, 29, 0, 1), "false", 3,
         "{ uint64_t _t = 0; if (!REC_CALL_(rec_lwl(ctx, &_t, (uint32_t)(r29 + 1ll), 0x88000010u, false, 3))) REC_BAIL(3); }"},
        {I(OP_LWL, 29, 6, 1), "false", 2,
         "if (!REC_CALL_(rec_lwl(ctx, &r6, (uint32_t)(r29 + 1ll), 0x88000010u, false, 2))) REC_BAIL(2);"},
        {I(OP_SWR, 29, 5, 2), "false", 0,
         "if (!REC_CALL_(rec_swr(ctx, r5, (uint32_t)(r29 + 2ll), 0x88000010u, false, 0))) REC_RET;"},
        {I(OP_CACHE, 1, 0, 0), "false", 0, ""},  // CACHE
        {mfc0(0, 12), "false", 0, "if (!rec_cop0_usable(ctx)) { REC_OP(0x40006000u, 0x88000010u, false, 0); REC_RET; } "},
        {mfc0(4, 9), "false", 1,
         "if (!rec_cop0_usable(ctx)) { REC_OP(0x40044800u, 0x88000010u, false, 1); REC_BAIL(1); } r4 = "
         "SX32(cpu.count_base + (uint32_t)((cyc_ - 2u - cpu.count_cyc) / 2));"},
        {dmfc0(4, 14), "false", 0,
         "if (!rec_cop0_usable(ctx)) { REC_OP(0x40247000u, 0x88000010u, false, 0); REC_RET; } r4 = cpu.cp0[14];"},
        {mfc0(4, 13), "false", 0, "if (REC_OP(0x40046800u, 0x88000010u, false, 0)) REC_RET;"},  // Cause
        {mfc0(4, 1), "false", 0, "if (REC_OP(0x40040800u, 0x88000010u, false, 0)) REC_RET;"},   // Random
        {R(SPECIAL_SYSCALL, 0, 0, 0), "false", 0, "if (REC_OP(0x0000000cu, 0x88000010u, false, 0)) REC_RET;"},
        {R(SPECIAL_DADD, 1, 2, 3), "false", 0, "if (REC_OP(0x0022182cu, 0x88000010u, false, 0)) REC_RET;"},  // DADD
    };
    for (const op_case_t& c : cases) EXPECT_EQ(rc_gen_op(c.op, 0x88000010, c.dl, c.rem), c.text) << std::hex << c.op;
    EXPECT_EQ(rc_gen_cond(regimm(REGIMM_BLTZAL, 4, 0)), "(int64_t)r4 < 0");
    EXPECT_EQ(rc_gen_cond(regimm(REGIMM_BGEZL, 4, 0)), "(int64_t)r4 >= 0");
    EXPECT_EQ(rc_gen_cond(0x45000000u), "!((cpu.fcr31 >> 23) & 1)");  // BC1F
    EXPECT_EQ(rc_gen_cond(0x45010000u), "((cpu.fcr31 >> 23) & 1)");   // BC1T
    EXPECT_EQ(rc_gen_cond(0x41000000u), "true");                     // BC0F
}

struct snap_t {
    std::vector<uint8_t> ram0 = std::vector<uint8_t>(RAM0_SIZE), ram2 = std::vector<uint8_t>(RAM2_SIZE);
    void put(uint32_t va, const std::vector<uint32_t>& w) { memcpy(&ram2[va - RECOMP_BASE], w.data(), w.size() * 4); }
};

std::string generate(snap_t& s, recomp_result_t* r, const std::string& tag) {
    test_util::temp_dir_t d(tag);
    char err[256] = "";
    testing::internal::CaptureStderr();
    bool ok = recomp_generate(s.ram0.data(), s.ram2.data(), d.path.c_str(), r, err, sizeof err);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << err;
    std::string all;
    for (int i = 0; i < r->nfiles; i++) {
        char name[32];
        snprintf(name, sizeof name, "rec_%03d.c", i);
        all += test_util::read_file(d.path + name);
    }
    return all + test_util::read_file(d.path + "rec_tab.c");
}

TEST(Recomp, BlocksBranchesAndPairs) {
    snap_t s;
    s.put(RECOMP_BASE, {
        addiu(1, 1, 1),      // 0x00
        beq(1, 2, 3),        // 0x04 forward to 0x14 (a label)
        NOP,                 // 0x08 delay slot
        beq(3, 4, 2),        // 0x0c BEQ/BNE pair to 0x18
        bne(3, 4, 1),        // 0x10
        addiu(5, 5, 1),      // 0x14 runs only when the BEQ is not taken
        I(OP_BNEL, 6, 0, -7),     // 0x18 BNEL back to 0x00
        addiu(7, 7, 1),      // 0x1c
        beq(8, 9, 1),        // 0x20 to 0x28
        addiu(8, 8, 1),      // 0x24 writes the branch's register
        j(OP_J, 0x88000100),    // 0x28
        NOP,
    });
    s.put(0x88000100, {R(SPECIAL_JR, 31, 0, 0), NOP});
    recomp_result_t r{};
    std::string t = generate(s, &r, "recomp_blocks");
    // A slot that does not touch the condition runs before the test; one
    // that writes a register the condition reads runs after it is taken.
    EXPECT_NE(t.find("{  if (r1 == r2) { goto L_88000014; } }"), std::string::npos) << t;
    EXPECT_NE(t.find("{ bool _c = r8 == r9; r8 = SX32((uint32_t)r8 + 1u); if (_c) { goto L_88000028; } }"),
              std::string::npos) << t;
    EXPECT_NE(t.find("if (!(r3 == r4)) { PAIR_SLOT(0x88000014u, 0x88000018u); r5 = SX32((uint32_t)r5 + 1u); } "
                     "goto L_88000018;"),
              std::string::npos) << t;
    EXPECT_NE(t.find("{ bool _c = r6 != 0ull; if (_c) { r7 = SX32((uint32_t)r7 + 1u); goto L_88000000; } "
                     "else cyc_--; }"),
              std::string::npos) << t;
    EXPECT_NE(t.find("L_88000000: BLOCK(0x88000000u, 3);"), std::string::npos) << t;  // addiu, beq and its slot
    EXPECT_EQ(r.code_end, 0x88000108u);
    EXPECT_EQ(r.nfuncs, 1);
    // The image holds the word at the code end too, and the hash covers it.
    std::vector<uint32_t> image((r.code_end - RECOMP_BASE) / 4 + 1);
    memcpy(image.data(), s.ram2.data(), image.size() * 4);
    EXPECT_EQ(r.image_hash, recomp_image_hash(image.data(), image.size()));
    char line[96];
    snprintf(line, sizeof line, "    0x88000000u, %zuu, image, 0x%016llxull, \"", image.size(),
             (unsigned long long)r.image_hash);
    EXPECT_NE(t.find(line), std::string::npos);
}

// A computed jump makes entries only of the addresses it can be seen to
// reach: a table of code addresses in data, the words after calls, system
// calls and breakpoints. Any other word is left to the interpreter.
TEST(Recomp, ComputedJumpsEnterOnlyWhereControlCanArrive) {
    snap_t s;
    s.put(RECOMP_BASE, {bne(1, 2, 10), NOP,                                     // 00: to 2c
                        addiu(2, 2, 1), R(SPECIAL_JR, 4, 0, 0), NOP,              // 08
                        addiu(3, 3, 1), R(SPECIAL_SYSCALL, 0, 0, 0),               // 14: in the table
                        addiu(5, 5, 1), addiu(6, 6, 1), addiu(7, 7, 1), NOP,      // 1c, 20: in the table
                        R(SPECIAL_JR, 31, 0, 0), NOP});                           // 2c
    s.put(RECOMP_BASE + 0x100, {RECOMP_BASE + 0x14, RECOMP_BASE + 0x20});     // a jump table
    recomp_result_t r{};
    std::string t = generate(s, &r, "recomp_jr");
    for (uint32_t a : {0x88000000u, 0x88000008u, 0x88000014u, 0x8800001cu, 0x88000020u, 0x8800002cu}) {
        char c[64];
        snprintf(c, sizeof c, "    case 0x%08xu: goto L_%08x;\n", a, a);
        EXPECT_NE(t.find(c), std::string::npos) << c << t;
    }
    for (uint32_t a : {0x88000004u, 0x8800000cu, 0x88000010u, 0x88000018u, 0x88000024u, 0x88000028u}) {
        char c[32];
        snprintf(c, sizeof c, "    case 0x%08xu:", a);
        EXPECT_EQ(t.find(c), std::string::npos) << c << t;
    }
    EXPECT_NE(t.find("L_88000014: BLOCK(0x88000014u, 2);\n"), std::string::npos) << t;
    EXPECT_NE(t.find("L_88000020: BLOCK(0x88000020u, 3);\n"), std::string::npos) << t;
    EXPECT_EQ(r.nlabels, 6);
}

// A function keeps the registers it names in locals: loaded on entry,
// written back (only the ones it writes) before every return, reloaded
// after an instruction handed back to the interpreter.
TEST(Recomp, RegistersLiveInLocalsWithinAFunction) {
    snap_t s;
    s.put(RECOMP_BASE, {addiu(2, 1, 1), R(SPECIAL_SYSCALL, 0, 0, 0), R(SPECIAL_JR, 31, 0, 0), NOP});
    recomp_result_t r{};
    std::string t = generate(s, &r, "recomp_locals");
    EXPECT_NE(t.find("    REC_LOCALS\n    uint64_t cyc_ = cpu.cycles, dl_ = rec_deadline;\n    uint32_t exit_pc_;\n"
                     "    uint64_t r1 = cpu.r[1];\n    uint64_t r2 = cpu.r[2];\n"
                     "    uint64_t r31 = cpu.r[31];\n"
                     "#define REC_SAVE_ cpu.r[2] = r2, REC_OUT_\n"
                     "#define REC_LOAD_ r1 = cpu.r[1], r2 = cpu.r[2], r31 = cpu.r[31], REC_IN_\n    switch (cpu.pc) {\n"),
              std::string::npos) << t;
    EXPECT_NE(t.find("    r2 = SX32((uint32_t)r1 + 1u);\n    if (REC_OP(0x0000000cu, 0x88000004u, false, 0)) REC_RET;\n"),
              std::string::npos) << t;
    // Every exit and return writes back at one place at the end.
    EXPECT_NE(t.find("    EXIT(0x88000010u);\nrec_exit_:\n    cpu.pc = exit_pc_;\n    cpu.npc = exit_pc_ + 4;\n"
                     "rec_ret_:\n    REC_SAVE_;\n    return;\n#undef REC_SAVE_\n#undef REC_LOAD_\n}\n"),
              std::string::npos) << t;
}

TEST(Recomp, LongFunctionsAreWrittenInPiecesThatKeepBranchAndSlotTogether) {
    // One function of 2499 words: a branch whose delay slot would open the
    // second piece, a computed jump at the end.
    snap_t s;
    std::vector<uint32_t> body(2499, addiu(1, 1, 1));
    body[1023] = beq(1, 2, -100);  // its slot is word 1024
    body[2497] = R(SPECIAL_JR, 4, 0, 0);    // jr $4
    s.put(RECOMP_BASE, body);
    recomp_result_t r{};
    std::string t = generate(s, &r, "recomp_pieces");
    EXPECT_EQ(r.nfuncs, 3);
    EXPECT_NE(t.find("void f_88001004(rec_ctx_t *ctx)\n"), std::string::npos) << "the second piece starts after the slot";
    EXPECT_NE(t.find("void f_88002004(rec_ctx_t *ctx)\n"), std::string::npos);
    // The branch goes back into its piece at a label; the entries are the
    // pieces' starts and the branch's target (also the word after its slot).
    EXPECT_NE(t.find("goto L_88000e70;"), std::string::npos);
    EXPECT_NE(t.find("    case 0x88001004u: goto L_88001004;\n"), std::string::npos);
    EXPECT_NE(t.find("    case 0x88002004u: goto L_88002004;\n"), std::string::npos);
    EXPECT_EQ(t.find("    case 0x88000004u:"), std::string::npos);
    EXPECT_EQ(r.nlabels, 4);
}

TEST(Recomp, FilesSplitAfter200KBAndStopAtSixty) {
    // 1500 functions of 300 words each, called from the start.
    snap_t s;
    std::vector<uint32_t> head;
    const uint32_t n = 1500, words = 300, first = RECOMP_BASE + 0x4000;
    for (uint32_t i = 0; i < n; i++) head.push_back(j(OP_JAL, first + i * words * 4)), head.push_back(NOP);
    s.put(RECOMP_BASE, head);
    std::vector<uint32_t> body(words, addiu(1, 1, 1));
    body[words - 2] = R(SPECIAL_JR, 31, 0, 0);
    for (uint32_t i = 0; i < n; i++) s.put(first + i * words * 4, body);
    test_util::temp_dir_t d("recomp_split");
    char err[256] = "";
    recomp_result_t r{};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(recomp_generate(s.ram0.data(), s.ram2.data(), d.path.c_str(), &r, err, sizeof err)) << err;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.nfiles, 60);
    EXPECT_TRUE(test_util::file_exists(d.path + "rec_059.c"));
    EXPECT_FALSE(test_util::file_exists(d.path + "rec_060.c"));
    size_t first_size = test_util::read_file(d.path + "rec_000.c").size();
    EXPECT_GT(first_size, 204800u);
    EXPECT_LT(first_size, 204800u + 20000u);  // split right after the function that passed the limit
    EXPECT_GT(test_util::read_file(d.path + "rec_059.c").size(), 204800u * 2);
    EXPECT_EQ(r.nfuncs, (int)n + 4);  // the caller runs to the first callee: 4096 words in four pieces
    char line[160];
    snprintf(line, sizeof line, "recomp: %u KB of code at 88000000-%08x, %d functions, %d entry points, %u words",
             (r.code_end - RECOMP_BASE) >> 10, r.code_end, r.nfuncs, r.nlabels, 2 * n + n * words);  // the head stops at the zeros after it
    EXPECT_EQ(log.rfind(line, 0), 0u) << log;
}

// RAM2 holding only data (the program runs from the boot ROM): zero words
// are not walked as code, so a few words are translated, not all of RAM2.
TEST(Recomp, LongRunsOfZeroWordsAreNotCode) {
    snap_t s;
    s.put(RECOMP_BASE + 0x40, {0x88000100u, 0x88400000u});  // data that looks like code addresses
    s.put(0x88400000, {0x88000200u, 0x88000000u});
    for (uint32_t off = 0; off < 0x100; off += 4) memcpy(&s.ram0[off], "\0\0\0\x88", 4);
    recomp_result_t r{};
    std::string t = generate(s, &r, "recomp_zero_runs");
    EXPECT_EQ(r.nfuncs, 1);
    EXPECT_EQ(r.code_end, RECOMP_BASE + 0x48) << "the words before the first run of zeros";
    EXPECT_LT(t.size(), 10000u);
}

// Code that runs to the last word of RAM2: the image ends there too, and
// no function's range reaches past it.
TEST(Recomp, TheImageNeverExtendsPastRam2) {
    snap_t s;
    s.put(RECOMP_BASE, {j(3, 0x887fff00), NOP, R(8, 31, 0, 0), NOP});
    s.put(0x887fff00, std::vector<uint32_t>(64, addiu(1, 1, 1)));
    test_util::temp_dir_t d("recomp_ram2_end");
    char err[256] = "";
    recomp_result_t r{};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(recomp_generate(s.ram0.data(), s.ram2.data(), d.path.c_str(), &r, err, sizeof err)) << err;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.code_end, 0x88800000u);
    std::string tab = test_util::read_file(d.path + "rec_tab.c");
    EXPECT_NE(tab.find("    { f_887fff00, 0x887fff00, 0x88800000 },\n"), std::string::npos);
    EXPECT_NE(tab.find("    0x88000000u, 2097152u, image, "), std::string::npos);
    std::vector<uint32_t> image(RAM2_SIZE / 4);
    memcpy(image.data(), s.ram2.data(), RAM2_SIZE);
    EXPECT_EQ(r.image_hash, recomp_image_hash(image.data(), image.size()));
}

TEST(Recomp, UnwritableFilesFailWithTheSystemsReason) {
    snap_t s;
    s.put(RECOMP_BASE, {R(SPECIAL_JR, 31, 0, 0), NOP});
    char err[256] = "";
    EXPECT_FALSE(recomp_generate(s.ram0.data(), s.ram2.data(), "/nonexistent/dir", nullptr, err, sizeof err));
    EXPECT_STREQ(err, "cannot write /nonexistent/dir/rec_000.c: No such file or directory");
    EXPECT_FALSE(adsprec_generate(nullptr, 0, "/nonexistent/dir", err, sizeof err));
    EXPECT_STREQ(err, "cannot write /nonexistent/dir/rec_dsp_0.c: No such file or directory");
    // A full disk shows only when the buffered text is written out.
    for (const char* name : {"rec_000.c", "rec_dsp.c", "rec_gen.h"}) {
        SCOPED_TRACE(name);
        test_util::temp_dir_t full("recomp_full");
        const std::string dir = full.path.substr(0, full.path.size() - 1);
        std::error_code made;
        std::filesystem::create_symlink("/dev/full", full.path + name, made);
        ASSERT_FALSE(made) << made.message();
        bool ok = recomp_generate(s.ram0.data(), s.ram2.data(), dir.c_str(), nullptr, err, sizeof err) &&
                  adsprec_generate(nullptr, 0, dir.c_str(), err, sizeof err) &&
                  rec_headers_write(dir.c_str(), err, sizeof err);
        EXPECT_FALSE(ok);
        EXPECT_EQ(std::string(err), "cannot write " + full.path + name + ": No space left on device");
    }
}

// The embedded header texts are the files of the tree, written unchanged.
// A header file of the tree as a module's sources carry it: the include
// line of a header beside it that is not written on its own (the FPU
// operations in rec_gen.h) replaced by that header's text.
std::string as_written(const std::string& path) {
    std::string text = test_util::read_file(path);
    const std::string inc = "#include \"rec_fpu.h\"\n";
    size_t at = text.find(inc);
    if (at != std::string::npos)
        text.replace(at, inc.size(), test_util::read_file(path.substr(0, path.rfind('/') + 1) + "rec_fpu.h"));
    return text;
}

TEST(Recomp, HeaderTextsAreTheTreesFiles) {
    const char* const files[REC_HEADERS] = {"/src/rec/rec_abi.h", "/src/rec/rec_gen.h", "/src/devices/adsp_core.h"};
    test_util::temp_dir_t d("rec_headers");
    char err[256] = "";
    ASSERT_TRUE(rec_headers_write(d.path.c_str(), err, sizeof err)) << err;
    EXPECT_NE(std::string(rec_headers[1].text).find("rec_fpu_sqrt_s"), std::string::npos);
    for (int i = 0; i < REC_HEADERS; i++) {
        std::string tree = as_written(std::string(FW_SOURCE_DIR) + files[i]);
        EXPECT_EQ(rec_headers[i].text, tree) << files[i];
        EXPECT_EQ(test_util::read_file(d.path + rec_headers[i].name), tree) << files[i];
    }
    EXPECT_FALSE(rec_headers_write("/nonexistent/dir", err, sizeof err));
    EXPECT_STREQ(err, "cannot write /nonexistent/dir/rec_abi.h: No such file or directory");
}

}  // namespace
