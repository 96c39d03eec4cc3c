/* Floating-point operations of the emulated FPU, shared by the interpreter
   and translated code so that both compute the same bits.

   Values travel as raw bit patterns (uint32_t for single, uint64_t for
   double). Arithmetic uses the host's IEEE 754 operations in their default
   round-to-nearest-even mode; everything that a compiler or the host's
   rounding mode could change (integer conversions, conversions from
   integers, square root, which NaN survives) is done explicitly here. A
   compiler that fuses a multiply with a following add would still change
   results: the header turns contraction off below (TinyCC never fuses).
   The header is C, needs no C library when REC_MODULE is defined (rec_abi.h,
   which sits beside it in the tree and in a module's sources, then defines
   the integer types) and compiles under TinyCC. */
#ifndef REC_FPU_H
#define REC_FPU_H

#include "rec_abi.h"

#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "rec_fpu.h needs IEEE 754 semantics: do not build with -ffast-math or -ffinite-math-only"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0 && __FLT_EVAL_METHOD__ != -1
#error "rec_fpu.h needs float and double evaluated in their own precision"
#endif
/* Translated code runs these operations one after another in one function,
   where a compiler for a machine with fused multiply-add (ARM64, or x86-64
   built for a newer processor) could fuse a multiply with the add that
   follows: forbidden here, whatever the command line says. */
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__) && !defined(__TINYC__)
#pragma GCC optimize("fp-contract=off")
#endif

/* Register views: FR = 1 gives 32 registers of 64 bits; FR = 0 gives 16
   even registers whose high halves are the odd single registers. */
static inline uint64_t rec_fpu_get_d(const uint64_t *fpr, int fr, uint32_t n) {
    return fpr[fr ? n : (n & 30)];
}
static inline void rec_fpu_set_d(uint64_t *fpr, int fr, uint32_t n, uint64_t v) {
    fpr[fr ? n : (n & 30)] = v;
}
static inline uint32_t rec_fpu_get_s(const uint64_t *fpr, int fr, uint32_t n) {
    if (fr || !(n & 1)) return (uint32_t)fpr[n];
    return (uint32_t)(fpr[n & 30] >> 32);
}
static inline void rec_fpu_set_s(uint64_t *fpr, int fr, uint32_t n, uint32_t v) {
    if (fr || !(n & 1))
        fpr[n] = (fpr[n] & 0xFFFFFFFF00000000ull) | v;
    else
        fpr[n & 30] = (fpr[n & 30] & 0xFFFFFFFFull) | ((uint64_t)v << 32);
}

/* Bit casts through a union: defined in C and by GCC, Clang and TinyCC. */
typedef union { float f; uint32_t u; } rec_fpu_f32_;
typedef union { double f; uint64_t u; } rec_fpu_f64_;
static inline float rec_fpu_f(uint32_t u) { rec_fpu_f32_ x; x.u = u; return x.f; }
static inline uint32_t rec_fpu_fu(float f) { rec_fpu_f32_ x; x.f = f; return x.u; }
static inline double rec_fpu_d(uint64_t u) { rec_fpu_f64_ x; x.u = u; return x.f; }
static inline uint64_t rec_fpu_du(double f) { rec_fpu_f64_ x; x.f = f; return x.u; }

static inline int rec_fpu_isnan_s(uint32_t a) { return (a & 0x7FFFFFFFu) > 0x7F800000u; }
static inline int rec_fpu_isnan_d(uint64_t a) {
    return (a & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

/* A NaN operand gives that NaN made quiet, the first operand's when both
   are NaNs, as x86 does. Done here rather than left to the host because a
   compiler may swap the operands of an addition or multiplication, which
   would change which payload survives. Invalid operations on non-NaN
   operands (0/0, inf - inf) give the host's default NaN. */
static inline uint32_t rec_fpu_nan_s_(uint32_t a, uint32_t b) {
    return (rec_fpu_isnan_s(a) ? a : b) | 0x00400000u;
}
static inline uint64_t rec_fpu_nan_d_(uint64_t a, uint64_t b) {
    return (rec_fpu_isnan_d(a) ? a : b) | 0x0008000000000000ull;
}
/* A NaN operand always gives a NaN result, so the operands are examined
   only when the result is one. */
#define REC_FPU_OP_S_(name, op)                                                      \
    static inline uint32_t rec_fpu_##name##_s(uint32_t a, uint32_t b) {              \
        uint32_t r = rec_fpu_fu(rec_fpu_f(a) op rec_fpu_f(b));                       \
        if (rec_fpu_isnan_s(r) && (rec_fpu_isnan_s(a) || rec_fpu_isnan_s(b)))        \
            return rec_fpu_nan_s_(a, b);                                             \
        return r;                                                                    \
    }
#define REC_FPU_OP_D_(name, op)                                                      \
    static inline uint64_t rec_fpu_##name##_d(uint64_t a, uint64_t b) {              \
        uint64_t r = rec_fpu_du(rec_fpu_d(a) op rec_fpu_d(b));                       \
        if (rec_fpu_isnan_d(r) && (rec_fpu_isnan_d(a) || rec_fpu_isnan_d(b)))        \
            return rec_fpu_nan_d_(a, b);                                             \
        return r;                                                                    \
    }
REC_FPU_OP_S_(add, +)
REC_FPU_OP_S_(sub, -)
REC_FPU_OP_S_(mul, *)
REC_FPU_OP_S_(div, /)
REC_FPU_OP_D_(add, +)
REC_FPU_OP_D_(sub, -)
REC_FPU_OP_D_(mul, *)
REC_FPU_OP_D_(div, /)

/* ABS, NEG and MOV touch only the sign bit, also for NaN. */
static inline uint32_t rec_fpu_abs_s(uint32_t a) { return a & 0x7FFFFFFFu; }
static inline uint32_t rec_fpu_neg_s(uint32_t a) { return a ^ 0x80000000u; }
static inline uint64_t rec_fpu_abs_d(uint64_t a) { return a & 0x7FFFFFFFFFFFFFFFull; }
static inline uint64_t rec_fpu_neg_d(uint64_t a) { return a ^ 0x8000000000000000ull; }

static inline uint64_t rec_fpu_cvt_d_s(uint32_t a) { return rec_fpu_du((double)rec_fpu_f(a)); }
static inline uint32_t rec_fpu_cvt_s_d(uint64_t a) { return rec_fpu_fu((float)rec_fpu_d(a)); }

/* Square root, correctly rounded to nearest-even by the bit-by-bit method,
   so that no library call or compiler option is involved. p is the
   precision (24 or 53), m the significand with its leading bit at p - 1 and
   e the unbiased exponent of a positive finite value m * 2^(e - p + 1).
   Returns the rounded root's significand (leading bit at p - 1, or p after
   a carry) and its exponent in *re. */
static inline uint64_t rec_fpu_sqrt_sig_(uint64_t m, int e, int p, int *re) {
    uint64_t ix, q = 0, s = 0, r, t;
    if (e & 1) { m <<= 1; e -= 1; }
    /* q = floor(sqrt(m * 2^(p + 1))), p + 1 bits; ix is the remainder
       scaled by the weight of the bit being tried. */
    ix = m << 1;
    for (r = (uint64_t)1 << p; r; r >>= 1) {
        t = s + r;
        if (t <= ix) { s = t + r; ix -= t; q += r; }
        ix += ix;
    }
    *re = e / 2;
    if ((q & 1) && (ix != 0 || (q & 2))) q += 2;
    q >>= 1;
    if (q >> p) { q >>= 1; *re += 1; }
    return q;
}
/* The host's default NaN, as its square root of a negative number gives. */
static inline double rec_fpu_invalid_(double x) { double z = x - x; return z / z; }

static inline uint64_t rec_fpu_sqrt_d(uint64_t a) {
    uint64_t m = a & 0xFFFFFFFFFFFFFull;
    int e = (int)((a >> 52) & 0x7FF), re;
    if (rec_fpu_isnan_d(a)) return rec_fpu_nan_d_(a, a);
    if ((a & 0x7FFFFFFFFFFFFFFFull) == 0) return a;
    if (a >> 63) return rec_fpu_du(rec_fpu_invalid_(rec_fpu_d(a)));
    if (e == 0x7FF) return a;
    if (e == 0) { e = 1; while (!(m >> 52)) { m <<= 1; e--; } }
    else m |= (uint64_t)1 << 52;
    m = rec_fpu_sqrt_sig_(m, e - 1023, 53, &re);
    return ((uint64_t)(re + 1023) << 52) | (m & 0xFFFFFFFFFFFFFull);
}
static inline uint32_t rec_fpu_sqrt_s(uint32_t a) {
    uint64_t m = a & 0x7FFFFFu;
    int e = (int)((a >> 23) & 0xFF), re;
    if (rec_fpu_isnan_s(a)) return rec_fpu_nan_s_(a, a);
    if ((a & 0x7FFFFFFFu) == 0) return a;
    if (a >> 31) return rec_fpu_fu((float)rec_fpu_invalid_((double)rec_fpu_f(a)));
    if (e == 0xFF) return a;
    if (e == 0) { e = 1; while (!(m >> 23)) { m <<= 1; e--; } }
    else m |= 1u << 23;
    m = rec_fpu_sqrt_sig_(m, e - 127, 24, &re);
    return ((uint32_t)(re + 127) << 23) | (uint32_t)(m & 0x7FFFFFu);
}

/* Conversion to integers. mode: 0 nearest-even, 1 toward zero, 2 up,
   3 down (the FCSR rounding-mode encoding). A NaN or a result outside the
   target range gives the most negative integer; no out-of-range value is
   ever cast, so the C code has no undefined behaviour. */
#define REC_FPU_NEAREST 0
#define REC_FPU_ZERO 1
#define REC_FPU_UP 2
#define REC_FPU_DOWN 3

/* Rounds x to an integer; false when x is NaN or the result lies outside
   [-2^63, 2^63). */
static inline int rec_fpu_round_(double x, int mode, int64_t *out) {
    const double two52 = 4503599627370496.0, two63 = 9223372036854775808.0;
    int64_t t;
    double frac;
    if (!(x >= -two63 && x < two63)) return 0;
    if (x >= two52 || x <= -two52) { *out = (int64_t)x; return 1; }
    t = (int64_t)x; /* in range, so the cast truncates exactly */
    frac = x - (double)t; /* exact: same binade or smaller */
    switch (mode & 3) {
    case REC_FPU_NEAREST:
        if (frac > 0.5 || (frac == 0.5 && (t & 1))) t++;
        else if (frac < -0.5 || (frac == -0.5 && (t & 1))) t--;
        break;
    case REC_FPU_UP: if (frac > 0) t++; break;
    case REC_FPU_DOWN: if (frac < 0) t--; break;
    default: break;
    }
    *out = t;
    return 1;
}
static inline uint64_t rec_fpu_to_l_(double x, int mode) {
    int64_t t;
    if (!rec_fpu_round_(x, mode, &t)) return 0x8000000000000000ull;
    return (uint64_t)t;
}
static inline uint32_t rec_fpu_to_w_(double x, int mode) {
    int64_t t;
    if (!rec_fpu_round_(x, mode, &t) || t < -2147483647 - 1 || t > 2147483647) return 0x80000000u;
    return (uint32_t)t;
}
static inline uint32_t rec_fpu_cvt_w_d(uint64_t a, int mode) { return rec_fpu_to_w_(rec_fpu_d(a), mode); }
static inline uint32_t rec_fpu_cvt_w_s(uint32_t a, int mode) { return rec_fpu_to_w_((double)rec_fpu_f(a), mode); }
static inline uint64_t rec_fpu_cvt_l_d(uint64_t a, int mode) { return rec_fpu_to_l_(rec_fpu_d(a), mode); }
static inline uint64_t rec_fpu_cvt_l_s(uint32_t a, int mode) { return rec_fpu_to_l_((double)rec_fpu_f(a), mode); }

/* Conversion from integers, rounded to nearest-even in integer arithmetic
   (a host conversion would follow the host's rounding mode, and int64 to
   float through double would round twice). Builds the bits of sign *
   magnitude for a format of p significand bits and exponent bias bias. */
static inline uint64_t rec_fpu_from_int_(int neg, uint64_t mag, int p, int bias) {
    int e = 63;
    uint64_t sig, rest, half;
    if (mag == 0) return 0;
    while (!(mag >> e)) e--;
    if (e < p) {
        sig = mag << (p - 1 - e);
    } else {
        int sh = e - (p - 1);
        sig = mag >> sh;
        rest = mag & (((uint64_t)1 << sh) - 1);
        half = (uint64_t)1 << (sh - 1);
        if (rest > half || (rest == half && (sig & 1))) sig++;
        if (sig >> p) { sig >>= 1; e++; }
    }
    return ((uint64_t)neg << (p == 24 ? 31 : 63))
         | ((uint64_t)(e + bias) << (p - 1))
         | (sig & (((uint64_t)1 << (p - 1)) - 1));
}
static inline uint32_t rec_fpu_cvt_s_w(uint32_t a) {
    int32_t v = (int32_t)a;
    return (uint32_t)rec_fpu_from_int_(v < 0, v < 0 ? 0 - (uint64_t)(int64_t)v : (uint64_t)v, 24, 127);
}
static inline uint64_t rec_fpu_cvt_d_w(uint32_t a) {
    int32_t v = (int32_t)a;
    return rec_fpu_from_int_(v < 0, v < 0 ? 0 - (uint64_t)(int64_t)v : (uint64_t)v, 53, 1023);
}
static inline uint32_t rec_fpu_cvt_s_l(uint64_t a) {
    return (uint32_t)rec_fpu_from_int_((int)(a >> 63), (a >> 63) ? 0 - a : a, 24, 127);
}
static inline uint64_t rec_fpu_cvt_d_l(uint64_t a) {
    return rec_fpu_from_int_((int)(a >> 63), (a >> 63) ? 0 - a : a, 53, 1023);
}

/* C.cond: cond is the low four funct bits (1 unordered, 2 equal, 4 less;
   8, signalling, makes no difference without modelled exceptions). */
static inline int rec_fpu_cmp_(int unordered, int less, int equal, uint32_t cond) {
    if (unordered) return (cond & 1) != 0;
    return ((cond & 4) && less) || ((cond & 2) && equal);
}
static inline int rec_fpu_c_s(uint32_t a, uint32_t b, uint32_t cond) {
    float x = rec_fpu_f(a), y = rec_fpu_f(b);
    return rec_fpu_cmp_(rec_fpu_isnan_s(a) || rec_fpu_isnan_s(b), x < y, x == y, cond);
}
static inline int rec_fpu_c_d(uint64_t a, uint64_t b, uint32_t cond) {
    double x = rec_fpu_d(a), y = rec_fpu_d(b);
    return rec_fpu_cmp_(rec_fpu_isnan_d(a) || rec_fpu_isnan_d(b), x < y, x == y, cond);
}

#endif
