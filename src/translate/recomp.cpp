// The game-code translator: recursive descent over the RAM snapshots, the
// split into functions, and the output files. The C text of single
// instructions is in recomp_op.cpp.
#include "translate/recomp.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fnv.h"
#include "cpu/mips_fields.h"
#include "rec/rec.h"
#include "translate/recomp_int.h"

static constexpr uint32_t RAM2_END = RECOMP_BASE + RAM2_SIZE;
static constexpr size_t FILE_SPLIT = 204800;
static constexpr int LAST_SPLIT_FILE = 58;
// Longest C function written. Code reached only through pointers joins the
// function before it, and compilers take time far beyond linear in long
// functions with many labels, so long ones are written in pieces (a jump
// between pieces goes through the dispatcher).
static constexpr uint32_t PIECE_WORDS = 1024;
// A run of this many zero words is data, not code: walked as NOPs, RAM2
// that holds only data (a program running from the boot ROM) would become
// megabytes of translated code.
static constexpr uint32_t ZERO_RUN_WORDS = 32;
static const char* const FILE_HEAD =
    "// Translated from the game's own code by the recompiler. Do not edit or share.\n#include \"rec_gen.h\"\n\n";

void rc_app(std::string& s, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < (int)sizeof buf) {
        s.append(buf, n < 0 ? 0 : (size_t)n);
        return;
    }
    std::string big((size_t)n + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    s.append(big.data(), (size_t)n);
}

flow_t rc_flow(uint32_t op, uint32_t a) {
    uint32_t bt = op_branch_target(op, a), jt = op_jump_target(op, a);
    uint32_t major = op_major(op), rt = op_rt(op);
    switch (major) {
    case OP_SPECIAL:
        if (op_funct(op) == SPECIAL_JR) return {5, 0, false, false};
        if (op_funct(op) == SPECIAL_JALR) return {6, 0, true, false};
        return {};
    case OP_REGIMM:
        if (rt <= REGIMM_BGEZ) return {1, bt, false, true};
        if (rt <= REGIMM_BGEZL) return {2, bt, false, true};
        if (rt == REGIMM_BLTZAL || rt == REGIMM_BGEZAL) return {1, bt, true, true};
        if (rt == REGIMM_BLTZALL || rt == REGIMM_BGEZALL) return {2, bt, true, true};
        return {};
    case OP_J: return {3, jt, false, true};
    case OP_JAL: return {4, jt, true, true};
    case OP_BEQ:
        if (op_rs(op) == 0 && rt == 0) return {3, bt, false, true};
        return {1, bt, false, true};
    case OP_BNE: case OP_BLEZ: case OP_BGTZ: return {1, bt, false, true};
    case OP_BEQL: case OP_BNEL: case OP_BLEZL: case OP_BGTZL: return {2, bt, false, true};
    case OP_COP0:
    case OP_COP1:
        if (op_rs(op) == COP_BC) return {op_bc_likely(op) ? 2 : 1, bt, false, true};
        if (major == OP_COP0 && op_rs(op) >= COP0_CO && op_funct(op) == C0_ERET) return {7, 0, false, false};
        return {};
    default: return {};
    }
}

namespace {

struct snap_t {
    const uint8_t* ram0;
    const uint8_t* ram2;
    // The word at virtual a; 0 outside both snapshots.
    uint32_t word(uint32_t a) const {
        a &= ~3u;
        uint32_t pa = a & 0x1FFFFFFFu, w = 0;
        if (!(a & 0x1FF80000u)) memcpy(&w, ram0 + pa, 4);
        else if (pa - 0x08000000u < RAM2_SIZE) memcpy(&w, ram2 + (pa - 0x08000000u), 4);
        return w;
    }
};

struct maps_t {
    std::vector<uint8_t> code, leader, call;
    std::vector<uint32_t> stack;
    maps_t() : code(RAM2_SIZE / 4), leader(RAM2_SIZE / 4), call(RAM2_SIZE / 4) { stack.reserve(1024); }
};

inline bool in_ram2(uint32_t a) { return a - RECOMP_BASE < RAM2_SIZE; }
inline uint32_t widx(uint32_t a) { return (a - RECOMP_BASE) / 4; }

// Whether a starts a run of ZERO_RUN_WORDS zero words (words past RAM2 read
// as zero, so a shorter run up to its end counts too).
bool zero_run(const snap_t& s, uint32_t a) {
    for (uint32_t i = 0; i < ZERO_RUN_WORDS; i++)
        if (s.word(a + 4 * i)) return false;
    return true;
}

void descend(const snap_t& s, maps_t& m, uint32_t end) {
    while (!m.stack.empty()) {
        uint32_t a = m.stack.back();
        m.stack.pop_back();
        while (a >= RECOMP_BASE && a < end) {
            bool aligned = !(a & 3);
            if (aligned && m.code[widx(a)]) break;
            uint32_t op = s.word(a);
            if (!op && zero_run(s, a)) break;
            if (aligned) m.code[widx(a)] = 1;
            flow_t f = rc_flow(op, a);
            bool next_in = in_ram2(a + 4) && aligned;
            // A handler returns after a system call or breakpoint: the
            // next word is an entry.
            bool trap = op_major(op) == OP_SPECIAL && (op_funct(op) == SPECIAL_SYSCALL || op_funct(op) == SPECIAL_BREAK);
            if ((op_major(op) == OP_COP0 || trap) && next_in) {
                m.leader[widx(a + 4)] = 1;
                if (f.kind) m.code[widx(a + 4)] = 1;
            } else if (f.kind && next_in) {
                m.code[widx(a + 4)] = 1;
            }
            if (!f.kind) {
                a += 4;
                continue;
            }
            if (f.known) {
                if (in_ram2(f.target) && !(f.target & 3)) {
                    m.leader[widx(f.target)] = 1;
                    if (f.kind == 4) m.call[widx(f.target)] = 1;
                }
                m.stack.push_back(f.target);
            }
            if (f.kind == 1 || f.kind == 2 || f.link) {
                if (in_ram2(a + 8) && aligned) m.leader[widx(a + 8)] = 1;
                a += 8;
            } else {
                break;
            }
        }
    }
}

// Whether the word at t makes a stack frame (addiu sp, sp, -n), as
// compiled functions start: the sign that a code address found past the
// code so far is a function reached through a pointer and not data.
bool makes_frame(const snap_t& s, uint32_t t) {
    uint32_t w = s.word(t);
    return op_major(w) == OP_ADDIU && op_rs(w) == 29 && op_rt(w) == 29 && op_simm(w) < 0;
}

// Pushes a code address found in data or in a LUI pair; one that makes a
// stack frame starts a function of its own, as a call target does, so
// that the function around it does not carry its registers.
void push_pointer(const snap_t& s, maps_t& m, uint32_t t, uint32_t end) {
    if (t >= RECOMP_BASE && t < end && !(t & 3)) {
        m.leader[widx(t)] = 1;
        if (makes_frame(s, t)) m.call[widx(t)] = 1;
        m.stack.push_back(t);
    }
}

// One past the last word marked as code.
uint32_t code_end(const maps_t& m) {
    for (uint32_t i = RAM2_SIZE / 4; i-- > 0;)
        if (m.code[i]) return RECOMP_BASE + 4 * i + 4;
    return RECOMP_BASE;
}

// The addresses LUI pairs (lui, then addiu or ori of the same register
// within eight words) in [RECOMP_BASE, end) build.
template <typename F>
void lui_pairs(const snap_t& s, uint32_t end, F each) {
    for (uint32_t a = RECOMP_BASE; a < end; a += 4) {
        uint32_t lui = s.word(a);
        if (op_major(lui) != OP_LUI) continue;
        uint32_t stop = std::min(a + 32, end);
        for (uint32_t b = a + 4; b < stop; b += 4) {
            uint32_t w = s.word(b);
            if ((op_major(w) != OP_ADDIU && op_major(w) != OP_ORI) || op_rs(w) != op_rt(lui)) continue;
            uint32_t hi = op_uimm(lui) << 16;
            each(op_major(w) == OP_ADDIU ? hi + (uint32_t)op_simm(w) : hi | op_uimm(w));
            break;
        }
    }
}

uint32_t find_code(const snap_t& s, maps_t& m) {
    m.leader[0] = 1;
    m.stack.push_back(RECOMP_BASE);
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t a = 0x80000180u + 4 * i;
        flow_t f = rc_flow(s.word(a), a);
        if (!f.kind || !f.known || (f.target & 0xFF000000u) != RECOMP_BASE) continue;
        if (f.target < RAM2_END && !(f.target & 3)) m.leader[widx(f.target)] = 1;
        m.stack.push_back(f.target);
    }
    descend(s, m, RAM2_END);
    uint32_t end = code_end(m);
    // Functions past the end reached only through pointers built in code
    // (a function pointer passed or stored): taken when they make a stack
    // frame, then searched for more, until none is new.
    for (bool grown = true; grown;) {
        grown = false;
        lui_pairs(s, end, [&](uint32_t t) {
            if (t >= end && t < RAM2_END && !(t & 3) && !m.code[widx(t)] && makes_frame(s, t)) {
                push_pointer(s, m, t, RAM2_END);
                grown = true;
            }
        });
        descend(s, m, RAM2_END);
        end = code_end(m);
    }
    lui_pairs(s, end, [&](uint32_t t) { push_pointer(s, m, t, end); });
    for (uint32_t off = 0; off < RAM0_SIZE; off += 4) push_pointer(s, m, s.word(0x80000000u + off), end);
    for (uint32_t off = 0; off < RAM2_SIZE; off += 4) push_pointer(s, m, s.word(RECOMP_BASE + off), end);
    descend(s, m, end);
    return end;
}

// The written functions: each function from one call target to the next,
// in pieces of at most PIECE_WORDS words that never separate a branch from
// its delay slot.
void split_functions(const snap_t& s, const std::vector<uint32_t>& calls, uint32_t end,
                     std::vector<uint32_t>& starts) {
    for (size_t i = 0; i < calls.size(); i++) {
        uint32_t fs = calls[i], fe = i + 1 < calls.size() ? calls[i + 1] : end;
        for (uint32_t p = fs; p < fe;) {
            starts.push_back(p);
            uint32_t next = fe - p > 4 * PIECE_WORDS ? p + 4 * PIECE_WORDS : fe;
            while (next < fe && rc_flow(s.word(next - 4), next - 4).kind != 0) next += 4;
            p = next;
        }
    }
}

std::string tab_file(const std::vector<uint32_t>& starts, uint32_t end, std::vector<rc_label_t>& labels,
                     const std::vector<uint32_t>& image, uint64_t hash) {
    const uint32_t image_end = RECOMP_BASE + 4 * (uint32_t)image.size();
    std::string t = FILE_HEAD;
    for (uint32_t s : starts) rc_app(t, "void f_%08x(rec_ctx_t *ctx);\n", s);
    t += "\nstatic const rec_func_t funcs[] = {\n";
    for (size_t i = 0; i < starts.size(); i++) {
        uint32_t hi = std::min(i + 1 < starts.size() ? starts[i + 1] + 4 : end + 4, image_end);
        rc_app(t, "    { f_%08x, 0x%08x, 0x%08x },\n", starts[i], starts[i], hi);
    }
    t += "};\n\nstatic const rec_label_t labels[] = {\n";
    for (const rc_label_t& l : labels) rc_app(t, "    { 0x%08x, %d },\n", l.pc, l.fn);
    t += "};\n\nstatic const uint32_t image[] = {\n";
    for (size_t i = 0; i < image.size(); i += 8) {
        t += "    ";
        for (size_t j = i; j < i + 8 && j < image.size(); j++) rc_app(t, j == i ? "0x%08x" : ", 0x%08x", image[j]);
        t += ",\n";
    }
    t += "};\n\n"
         "// The sound-code part (rec_dsp.c).\n"
         "extern const rec_dsp_image_t rec_dsp_images_[];\n"
         "extern const uint32_t rec_dsp_nimages_;\n"
         "extern const uint32_t rec_dsp_sizeof_adsp_;\n"
         "void rec_dsp_bind_(const rec_host_t *h);\n\n"
         "static rec_module_t module = {\n";
    rc_app(t, "    REC_ABI_VERSION, sizeof(cpu_t), sizeof(tlbc_t), sizeof(rec_ctx_t), funcs, labels, %d, %d,\n", (int)starts.size(),
           (int)labels.size());
    rc_app(t, "    0x%08xu, %uu, image, 0x%016llxull, \"%s\",\n};\n\n", RECOMP_BASE, (unsigned)image.size(),
           (unsigned long long)hash, rec_game());
    t += "REC_EXPORT const rec_module_t *rec_module_init(const rec_host_t *host)\n"
         "{\n"
         "    if (host->abi != REC_ABI_VERSION || host->sizeof_cpu != sizeof(cpu_t) ||\n"
         "        host->sizeof_tlbc != sizeof(tlbc_t) || host->sizeof_ctx != sizeof(rec_ctx_t))\n"
         "        return 0;\n"
         "    rec_dsp_bind_(host);\n"
         "    module.dsp = rec_dsp_images_;\n"
         "    module.ndsp = rec_dsp_nimages_;\n"
         "    module.sizeof_adsp = rec_dsp_sizeof_adsp_;\n"
         "    return &module;\n"
         "}\n";
    return t;
}

}  // namespace

bool rc_write_file(const char* dir, const char* name, const std::string& text, char* err, size_t errsz) {
    std::string path = std::string(dir) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    int why = errno;
    // A full disk often shows only when the buffered rest is written out.
    if (f && fclose(f) != 0 && ok) ok = false, why = errno;
    if (!ok) snprintf(err, errsz, "cannot write %s: %s", path.c_str(), strerror(why));
    return ok;
}

uint64_t recomp_image_hash(const uint32_t* words, size_t n) {
    uint64_t h = FNV_BASIS;
    for (size_t i = 0; i < n; i++) h = fnv1a_le(h, words[i], 4);
    return h;
}

bool recomp_generate(const uint8_t* ram0, const uint8_t* ram2, const char* dir, recomp_result_t* result,
                     char* err, size_t errsz) {
    snap_t s{ram0, ram2};
    maps_t m;
    uint32_t end = find_code(s, m);

    std::vector<uint32_t> calls{RECOMP_BASE};
    for (uint32_t a = RECOMP_BASE + 4; a < end; a += 4)
        if (m.call[widx(a)]) calls.push_back(a);
    for (uint32_t a = end; a < RAM2_END; a += 4) m.leader[widx(a)] = 0;
    std::vector<uint32_t> starts;
    split_functions(s, calls, end, starts);

    std::vector<rc_label_t> labels;
    labels.reserve(4096);
    std::string text = FILE_HEAD;
    int nfiles = 0;
    bool ok = true;
    for (size_t i = 0; i < starts.size(); i++) {
        uint32_t fs = starts[i], fe = i + 1 < starts.size() ? starts[i + 1] : end;
        uint32_t n = (fe - fs) / 4;
        std::vector<uint32_t> words(n + 1);
        for (uint32_t k = 0; k <= n; k++) words[k] = s.word(fs + 4 * k);
        rc_function(text, labels, (int)i, fs, words, &m.leader[widx(fs)]);
        bool last = i + 1 == starts.size();
        if ((text.size() > FILE_SPLIT && nfiles <= LAST_SPLIT_FILE) || last) {
            char name[32];
            snprintf(name, sizeof name, "rec_%03d.c", nfiles++);
            ok = rc_write_file(dir, name, text, err, errsz);
            if (!ok || last) break;
            text = FILE_HEAD;
        }
    }
    std::sort(labels.begin(), labels.end(),
              [](const rc_label_t& a, const rc_label_t& b) { return a.pc != b.pc ? a.pc < b.pc : a.fn < b.fn; });

    // The reached code and the word after it, which is inside RAM2 unless
    // the code runs to RAM2's end: the image never extends past it.
    std::vector<uint32_t> image(std::min((end - RECOMP_BASE) / 4 + 1, RAM2_SIZE / 4));
    for (size_t i = 0; i < image.size(); i++) image[i] = s.word(RECOMP_BASE + 4 * (uint32_t)i);
    uint64_t hash = recomp_image_hash(image.data(), image.size());
    if (ok) ok = rc_write_file(dir, "rec_tab.c", tab_file(starts, end, labels, image, hash), err, errsz);

    if (result) {
        uint32_t reached = 0;
        for (uint8_t c : m.code) reached += c;
        *result = {(int)starts.size(), (int)labels.size(), nfiles, end, hash};
        fprintf(stderr, "recomp: %u KB of code at %08x-%08x, %d functions, %d entry points, %u words reached by descent\n",
                (end - RECOMP_BASE) >> 10, RECOMP_BASE, end, (int)starts.size(), (int)labels.size(), reached);
    }
    return ok;
}
