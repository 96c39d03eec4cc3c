// The sound-code translator: the DSP's program images cut into pieces of at
// most 128 words, one C function per piece (rec_dsp_0.c .. rec_dsp_5.c), and
// rec_dsp.c with the image table the module reports. Every instruction is a
// call of adsp_core.h's function for its group with the opcode as a
// constant, so the compiler folds the decoding away and the semantics stay
// those of the interpreter.
#include <cstdio>
#include <string>
#include <vector>

#include "devices/adsp_core.h"
#include "translate/recomp.h"
#include "translate/recomp_int.h"

namespace {

constexpr unsigned PIECE_WORDS = 128;
constexpr int MAX_PIECES = 64;
constexpr int PIECE_FILES = 6;

struct piece_t {
    unsigned base;  // program address of the first word
    unsigned words;
    const uint32_t* op;
};

static const char* const PROLOGUE =
    "// Translated from the game's sound code by adsprec. Do not edit or share.\n"
    "#define ADSP_TRANSLATED\n"
    "#include \"rec_abi.h\"\n"
    "#include \"adsp_core.h\"\n"
    "#if defined(__GNUC__) && !defined(__TINYC__)\n"
    "#define DSP_HIDDEN __attribute__((visibility(\"hidden\")))\n"
    "#define DSP_NOINLINE __attribute__((noinline))\n"
    "#else\n"
    "#define DSP_HIDDEN\n"
    "#define DSP_NOINLINE\n"
    "#endif\n"
    "// The DSP record a piece was called with: set on entry, as the DSP core's\n"
    "// functions reach their record by the name A.\n"
    "extern DSP_HIDDEN adsp_t *rec_dsp_s_;\n"
    "extern DSP_HIDDEN void (*rec_dsp_pm_written_)(void *dsp, uint16_t addr);\n"
    "#if defined(__GNUC__) && !defined(__TINYC__)\n"
    "// The pointer never changes while a piece runs: read through a const\n"
    "// function, the compiler keeps it in a register instead of reloading it\n"
    "// after every store (all the stores to DSP state may alias it otherwise).\n"
    "// The entry sets it before it calls the piece, a function of its own, so\n"
    "// no read moves before it.\n"
    "__attribute__((const, noinline)) static adsp_t *dsp_state_(void) { return rec_dsp_s_; }\n"
    "#define A (*dsp_state_())\n"
    "#else\n"
    "#define A (*rec_dsp_s_)\n"
    "#endif\n"
    "#define ADSP_PM_WRITTEN(addr) rec_dsp_pm_written_(rec_dsp_s_, addr)\n"
    "#include \"adsp_core.h\"\n"
    "\n";

static const char* const MACROS =
    "// the start of one pass of adsp_run's loop, then fetch and sequencing\n"
    "#define AT(at, k) if (cyc <= 0 || !ok[k]) goto out; \\\n"
    "    if (irq_raised() && !irq_seen(&seen)) { if (irq_step()) goto irq; irq_remember(&seen); }\n"
    "#define SEQ(at, next) if (A.loop_end != at) A.pc = next; else sequence_loop_end();\n"
    "#define SEQ_END(at, next) if (A.loop_end != at) A.pc = next; else loop_end_step();   // a DO UNTIL's end\n"
    "#define TICK clock_cycle(); cyc--;\n\n";

// The header's function for each instruction group (opcode bits 23-16).
struct group_names_t {
    const char* name[256];
    group_names_t() {
#define ADSP_NAME(lo, hi, fn) \
    for (int g = lo; g <= hi; g++) name[g] = #fn;
        ADSP_GROUPS(ADSP_NAME)
#undef ADSP_NAME
    }
};

const char* group_function(uint32_t op) {
    static const group_names_t names;
    return names.name[(op >> 16) & 0xFF];
}

unsigned group_of(uint32_t op) { return (op >> 16) & 0xFF; }
unsigned target_of(uint32_t op) { return (op >> 4) & 0x3FFF; }

// Each image in order, 128 words at a time, until there are 64 pieces.
std::vector<piece_t> cut_pieces(const rec_dsp_image_t* images, int count) {
    std::vector<piece_t> pieces;
    for (int i = 0; i < count; i++)
        for (unsigned at = 0; at < images[i].words && (int)pieces.size() < MAX_PIECES; at += PIECE_WORDS) {
            unsigned w = images[i].words - at < PIECE_WORDS ? images[i].words - at : PIECE_WORDS;
            pieces.push_back({(unsigned)images[i].base + at, w, images[i].image + at});
        }
    return pieces;
}

// The words never hold more than 24 bits on the chip: the interpreter's
// fetch and the validity test both see them masked.
uint32_t word(const piece_t& p, unsigned k) { return p.op[k] & 0xFFFFFF; }

void piece_function(std::string& out, int n, const piece_t& p) {
    auto inside = [&](unsigned a) { return a >= p.base && a < p.base + p.words; };
    // For a DO UNTIL's last word in this piece: the loop's top (0: none).
    std::vector<unsigned> top(p.words, 0);
    for (unsigned k = 0; k < p.words; k++) {
        uint32_t op = word(p, k);
        unsigned g = group_of(op);
        if (g >= 0x14 && g <= 0x17 && inside(target_of(op))) top[target_of(op) - p.base] = p.base + k + 1;
    }
    rc_app(out,
           "static DSP_NOINLINE int run_%d_(int cyc, const uint8_t *ok, int *irq_done)\n{\n"
           "    adsp_irq_seen_t seen = { ~0ull, 0, 0, 0 };   // nothing yet (the lines are 0 or 1)\n"
           "    goto dispatch;\n",
           n);
    for (unsigned k = 0; k < p.words; k++) {
        unsigned a = p.base + k, next = (a + 1) & 0x3FFF;
        uint32_t op = word(p, k);
        unsigned g = group_of(op);
        rc_app(out, "L_%04x: AT(0x%04x, %u)\nM_%04x: %s(0x%04x, 0x%04x) %s(0x%06x); TICK\n", a, a, k, a,
               top[k] ? "SEQ_END" : "SEQ", a, next, group_function(op), op);
        if (g == 0x02 || (g >= 0x18 && g <= 0x1B)) out += "    if (A.idle | A.polling) goto out;\n";
        out += "    ";
        auto direct = [&](unsigned to) {
            if (inside(to)) rc_app(out, "if (A.pc == 0x%04x) goto L_%04x; ", to, to);
        };
        direct(next);
        if (g >= 0x18 && g <= 0x1F && target_of(op) != next) direct(target_of(op));
        if (top[k] && top[k] != next) direct(top[k]);
        out += "goto dispatch;\n";
    }
    out += "dispatch:\n    switch (A.pc) {\n";
    for (unsigned k = 0; k < p.words; k++) rc_app(out, "    case 0x%04x: goto L_%04x;\n", p.base + k, p.base + k);
    out += "    }\n    goto out;\nirq:\n    switch (A.pc) {\n";
    for (unsigned k = 0; k < p.words; k++)
        rc_app(out, "    case 0x%04x: if (ok[%u]) goto M_%04x; break;\n", p.base + k, k, p.base + k);
    out += "    }\n    *irq_done = 1;\nout:\n    return cyc;\n}\n\n";
    rc_app(out,
           "int rec_dsp_%d_(void *dsp, int cyc, const uint8_t *ok, int *irq_done)\n{\n"
           "    rec_dsp_s_ = (adsp_t *)dsp;\n    return run_%d_(cyc, ok, irq_done);\n}\n\n",
           n, n);
}

std::string table_file(const std::vector<piece_t>& pieces) {
    std::string t = PROLOGUE;
    rc_app(t,
           "// TinyCC's code for these runs slower than the program's own interpreter\n"
           "// (every helper stays a call), so a TinyCC module offers none.\n"
           "#ifdef __TINYC__\n#define IMAGES 0\n#else\n#define IMAGES %d\n#endif\n\n",
           (int)pieces.size());
    t += "DSP_HIDDEN adsp_t *rec_dsp_s_;\nDSP_HIDDEN void (*rec_dsp_pm_written_)(void *dsp, uint16_t addr);\n\n#if IMAGES\n";
    for (size_t n = 0; n < pieces.size(); n++) {
        rc_app(t, "int rec_dsp_%d_(void *dsp, int cyc, const uint8_t *ok, int *irq_done);\n", (int)n);
        rc_app(t, "static const uint32_t image_%d[] = {", (int)n);
        for (unsigned k = 0; k < pieces[n].words; k++)
            rc_app(t, "%s0x%06x,", k % 8 ? " " : "\n    ", word(pieces[n], k));
        t += "\n};\n";
    }
    t += "\nconst rec_dsp_image_t rec_dsp_images_[] = {\n";
    for (size_t n = 0; n < pieces.size(); n++)
        rc_app(t, "    { rec_dsp_%d_, 0x%04x, %u, image_%d },\n", (int)n, pieces[n].base, pieces[n].words, (int)n);
    t += "};\n#else\nconst rec_dsp_image_t rec_dsp_images_[] = { { 0, 0, 0, 0 } };\n#endif\n"
         "const uint32_t rec_dsp_nimages_ = IMAGES;\nconst uint32_t rec_dsp_sizeof_adsp_ = sizeof(adsp_t);\n\n"
         "void rec_dsp_bind_(const rec_host_t *h)\n{\n    rec_dsp_pm_written_ = h->dsp_pm_written;\n}\n";
    return t;
}

}  // namespace

bool adsprec_generate(const rec_dsp_image_t* images, int count, const char* dir, char* err, size_t errsz) {
    const std::vector<piece_t> pieces = cut_pieces(images, images ? count : 0);
    for (int k = 0; k < PIECE_FILES; k++) {
        std::string text;
        if ((size_t)k >= pieces.size()) {
            rc_app(text, "// no sound program image %d\n", k);
        } else {
            text = "#ifndef __TINYC__     // see rec_dsp.c\n";
            text += PROLOGUE;
            text += MACROS;
            for (size_t n = (size_t)k; n < pieces.size(); n += PIECE_FILES) piece_function(text, (int)n, pieces[n]);
            text += "#endif\n";
        }
        char name[32];
        snprintf(name, sizeof name, "rec_dsp_%d.c", k);
        if (!rc_write_file(dir, name, text, err, errsz)) return false;
    }
    return rc_write_file(dir, "rec_dsp.c", table_file(pieces), err, errsz);
}
