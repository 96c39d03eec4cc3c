// adsp_core.h as translated code sees it: compiled without the C library
// (REC_MODULE) by GCC, Clang and TinyCC, with the record laid out as the
// program's; then a piece of translated code, written in the form the sound
// translator emits, built by a real compiler, loaded and run against the
// interpreter.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "devices/adsp_fixture.h"
#include "platform/platform.h"
#include "support/test_util.h"

namespace {

using test_util::read_file;
using test_util::write_file;

bool have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A scratch directory in the build tree with the two header texts as a
// module build sees them (the types come in as rec_abi.h).
std::string module_dir(const char* name)
{
    std::string dir = std::string(FW_BINARY_DIR) + "/adsp_header_test/" + name;
    std::filesystem::create_directories(dir);
    write_file(dir + "/rec_abi.h", read_file(std::string(FW_SOURCE_DIR) + "/src/rec/rec_abi.h"));
    write_file(dir + "/adsp_core.h", read_file(std::string(FW_SOURCE_DIR) + "/src/devices/adsp_core.h"));
    return dir;
}

const char* const PROBE =
    "#define ADSP_TRANSLATED\n"
    "#include \"rec_abi.h\"\n"
    "#include \"adsp_core.h\"\n"
    "adsp_t *rec_dsp_s_;\n"
    "void (*rec_dsp_pm_written_)(uint16_t addr);\n"
    "#define A (*rec_dsp_s_)\n"
    "#define ADSP_PM_WRITTEN(addr) rec_dsp_pm_written_(addr)\n"
    "#include \"adsp_core.h\"\n"
    "#ifdef __TINYC__\n"
    "#define OFFSET(f) ((size_t)&((adsp_t *)0)->f)\n"
    "#else\n"
    "#define OFFSET(f) __builtin_offsetof(adsp_t, f)\n"
    "#endif\n"
    "typedef char size_matches[sizeof(adsp_t) == PROGRAM_SIZE ? 1 : -1];\n"
    "typedef char irq_matches[OFFSET(irq_all) == PROGRAM_IRQ ? 1 : -1];\n"
    "typedef char tx_matches[OFFSET(tx_cnt) == PROGRAM_TX ? 1 : -1];\n"
    "typedef void (*op_fn)(uint32_t op);\n"
    "#define ENTRY(lo, hi, fn) fn,\n"
    "const op_fn probe_ops[] = { ADSP_GROUPS(ENTRY) };\n"
    "int probe(int cyc)\n"
    "{\n"
    "    adsp_irq_seen_t seen;\n"
    "    seen.lo = ~0ull; seen.hi = 0; seen.imask = 0; seen.icntl = 0;\n"
    "    if (irq_raised() && !irq_seen(&seen)) { if (irq_step()) return cyc; irq_remember(&seen); }\n"
    "    if (A.loop_end != A.pc) A.pc++; else sequence_loop_end();\n"
    "    if (A.loop_end == 3) loop_end_step();\n"
    "    op_dual(0xE66066); op_mr_dm1rd(0x610021); op_shift_imm(0x0F10FD); op_mode(0x0C0030);\n"
    "    clock_cycle();\n"
    "    return cyc - 1;\n"
    "}\n";

}  // namespace

TEST(DspHeader, CompilesWithoutTheLibraryUnderEveryCompiler)
{
    if (const char* why = test_util::host_tools_missing())
        GTEST_SKIP() << why;
    adsp_t probe_record;
    char defs[256];
    snprintf(defs, sizeof defs, "-DREC_MODULE -DPROGRAM_SIZE=%zu -DPROGRAM_IRQ=%zu -DPROGRAM_TX=%zu",
             adsp_core_size(), (size_t)((char*)&probe_record.irq_all - (char*)&probe_record),
             (size_t)((char*)&probe_record.tx_cnt - (char*)&probe_record));
    struct { const char* cc; const char* flags; } compilers[] = {
        {"gcc", "-std=c11 -O2 -ffreestanding -nostdinc -Wall -Wextra -Werror -fPIC"},
        {"clang-14", "-std=c11 -O2 -ffreestanding -nostdinc -Wall -Wextra -Werror -fPIC"},
        {"tcc", "-nostdinc -Wall"},
    };
    for (const auto& c : compilers) {
        if (!have(c.cc)) {
            ADD_FAILURE() << c.cc << " not installed";
            continue;
        }
        std::string dir = module_dir(c.cc);
        write_file(dir + "/probe.c", PROBE);
        std::string obj = dir + "/probe.o";
        std::string cmd = std::string(c.cc) + " " + c.flags + " " + defs + " -c " + dir +
                          "/probe.c -o " + obj + " 2>" + dir + "/log.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << read_file(dir + "/log.txt");
        // nothing may be left for a library to supply (the GOT is the linker's)
        std::string undef = dir + "/undef.txt";
        std::system(("nm -u " + obj + " | grep -v _GLOBAL_OFFSET_TABLE_ > " + undef).c_str());
        EXPECT_EQ(read_file(undef), "") << c.cc;
    }
}

namespace {

// C text of translated pieces of `words` program words each, in the form
// of the sound translator's output.
std::string translate(const std::vector<uint32_t>& prog, int piece_words)
{
    std::string s =
        "// Translated from the game's sound code by adsprec. Do not edit or share.\n"
        "#define ADSP_TRANSLATED\n#include \"rec_abi.h\"\n#include \"adsp_core.h\"\n"
        "#if defined(__GNUC__) && !defined(__TINYC__)\n"
        "#define DSP_HIDDEN __attribute__((visibility(\"hidden\")))\n#else\n#define DSP_HIDDEN\n#endif\n"
        "extern DSP_HIDDEN adsp_t *rec_dsp_s_;\n"
        "extern DSP_HIDDEN void (*rec_dsp_pm_written_)(uint16_t addr);\n"
        "#if defined(__GNUC__) && !defined(__TINYC__)\n"
        "__attribute__((const, noinline)) static adsp_t *dsp_state_(void) { return rec_dsp_s_; }\n"
        "#define A (*dsp_state_())\n#else\n#define A (*rec_dsp_s_)\n#endif\n"
        "#define ADSP_PM_WRITTEN(addr) rec_dsp_pm_written_(addr)\n#include \"adsp_core.h\"\n\n"
        "#define AT(at, k) if (cyc <= 0 || !ok[k]) goto out; \\\n"
        "    if (irq_raised() && !irq_seen(&seen)) { if (irq_step()) goto irq; irq_remember(&seen); }\n"
        "#define SEQ(at, next) if (A.loop_end != at) A.pc = next; else sequence_loop_end();\n"
        "#define SEQ_END(at, next) if (A.loop_end != at) A.pc = next; else loop_end_step();\n"
        "#define TICK clock_cycle(); cyc--;\n\n"
        "DSP_HIDDEN adsp_t *rec_dsp_s_;\nDSP_HIDDEN void (*rec_dsp_pm_written_)(uint16_t addr);\n"
        "void probe_bind(adsp_t *s, void (*pw)(uint16_t)) { rec_dsp_s_ = s; rec_dsp_pm_written_ = pw; }\n\n";
    char buf[256];
    int n = 0;
    for (size_t b = 0; b < prog.size(); b += piece_words, n++) {
        size_t w = std::min(prog.size() - b, (size_t)piece_words);
        auto inside = [&](unsigned a) { return a >= b && a < b + w; };
        std::vector<unsigned> top(w, 0);
        for (size_t k = 0; k < w; k++) {
            uint32_t op = prog[b + k];
            unsigned end = (op >> 4) & 0x3FFF;
            if ((op >> 16) >= 0x14 && (op >> 16) <= 0x17 && inside(end))
                top[end - b] = (unsigned)(b + k + 1);
        }
        snprintf(buf, sizeof buf,
                 "int rec_dsp_%d_(void *dsp, int cyc, const uint8_t *ok, int *irq_done)\n{\n"
                 "    (void)dsp;   // bound by probe_bind\n"
                 "    adsp_irq_seen_t seen = { ~0ull, 0, 0, 0 };   // nothing yet (the lines are 0 or 1)\n"
                 "    goto dispatch;\n", n);
        s += buf;
        for (size_t k = 0; k < w; k++) {
            unsigned a = (unsigned)(b + k), next = (a + 1) & 0x3FFF;
            uint32_t op = prog[a];
            unsigned g = op >> 16;
            snprintf(buf, sizeof buf, "L_%04x: AT(0x%04x, %u)\nM_%04x: %s(0x%04x, 0x%04x) %s(0x%06x); TICK\n",
                     a, a, (unsigned)k, a, top[k] ? "SEQ_END" : "SEQ", a, next, adsp_group_function(op, "op_nop"), op);
            s += buf;
            if (g == 0x02 || (g >= 0x18 && g <= 0x1B))
                s += "    if (A.idle | A.polling) goto out;\n";
            s += "    ";
            std::vector<unsigned> direct;
            if (inside(next))
                direct.push_back(next);
            unsigned target = (op >> 4) & 0x3FFF;
            if (g >= 0x18 && g <= 0x1F && target != next && inside(target))
                direct.push_back(target);
            if (top[k] && top[k] != next && inside(top[k]))
                direct.push_back(top[k]);
            for (unsigned d : direct) {
                snprintf(buf, sizeof buf, "if (A.pc == 0x%04x) goto L_%04x; ", d, d);
                s += buf;
            }
            s += "goto dispatch;\n";
        }
        s += "dispatch:\n    switch (A.pc) {\n";
        for (size_t k = 0; k < w; k++) {
            snprintf(buf, sizeof buf, "    case 0x%04x: goto L_%04x;\n", (unsigned)(b + k), (unsigned)(b + k));
            s += buf;
        }
        s += "    }\n    goto out;\nirq:\n    switch (A.pc) {\n";
        for (size_t k = 0; k < w; k++) {
            snprintf(buf, sizeof buf, "    case 0x%04x: if (ok[%u]) goto M_%04x; break;\n",
                     (unsigned)(b + k), (unsigned)k, (unsigned)(b + k));
            s += buf;
        }
        s += "    }\n    *irq_done = 1;\nout:\n    return cyc;\n}\n\n";
    }
    return s;
}

// Sound, loops, calls, nested interrupts, a poll loop and a program that
// rewrites one of its own translated words.
const char* const MIXED =
    ".org 0; JUMP start;\n"
    ".org 0x10; JUMP irq1;\n"
    ".org 0x18; JUMP tmr;\n"
    ".org 0x20;\n"
    ".dm 0x3810; .var buf[16];\n"
    ".dm 0x3840; .var acc[4];\n"
    "start: I4 = ^buf; L4 = %buf; M5 = 1; I0 = ^acc; L0 = 0; M0 = 1; M1 = 0;\n"
    "  AX0 = 0x882; DM(0x3FEF) = AX0; AX0 = 0x0800; DM(0x3FFF) = AX0;\n"
    "  AX0 = 3; DM(0x3FFB) = AX0; AX0 = 50; DM(0x3FFC) = AX0; DM(0x3FFD) = AX0;\n"
    "  ICNTL = 0x12; IMASK = 5; ENA TIMER;\n"
    "  TX1 = AX0;\n"
    "  MX0 = 0x1234; MY0 = 0x2345; AY1 = 3; SI = 0x0F0F;\n"
    "main: CNTR = 4; DO outer UNTIL CE;\n"
    "     CNTR = 3; DO inner UNTIL CE;\n"
    "        MR = MR + MX0 * MY0 (SS);\n"
    "        AR = MR1;\n"
    "patch:  AR = AR + AY1;\n"
    "inner:  MX0 = AR;\n"
    "     CALL shift;\n"
    "outer: NOP;\n"
    "  I7 = patch; M7 = 0; PX = PLO; AX0 = PHI; PM(I7, M7) = AX0;\n"
    "  AY0 = I4;\n"
    "poll: AX0 = I4; AR = AX0 - AY0; IF EQ JUMP poll;\n"
    "  AF = AF + 1;\n"
    "  JUMP main;\n"
    "shift: SE = EXP SI (HI); SR = NORM SI (HI); SI = SR1; RTS;\n"
    "irq1: I5 = ^buf; M6 = 1; L5 = 0; CNTR = 16;\n"
    "  DO fill UNTIL CE;\n"
    "     AR = MR1; AR = AR XOR AY1;\n"
    "fill: DM(I5, M6) = AR;\n"
    "  RTI;\n"
    "tmr: AX1 = DM(I0, M1); AR = AX1 + AY1; DM(I0, M1) = AR; RTI;\n";

rec_dsp_fn_t real_fn[8];
int native_calls;
template <int N> int counted(void* dsp, int c, const uint8_t* ok, int* d)
{
    native_calls++;
    return real_fn[N](dsp, c, ok, d);
}
const rec_dsp_fn_t COUNTED[8] = {counted<0>, counted<1>, counted<2>, counted<3>,
                                 counted<4>, counted<5>, counted<6>, counted<7>};

}  // namespace

TEST(DspHeader, TranslatedCodeMatchesTheInterpreter)
{
    if (const char* why = test_util::host_tools_missing())
        GTEST_SKIP() << why;
    dspasm_program_t patch;
    char err[256];
    ASSERT_TRUE(dspasm_assemble("AR = AR - AY1;", "p", &patch, err, sizeof err)) << err;
    uint32_t pw = patch.pm[0].value;
    std::string src = ".const PLO = " + std::to_string(pw & 0xFF) + "; .const PHI = " +
                      std::to_string(pw >> 8) + ";\n" + MIXED;
    dspasm_program_t p = adsp_load(src);
    std::vector<uint32_t> words(adsp_core()->ipm, adsp_core()->ipm + 0x400);
    size_t used = 0;
    for (const dspasm_word_t& w : p.pm)
        used = std::max(used, (size_t)w.addr + 1);
    words.resize(used);

    // GCC with short pieces (control leaves and re-enters them often),
    // Clang with the translator's 128-word pieces.
    std::string dir = module_dir("translated");
    struct built_t {
        const char* cc;
        int piece;
        void* lib;
        std::vector<rec_dsp_image_t> images;
    };
    std::vector<built_t> builds;
    for (built_t b : {built_t{"gcc", 16, nullptr, {}}, built_t{"clang-14", 128, nullptr, {}}}) {
        std::string base = dir + "/pieces-" + b.cc;
        write_file(base + ".c", translate(words, b.piece));
        std::string lib = base + PLAT_LIB_SUFFIX;
        std::string cmd = std::string(b.cc) + " -std=c11 -O2 -shared -fPIC -ffreestanding -nostdinc -DREC_MODULE -o " +
                          lib + " " + base + ".c 2>" + dir + "/log.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << read_file(dir + "/log.txt");
        char err[256];
        b.lib = plat_lib_open(lib.c_str(), err, sizeof err);
        ASSERT_NE(b.lib, nullptr) << err;
        auto bind = (void (*)(adsp_t*, void (*)(uint16_t)))plat_lib_sym(b.lib, "probe_bind");
        ASSERT_NE(bind, nullptr);
        bind(adsp_core(), adsp_pm_changed);
        int pieces = (int)((used + b.piece - 1) / b.piece);
        ASSERT_LE(pieces, 8);
        for (int n = 0; n < pieces; n++) {
            auto fn = (rec_dsp_fn_t)plat_lib_sym(b.lib, ("rec_dsp_" + std::to_string(n) + "_").c_str());
            ASSERT_NE(fn, nullptr);
            size_t at = (size_t)n * b.piece;
            b.images.push_back({fn, (uint16_t)at, (uint16_t)std::min<size_t>(b.piece, used - at), &words[at]});
        }
        builds.push_back(b);
    }

    // Interpreted reference: state blobs after uneven slices.
    const int SLICES[] = {1, 7, 333, 1000, 4099, 20000, 65535, 100000};
    std::vector<std::vector<uint8_t>> ref;
    std::vector<int16_t> ref_samples;
    adsp_load(src);
    for (int c : SLICES) {
        adsp_run(c);
        std::vector<uint8_t> blob(adsp_state(nullptr, false));
        adsp_state(blob.data(), false);
        ref.push_back(blob);
    }
    ref_samples = board.samples;
    ASSERT_GT(ref_samples.size(), 500u);

    for (built_t& b : builds) {
        for (size_t n = 0; n < b.images.size(); n++) {
            real_fn[n] = b.images[n].fn;
            b.images[n].fn = COUNTED[n];
        }
        adsp_load(src);
        adsp_use_code(b.images.data(), (int)b.images.size());
        native_calls = 0;
        for (size_t k = 0; k < sizeof SLICES / sizeof SLICES[0]; k++) {
            adsp_run(SLICES[k]);
            std::vector<uint8_t> blob(adsp_state(nullptr, false));
            adsp_state(blob.data(), false);
            EXPECT_TRUE(blob == ref[k]) << b.cc << ": state differs after slice " << k;
        }
        EXPECT_EQ(board.samples, ref_samples) << b.cc;
        EXPECT_GT(native_calls, 100) << b.cc;
        adsp_use_code(nullptr, 0);
        plat_lib_close(b.lib);
    }
}
