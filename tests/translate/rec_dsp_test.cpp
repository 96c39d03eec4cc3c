// The sound-code translator: the files it writes, and the test game's sound
// program translated, compiled and run against the interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/adsp.h"
#include "devices/dcs.h"
#include "platform/diag.h"
#include "rec/rec.h"
#include "translate/rec_dsp_fixture.h"
#include "translate/recomp.h"
#include "support/test_util.h"

namespace {

using test_util::read_file;

// Builds an instruction word with the target shifted left four bits and the condition in the low
// four. For example, jump(0x10, 0) gives 0x180100, the word the PieceFunctionText listing expects.
uint32_t jump(unsigned to, int cond) { return 0x180000u | to << 4 | cond; }
// Uses the same layout with the loop's end address: do_until(0x12, 14) gives 0x14012e.
uint32_t do_until(unsigned end, int term) { return 0x140000u | end << 4 | term; }
constexpr uint32_t NOP = 0x000000, IDLE = 0x028000;

// Holds the generated sources read back: the table file rec_dsp.c and the six piece files
// rec_dsp_0.c to rec_dsp_5.c.
struct files_t {
    std::string table, piece[6];
};

// Runs adsprec_generate into a fresh temporary directory and reads all seven files back. A failed
// generation is reported with its message by the non-fatal EXPECT, and the files are read
// regardless.
files_t generate(const std::vector<rec_dsp_image_t>& images) {
    test_util::temp_dir_t d("adsprec");
    char err[256] = "";
    files_t f;
    EXPECT_TRUE(adsprec_generate(images.data(), (int)images.size(), d.path.c_str(), err, sizeof err)) << err;
    f.table = read_file(d.path + "rec_dsp.c");
    for (int k = 0; k < 6; k++) f.piece[k] = read_file(d.path + "rec_dsp_" + std::to_string(k) + ".c");
    return f;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Worked counts: 1024 words make 8 pieces of 128, the last at 7 × 128 = 0x380. 200 words make 128
// + 72, and 0x300 words at 0x800 make 6 more, the last at 0x800 + 5 × 128 = 0xa80. An empty image
// makes none, so the 5-word image becomes piece 0. Five 2048-word images would make 80 pieces;
// number 63 is piece 15 of the fourth image, at 15 × 128 = 0x780.
TEST(Adsprec, ImagesAreCutIntoPiecesOfAtMost128Words) {
    std::vector<uint32_t> big(2048, NOP);
    struct {
        const char* name;
        std::vector<rec_dsp_image_t> images;
        int pieces;
        const char* last;  // the last piece's table entry
    } cases[] = {
        {"one page", {{nullptr, 0, 1024, big.data()}}, 8, "{ rec_dsp_7_, 0x0380, 128, image_7 }"},
        {"a short last piece",
         {{nullptr, 0, 200, big.data()}, {nullptr, 0x0800, 0x300, big.data()}},
         8,
         "{ rec_dsp_7_, 0x0a80, 128, image_7 }"},
        {"an empty image", {{nullptr, 0, 0, big.data()}, {nullptr, 0x1000, 5, big.data()}}, 1,
         "{ rec_dsp_0_, 0x1000, 5, image_0 }"},
        {"more than 64 pieces stop at 64",
         {{nullptr, 0, 2048, big.data()}, {nullptr, 0, 2048, big.data()}, {nullptr, 0, 2048, big.data()},
          {nullptr, 0, 2048, big.data()}, {nullptr, 0, 2048, big.data()}},
         64,
         "{ rec_dsp_63_, 0x0780, 128, image_63 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files_t f = generate(c.images);
        // The piece count appears as IMAGES in the #else branch; the __TINYC__ branch defines 0,
        // as the next test shows.
        EXPECT_TRUE(has(f.table, "#else\n#define IMAGES " + std::to_string(c.pieces) + "\n#endif\n"));
        // The expected last entry must be the final one in the array, directly before its closing
        // brace.
        EXPECT_TRUE(has(f.table, std::string("    ") + c.last + ",\n};\n#else\n"));
        // Nothing beyond the last counted piece is named, which is how the cap at 64 shows in the
        // table.
        EXPECT_FALSE(has(f.table, "rec_dsp_" + std::to_string(c.pieces) + "_"));
        // piece n lives in file n % 6
        for (int n = 0; n < c.pieces; n++)
            EXPECT_TRUE(has(f.piece[n % 6], "int rec_dsp_" + std::to_string(n) + "_(void *dsp, int cyc")) << n;
        // Files that receive no piece keep only the one placeholder line, so all six exist for a
        // build to list.
        for (int k = c.pieces; k < 6; k++)
            EXPECT_EQ(f.piece[k], "// no sound program image " + std::to_string(k) + "\n");
    }
}

TEST(Adsprec, WithoutImagesEveryFileIsWrittenAndOffersNone) {
    files_t f = generate({});
    for (int k = 0; k < 6; k++) EXPECT_EQ(f.piece[k], "// no sound program image " + std::to_string(k) + "\n");
    // With no pieces, both compiler branches define IMAGES as 0. Because the #if IMAGES array is
    // then empty, the #else branch supplies one all-zero entry.
    EXPECT_TRUE(has(f.table, "#ifdef __TINYC__\n#define IMAGES 0\n#else\n#define IMAGES 0\n#endif\n\n"));
    EXPECT_TRUE(has(f.table, "#if IMAGES\n\nconst rec_dsp_image_t rec_dsp_images_[] = {\n};\n#else\n"
                             "const rec_dsp_image_t rec_dsp_images_[] = { { 0, 0, 0, 0 } };\n#endif\n"));
}

// One small piece written out whole: labels, sequencing, the direct jumps
// and the two switches.
TEST(Adsprec, PieceFunctionText) {
    // Four words at 0x10: a loop ending at 0x12, a NOP, a jump back to 0x10 placed on the loop's
    // end word, and an idle.
    std::vector<uint32_t> w = {do_until(0x12, 14), NOP, jump(0x10, 0), IDLE};
    files_t f = generate({{nullptr, 0x10, 4, w.data()}});
    // Each word gets an entry label L_ and a label M_ after its AT check, and the loop-end word
    // uses SEQ_END. Words that can stop the core test idle and polling before leaving. Each next
    // address inside the piece (for 0x12: fall-through 0x13, target 0x10, then 0x11) is tried as a
    // direct goto before dispatch. The irq switch resumes at M_ labels only where ok[] allows;
    // otherwise it falls through and sets *irq_done.
    const std::string fn =
        "static DSP_NOINLINE int run_0_(int cyc, const uint8_t *ok, int *irq_done)\n{\n"
        "    adsp_irq_seen_t seen = { ~0ull, 0, 0, 0 };   // nothing yet (the lines are 0 or 1)\n"
        "    goto dispatch;\n"
        "L_0010: AT(0x0010, 0)\nM_0010: SEQ(0x0010, 0x0011) op_do(0x14012e); TICK\n"
        "    if (A.pc == 0x0011) goto L_0011; goto dispatch;\n"
        "L_0011: AT(0x0011, 1)\nM_0011: SEQ(0x0011, 0x0012) op_nop(0x000000); TICK\n"
        "    if (A.pc == 0x0012) goto L_0012; goto dispatch;\n"
        "L_0012: AT(0x0012, 2)\nM_0012: SEQ_END(0x0012, 0x0013) op_jump(0x180100); TICK\n"
        "    if (A.idle | A.polling) goto out;\n"
        "    if (A.pc == 0x0013) goto L_0013; if (A.pc == 0x0010) goto L_0010; "
        "if (A.pc == 0x0011) goto L_0011; goto dispatch;\n"
        "L_0013: AT(0x0013, 3)\nM_0013: SEQ(0x0013, 0x0014) op_idle(0x028000); TICK\n"
        "    if (A.idle | A.polling) goto out;\n"
        "    goto dispatch;\n"
        "dispatch:\n    switch (A.pc) {\n"
        "    case 0x0010: goto L_0010;\n    case 0x0011: goto L_0011;\n"
        "    case 0x0012: goto L_0012;\n    case 0x0013: goto L_0013;\n"
        "    }\n    goto out;\nirq:\n    switch (A.pc) {\n"
        "    case 0x0010: if (ok[0]) goto M_0010; break;\n    case 0x0011: if (ok[1]) goto M_0011; break;\n"
        "    case 0x0012: if (ok[2]) goto M_0012; break;\n    case 0x0013: if (ok[3]) goto M_0013; break;\n"
        "    }\n    *irq_done = 1;\nout:\n    return cyc;\n}\n\n"
        "int rec_dsp_0_(void *dsp, int cyc, const uint8_t *ok, int *irq_done)\n{\n"
        "    rec_dsp_s_ = (adsp_t *)dsp;\n    return run_0_(cyc, ok, irq_done);\n}\n\n#endif\n";
    EXPECT_TRUE(has(f.piece[0], fn)) << f.piece[0];
    // The piece file opens with the guard that hides it from tcc and points back to the table
    // file.
    EXPECT_EQ(f.piece[0].rfind("#ifndef __TINYC__     // see rec_dsp.c\n// Translated from", 0), 0u);
    // The table also holds the words themselves, one array per piece.
    EXPECT_TRUE(has(f.table, "static const uint32_t image_0[] = {\n    0x14012e, 0x000000, 0x180100, 0x028000,\n};\n"));
}

TEST(Adsprec, LoopEndsAndJumpTargetsOutsideThePieceGetNoDirectJump) {
    // 130 words make two pieces: 0x00–0x7F and 0x80–0x81.
    std::vector<uint32_t> w(130, NOP);
    w[0] = do_until(0x90, 14);   // ends in the next piece
    w[1] = jump(0x2, 15);        // its own address + 1: one direct jump
    w[2] = jump(0x85, 15);       // into the next piece
    w[0x7F] = jump(0x80, 15);    // the piece's last word: nothing after it is direct
    files_t f = generate({{nullptr, 0, 130, w.data()}});
    // jump(0x2, 15) encodes as 0x18002f. Its fall-through and target are both 0x2, so one direct
    // goto covers both.
    EXPECT_TRUE(has(f.piece[0], "M_0001: SEQ(0x0001, 0x0002) op_jump(0x18002f); TICK\n"
                                "    if (A.idle | A.polling) goto out;\n"
                                "    if (A.pc == 0x0002) goto L_0002; goto dispatch;\n"));
    // Only the fall-through 0x3 is direct; the target 0x85 lies in the next piece and goes through
    // dispatch.
    EXPECT_TRUE(has(f.piece[0], "op_jump(0x18085f); TICK\n    if (A.idle | A.polling) goto out;\n"
                                "    if (A.pc == 0x0003) goto L_0003; goto dispatch;\n"));
    // At 0x7F both the fall-through and the target are 0x80, in the next piece, so only dispatch
    // remains.
    EXPECT_TRUE(has(f.piece[0], "op_jump(0x18080f); TICK\n    if (A.idle | A.polling) goto out;\n"
                                "    goto dispatch;\n"));
    // The loop ends at 0x90, beyond both pieces, so neither piece marks a word as a loop end.
    EXPECT_FALSE(has(f.piece[0], "SEQ_END(0x"));
    EXPECT_FALSE(has(f.piece[1], "SEQ_END(0x"));
}

TEST(Adsprec, UnwritableDirectoryFails) {
    std::vector<uint32_t> w(4, NOP);
    rec_dsp_image_t im = {nullptr, 0, 4, w.data()};
    char err[256] = "";
    // The call returns false, and the message names rec_dsp_0.c with the system's error text.
    EXPECT_FALSE(adsprec_generate(&im, 1, "/nonexistent/dir", err, sizeof err));
    EXPECT_STREQ(err, "cannot write /nonexistent/dir/rec_dsp_0.c: No such file or directory");
}

// ---- built and run ----

TEST(RecDsp, PieceEnteredOutsideItsWordsReturnsAtOnce) {
    // Skipped with the reason test_util gives when the host tools are missing.
    if (const char* why = test_util::host_tools_missing()) GTEST_SKIP() << why;
    std::vector<uint32_t> w(8, NOP);
    rec_dsp_image_t im = {nullptr, 0x100, 8, w.data()};
    dsp_module_t mod;
    std::string err;
    ASSERT_TRUE(rd_build(&im, 1, "cc", &mod, &err)) << err;
    ASSERT_EQ(mod.images.size(), 1u);
    adsp_t* a = adsp_core();
    uint8_t ok[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // The piece covers 0x100–0x107: 0x0FF and 0x108 lie one word outside either end, and 0x000 is
    // far off. The dispatch switch has no case for them, so the function returns the 100 cycles
    // unspent, leaves pc alone and does not touch irq_done.
    for (uint16_t pc : {0x0FF, 0x108, 0x000}) {
        a->pc = pc;
        int done = 0;
        EXPECT_EQ(mod.images[0].fn(a, 100, ok, &done), 100) << pc;
        EXPECT_EQ(a->pc, pc);
        EXPECT_EQ(done, 0);
    }
}

TEST(RecDsp, TinyccModuleOffersNoPieces) {
    std::vector<uint32_t> w(300, NOP);
    rec_dsp_image_t im = {nullptr, 0, 300, w.data()};
    dsp_module_t mod;
    std::string err;
    // Under tcc the table defines IMAGES as 0, so even a 300-word image yields no pieces, while
    // the module still reports the core's record size.
    ASSERT_TRUE(rd_build(&im, 1, "tcc", &mod, &err)) << err;
    EXPECT_EQ(mod.images.size(), 0u);
    EXPECT_EQ(mod.sizeof_adsp, adsp_core_size());
}

// The test game's sound driver from its ROMs: commands arrive between
// slices of pseudo-random lengths; the board's state and its samples must
// be the same translated as interpreted.
TEST(RecDsp, TestGameSoundProgramMatchesTheInterpreter) {
    if (const char* why = test_util::host_tools_missing()) GTEST_SKIP() << why;
    game_select(&game_sm2);
    ASSERT_TRUE(sound_init((std::string(FW_BINARY_DIR) + "/testgame/sm2").c_str()));
    // The driver is the two boot pages; the overlay images the profile
    // also lists are filler in the test game's ROMs (and slow to compile).
    rec_dsp_image_t images[SOUND_MAX_IMAGES];
    // Only the first two images are translated, so sound_code_images must report at least that
    // many.
    ASSERT_GE(sound_code_images(images, SOUND_MAX_IMAGES), 2);
    dsp_module_t mod;
    std::string err;
    ASSERT_TRUE(rd_build(images, 2, "cc", &mod, &err)) << err;
    ASSERT_GT(mod.images.size(), 0u);

    struct step_t {
        int cycles;
        int cmd;  // -1: none
    };
    // The fixed seed gives both runs the same steps. Each step runs 1 to 9000 cycles, and about
    // one step in twelve first sends a command from 0x10 to 0x14. The braced list evaluates its
    // rng() calls left to right.
    std::mt19937 rng(21);
    std::vector<step_t> steps;
    for (int k = 0; k < 600; k++)
        steps.push_back({1 + (int)(rng() % 9000), rng() % 12 == 0 ? (int)(0x10 + rng() % 5) : -1});

    // Each run starts from power-on and sends the step's command before running it. After every
    // step it stores the full state, sized by a null call and then filled, and drains every
    // waiting sample.
    auto run = [&](std::vector<std::vector<uint8_t>>* states, std::vector<int16_t>* samples) {
        sound_power_on();
        for (const step_t& s : steps) {
            if (s.cmd >= 0) sound_data_w((uint32_t)s.cmd);
            sound_run(s.cycles);
            std::vector<uint8_t> st(sound_state(nullptr, false));
            sound_state(st.data(), false);
            states->push_back(st);
            int16_t buf[4096];
            for (int got; (got = sound_fetch(buf, 4096)) > 0;) samples->insert(samples->end(), buf, buf + got);
        }
    };
    std::vector<std::vector<uint8_t>> ref, got;
    std::vector<int16_t> ref_samples, got_samples;
    // The interpreter's run is the reference. The translated code is then installed for the second
    // run and removed again, so later tests interpret.
    adsp_use_code(nullptr, 0);
    run(&ref, &ref_samples);
    adsp_use_code(mod.images.data(), (int)mod.images.size());
    run(&got, &got_samples);
    adsp_use_code(nullptr, 0);
    ASSERT_EQ(got.size(), ref.size());
    // States are compared step by step, so a failure names the first step that diverged.
    for (size_t k = 0; k < ref.size(); k++) ASSERT_TRUE(got[k] == ref[k]) << "state differs after step " << k;
    EXPECT_EQ(got_samples, ref_samples);
    int16_t peak = 0;
    for (int16_t s : ref_samples) peak = std::max<int16_t>(peak, (int16_t)std::abs(s));
    // A peak above 1000 shows the commands produced audio, so two equally silent runs cannot pass.
    EXPECT_GT(peak, 1000) << "the commands made no sound";
}

// ---- adoption ----

namespace {

int fake_piece_calls;
// Counts its calls and reports no cycles; the adoption test only checks whether it was called.
int fake_piece(void*, int, const uint8_t*, int*) {
    fake_piece_calls++;
    return 0;
}
void fake_fn(rec_ctx_t*) {}

rec_module_t fake_module;
// Hands out the one static module that each case rebuilds.
const rec_module_t* offer(const rec_host_t*) { return &fake_module; }

}  // namespace

// A module hands its sound code to the DSP only when it was built against
// the program's DSP record, and never with SM2_NOADSP set.
TEST(RecDsp, AdoptionInstallsTheSoundCodeOnlyWhenTheRecordMatches) {
    game_select(&game_sm2);
    ASSERT_TRUE(sound_init((std::string(FW_BINARY_DIR) + "/testgame/sm2").c_str()));
    // The piece claims 0x20–0x23, with words taken from the core's internal program memory at that
    // address.
    const uint32_t* ipm = adsp_internal_pm();
    static const uint32_t mips[2] = {0x03e00008, 0};
    static const rec_func_t funcs[1] = {{fake_fn, 0x88000000, 0x88000008}};
    static const rec_label_t labels[1] = {{0x88000000, 0}};
    const rec_dsp_image_t piece = {fake_piece, 0x20, 4, ipm + 0x20};
    struct {
        const char* name;
        int size_delta;
        bool noadsp;
        bool installed;
    } cases[] = {
        {"the program's record", 0, false, true},
        {"a larger record", 8, false, false},
        {"a smaller record", -4, false, false},
        {"SM2_NOADSP", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a zeroed module describing a two-word image with one function and
        // one label, so only sizeof_adsp and the noadsp flag differ between cases.
        fake_module = rec_module_t{};
        fake_module.abi = REC_ABI_VERSION;
        fake_module.sizeof_cpu = sizeof(cpu_t);
        fake_module.sizeof_tlbc = sizeof(tlbc_t);
        fake_module.sizeof_ctx = sizeof(rec_ctx_t);
        fake_module.funcs = funcs;
        fake_module.labels = labels;
        fake_module.nfuncs = fake_module.nlabels = 1;
        fake_module.image_base = 0x88000000;
        fake_module.image_words = 2;
        fake_module.image = mips;
        strcpy(fake_module.game, "sm2");
        fake_module.dsp = &piece;
        fake_module.ndsp = 1;
        // A record 8 bytes larger or 4 bytes smaller than adsp_core_size() must keep the sound
        // code out.
        fake_module.sizeof_adsp = (uint32_t)((int)adsp_core_size() + c.size_delta);
        diag.noadsp = c.noadsp;
        char why[256] = "";
        // The module itself is accepted in every case; only the sound code's installation varies.
        ASSERT_TRUE(rec_use_module(&machine_cpu, offer, why, sizeof why)) << why;
        // Cleared straight after adoption, so later cases and tests run with the flag off.
        diag.noadsp = false;
        // pc 0x21 lies inside the piece and the core is made not idle, so running ten cycles calls
        // the piece once when it is installed.
        adsp_core()->pc = 0x21;
        adsp_core()->idle = false;
        fake_piece_calls = 0;
        adsp_run(10);
        EXPECT_EQ(fake_piece_calls, c.installed ? 1 : 0);
        // Unloaded after each case, before fake_module is rebuilt for the next one.
        rec_unload(&machine_cpu);
    }
}
