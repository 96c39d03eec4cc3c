// Differential test of the FPU against QEMU's R4000 (qemu-mipsn32el, user
// mode). Every instruction word under test becomes a kernel in a small
// freestanding MIPS program built here with clang; random cases (zeros,
// infinities, NaNs, denormals, values near the integer limits, halves) run
// through QEMU in batches and through our interpreter, in both FR modes, and
// the FPU registers, FCR31, the GPR operand and the memory slot must match.
//
// What is not compared bit for bit, and why:
// - NaN results of arithmetic, square root and CVT.S/CVT.D: the payload is the
//   host's (x86 quiets a NaN by setting the top fraction bit and makes
//   0xFFF8... for invalid operations), QEMU follows the MIPS legacy encoding;
//   only NaN-ness is compared.
// - Integer conversions of NaN or out-of-range values (QEMU sets Cause.V for
//   them): the board's FPU gives 0x7FFFFFFF... there, we give the most
//   negative integer, as translated code must; checked against that instead.
// - The cause and flag bits of FCR31 (2-6, 12-17): floating-point exceptions
//   are not modelled, so we never set them.
// - Rounding modes other than nearest for arithmetic and the conversions
//   other than CVT.W/CVT.L: we always round those to nearest-even, so their
//   cases run with RM = 0. ROUND/TRUNC/CEIL/FLOOR and CVT.W/CVT.L get every RM.
// - FCR31.FS (flush denormals to zero) is never set: denormals are computed
//   as ordinary IEEE values.
// - CFC1 of FCR0: QEMU's R4000 reads 0x0500, the board's FPU 0x0A00.
// - With FR = 0, D and L operands with odd register numbers (QEMU raises a
//   reserved instruction; we use the even pair) and the L-format operations
//   (QEMU's R4000 offers them only with FR = 1). Both are in fpu_test.cpp.
// - C.cond with a nonzero fd field (condition codes 1-7 of MIPS IV): QEMU's
//   R4000 rejects them, we ignore the field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/test_board.h"
#include "cpu/mips_ops.h"
#include "rec/rec_fpu.h"

namespace {

enum : uint32_t { S = 16, D = 17, W = 20, L = 21, NONE = 0 };

// How a kernel's result is compared.
enum cls_t { EXACT, ARITH, TOINT };

struct kernel_t {
    uint32_t insn;
    cls_t cls;
    uint32_t src_fmt;   // format of fs and ft (S, D, W, L) or NONE
    uint32_t dst_fmt;   // format of the value written to fd, or NONE
    uint32_t dst;       // its register
    bool any_rm;        // RM does not change the result or is honoured
    bool ctc1;          // the GPR is written to FCR31: keep its cause bits clear
    bool branch;        // BC1 followed by a delay slot and a fall-through instruction
};

struct rec_t {
    uint32_t kernel, pad;
    uint64_t fcr31, gpr, mem;
    uint64_t fpr[8];
};
static_assert(sizeof(rec_t) == 96);

constexpr uint32_t GPR = 9, BASE = 10;
constexpr uint32_t MEM_PA = 0x3000;
constexpr uint32_t PC = 0x80001000;

uint32_t cop1(uint32_t fmt, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t funct) {
    return (OP_COP1 << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}

bool is_dl(uint32_t fmt) { return fmt == D || fmt == L; }

// Every kernel for one FR mode. Register triples vary so that odd registers
// (the high halves with FR = 0) and an fd that aliases fs are covered.
std::vector<kernel_t> make_kernels(bool fr) {
    std::vector<kernel_t> ks;
    const uint32_t regs[3][3] = {{6, 2, 4}, {7, 3, 5}, {3, 3, 4}};
    for (auto& rr : regs) {
        auto add = [&](uint32_t fmt, uint32_t funct, uint32_t sfmt, uint32_t dfmt, cls_t cls, bool any_rm) {
            uint32_t fd = rr[0], fs = rr[1], ft = rr[2];
            bool l_op = sfmt == L || dfmt == L;
            if (!fr) {
                if (l_op) return;
                if (is_dl(dfmt)) fd &= ~1u;
                if (is_dl(sfmt)) { fs &= ~1u; ft &= ~1u; }
            }
            if (funct >= 48) fd = 0;  // C.cond: the field holds condition code 0 on this ISA
            ks.push_back({cop1(fmt, ft, fs, fd, funct), cls, sfmt, dfmt, fd, any_rm, false, false});
        };
        for (uint32_t f : {S, D}) {
            for (uint32_t op = 0; op < 5; op++) add(f, op, f, f, ARITH, false);  // ADD ... SQRT
            for (uint32_t op = 5; op < 8; op++) add(f, op, f, f, EXACT, true);   // ABS, MOV, NEG
            for (uint32_t op = 8; op < 12; op++) add(f, op, f, L, TOINT, true);  // ROUND.L ...
            for (uint32_t op = 12; op < 16; op++) add(f, op, f, W, TOINT, true); // ROUND.W ...
            add(f, f == S ? 33 : 32, f, f == S ? D : S, ARITH, false);           // CVT.D.S, CVT.S.D
            add(f, FPU_CVT_W, f, W, TOINT, true);
            add(f, FPU_CVT_L, f, L, TOINT, true);
            for (uint32_t c = 48; c < 64; c++) add(f, c, f, NONE, EXACT, true);  // C.cond
        }
        for (uint32_t f : {W, L}) {
            add(f, FPU_CVT_S, f, S, ARITH, false);  // CVT.S.W, CVT.S.L
            add(f, FPU_CVT_D, f, D, ARITH, false);  // CVT.D.W, CVT.D.L
        }
        // Moves and the loads and stores, on fs (moves) or ft (memory).
        uint32_t n = rr[1], nd = fr ? n : n & ~1u;
        auto move = [&](uint32_t rs, uint32_t r, uint32_t dfmt, bool ctc1) {
            uint32_t insn = (OP_COP1 << 26) | (rs << 21) | (GPR << 16) | (r << 11);
            ks.push_back({insn, EXACT, NONE, dfmt, r, true, ctc1, false});
        };
        move(COP_MF, n, NONE, false);
        move(COP_DMF, nd, NONE, false);
        move(COP_MT, n, S, false);
        move(COP_DMT, nd, D, false);
        auto mem = [&](uint32_t major, uint32_t r, uint32_t dfmt) {
            ks.push_back({(major << 26) | (BASE << 21) | (r << 16), EXACT, NONE, dfmt, r, true, false, false});
        };
        mem(OP_LWC1, n, S);
        mem(OP_LDC1, nd, D);
        mem(OP_SWC1, n, NONE);
        mem(OP_SDC1, nd, NONE);
    }
    const uint32_t fcr31_move = (OP_COP1 << 26) | (GPR << 16) | (31u << 11);
    ks.push_back({fcr31_move | (COP_CF << 21), EXACT, NONE, NONE, 0, true, false, false});  // CFC1
    ks.push_back({fcr31_move | (COP_CT << 21), EXACT, NONE, NONE, 0, true, true, false});   // CTC1
    for (uint32_t tf_l = 0; tf_l < 4; tf_l++)  // BC1F, BC1T, BC1FL, BC1TL with offset 2
        ks.push_back({(OP_COP1 << 26) | (COP_BC << 21) | (tf_l << 16) | 2, EXACT, NONE, NONE, 0, true, false, true});
    return ks;
}

// Deterministic generator of operands that matter to IEEE arithmetic.
struct gen_t {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }

    static uint64_t db(double d) { uint64_t u; memcpy(&u, &d, 8); return u; }
    static uint32_t fb(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }

    uint64_t dbl() {
        static const uint64_t special[] = {
            0, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000,  // zeros, infinities
            0x7FF8000000000000, 0x7FF0000000000001, 0x7FF7FFFFFFFFFFFF, 0xFFF4000000000123,  // NaNs
            1, 0x800FFFFFFFFFFFFF, 0x0010000000000000, 0x7FEFFFFFFFFFFFFF, 0x000FFFFFFFFFFFFF,
            db(1.0), db(-1.0), db(0.5), db(-0.5), db(1.5), db(2.5), db(-2.5), db(0.49999999999999994),
            db(2147483648.0), db(2147483647.0), db(-2147483648.0), db(-2147483649.0), db(2147483647.5),
            db(-2147483648.5), db(2147483647.4), db(-2147483648.4), db(9223372036854775808.0),
            db(-9223372036854775808.0), db(9223372036854774784.0), db(-9223372036854777856.0),
            db(4503599627370496.0), db(9007199254740992.0), db(4503599627370495.5), db(-4503599627370495.5),
            db(3e9), db(1e-310), db(1e300),
        };
        constexpr uint32_t NS = sizeof special / sizeof special[0];
        switch (below(6)) {
        case 0: return special[below(NS)];
        case 1: return special[below(NS)] + below(3) - 1;  // a neighbour
        case 2: return next();
        case 3: {  // moderate magnitudes, where most arithmetic happens
            uint64_t e = 1023 + below(140) - 70;
            return (next() & 0x800FFFFFFFFFFFFFull) | (e << 52);
        }
        case 4: {  // integers and quarters near the conversion limits
            int sh = (int)below(64);
            double base = (double)(int64_t)(next() >> sh) * (below(2) ? 1 : -1);
            return db(base + (double)below(4) * 0.25);
        }
        default: {  // tiny values: denormals and their neighbours
            uint64_t e = below(3);
            return (next() & 0x800FFFFFFFFFFFFFull) | (e << 52);
        }
        }
    }
    uint32_t sgl() {
        switch (below(4)) {
        case 0: {
            static const uint32_t special[] = {
                0, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800001, 0x7FBFFFFF, 0xFFA00123,
                1, 0x807FFFFF, 0x00800000, 0x7F7FFFFF, fb(0.5f), fb(-2.5f), fb(1.5f), fb(2147483648.0f),
                fb(-2147483648.0f), fb(2147483520.0f), fb(3e9f), fb(9223372036854775808.0f),
                fb(-9223372036854775808.0f), fb(8388607.5f), fb(16777216.0f),
            };
            return special[below(sizeof special / sizeof special[0])] + below(3) - 1;
        }
        case 1: return (uint32_t)next();
        case 2: {
            uint32_t e = 127 + below(80) - 40;
            return ((uint32_t)next() & 0x807FFFFFu) | (e << 23);
        }
        default: {  // singles converted from the double pool: halves, limits, denormals
            double d;
            uint64_t u = dbl();
            memcpy(&d, &u, 8);
            return fb((float)d);
        }
        }
    }
    uint64_t integer() {
        static const uint64_t special[] = {
            0, 1, ~0ull, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF80000000, 0x1000001, 0x20000000000001,
            0x8000000000000000, 0x7FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFE00, 0xFFFFFFFF,
        };
        if (below(4) == 0) return special[below(sizeof special / sizeof special[0])];
        uint64_t v = next() >> below(64);
        return below(2) ? 0 - v : v;
    }
};

// Places a value of format fmt into register n of the record's registers.
void put(rec_t& r, bool fr, uint32_t fmt, uint32_t n, gen_t& g) {
    switch (fmt) {
    case S: rec_fpu_set_s(r.fpr, fr, n, g.sgl()); break;
    case W: rec_fpu_set_s(r.fpr, fr, n, (uint32_t)g.integer()); break;
    case D: rec_fpu_set_d(r.fpr, fr, n, g.dbl()); break;
    case L: rec_fpu_set_d(r.fpr, fr, n, g.integer()); break;
    default: break;
    }
}

rec_t make_case(const kernel_t& k, uint32_t index, bool fr, gen_t& g) {
    rec_t r{};
    r.kernel = index;
    for (auto& v : r.fpr) v = g.next();
    uint32_t fs = (k.insn >> 11) & 31, ft = (k.insn >> 16) & 31;
    put(r, fr, k.src_fmt, fs, g);
    if (g.below(4) == 0 && k.src_fmt == S) {  // equal or opposite operands
        uint32_t a = rec_fpu_get_s(r.fpr, fr, fs);
        rec_fpu_set_s(r.fpr, fr, ft, g.below(2) ? a : a ^ 0x80000000u);
    } else if (g.below(4) == 0 && k.src_fmt == D) {
        uint64_t a = rec_fpu_get_d(r.fpr, fr, fs);
        rec_fpu_set_d(r.fpr, fr, ft, g.below(2) ? a : a ^ 0x8000000000000000ull);
    } else if (fs != ft) {
        put(r, fr, k.src_fmt, ft, g);
    }
    // RM, the condition bit and FS = 0; no enables, so nothing traps.
    r.fcr31 = (g.below(2) ? 0x800000u : 0) | (k.any_rm ? g.below(4) : 0);
    r.gpr = g.below(2) ? g.next() : (uint64_t)(int64_t)(int32_t)g.sgl();
    if (k.ctc1) r.gpr &= ~0x3F000ull;  // a cause bit with its enable would trap
    r.mem = g.below(2) ? g.next() : g.dbl();
    return r;
}

// Our interpreter on one case: the instruction (and for a branch its delay
// slot and fall-through) placed in RAM and run by the run loop.
rec_t run_ours(const kernel_t& k, const rec_t& in, bool fr) {
    const uint32_t code[3] = {k.insn, 0x65290001, 0x65290010};  // DADDIU $9, $9, 1 and 16
    const uint32_t len = k.branch ? 3 : 1;
    memcpy(tb_cpu.ram + (PC & 0x1FFFFFFF), code, sizeof code);
    tb_cpu.cpu.cp0[CP0_STATUS] = SR_CU1 | (fr ? SR_FR : 0);
    tb_cpu.cpu.fcr31 = (uint32_t)in.fcr31;
    tb_cpu.cpu.r[GPR] = in.gpr;
    tb_cpu.cpu.r[BASE] = 0xFFFFFFFF80000000ull | MEM_PA;
    memcpy(tb_cpu.ram + MEM_PA, &in.mem, 8);
    memcpy(tb_cpu.cpu.fpr, in.fpr, sizeof in.fpr);
    tb_cpu.cpu.pc = PC;
    tb_cpu.cpu.npc = PC + 4;
    tb_cpu.cpu.in_delay = tb_cpu.cpu.next_delay = false;
    for (int step = 0; step < 4 && tb_cpu.cpu.pc - PC < len * 4; step++) cpu_run(&tb_cpu, 1);
    rec_t out = in;
    out.fcr31 = tb_cpu.cpu.pc == PC + len * 4 ? tb_cpu.cpu.fcr31 : 0xDEAD;  // anything else: an exception
    out.gpr = tb_cpu.cpu.r[GPR];
    memcpy(&out.mem, tb_cpu.ram + MEM_PA, 8);
    memcpy(out.fpr, tb_cpu.cpu.fpr, sizeof out.fpr);
    return out;
}

std::string sh(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return "cannot run " + cmd;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) out += "\n(exit status " + std::to_string(rc) + ")";
    return rc == 0 ? std::string() : out;
}

// Builds the MIPS program for a kernel list; returns its path or "".
std::string build_runner(const std::vector<kernel_t>& ks, const std::string& tag, std::string* err) {
    std::string dir = std::string(FW_BINARY_DIR) + "/fpu_qemu";
    std::string fx = std::string(FW_SOURCE_DIR) + "/tests/cpu/fixtures";
    std::string inc_dir = dir + "/" + tag;
    sh("mkdir -p " + inc_dir);
    FILE* f = fopen((inc_dir + "/fpu_kernels.inc").c_str(), "w");
    if (!f) {
        *err = "cannot write " + inc_dir;
        return "";
    }
    fprintf(f, "    .text\n");
    for (size_t i = 0; i < ks.size(); i++) fprintf(f, "k%zu: KERNEL 0x%08x, %d\n", i, ks[i].insn, ks[i].branch);
    fprintf(f, "    .section .rodata\n    .balign 4\n    .globl fpu_kernels\nfpu_kernels:\n");
    for (size_t i = 0; i < ks.size(); i++) fprintf(f, "    .word k%zu\n", i);
    fprintf(f, "    .globl fpu_kernel_count\nfpu_kernel_count:\n    .word %zu\n", ks.size());
    fclose(f);
    std::string elf = inc_dir + "/fpu_runner.elf";
    *err = sh(std::string(FPU_MIPS_CLANG) +
              " --target=mips64el-unknown-linux-gnuabin32 -march=mips3 -mabi=n32 -O2 -ffreestanding "
              "-fno-builtin -nostdlib -static -fno-pic -mno-abicalls -G0 -fuse-ld=lld -Wl,-e,__start -I" +
              inc_dir + " -o " + elf + " " + fx + "/fpu_qemu_main.c " + fx + "/fpu_qemu_kernels.S");
    return err->empty() ? elf : "";
}

// Runs the cases through QEMU in batches that fit the program's 16 MB buffer.
bool run_qemu(const std::string& elf, const std::vector<rec_t>& in, bool fr, std::vector<rec_t>* out,
              std::string* err) {
    constexpr size_t BATCH = 150000;
    std::string dir = elf.substr(0, elf.rfind('/'));
    std::string ip = dir + "/in.bin", op = dir + "/out.bin";
    out->resize(in.size());
    for (size_t at = 0; at < in.size(); at += BATCH) {
        size_t n = std::min(BATCH, in.size() - at);
        FILE* f = fopen(ip.c_str(), "wb");
        uint32_t hdr[2] = {fr ? 1u : 0u, 0};
        bool ok = f && fwrite(hdr, 8, 1, f) == 1 && fwrite(in.data() + at, sizeof(rec_t), n, f) == n;
        if (f) fclose(f);
        if (!ok) {
            *err = "cannot write " + ip;
            return false;
        }
        *err = sh("qemu-mipsn32el -cpu R4000 " + elf + " < " + ip + " > " + op);
        if (!err->empty()) return false;
        f = fopen(op.c_str(), "rb");
        ok = f && fread(hdr, 8, 1, f) == 1 && fread(out->data() + at, sizeof(rec_t), n, f) == n;
        if (f) fclose(f);
        if (!ok) {
            *err = "short output from qemu";
            return false;
        }
    }
    return true;
}

bool dst_nan(const rec_t& r, const kernel_t& k, bool fr) {
    if (k.dst_fmt == S) return rec_fpu_isnan_s(rec_fpu_get_s(r.fpr, fr, k.dst));
    return rec_fpu_isnan_d(rec_fpu_get_d(r.fpr, fr, k.dst));
}

struct relaxed_t {
    size_t nan_results, invalid_conversions;
};

// QEMU's result adjusted for the documented differences at the top.
rec_t expected(const kernel_t& k, const rec_t& q, const rec_t& ours, bool fr, relaxed_t* relaxed) {
    rec_t e = q;
    constexpr uint64_t FCR_COMPARED = ~0x3F07Cull;  // not cause 12-17, flags 2-6
    e.fcr31 = (q.fcr31 & FCR_COMPARED) | (ours.fcr31 & ~FCR_COMPARED);
    if (k.cls == ARITH && dst_nan(q, k, fr) && dst_nan(ours, k, fr)) {
        relaxed->nan_results++;
        if (k.dst_fmt == S) rec_fpu_set_s(e.fpr, fr, k.dst, rec_fpu_get_s(ours.fpr, fr, k.dst));
        else rec_fpu_set_d(e.fpr, fr, k.dst, rec_fpu_get_d(ours.fpr, fr, k.dst));
    }
    if (k.cls == TOINT && (q.fcr31 & 0x10000)) {  // Cause.V: NaN or out of range
        relaxed->invalid_conversions++;
        if (k.dst_fmt == W) rec_fpu_set_s(e.fpr, fr, k.dst, 0x80000000u);
        else rec_fpu_set_d(e.fpr, fr, k.dst, 0x8000000000000000ull);
    }
    return e;
}

std::string show(const rec_t& r) {
    char b[400];
    int n = snprintf(b, sizeof b, "fcr31=%08llx gpr=%016llx mem=%016llx fpr=", (unsigned long long)r.fcr31,
                     (unsigned long long)r.gpr, (unsigned long long)r.mem);
    for (int i = 0; i < 8; i++) n += snprintf(b + n, sizeof b - n, " %016llx", (unsigned long long)r.fpr[i]);
    return b;
}

uint32_t cases_per_kernel() {
    const char* e = getenv("FW_FPU_QEMU_CASES");  // more for a long run
    return e && atoi(e) > 0 ? (uint32_t)atoi(e) : 1000;
}

void differential(bool fr) {
    std::vector<kernel_t> ks = make_kernels(fr);
    std::string err;
    std::string elf = build_runner(ks, fr ? "fr1" : "fr0", &err);
    ASSERT_FALSE(elf.empty()) << err;

    gen_t g{fr ? 0x9E3779B97F4A7C15ull : 0xD1B54A32D192ED03ull};
    std::vector<rec_t> in;
    uint32_t per = cases_per_kernel();
    for (uint32_t i = 0; i < ks.size(); i++)
        for (uint32_t c = 0; c < per; c++) in.push_back(make_case(ks[i], i, fr, g));
    std::vector<rec_t> q;
    ASSERT_TRUE(run_qemu(elf, in, fr, &q, &err)) << err;

    cpu_reset(&tb_cpu);
    int bad = 0;
    relaxed_t relaxed{};
    for (size_t i = 0; i < in.size(); i++) {
        const kernel_t& k = ks[in[i].kernel];
        rec_t ours = run_ours(k, in[i], fr);
        rec_t want = expected(k, q[i], ours, fr, &relaxed);
        if (memcmp(&ours, &want, sizeof ours) != 0 && bad++ < 12) {
            ADD_FAILURE() << "insn " << std::hex << k.insn << " FR=" << fr << "\n in:   " << show(in[i])
                          << "\n qemu: " << show(q[i]) << "\n ours: " << show(ours);
        }
    }
    EXPECT_EQ(bad, 0) << "of " << in.size() << " cases";
    printf("fpu_qemu: FR=%d: %zu cases on %zu instructions; NaN results compared by NaN-ness: %zu; "
           "invalid integer conversions: %zu\n",
           fr, in.size(), ks.size(), relaxed.nan_results, relaxed.invalid_conversions);
}

TEST(FpuQemu, Fr1MatchesQemu) { differential(true); }
TEST(FpuQemu, Fr0MatchesQemu) { differential(false); }

}  // namespace
