#ifndef REC_GEN_H
#define REC_GEN_H
/* What generated game-code files are written in: register access, sign
   extension, exits, the fast memory paths, multiply and divide, unaligned
   accesses, coprocessor-0 usability and the FPU. The same generated text
   compiles as a loadable module (REC_MODULE) or linked into the program;
   either way it reaches its machine only through the context each function
   is called with. A module's copy carries the FPU operations' header within
   it. */
#include "rec_abi.h"
#include "rec_fpu.h"

/* The fast store path covers KSEG0's view of RAM2 from the first 8-byte
   boundary past the code image to RAM2's end (the image lies at RAM2's
   start): one range test keeps stores off the code. */
#define REC_RAM2_VA 0x88000000u
static inline uint32_t rec_st_lo_of_(uint32_t code_lo, uint32_t code_size) {
    uint32_t end = (code_lo + code_size + 7u) & ~7u;
    return end - 0x08000000u <= RAM2_SIZE ? (end | 0x80000000u) : REC_RAM2_VA;
}

/* Every generated function and helper takes the machine's context ctx.
   Local copies let the compiler keep the pointers and the code range in
   registers: every store into RAM is a byte store that may alias anything
   in memory. The code range only changes when a module is taken into use.
   The host services are reached through the context, in a module and
   linked into the program alike.
   The context's fields are read through functions defined before the
   names below become macros (the context has fields called cpu, ram,
   ram_dirty and tlbc). */
static inline cpu_t *rec_cpu_of_(rec_ctx_t *c) { return &c->cpu; }
static inline uint8_t *rec_ram_of_(rec_ctx_t *c) { return c->ram; }
static inline uint8_t *rec_dirty_of_(rec_ctx_t *c) { return c->ram_dirty; }
static inline const tlbc_t *rec_tlbc_of_(rec_ctx_t *c) { return c->tlbc; }
#define REC_LOCALS                                                  \
    cpu_t *const cpu_l_ = rec_cpu_of_(ctx);                         \
    uint8_t *const ram_l_ = rec_ram_of_(ctx);                       \
    uint8_t *const dirty_l_ = rec_dirty_of_(ctx);                   \
    const tlbc_t *const tlbc_l_ = rec_tlbc_of_(ctx);                \
    const uint32_t code_lo_l_ = ctx->code_lo;                       \
    const uint32_t code_size_l_ = ctx->code_size;                   \
    const uint32_t st_lo_l_ = rec_st_lo_of_(code_lo_l_, code_size_l_); \
    (void)cpu_l_; (void)ram_l_; (void)dirty_l_; (void)tlbc_l_;      \
    (void)code_lo_l_; (void)code_size_l_; (void)st_lo_l_;
#define cpu (*cpu_l_)
#define ram ram_l_
#define ram_dirty dirty_l_
#define tlbc tlbc_l_
#define rec_code_lo code_lo_l_
#define rec_code_size code_size_l_
#define rec_st_lo_ st_lo_l_
#define irq_dirty (ctx->irq_dirty)
#define cpu_exc (ctx->exc)
#define rec_deadline (ctx->deadline)
#define rec_load(va, size, pc, dl) (ctx->load(ctx, (va), (size), (pc), (dl)))
#define rec_store(va, v, size, pc, dl) (ctx->store(ctx, (va), (v), (size), (pc), (dl)))
#define rec_op(insn, pc, dl) (ctx->op(ctx, (insn), (pc), (dl)))
#ifndef REC_MODULE
#include <string.h>
#endif

#if defined(REC_MODULE) && defined(__TINYC__)
/* TinyCC has no overflow builtins and no 128-bit integers. */
static inline bool rec_add_ov(int32_t a, int32_t b, int32_t *r) {
    int64_t s = (int64_t)a + b;
    *r = (int32_t)s;
    return *r != s;
}
static inline bool rec_sub_ov(int32_t a, int32_t b, int32_t *r) {
    int64_t s = (int64_t)a - b;
    *r = (int32_t)s;
    return *r != s;
}
#define __builtin_add_overflow(a, b, r) rec_add_ov((a), (b), (r))
#define __builtin_sub_overflow(a, b, r) rec_sub_ov((a), (b), (r))
static inline void rec_mul64(uint64_t a, uint64_t b, uint64_t *hi, uint64_t *lo) {
    uint64_t al = (uint32_t)a, ah = a >> 32, bl = (uint32_t)b, bh = b >> 32;
    uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    uint64_t mid = (ll >> 32) + (uint32_t)lh + (uint32_t)hl;
    *lo = (mid << 32) | (uint32_t)ll;
    *hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}
#define REC_LOAD(T, v, p) ((v) = *(const T *)(p))
#define REC_STORE(T, p, v) (*(T *)(p) = (v))
#elif defined(REC_MODULE)
/* The built-in copy needs no library and is safe for unaligned host pointers. */
#define REC_LOAD(T, v, p) __builtin_memcpy(&(v), (p), sizeof(T))
#define REC_STORE(T, p, v) __builtin_memcpy((p), &(v), sizeof(T))
#else
#define REC_LOAD(T, v, p) memcpy(&(v), (p), sizeof(T))
#define REC_STORE(T, p, v) memcpy((p), &(v), sizeof(T))
#endif

/* Each function keeps the MIPS registers it uses in locals r1..r31, and
   the cycle count and the deadline in cyc_ and dl_. It defines REC_SAVE_
   (write back the registers it writes and the count) and REC_LOAD_ (reload
   them all): every return writes them back, and a handed-back instruction
   sees and may change them in the CPU record. Loads and stores through the
   host services neither read nor write registers but read and charge
   cycles and may pull the deadline in: REC_OUT_ and REC_IN_ around them. */
#define REC_OUT_ (cpu.cycles = cyc_)
#define REC_IN_ (cyc_ = cpu.cycles, dl_ = rec_deadline)
#define REC_CALL_(e) ({ REC_OUT_; bool call_r_ = (e); REC_IN_; call_r_; })
#define SX32(x) ((uint64_t)(int64_t)(int32_t)(uint32_t)(x))
/* Every way out of a function goes through one write-back at its end
   (labels rec_exit_ and rec_ret_): written at each exit, the registers'
   stores made most of the module's size and compile time. */
#define EXIT(t) do { exit_pc_ = (t); goto rec_exit_; } while (0)
#define REC_RET goto rec_ret_
#define REC_OP(insn, pc, dl, n) ({ REC_SAVE_; bool op_r_ = rec_opn(ctx, (insn), (pc), (dl), (n)); REC_LOAD_; op_r_; })
#define REC_PA(a) ((a) & 0x1fffffffu)
/* A block's full length n is counted on entry. A block that would pass the
   deadline is not entered: the dispatcher interprets up to the deadline, so
   translated code stops and takes interrupts exactly where the interpreter
   does. A host service that raises an interrupt line sets the deadline to
   0, so one comparison serves both. */
#define BLOCK(pc, n)                                                         \
    do {                                                                    \
        cyc_ += (n);                                                        \
        if (cyc_ > dl_) {                                                   \
            cyc_ -= (n);                                                    \
            EXIT(pc);                                                       \
        }                                                                   \
    } while (0)
/* When the first branch of a BEQ/BNE pair is not taken, the second runs as
   an ordinary instruction and is taken, and its delay slot (at slot) is one
   instruction more than the block counted. When that one would pass the
   deadline, stop between the branch and its slot as the interpreter does. */
#define PAIR_SLOT(slot, t)                                                   \
    do {                                                                    \
        if (cyc_ >= dl_) {                                                  \
            cpu.pc = (slot);                                                \
            cpu.npc = (t);                                                  \
            cpu.next_delay = true;                                          \
            REC_RET;                                                        \
        }                                                                   \
        cyc_++;                                                             \
    } while (0)
/* The host services and a return in the middle of a block see the count
   the interpreter would have: n is the number of the block's instructions
   after this one. */
#define REC_BAIL(n) do { cyc_ -= (n); REC_RET; } while (0)

/* After a host service outside a delay slot (the untaken branch's slot is
   an ordinary instruction): true, with pc at the next instruction, when the
   rest of the block may not run because the service raised an interrupt
   line, moved the timer or charged cycles past the deadline. */
static inline bool rec_late_(rec_ctx_t *ctx, uint32_t pc, bool dl) {
    REC_LOCALS
    if (dl || cpu.cycles <= rec_deadline) return false;
    cpu.pc = pc + 4;
    cpu.npc = pc + 8;
    return true;
}

static inline uint64_t rec_loadn_(rec_ctx_t *ctx, uint32_t va, int size, uint32_t pc, bool dl, int n) {
    REC_LOCALS
    cpu.cycles -= (uint64_t)n + 1;
    uint64_t v = rec_load(va, size, pc, dl);
    cpu.cycles += (uint64_t)n + 1;
    return v;
}
static inline void rec_storen_(rec_ctx_t *ctx, uint32_t va, uint64_t v, int size, uint32_t pc, bool dl, int n) {
    REC_LOCALS
    cpu.cycles -= (uint64_t)n + 1;
    rec_store(va, v, size, pc, dl);
    cpu.cycles += (uint64_t)n + 1;
}
static inline bool rec_opn(rec_ctx_t *ctx, uint32_t insn, uint32_t pc, bool dl, int n) {
    REC_LOCALS
    cpu.cycles -= (uint64_t)n + 1;
    bool r = rec_op(insn, pc, dl);
    cpu.cycles += (uint64_t)n + 1;
    return r || rec_late_(ctx, pc, dl);
}

/* ---- multiply and divide, as the interpreter computes them ---- */

static inline void rec_mult(rec_ctx_t *ctx, uint64_t rs, uint64_t rt) {
    REC_LOCALS
    int64_t p = (int64_t)(int32_t)rs * (int64_t)(int32_t)rt;
    cpu.lo = SX32((uint64_t)p);
    cpu.hi = SX32((uint64_t)p >> 32);
}
static inline void rec_multu(rec_ctx_t *ctx, uint64_t rs, uint64_t rt) {
    REC_LOCALS
    uint64_t p = (uint64_t)(uint32_t)rs * (uint32_t)rt;
    cpu.lo = SX32(p);
    cpu.hi = SX32(p >> 32);
}
static inline void rec_div(rec_ctx_t *ctx, uint64_t rs, uint64_t rt) {
    REC_LOCALS
    int32_t a = (int32_t)rs, b = (int32_t)rt;
    if (b == 0) {
        cpu.lo = SX32(a < 0 ? 1 : 0xffffffffu);
        cpu.hi = SX32(a);
    } else if (a == INT32_MIN && b == -1) {
        cpu.lo = SX32(a);
        cpu.hi = 0;
    } else {
        cpu.lo = SX32(a / b);
        cpu.hi = SX32(a % b);
    }
}
static inline void rec_divu(rec_ctx_t *ctx, uint64_t rs, uint64_t rt) {
    REC_LOCALS
    uint32_t a = (uint32_t)rs, b = (uint32_t)rt;
    if (b == 0) {
        cpu.lo = SX32(0xffffffffu);
        cpu.hi = SX32(a);
    } else {
        cpu.lo = SX32(a / b);
        cpu.hi = SX32(a % b);
    }
}
static inline void rec_dmultu(rec_ctx_t *ctx, uint64_t rs, uint64_t rt) {
    REC_LOCALS
#ifdef __TINYC__
    rec_mul64(rs, rt, &cpu.hi, &cpu.lo);
#else
    unsigned __int128 p = (unsigned __int128)rs * rt;
    cpu.lo = (uint64_t)p;
    cpu.hi = (uint64_t)(p >> 64);
#endif
}
static inline void rec_dmult(rec_ctx_t *ctx, uint64_t rs, uint64_t rt) {
    REC_LOCALS
#ifdef __TINYC__
    rec_mul64(rs, rt, &cpu.hi, &cpu.lo);
    if ((int64_t)rs < 0) cpu.hi -= rt;
    if ((int64_t)rt < 0) cpu.hi -= rs;
#else
    __int128 p = (__int128)(int64_t)rs * (int64_t)rt;
    cpu.lo = (uint64_t)p;
    cpu.hi = (uint64_t)((unsigned __int128)p >> 64);
#endif
}
static inline void rec_ddiv(rec_ctx_t *ctx, uint64_t rs, uint64_t rt) {
    REC_LOCALS
    int64_t a = (int64_t)rs, b = (int64_t)rt;
    if (b == 0) {
        cpu.lo = a < 0 ? 1 : ~0ull;
        cpu.hi = rs;
    } else if (a == INT64_MIN && b == -1) {
        cpu.lo = rs;
        cpu.hi = 0;
    } else {
        cpu.lo = (uint64_t)(a / b);
        cpu.hi = (uint64_t)(a % b);
    }
}
static inline void rec_ddivu(rec_ctx_t *ctx, uint64_t rs, uint64_t rt) {
    REC_LOCALS
    if (rt == 0) {
        cpu.lo = ~0ull;
        cpu.hi = rs;
    } else {
        cpu.lo = rs / rt;
        cpu.hi = rs % rt;
    }
}

static inline bool rec_cop0_usable(rec_ctx_t *ctx) {
    REC_LOCALS
    uint32_t sr = (uint32_t)cpu.cp0[12];
    return (sr & SR_KSU) == 0 || (sr & (SR_EXL | SR_ERL)) || (sr & 0x10000000u);
}

/* ---- the FPU ----
   Translated FPU instructions run inline when coprocessor 1 is on with FR
   set (32 registers of 64 bits, as n32 code uses it), on the function's
   copies f0..f31 of the registers; otherwise, as for CFC1, CTC1 and unknown
   operations, the interpreter runs them. Single values are a register's
   low word. FPU_OFF leaves before the instruction at pc (n as for
   REC_BAIL), for the dispatcher to interpret it. */
#define REC_FPU_ON_ ((cpu.cp0[12] & (SR_CU1 | SR_FR)) == (SR_CU1 | SR_FR))
#define FPR_W(f) ((uint32_t)(f))
#define FPR_L(f) (f)
#define SET_FPR_W(f, v) ((f) = ((f) & 0xffffffff00000000ull) | (uint32_t)(v))
#define SET_FPR_L(f, v) ((f) = (uint64_t)(v))
#define SET_FCC(c) (cpu.fcr31 = (c) ? cpu.fcr31 | 0x800000u : cpu.fcr31 & ~0x800000u)
#define FPU_OFF(pc, n) do { cyc_ -= (uint64_t)(n) + 1; EXIT(pc); } while (0)

/* ---- fast address paths ---- */

/* Host address for a load at a, or null when the host service must do it.
   The three are macros so that they use the calling function's copies of
   the pointers (REC_LOCALS). */
#define rec_ld_ptr_(a) rec_ld_at_((a), ram, tlbc)
static inline const uint8_t *rec_ld_at_(uint32_t a, const uint8_t *ram_b, const tlbc_t *tl) {
    if ((a & 0xc0000000u) != 0x80000000u) {
        const tlbc_t *e = &tl[(a >> 12) & (TLBC_SIZE - 1)];
        if (e->tag == (a >> 12) + 1 && e->rd) return e->rd + (a & 0xfff);
        return 0;
    }
    uint32_t pa = REC_PA(a);
    if (pa < RAM0_SIZE) return ram_b + pa;
    if (pa - 0x08000000u < RAM2_SIZE) return ram_b + RAM0_SIZE + (pa - 0x08000000u);
    return 0;
}

/* The same for stores; stores into the code image always take the host
   service, which withdraws the translated code there. */
#define rec_st_ptr_(a) rec_st_at_((a), ram, tlbc, rec_code_lo, rec_code_size)
static inline uint8_t *rec_st_at_(uint32_t a, uint8_t *ram_b, const tlbc_t *tl, uint32_t lo, uint32_t size) {
    if ((a & 0xc0000000u) != 0x80000000u) {
        const tlbc_t *e = &tl[(a >> 12) & (TLBC_SIZE - 1)];
        if (e->tag == (a >> 12) + 1 && e->wr) return e->wr + (a & 0xfff);
        return 0;
    }
    uint32_t pa = REC_PA(a);
    if (pa < RAM0_SIZE) return ram_b + pa;
    if (pa - lo < size) return 0;
    if (pa - 0x08000000u < RAM2_SIZE) return ram_b + RAM0_SIZE + (pa - 0x08000000u);
    return 0;
}

/* Marks the page of a fast-path store for save states and rollback. */
#define ram_touch_(p) (ram_dirty[((p) - ram) >> 12] = 1)

#if defined(__GNUC__) && !defined(__TINYC__)
#define REC_COLD_ __attribute__((noinline, cold))
#else
#define REC_COLD_
#endif

/* The fast paths: an aligned access through KSEG0 to RAM2 (stores above
   the code image), where games keep their data, stack and heap, is one
   range test that also tests the alignment. Everything else (RAM0, KSEG1,
   mapped pages, the code image, devices, address errors) takes the
   functions below, out of line. */
#define REC_FAST_LD_(a, size) ((((a) - REC_RAM2_VA) & (~(RAM2_SIZE - 1) | ((size) - 1))) == 0)
#define REC_FAST_ST_(a, size) (REC_FAST_LD_((a), (size)) && (a) >= rec_st_lo_)
#define REC_RAM2_AT_(a) (ram + RAM0_SIZE + ((a) - REC_RAM2_VA))

/* A load the fast path left: the raw bytes, zero-extended, with
   ctx->ld_status set to 0, to 1 when the rest of the block may not run (the
   value is still written, rec_late_), or to 2 when an exception was
   raised. The status lives in the context so that the fast path keeps
   nothing in memory (a returned record would make TinyCC call memmove,
   which a module without the C library does not have) and the module
   keeps no state of its own. */
static REC_COLD_ uint64_t rec_ld_slow_(rec_ctx_t *ctx, uint32_t a, int size, uint32_t pc, bool dl, int n) {
    REC_LOCALS
    const uint8_t *p = rec_ld_ptr_(a);
    ctx->ld_status = 0;
    if (p && !(a & (size - 1))) {
        switch (size) {
        case 1: return *p;
        case 2: { uint16_t v; REC_LOAD(uint16_t, v, p); return v; }
        case 4: { uint32_t v; REC_LOAD(uint32_t, v, p); return v; }
        default: { uint64_t v; REC_LOAD(uint64_t, v, p); return v; }
        }
    }
    uint64_t v = rec_loadn_(ctx, a, size, pc, dl, n);
    ctx->ld_status = cpu_exc ? 2 : rec_late_(ctx, pc, dl);
    return v;
}

/* A store the fast path left; true when the rest of the block may not run. */
static REC_COLD_ bool rec_st_slow_(rec_ctx_t *ctx, uint32_t a, uint64_t v, int size, uint32_t pc, bool dl, int n) {
    REC_LOCALS
    uint8_t *p = rec_st_ptr_(a);
    if (p && !(a & (size - 1))) {
        switch (size) {
        case 1: *p = (uint8_t)v; break;
        case 2: { uint16_t w = (uint16_t)v; REC_STORE(uint16_t, p, w); break; }
        case 4: { uint32_t w = (uint32_t)v; REC_STORE(uint32_t, p, w); break; }
        default: REC_STORE(uint64_t, p, v); break;
        }
        ram_touch_(p);
        return false;
    }
    rec_storen_(ctx, a, v, size, pc, dl, n);
    return cpu_exc || rec_late_(ctx, pc, dl);
}

#define LD(T, dst, va, size, PC, DL, N)                                      \
    do {                                                                    \
        uint32_t a_ = (va);                                                 \
        T _v;                                                               \
        if (REC_FAST_LD_(a_, (size))) {                                     \
            REC_LOAD(T, _v, REC_RAM2_AT_(a_));                              \
            dst;                                                            \
        } else {                                                            \
            REC_OUT_;                                                       \
            _v = (T)rec_ld_slow_(ctx, a_, (size), (PC), (DL), (N));              \
            REC_IN_;                                                        \
            if (ctx->ld_status == 2) REC_BAIL(N);                               \
            dst;                                                            \
            if (ctx->ld_status) REC_BAIL(N);                                    \
        }                                                                   \
    } while (0)

#define ST(T, val, va, size, PC, DL, N)                                      \
    do {                                                                    \
        uint32_t a_ = (va);                                                 \
        T _v = (T)(val);                                                    \
        if (REC_FAST_ST_(a_, (size))) {                                     \
            uint8_t *p_ = REC_RAM2_AT_(a_);                                 \
            REC_STORE(T, p_, _v);                                           \
            ram_touch_(p_);                                                 \
        } else if (REC_CALL_(rec_st_slow_(ctx, a_, (uint64_t)_v, (size), (PC), (DL), (N)))) { \
            REC_BAIL(N);                                                    \
        }                                                                   \
    } while (0)

/* ---- unaligned accesses: the interpreter's little-endian merges ---- */

/* Reads the aligned word (size 4, zero-extended) or doubleword at a;
   false when an exception was raised. n as for REC_BAIL. */
static inline bool rec_ld_aligned(rec_ctx_t *ctx, uint64_t *w, uint32_t a, int size, uint32_t pc, bool dl, int n) {
    REC_LOCALS
    const uint8_t *p = rec_ld_ptr_(a);
    if (p) {
        if (size == 4) {
            uint32_t v;
            REC_LOAD(uint32_t, v, p);
            *w = v;
        } else {
            REC_LOAD(uint64_t, *w, p);
        }
        return true;
    }
    *w = rec_loadn_(ctx, a, size, pc, dl, n);
    return !cpu_exc;
}

static inline bool rec_st_aligned(rec_ctx_t *ctx, uint64_t w, uint32_t a, int size, uint32_t pc, bool dl, int n) {
    REC_LOCALS
    uint8_t *p = rec_st_ptr_(a);
    if (p) {
        if (size == 4) {
            uint32_t v = (uint32_t)w;
            REC_STORE(uint32_t, p, v);
        } else {
            REC_STORE(uint64_t, p, w);
        }
        ram_touch_(p);
        return true;
    }
    rec_storen_(ctx, a, w, size, pc, dl, n);
    return !cpu_exc;
}

static inline bool rec_lwl(rec_ctx_t *ctx, uint64_t *rt, uint32_t ea, uint32_t pc, bool dl, int n) {
    uint64_t w;
    if (!rec_ld_aligned(ctx, &w, ea & ~3u, 4, pc, dl, n)) return false;
    unsigned sh = 8 * (3 - (ea & 3));
    uint32_t keep = sh ? (1u << sh) - 1 : 0;
    *rt = SX32(((uint32_t)*rt & keep) | ((uint32_t)w << sh));
    return !rec_late_(ctx, pc, dl);
}
static inline bool rec_lwr(rec_ctx_t *ctx, uint64_t *rt, uint32_t ea, uint32_t pc, bool dl, int n) {
    uint64_t w;
    if (!rec_ld_aligned(ctx, &w, ea & ~3u, 4, pc, dl, n)) return false;
    unsigned sh = 8 * (ea & 3);
    uint32_t keep = sh ? ~(0xffffffffu >> sh) : 0;
    uint32_t v = ((uint32_t)*rt & keep) | ((uint32_t)w >> sh);
    *rt = sh ? (*rt & 0xffffffff00000000ull) | v : SX32(v);
    return !rec_late_(ctx, pc, dl);
}
static inline bool rec_ldl(rec_ctx_t *ctx, uint64_t *rt, uint32_t ea, uint32_t pc, bool dl, int n) {
    uint64_t w;
    if (!rec_ld_aligned(ctx, &w, ea & ~7u, 8, pc, dl, n)) return false;
    unsigned sh = 8 * (7 - (ea & 7));
    uint64_t keep = sh ? (1ull << sh) - 1 : 0;
    *rt = (*rt & keep) | (w << sh);
    return !rec_late_(ctx, pc, dl);
}
static inline bool rec_ldr(rec_ctx_t *ctx, uint64_t *rt, uint32_t ea, uint32_t pc, bool dl, int n) {
    uint64_t w;
    if (!rec_ld_aligned(ctx, &w, ea & ~7u, 8, pc, dl, n)) return false;
    unsigned sh = 8 * (ea & 7);
    uint64_t keep = sh ? ~(~0ull >> sh) : 0;
    *rt = (*rt & keep) | (w >> sh);
    return !rec_late_(ctx, pc, dl);
}
static inline bool rec_swl(rec_ctx_t *ctx, uint64_t rt, uint32_t ea, uint32_t pc, bool dl, int n) {
    uint64_t w;
    if (!rec_ld_aligned(ctx, &w, ea & ~3u, 4, pc, dl, n)) return false;
    unsigned sh = 8 * (3 - (ea & 3));
    uint32_t m = 0xffffffffu >> sh;
    return rec_st_aligned(ctx, ((uint32_t)w & ~m) | ((uint32_t)rt >> sh), ea & ~3u, 4, pc, dl, n) && !rec_late_(ctx, pc, dl);
}
static inline bool rec_swr(rec_ctx_t *ctx, uint64_t rt, uint32_t ea, uint32_t pc, bool dl, int n) {
    uint64_t w;
    if (!rec_ld_aligned(ctx, &w, ea & ~3u, 4, pc, dl, n)) return false;
    unsigned sh = 8 * (ea & 3);
    uint32_t m = 0xffffffffu << sh;
    return rec_st_aligned(ctx, ((uint32_t)w & ~m) | ((uint32_t)rt << sh), ea & ~3u, 4, pc, dl, n) && !rec_late_(ctx, pc, dl);
}
static inline bool rec_sdl(rec_ctx_t *ctx, uint64_t rt, uint32_t ea, uint32_t pc, bool dl, int n) {
    uint64_t w;
    if (!rec_ld_aligned(ctx, &w, ea & ~7u, 8, pc, dl, n)) return false;
    unsigned sh = 8 * (7 - (ea & 7));
    uint64_t m = ~0ull >> sh;
    return rec_st_aligned(ctx, (w & ~m) | (rt >> sh), ea & ~7u, 8, pc, dl, n) && !rec_late_(ctx, pc, dl);
}
static inline bool rec_sdr(rec_ctx_t *ctx, uint64_t rt, uint32_t ea, uint32_t pc, bool dl, int n) {
    uint64_t w;
    if (!rec_ld_aligned(ctx, &w, ea & ~7u, 8, pc, dl, n)) return false;
    unsigned sh = 8 * (ea & 7);
    uint64_t m = ~0ull << sh;
    return rec_st_aligned(ctx, (w & ~m) | (rt << sh), ea & ~7u, 8, pc, dl, n) && !rec_late_(ctx, pc, dl);
}

#endif
