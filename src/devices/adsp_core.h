/* ADSP-2105 core: the state record and the semantics of every instruction.
 *
 * One text serves the interpreter (adsp.c) and the translated sound code, so
 * both run the same definitions and can hand over at any instruction. The
 * first inclusion declares the types; an inclusion with A defined (an
 * expression naming the adsp_t to work on) brings in the functions.
 * Plain C without the C library: a module build (REC_MODULE) includes
 * rec_abi.h first, which supplies the integer types. GCC, Clang and TinyCC. */
#ifndef ADSP_CORE_TYPES
#define ADSP_CORE_TYPES

#ifndef REC_MODULE
#include "rec/rec_abi.h"
#endif

/* ASTAT flag bits, tested by cond and set by the ALU, MAC and shifter. */
enum {
    ADSP_AZ = 0x01, ADSP_AN = 0x02, ADSP_AV = 0x04, ADSP_AC = 0x08,
    ADSP_AS = 0x10, ADSP_AQ = 0x20, ADSP_MV = 0x40, ADSP_SS = 0x80,

    /* MSTAT mode bits. set_mstat masks MSTAT to these seven bits. */
    M_BANK = 0x01, M_BREV = 0x02, M_STKV = 0x04, M_SAT = 0x08,
    M_INT = 0x10, M_TIMER = 0x20, M_GO = 0x40,

    /* Line numbers index irq_state and irq_latch. irq_step's priority order and vector addresses
       follow a different order, set by its own table. */
    ADSP_IRQ0 = 0, ADSP_IRQ1 = 1, ADSP_IRQ2 = 2, ADSP_SPORT0_RX = 3,
    ADSP_SPORT0_TX = 4, ADSP_TIMER = 5,

    /* Indexes into ctrl. dm_rd and dm_wr map ctrl at data address 0x3FE0 plus the index, so
       CR_SYSCTL (0x1F) sits at 0x3FFF. */
    CR_S1_AUTOBUF = 0x0F, CR_S1_RFSDIV = 0x10, CR_S1_SCLKDIV = 0x11,
    CR_S1_CONTROL = 0x12, CR_TSCALE = 0x1B, CR_TCOUNT = 0x1C,
    CR_TPERIOD = 0x1D, CR_WAIT = 0x1E, CR_SYSCTL = 0x1F
};

/* Called for memory outside the internal ranges, for each autobuffer sample, whenever the sample
   period is recomputed, and on a SYSCTL write with bit 0x0200. */
typedef struct adsp_hooks {
    uint32_t (*pm_read)(uint16_t addr);
    void (*pm_write)(uint16_t addr, uint32_t word);
    uint16_t (*dm_read)(uint16_t addr);
    void (*dm_write)(uint16_t addr, uint16_t value);
    void (*sample_out)(int16_t sample);
    void (*sample_rate)(double hz);
    void (*sysctl_reboot)(void);
} adsp_hooks_t;

/* One bank of computation registers. set_mstat exchanges the r and alt copies field by field
   whenever M_BANK changes. */
typedef struct regset {
    uint16_t ax0, ax1, ay0, ay1, ar, af, mx0, mx1, my0, my1, mf, si;
    int8_t se, sb;
    uint32_t sr;  /* SR1:SR0 */
    int64_t mr;   /* MR2:MR1:MR0, kept sign-extended from bit 39 */
} regset_t;

typedef struct adsp {
    adsp_hooks_t h;
    regset_t r, alt;
    /* base is derived by dag_set_base each time i or l is written, and dag_modify uses it for
       circular wrap. */
    uint16_t i[8], l[8], base[8];
    /* Signed 14-bit values: reg_write sign-extends from bit 13. */
    int16_t m[8];
    uint16_t pc;
    uint16_t pc_stack[16];
    /* Depth of the PC stack, 0-16. Pops never go below 0. */
    int pc_sp;
    uint16_t cntr;
    uint16_t cntr_stack[4];
    int cntr_sp;
    uint32_t loop_stack[4];  /* end << 4 | termination code */
    int loop_sp;
    uint16_t loop_end;       /* 0xFFFF: no loop */
    /* Condition code handed to cond at the innermost loop's end; 14 tests the counter. */
    int loop_cond;
    uint16_t stat_stack[4][3];  /* MSTAT, IMASK, ASTAT */
    int stat_sp;
    /* sstat holds the stacks' empty and overflow bits, which are updated only by the push and pop
       functions. */
    uint8_t astat, mstat, sstat, imask, icntl;
    uint16_t ifc;
    /* PX holds the low 8 bits of a 24-bit program-memory data word, read or written together with
       the top 16 bits. */
    uint8_t px;
    /* idle is set by the IDLE instruction and polling by op_jump's poll-loop test. irq_step clears
       both. */
    bool idle, polling;
    /* The union lets irq_raised and irq_seen test all twelve bytes with one 8-byte and one 4-byte
       load. */
    union {
        struct {
            uint8_t irq_state[6];
            uint8_t irq_latch[6];
        };
        uint8_t irq_all[12];
    };
    /* Internal program memory: 24-bit words at addresses 0x000-0x3FF. */
    uint32_t ipm[0x400];
    /* Internal data memory at data addresses 0x3800-0x39FF. */
    uint16_t idm[0x200];
    uint16_t ctrl[0x20];
    /* Cycles counted toward the next timer decrement, always below the prescale. */
    int tscale_cnt;
    bool tx_on;
    int tx_ireg, tx_mreg;
    /* The autobuffer's region: tx_base is 16-word aligned by tx_start, and tx_size comes from L. */
    uint16_t tx_base, tx_size;
    /* tx_period is in cycles per sample; tx_cnt accumulates cycles, and tx_sample subtracts one
       period, keeping any excess. */
    int tx_period, tx_cnt;
} adsp_t;

/* The last interrupt inputs in which nothing could be taken. */
typedef struct adsp_irq_seen {
    /* lo mirrors irq_all bytes 0-7 and hi bytes 8-11, matching the loads in irq_seen and
       irq_remember. */
    uint64_t lo;
    uint32_t hi;
    uint8_t imask, icntl;
} adsp_irq_seen_t;

/* Instruction group (opcode bits 23-16) ranges and their functions. */
#define ADSP_GROUPS(X) \
    X(0x00, 0x00, op_nop) X(0x01, 0x01, op_dual) X(0x02, 0x02, op_idle) \
    X(0x03, 0x03, op_nop) X(0x04, 0x04, op_stack) X(0x05, 0x05, op_sat_mr) \
    X(0x06, 0x06, op_divs) X(0x07, 0x07, op_divq) X(0x08, 0x08, op_dual) \
    X(0x09, 0x09, op_modify) X(0x0A, 0x0A, op_rts) X(0x0B, 0x0B, op_jump_ind) \
    X(0x0C, 0x0C, op_mode) X(0x0D, 0x0D, op_move) X(0x0E, 0x0E, op_shift_cond) \
    X(0x0F, 0x0F, op_shift_imm) X(0x10, 0x10, op_shift_move) \
    X(0x11, 0x11, op_shift_pm) X(0x12, 0x12, op_shift_dm1) \
    X(0x13, 0x13, op_shift_dm2) X(0x14, 0x17, op_do) X(0x18, 0x1B, op_jump) \
    X(0x1C, 0x1F, op_call) X(0x20, 0x21, op_mr_cond) X(0x22, 0x23, op_ar_cond) \
    X(0x24, 0x25, op_mf_cond) X(0x26, 0x27, op_af_cond) \
    X(0x28, 0x29, op_mr_move) X(0x2A, 0x2B, op_ar_move) \
    X(0x2C, 0x2D, op_mf_move) X(0x2E, 0x2F, op_af_move) \
    X(0x30, 0x3F, op_load_imm14) X(0x40, 0x4F, op_load_imm16) \
    X(0x50, 0x51, op_mr_pmrd) X(0x52, 0x53, op_ar_pmrd) \
    X(0x54, 0x55, op_mf_pmrd) X(0x56, 0x57, op_af_pmrd) \
    X(0x58, 0x59, op_mr_pmwr) X(0x5A, 0x5B, op_ar_pmwr) \
    X(0x5C, 0x5D, op_mf_pmwr) X(0x5E, 0x5F, op_af_pmwr) \
    X(0x60, 0x61, op_mr_dm1rd) X(0x62, 0x63, op_ar_dm1rd) \
    X(0x64, 0x65, op_mf_dm1rd) X(0x66, 0x67, op_af_dm1rd) \
    X(0x68, 0x69, op_mr_dm1wr) X(0x6A, 0x6B, op_ar_dm1wr) \
    X(0x6C, 0x6D, op_mf_dm1wr) X(0x6E, 0x6F, op_af_dm1wr) \
    X(0x70, 0x71, op_mr_dm2rd) X(0x72, 0x73, op_ar_dm2rd) \
    X(0x74, 0x75, op_mf_dm2rd) X(0x76, 0x77, op_af_dm2rd) \
    X(0x78, 0x79, op_mr_dm2wr) X(0x7A, 0x7B, op_ar_dm2wr) \
    X(0x7C, 0x7D, op_mf_dm2wr) X(0x7E, 0x7F, op_af_dm2wr) \
    X(0x80, 0x8F, op_dm_rd_abs) X(0x90, 0x9F, op_dm_wr_abs) \
    X(0xA0, 0xAF, op_dm1_wr_imm) X(0xB0, 0xBF, op_dm2_wr_imm) \
    X(0xC0, 0xFF, op_dual)

#endif /* ADSP_CORE_TYPES */

#if defined(A) && !defined(ADSP_CORE_FUNCS)
#define ADSP_CORE_FUNCS

#ifndef ADSP_PM_WRITTEN
/* Hook run after each write to internal program memory. A build that does not define it gets a
   no-op. */
#define ADSP_PM_WRITTEN(addr) ((void)0)
#endif

/* Translated code inlines every per-instruction function (the opcode is a
 * constant there, so decoding folds away) and keeps the rare ones out of
 * line; TinyCC has no such attributes. */
#if defined(ADSP_TRANSLATED) && defined(__GNUC__) && !defined(__TINYC__)
#define ADSP_FN static inline __attribute__((always_inline, unused))
#define ADSP_SLOW static __attribute__((noinline, cold, unused))
#elif defined(__GNUC__)
/* Other GCC-compatible builds only mark the functions unused, so a file that uses a few of them
   compiles without warnings. */
#define ADSP_FN static inline __attribute__((unused))
#define ADSP_SLOW static __attribute__((unused))
#else
#define ADSP_FN static inline
#define ADSP_SLOW static
#endif

#ifdef __TINYC__
/* Counts leading zeros bit by bit. Zero gives 32, the same result as the guarded builtin version
   below. */
ADSP_FN int adsp_clz32(uint32_t v)
{
    int n = 0;
    if (!v)
        return 32;
    while (!(v & 0x80000000u)) {
        v <<= 1;
        n++;
    }
    return n;
}
/* Reads through a cast pointer, which relies on the target accepting unaligned loads of irq_all. */
ADSP_FN uint64_t adsp_load64(const uint8_t *p) { return *(const uint64_t *)p; }
ADSP_FN uint32_t adsp_load32(const uint8_t *p) { return *(const uint32_t *)p; }
#else
ADSP_FN int adsp_clz32(uint32_t v) { return v ? __builtin_clz(v) : 32; }
/* Copies the bytes instead of casting, so the alignment of irq_all within the record does not
   matter. */
ADSP_FN uint64_t adsp_load64(const uint8_t *p)
{
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return v;
}
ADSP_FN uint32_t adsp_load32(const uint8_t *p)
{
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
#endif

/* 40-bit accumulator values are kept sign-extended from bit 39. */
ADSP_FN int64_t adsp_sx40(uint64_t v) { return (int64_t)(v << 24) >> 24; }

/* ---- stacks: a push onto a full stack sets its overflow bit and stores
 * nothing; a pop of an empty stack leaves the bottom entry in view ---- */

ADSP_FN void pc_push(uint16_t v)
{
    /* A push onto a full stack sets overflow bit 0x02 and drops the value; a successful push
       clears empty bit 0x01. */
    if (A.pc_sp >= 16) {
        A.sstat |= 0x02;
        return;
    }
    A.pc_stack[A.pc_sp++] = v;
    A.sstat &= ~0x01;
}

ADSP_FN uint16_t pc_pop(void)
{
    /* Decrements only when non-empty and sets the empty bit when the depth reaches 0. It returns
       the entry at the new depth, so popping an empty stack returns pc_stack[0]. */
    if (A.pc_sp > 0 && --A.pc_sp == 0)
        A.sstat |= 0x01;
    return A.pc_stack[A.pc_sp];
}

ADSP_FN void cntr_push(void)
{
    /* Counter stack bits: 0x04 empty, 0x08 overflow. */
    if (A.cntr_sp >= 4) {
        A.sstat |= 0x08;
        return;
    }
    A.cntr_stack[A.cntr_sp++] = A.cntr;
    A.sstat &= ~0x04;
}

ADSP_FN void cntr_pop(void)
{
    if (A.cntr_sp > 0 && --A.cntr_sp == 0)
        A.sstat |= 0x04;
    A.cntr = A.cntr_stack[A.cntr_sp];
}

ADSP_FN void loop_push(uint32_t v)
{
    /* Loop stack bits are 0x40 empty and 0x80 overflow. A push also makes the entry active: for v
       = 0x1234 << 4 | 14, loop_end becomes 0x1234 and loop_cond 14. */
    if (A.loop_sp >= 4) {
        A.sstat |= 0x80;
        return;
    }
    A.loop_stack[A.loop_sp++] = v;
    A.loop_end = (uint16_t)(v >> 4);
    A.loop_cond = (int)(v & 15);
    A.sstat &= ~0x40;
}

ADSP_FN void loop_pop(void)
{
    /* After a pop the next outer loop becomes active again, or loop_end goes to 0xFFFF when none
       remains. */
    if (A.loop_sp > 0 && --A.loop_sp == 0)
        A.sstat |= 0x40;
    if (A.loop_sp > 0) {
        A.loop_end = (uint16_t)(A.loop_stack[A.loop_sp - 1] >> 4);
        A.loop_cond = (int)(A.loop_stack[A.loop_sp - 1] & 15);
    } else {
        A.loop_end = 0xFFFF;
        A.loop_cond = 0;
    }
}

/* Every MSTAT change goes here: a bank change exchanges the register sets,
 * a timer enable change restarts the prescaler. */
ADSP_FN void set_mstat(unsigned v)
{
    v &= 0x7F;
    /* The same exchange serves both directions, because only a change of the bank bit triggers it. */
    if ((v ^ A.mstat) & M_BANK) {
        /* field by field: a struct copy may become a library call */
#define ADSP_SWAP(f) { __typeof__(A.r.f) t_ = A.r.f; A.r.f = A.alt.f; A.alt.f = t_; }
        ADSP_SWAP(ax0) ADSP_SWAP(ax1) ADSP_SWAP(ay0) ADSP_SWAP(ay1) ADSP_SWAP(ar) ADSP_SWAP(af)
        ADSP_SWAP(mx0) ADSP_SWAP(mx1) ADSP_SWAP(my0) ADSP_SWAP(my1) ADSP_SWAP(mf) ADSP_SWAP(si)
        ADSP_SWAP(se) ADSP_SWAP(sb) ADSP_SWAP(sr) ADSP_SWAP(mr)
#undef ADSP_SWAP
    }
    /* Enabling or disabling the timer restarts the prescaler count from zero. */
    if ((v ^ A.mstat) & M_TIMER)
        A.tscale_cnt = 0;
    A.mstat = (uint8_t)v;
}

ADSP_FN void stat_push(void)
{
    /* Status stack bits: 0x10 empty, 0x20 overflow. */
    if (A.stat_sp >= 4) {
        A.sstat |= 0x20;
        return;
    }
    A.stat_stack[A.stat_sp][0] = A.mstat;
    A.stat_stack[A.stat_sp][1] = A.imask;
    A.stat_stack[A.stat_sp][2] = A.astat;
    A.stat_sp++;
    A.sstat &= ~0x10;
}

ADSP_FN void stat_pop(void)
{
    if (A.stat_sp > 0 && --A.stat_sp == 0)
        A.sstat |= 0x10;
    /* Goes through set_mstat, so a restored bank bit also swaps the register sets back. */
    set_mstat(A.stat_stack[A.stat_sp][0]);
    A.imask = (uint8_t)A.stat_stack[A.stat_sp][1];
    A.astat = (uint8_t)A.stat_stack[A.stat_sp][2];
}

/* ---- conditions ---- */

ADSP_FN bool cond(int c)
{
    unsigned s = A.astat;
    switch (c & 15) {
    case 0: return (s & ADSP_AZ) != 0;
    case 1: return !(s & ADSP_AZ);
    /* Bit 1 is AN and bit 2 is AV, so AN xor AV is the true sign. Code 2 is "greater than" and
       code 3 its complement. */
    case 2: return !((((s >> 1) ^ (s >> 2)) & 1) || (s & ADSP_AZ));
    case 3: return (((s >> 1) ^ (s >> 2)) & 1) || (s & ADSP_AZ);
    case 4: return (((s >> 1) ^ (s >> 2)) & 1) != 0;
    case 5: return !(((s >> 1) ^ (s >> 2)) & 1);
    case 6: return (s & ADSP_AV) != 0;
    case 7: return !(s & ADSP_AV);
    case 8: return (s & ADSP_AC) != 0;
    case 9: return !(s & ADSP_AC);
    case 10: return (s & ADSP_AS) != 0;
    case 11: return !(s & ADSP_AS);
    case 12: return (s & ADSP_MV) != 0;
    case 13: return !(s & ADSP_MV);
    case 14:
        /* counter not expired: counts down, and pops the counter stack when
         * it runs out so an enclosing loop gets its count back */
        A.cntr = (uint16_t)(A.cntr - 1);
        /* Signed test of the new count. With cntr 3, three evaluations give true, true, false, and
           the last one pops the counter stack. */
        if ((int16_t)A.cntr > 0)
            return true;
        cntr_pop();
        return false;
    /* Code 15 is always true. */
    default: return true;
    }
}

/* ---- interrupts ---- */

ADSP_FN bool irq_raised(void)
{
    /* True when any line's level or latch byte is non-zero, even if it is masked. */
    return (adsp_load64(A.irq_all) | adsp_load32(A.irq_all + 8)) != 0;
}

/* True when the interrupt bytes, IMASK and ICNTL all equal the snapshot irq_remember took. */
ADSP_FN bool irq_seen(const adsp_irq_seen_t *s)
{
    return adsp_load64(A.irq_all) == s->lo && adsp_load32(A.irq_all + 8) == s->hi &&
           A.imask == s->imask && A.icntl == s->icntl;
}

ADSP_FN void irq_remember(adsp_irq_seen_t *s)
{
    s->lo = adsp_load64(A.irq_all);
    s->hi = adsp_load32(A.irq_all + 8);
    s->imask = A.imask;
    s->icntl = A.icntl;
}

/* Takes the highest-priority ready interrupt; true if one was taken. */
ADSP_SLOW bool irq_step(void)
{
    /* Priority order, highest first. Order k jumps to vector 4 + 4k and is enabled by IMASK bit
       0x20 >> k; IRQ2 is order 0 at vector 4 and the timer is order 5 at 0x18. */
    static const uint8_t line_of[6] = {
        ADSP_IRQ2, ADSP_SPORT0_TX, ADSP_SPORT0_RX, ADSP_IRQ1, ADSP_IRQ0, ADSP_TIMER
    };
    int order;
    if (!A.imask)
        return false;
    for (order = 0; order < 6; order++) {
        int line = line_of[order];
        bool ready;
        if (!(A.imask & (0x20 >> order)))
            continue;
        /* IRQ0-IRQ2 follow the line level unless their ICNTL bit selects edge mode. Edge-mode
           lines and all other sources use the latch. */
        if (line <= ADSP_IRQ2 && !(A.icntl & (1 << line)))
            ready = A.irq_state[line] != 0;  /* level-sensitive */
        else
            ready = A.irq_latch[line] != 0;
        if (!ready)
            continue;
        A.irq_latch[line] = 0;
        /* The return address and status both go on their stacks, so an RTS with bit 0x10 (op_rts)
           pops both. */
        pc_push(A.pc);
        stat_push();
        A.pc = (uint16_t)(4 + 4 * order);
        A.idle = false;
        A.polling = false;
        /* With ICNTL bit 0x10 (nesting), 0x3F >> order masks this source and every lower-priority
           one. For order 2 that is mask 0x0F, so higher-priority sources can still interrupt.
           Without nesting, every source is masked. */
        if (A.icntl & 0x10)
            A.imask &= (uint8_t)~(0x3F >> order);
        else
            A.imask = 0;
        return true;
    }
    return false;
}

/* ---- timer and SPORT1 transmit autobuffer ---- */

ADSP_FN void timer_advance(int n)
{
    /* Every scale cycles TCOUNT counts down; at zero it reloads from TPERIOD and latches the timer
       interrupt. With TSCALE 1 and TCOUNT 2, the interrupt comes after (2 + 1) x 2 = 6 cycles,
       matching skip_ahead's to_irq. */
    int scale = (A.ctrl[CR_TSCALE] & 0xFF) + 1;
    A.tscale_cnt += n;
    while (A.tscale_cnt >= scale) {
        A.tscale_cnt -= scale;
        if (A.ctrl[CR_TCOUNT] == 0) {
            A.ctrl[CR_TCOUNT] = A.ctrl[CR_TPERIOD];
            A.irq_latch[ADSP_TIMER] = 1;
        } else {
            A.ctrl[CR_TCOUNT]--;
        }
    }
}

/* A circular buffer's base: I with its low bits cleared up to the power of
 * two that holds L (I itself for L of 0 or 1). */
ADSP_FN void dag_set_base(int n)
{
    /* Example: L 10 needs b = 4 (16 words), so I 0x123 gives base 0x120. */
    unsigned len = A.l[n], b = 0;
    if (len <= 1) {
        A.base[n] = A.i[n];
        return;
    }
    while ((1u << b) < len)
        b++;
    A.base[n] = (uint16_t)(A.i[n] & ~((1u << b) - 1));
}

ADSP_SLOW void tx_period_update(void)
{
    /* With the internal clock the period is 2 x (SCLKDIV + 1) x 16 cycles; SCLKDIV 9 gives 320. */
    if (A.ctrl[CR_S1_CONTROL] & 0x4000)
        A.tx_period = 2 * (A.ctrl[CR_S1_SCLKDIV] + 1) * 16;
    else
        A.tx_period = 320;  /* external 31.25 kHz frame clock */
    /* The rate assumes 10,000,000 cycles per second, so a 320-cycle period reports 31,250 Hz. */
    A.h.sample_rate(10000000.0 / A.tx_period);
}

ADSP_SLOW void tx_start(void)
{
    unsigned ab = A.ctrl[CR_S1_AUTOBUF];
    int ir;
    /* Transmission needs both the SYSCTL enable bit 0x0800 and the autobuffer enable bit 0x0002. */
    if (!((A.ctrl[CR_SYSCTL] & 0x0800) && (ab & 0x0002))) {
        A.tx_on = false;
        return;
    }
    ir = (int)((ab >> 9) & 7);
    A.tx_ireg = ir;
    A.tx_mreg = (int)(((ab >> 7) & 3) | (ir & 4));
    A.tx_size = A.l[ir];
    /* The buffers are 16-word aligned; the firmware may or may not have
     * advanced the pointer already. */
    A.tx_base = (uint16_t)(A.i[ir] & ~15);
    A.i[ir] = A.tx_base;
    dag_set_base(ir);
    /* A zero L leaves transmission off. */
    A.tx_on = A.tx_size != 0;
    A.tx_cnt = 0;
    tx_period_update();
}

/* Forward declaration: tx_sample reads through dm_rd, which is defined further down. */
ADSP_FN uint16_t dm_rd(uint16_t addr);

ADSP_SLOW void tx_sample(void)
{
    /* Sends the word at I, then post-modifies by M. Passing base + size wraps to base and raises
       the IRQ1 edge: with base 0x100, size 0x20 and M 1, the step after 0x11F returns to 0x100. */
    int ir = A.tx_ireg, ni;
    A.tx_cnt -= A.tx_period;
    A.h.sample_out((int16_t)dm_rd(A.i[ir]));
    ni = A.i[ir] + A.m[A.tx_mreg];
    if (ni >= A.tx_base + A.tx_size) {
        ni = A.tx_base;
        /* Latched only when IRQ1 is not held high, the same edge rule adsp_set_irq applies. */
        if (!A.irq_state[ADSP_IRQ1])
            A.irq_latch[ADSP_IRQ1] = 1;
    }
    A.i[ir] = (uint16_t)(ni & 0x3FFF);
}

/* One cycle of the peripherals, after every executed instruction. */
ADSP_FN void clock_cycle(void)
{
    /* Runs after every interpreted instruction, one cycle at a time. skip_ahead advances both
       units in larger steps. */
    if (A.mstat & M_TIMER)
        timer_advance(1);
    if (A.tx_on && ++A.tx_cnt >= A.tx_period)
        tx_sample();
}

/* ---- memory ---- */

ADSP_SLOW void ctrl_write(int idx, uint16_t v)
{
    /* The register is stored first; the cases below only add side effects. */
    A.ctrl[idx] = v;
    switch (idx) {
    case CR_SYSCTL:
        /* A reboot request calls the hook and then clears SYSCTL. Clearing the SPORT enable bit
           stops transmission. */
        if (v & 0x0200) {
            A.h.sysctl_reboot();
            A.ctrl[CR_SYSCTL] = 0;
        } else if (!(v & 0x0800)) {
            A.tx_on = false;
        }
        break;
    case CR_S1_AUTOBUF:
        if (!(v & 0x0002))
            A.tx_on = false;
        break;
    case CR_S1_CONTROL:
    case CR_S1_SCLKDIV:
        /* The period is recomputed only while transmitting, because tx_start computes it when
           transmission begins. */
        if (A.tx_on)
            tx_period_update();
        break;
    case CR_TSCALE:
        A.tscale_cnt = 0;
        break;
    }
}

ADSP_FN uint32_t pm_rd(uint16_t addr)
{
    /* Addresses wrap to 14 bits. Only 0x000-0x3FF are internal; everything else goes through the
       hook, masked to 24 bits. */
    addr &= 0x3FFF;
    if (addr < 0x400)
        return A.ipm[addr];
    return A.h.pm_read(addr) & 0xFFFFFF;
}

ADSP_FN void pm_wr(uint16_t addr, uint32_t w)
{
    addr &= 0x3FFF;
    if (addr < 0x400) {
        A.ipm[addr] = w & 0xFFFFFF;
        /* Only internal writes reach the hook; in adsp.c this lets adsp_pm_changed revalidate
           translated code for that address. */
        ADSP_PM_WRITTEN(addr);
    } else {
        A.h.pm_write(addr, w & 0xFFFFFF);
    }
}

ADSP_FN uint16_t dm_rd(uint16_t addr)
{
    /* Map: 0x3800-0x39FF internal memory, 0x3FE0-0x3FFF control registers, everything else through
       the hook. */
    addr &= 0x3FFF;
    if (addr >= 0x3800 && addr < 0x3A00)
        return A.idm[addr - 0x3800];
    if (addr >= 0x3FE0)
        return A.ctrl[addr - 0x3FE0];
    return A.h.dm_read(addr);
}

ADSP_FN void dm_wr(uint16_t addr, uint16_t v)
{
    addr &= 0x3FFF;
    if (addr >= 0x3800 && addr < 0x3A00)
        A.idm[addr - 0x3800] = v;
    else if (addr >= 0x3FE0)
        ctrl_write(addr - 0x3FE0, v);
    else
        A.h.dm_write(addr, v);
}

/* ---- data address generators ---- */

ADSP_FN uint16_t dag_addr(int n)
{
    uint16_t a = A.i[n];
    /* Bit reversal applies only to DAG1 (I0-I3) in M_BREV mode, and only to the address used, not
       to I. 0x0001 becomes 0x2000. */
    if (n < 4 && (A.mstat & M_BREV)) {
        unsigned v = a, rev = 0, k;
        for (k = 0; k < 14; k++)
            rev |= ((v >> k) & 1) << (13 - k);
        a = (uint16_t)rev;
    }
    return a;
}

ADSP_FN void dag_modify(int n, int mr)
{
    /* The sum wraps to 14 bits. With L non-zero one length is added or subtracted: base 0x120, L
       10, I 0x129 and M 1 give 0x12A, which wraps to 0x120. */
    unsigned v = (unsigned)(A.i[n] + A.m[mr]) & 0x3FFF;
    unsigned len = A.l[n];
    if (len) {
        if (v < A.base[n])
            v += len;
        else if (v >= (unsigned)A.base[n] + len)
            v -= len;
    }
    A.i[n] = (uint16_t)(v & 0x3FFF);
}

/* Reads then post-modifies; DAG2 program-memory data carries PX below it. */
ADSP_FN uint16_t dag_dm_read(int n, int mr)
{
    uint16_t v = dm_rd(dag_addr(n));
    dag_modify(n, mr);
    return v;
}

ADSP_FN void dag_dm_write(int n, int mr, uint16_t v)
{
    dm_wr(dag_addr(n), v);
    dag_modify(n, mr);
}

ADSP_FN uint16_t dag_pm_read(int n, int mr)
{
    /* A word of 0x123456 returns 0x1234 and leaves 0x56 in PX. */
    uint32_t w = pm_rd(dag_addr(n));
    dag_modify(n, mr);
    A.px = (uint8_t)w;
    return (uint16_t)(w >> 8);
}

ADSP_FN void dag_pm_write(int n, int mr, uint16_t v)
{
    pm_wr(dag_addr(n), ((uint32_t)v << 8) | A.px);
    dag_modify(n, mr);
}

/* ---- registers ---- */

ADSP_FN uint16_t dreg_read(int n)
{
    switch (n & 15) {
    case 0: return A.r.ax0;
    case 1: return A.r.ax1;
    case 2: return A.r.mx0;
    case 3: return A.r.mx1;
    case 4: return A.r.ay0;
    case 5: return A.r.ay1;
    case 6: return A.r.my0;
    case 7: return A.r.my1;
    case 8: return A.r.si;
    /* SE is 8-bit signed and reads back sign-extended to 16 bits. */
    case 9: return (uint16_t)(int16_t)A.r.se;
    case 10: return A.r.ar;
    case 11: return (uint16_t)A.r.mr;
    case 12: return (uint16_t)(A.r.mr >> 16);
    /* Because mr is kept sign-extended, MR2 reads with its upper byte repeating bit 39. */
    case 13: return (uint16_t)(A.r.mr >> 32);
    case 14: return (uint16_t)A.r.sr;
    default: return (uint16_t)(A.r.sr >> 16);
    }
}

ADSP_FN void dreg_write(int n, uint16_t v)
{
    uint64_t mr = (uint64_t)A.r.mr;
    switch (n & 15) {
    case 0: A.r.ax0 = v; break;
    case 1: A.r.ax1 = v; break;
    case 2: A.r.mx0 = v; break;
    case 3: A.r.mx1 = v; break;
    case 4: A.r.ay0 = v; break;
    case 5: A.r.ay1 = v; break;
    case 6: A.r.my0 = v; break;
    case 7: A.r.my1 = v; break;
    case 8: A.r.si = v; break;
    case 9: A.r.se = (int8_t)v; break;
    case 10: A.r.ar = v; break;
    /* Writing MR0 keeps MR1 and MR2 and re-sign-extends from bit 39. */
    case 11: A.r.mr = adsp_sx40((mr & ~(uint64_t)0xFFFF) | v); break;
    case 12: /* MR1 sign-extends into MR2 */
        /* MR0 is kept, and MR2 becomes the sign of the new MR1: writing 0x8000 leaves MR2 reading
           0xFFFF. */
        A.r.mr = (int64_t)(int32_t)(uint32_t)((mr & 0xFFFF) | ((uint32_t)v << 16));
        break;
    /* Only the low 8 bits of the value reach MR2 (bits 32-39). */
    case 13: A.r.mr = adsp_sx40((mr & 0xFFFFFFFFu) | ((uint64_t)(v & 0xFF) << 32)); break;
    case 14: A.r.sr = (A.r.sr & 0xFFFF0000u) | v; break;
    default: A.r.sr = (A.r.sr & 0xFFFFu) | ((uint32_t)v << 16); break;
    }
}

ADSP_FN void ifc_write(uint16_t v)
{
    /* IFC bits 1-5 clear and bits 7-11 force the latches of these lines in this order. 0x0002
       clears IRQ0's latch and 0x0080 sets it; a force wins when both bits are set. */
    static const uint8_t line_of[5] = {
        ADSP_IRQ0, ADSP_IRQ1, ADSP_SPORT0_RX, ADSP_SPORT0_TX, ADSP_IRQ2
    };
    int k;
    A.ifc = v;
    for (k = 0; k < 5; k++) {
        if (v & (2 << k))
            A.irq_latch[line_of[k]] = 0;
        if (v & (0x80 << k))
            A.irq_latch[line_of[k]] = 1;
    }
}

/* Register groups: 0 data, 1 DAG1, 2 DAG2, 3 system. */
ADSP_FN uint16_t reg_read(int grp, int n)
{
    n &= 15;
    switch (grp & 3) {
    case 0: return dreg_read(n);
    case 1:
    case 2: {
        /* Group 1 picks registers 0-3 and group 2 registers 4-7. Within a group, n 0-3 select I,
           4-7 M and 8-15 L. */
        int k = (n & 3) + ((grp & 2) << 1);
        switch (n >> 2) {
        case 0: return A.i[k];
        case 1: return (uint16_t)A.m[k];
        default: return A.l[k];
        }
    }
    default:
        switch (n) {
        case 0: return A.astat;
        case 1: return A.mstat;
        case 2: return A.sstat;
        case 3: return A.imask;
        case 4: return A.icntl;
        case 5: return A.cntr;
        case 6: return (uint16_t)(int16_t)A.r.sb;
        case 7: return A.px;
        /* Reading system register 15 pops the PC stack. */
        case 15: return pc_pop();
        default: return 0;
        }
    }
}

ADSP_FN void reg_write(int grp, int n, uint16_t v)
{
    n &= 15;
    switch (grp & 3) {
    case 0: dreg_write(n, v); break;
    case 1:
    case 2: {
        int k = (n & 3) + ((grp & 2) << 1);
        switch (n >> 2) {
        case 0: A.i[k] = v & 0x3FFF; dag_set_base(k); break;
        /* Sign-extends from bit 13: 0x3FFF becomes -1. */
        case 1: A.m[k] = (int16_t)(uint16_t)(v << 2) >> 2; break;
        case 2: A.l[k] = v & 0x3FFF; dag_set_base(k); break;
        default: break;
        }
        break;
    }
    default:
        switch (n) {
        case 0: A.astat = (uint8_t)v; break;
        case 1: set_mstat(v); break;
        case 3: A.imask = v & 0x3F; break;
        case 4: A.icntl = v & 0x1F; break;
        /* Register 5 pushes the old count before loading the new one; register 13 loads without a
           push. */
        case 5: cntr_push(); A.cntr = v & 0x3FFF; break;
        /* SB is a 5-bit signed value. */
        case 6: A.r.sb = (int8_t)(uint8_t)(v << 3) >> 3; break;
        case 7: A.px = (uint8_t)v; break;
        /* Writing register 11 (re)starts the autobuffer from CR_S1_AUTOBUF; the value written is
           ignored. */
        case 11: tx_start(); break;
        case 12: ifc_write(v); break;
        case 13: A.cntr = v & 0x3FFF; break;
        case 15: pc_push(v & 0x3FFF); break;
        default: break;
        }
    }
}

/* ---- ALU ---- */

/* X operand codes name data registers: AX0, AX1, AR, MR0, MR1, MR2, SR0, SR1
 * for the ALU, MX0 and MX1 instead of AX0 and AX1 for the MAC. */
ADSP_FN uint16_t alu_x(int x)
{
    /* X codes 0-7 map to data registers AX0, AX1, AR, MR0, MR1, MR2, SR0 and SR1. */
    static const uint8_t reg[8] = { 0, 1, 10, 11, 12, 13, 14, 15 };
    return dreg_read(reg[x & 7]);
}

ADSP_FN uint16_t alu_y(int y)
{
    /* Y code 3 is a constant zero. */
    switch (y & 3) {
    case 0: return A.r.ay0;
    case 1: return A.r.ay1;
    case 2: return A.r.af;
    default: return 0;
    }
}

ADSP_FN void alu_overflow(uint32_t s, uint32_t d, uint32_t r)
{
    /* Bit 15 of s ^ d ^ r is the carry into bit 15 and bit 16 of r the carry out; they differ
       exactly on signed overflow. For 0x7FFF + 1 the carry in is 1 and the carry out 0, so AV is
       set. */
    if ((s ^ d ^ r ^ (r >> 1)) & 0x8000)
        A.astat |= ADSP_AV;
}

/* One ALU function on 16-bit operands; returns the 16-bit result and sets
 * the flags. The carry-in forms take the flags from the plain operands and
 * the full sum, which gives the true signed overflow. */
ADSP_FN uint16_t alu_calc(int f, uint32_t x, uint32_t y)
{
    /* c is the carry-in taken from AC before the flags are cleared. */
    uint32_t c = (A.astat & ADSP_AC) ? 1 : 0, r;
    /* AV is cleared only when M_STKV is off, so in that mode it stays set until software clears
       it. AS is left alone except by ABS. */
    A.astat &= (uint8_t)~(ADSP_AZ | ADSP_AN | ADSP_AC | ((A.mstat & M_STKV) ? 0 : ADSP_AV));
    switch (f & 15) {
    case 0: r = y; break;
    case 1:
        r = y + 1;
        /* Incrementing 0x7FFF overflows to 0x8000; incrementing 0xFFFF carries out to 0. */
        if (y == 0x7FFF) A.astat |= ADSP_AV;
        else if (y == 0xFFFF) A.astat |= ADSP_AC;
        break;
    case 2: r = x + y + c; alu_overflow(x, y, r); if (r & 0x10000) A.astat |= ADSP_AC; break;
    case 3: r = x + y; alu_overflow(x, y, r); if (r & 0x10000) A.astat |= ADSP_AC; break;
    case 4: r = ~y; break;
    case 5:
        r = 0u - y;
        if (y == 0x8000) A.astat |= ADSP_AV;
        if (y == 0) A.astat |= ADSP_AC;
        break;
    /* Subtraction sets AC when there is no borrow: 5 - 3 leaves bit 16 clear, so AC is set. */
    case 6: r = x - y + c - 1; alu_overflow(x, y, r); if (!(r & 0x10000)) A.astat |= ADSP_AC; break;
    case 7: r = x - y; alu_overflow(x, y, r); if (!(r & 0x10000)) A.astat |= ADSP_AC; break;
    case 8:
        r = y - 1;
        if (y == 0x8000) A.astat |= ADSP_AV;
        else if (y == 0) A.astat |= ADSP_AC;
        break;
    case 9: r = y - x; alu_overflow(y, x, r); if (!(r & 0x10000)) A.astat |= ADSP_AC; break;
    case 10: r = y - x + c - 1; alu_overflow(y, x, r); if (!(r & 0x10000)) A.astat |= ADSP_AC; break;
    case 11: r = ~x; break;
    case 12: r = x & y; break;
    case 13: r = x | y; break;
    case 14: r = x ^ y; break;
    default:
        A.astat &= (uint8_t)~ADSP_AS;
        /* ABS: AS records the sign of x, and 0x8000 stays 0x8000 with AV set. */
        if (x & 0x8000) {
            A.astat |= ADSP_AS;
            r = 0u - x;
            if (x == 0x8000) A.astat |= ADSP_AV;
        } else {
            r = x;
        }
        break;
    }
    /* AZ and AN look only at the 16-bit result. */
    if (!(r & 0xFFFF)) A.astat |= ADSP_AZ;
    if (r & 0x8000) A.astat |= ADSP_AN;
    return (uint16_t)r;
}

ADSP_FN void alu_to(int f, int x, int y, bool to_af)
{
    uint16_t r = alu_calc(f, alu_x(x), alu_y(y));
    if (to_af) {
        A.r.af = r;
    } else {
        /* Saturation applies only to AR. AC picks the direction: 0x8000 + 0xFFFF overflows with a
           carry and gives 0x8000. */
        if ((A.mstat & M_SAT) && (A.astat & ADSP_AV))
            r = (A.astat & ADSP_AC) ? 0x8000 : 0x7FFF;
        A.r.ar = r;
    }
}

/* ---- MAC ---- */

ADSP_FN void mac_to(int f, int x, int y, bool to_mf)
{
    /* The MAC's X codes swap AX0 and AX1 for MX0 and MX1. */
    static const uint8_t xreg[8] = { 2, 3, 10, 11, 12, 13, 14, 15 };
    uint16_t xv = dreg_read(xreg[x & 7]), yv;
    int mode, xu = 0, yu = 0;
    bool rnd = false;
    int64_t res;
    f &= 15;
    /* Function 0 leaves MR, MF and the flags untouched. */
    if (!f)
        return;
    switch (y & 3) {
    case 0: yv = A.r.my0; break;
    case 1: yv = A.r.my1; break;
    case 2: yv = A.r.mf; break;
    default: yv = 0; break;
    }
    /* Functions 1-3 are rounding forms of multiply, MR + and MR -. From 4 up, f >> 2 gives the
       mode and bits 1 and 0 make X and Y unsigned; f 6 is a multiply with X unsigned and Y signed. */
    if (f < 4) {
        mode = f;
        rnd = true;
    } else {
        mode = f >> 2;
        xu = f & 2;
        yu = f & 1;
    }
    /* exact product: unsigned operands can need 33 bits after the shift */
    res = (xu ? (int64_t)xv : (int64_t)(int16_t)xv) * (yu ? (int64_t)yv : (int64_t)(int16_t)yv);
    /* Fractional mode (M_INT clear) doubles the product. */
    if (!(A.mstat & M_INT))
        res *= 2;
    if (mode == 2)
        res = A.r.mr + res;
    else if (mode == 3)
        res = A.r.mr - res;
    if (rnd) {
        /* ties (exactly half an LSB of MR1) round to even */
        bool tie = (res & 0xFFFF) == 0x8000;
        /* Adds half an MR1 step, and on an exact tie clears bit 16. An MR1 of 2 with MR0 0x8000
           stays 2, while 3 rounds to 4. */
        res += 0x8000;
        if (tie)
            res &= ~(int64_t)0x10000;
    }
    if (to_mf) {
        /* MF gets bits 16-31 of the result, and no flags change. */
        A.r.mf = (uint16_t)(res >> 16);
    } else {
        /* MV is clear only when bits 31-39 are all equal, that is, when the value fits in MR1:MR0
           as a signed number. */
        unsigned top = (unsigned)((uint64_t)res >> 31) & 0x1FF;
        if (top == 0 || top == 0x1FF)
            A.astat &= (uint8_t)~ADSP_MV;
        else
            A.astat |= ADSP_MV;
        A.r.mr = adsp_sx40((uint64_t)res);
    }
}

/* Destination by the group's bits 1-2: MR, AR, MF, AF. */
ADSP_FN void compute(uint32_t op, int dest)
{
    /* Fields: function in bits 13-16, Y in bits 11-12, X in bits 8-10. An odd dest is the ALU. */
    int f = (int)(op >> 13) & 15, x = (int)(op >> 8) & 7, y = (int)(op >> 11) & 3;
    if (dest & 1)
        alu_to(f, x, y, dest == 3);
    else
        mac_to(f, x, y, dest == 2);
}

/* ---- shifter ---- */

ADSP_FN uint16_t shift_x(int x)
{
    /* Shifter X codes 0 and 1 both read SI; codes 2-7 are AR, MR0-MR2, SR0 and SR1. */
    static const uint8_t reg[8] = { 8, 8, 10, 11, 12, 13, 14, 15 };
    return dreg_read(reg[x & 7]);
}

/* A shift of 32 or more bits is undefined in C, so these return the result of shifting every bit
   out. */
ADSP_FN uint32_t shl32(uint32_t v, int n) { return n >= 32 ? 0 : v << n; }
ADSP_FN uint32_t shr32(uint32_t v, int n) { return n >= 32 ? 0 : v >> n; }
ADSP_FN uint32_t sar32(uint32_t v, int n)
{
    if (n >= 32)
        return (v & 0x80000000u) ? 0xFFFFFFFFu : 0;
    return (uint32_t)((int32_t)v >> n);
}

ADSP_SLOW void shift_exp(int f, uint16_t x)
{
    int32_t xs = (int16_t)x;
    int sign = xs < 0;
    /* n counts the redundant sign bits in 32 bits, so 17 - n is minus the 16-bit word's extra sign
       bits. 0x0001 gives -14, 0x4000 gives 0 and 0xFFFF gives -15. */
    int n = adsp_clz32((uint32_t)(sign ? ~xs : xs));
    switch (f) {
    case 13:
        /* Code 13 with AV set gives SE 1 and records in SS the inverse of x's sign. */
        if (A.astat & ADSP_AV) {
            A.r.se = 1;
            A.astat = (uint8_t)(sign ? A.astat & ~ADSP_SS : A.astat | ADSP_SS);
            break;
        }
        /* fall through */
    case 12:
        A.r.se = (int8_t)(17 - n);
        A.astat = (uint8_t)(sign ? A.astat | ADSP_SS : A.astat & ~ADSP_SS);
        break;
    case 14:
        /* Code 14 changes SE only when it is -15, that is, when the high word held nothing but
           sign bits. It then counts within the low word, inverted when SS is set. */
        if (A.r.se == -15) {
            uint32_t v = (A.astat & ADSP_SS) ? (uint16_t)~x : x;
            A.r.se = (int8_t)(1 - adsp_clz32(v));
        }
        break;
    default:
        /* The remaining code keeps in SB the largest exponent seen across a block. */
        if (17 - n > A.r.sb)
            A.r.sb = (int8_t)(17 - n);
        break;
    }
}

/* f from bits 11-14; imm: the count is an immediate and EXP forms do nothing. */
ADSP_FN void shift_op(int f, uint16_t x, int sc, bool imm)
{
    /* hi (bit 1 clear) places the input in SR's upper half. f >> 2 picks logical, arithmetic or
       normalising shifts, and bit 0 ORs the result into SR instead of replacing it. */
    bool hi = !(f & 2);
    uint32_t v;
    if (f >= 12) {
        if (!imm)
            shift_exp(f, x);
        return;
    }
    switch (f >> 2) {
    case 0:
        v = hi ? (uint32_t)x << 16 : x;
        /* A positive count shifts left and a negative one shifts right. */
        v = sc > 0 ? shl32(v, sc) : shr32(v, -sc);
        break;
    case 1:
        v = hi ? (uint32_t)x << 16 : (uint32_t)(int32_t)(int16_t)x;
        v = sc > 0 ? shl32(v, sc) : sar32(v, -sc);
        break;
    default:
        /* The normalising form mirrors the direction: a negative count shifts left, and a positive
           one shifts right with AC entering first. With x 0x4000, count 1 and AC set, SR becomes
           0xA0000000. */
        if (hi) {
            v = (uint32_t)x << 16;
            if (sc > 0)
                v = sar32((v >> 1) | ((A.astat & ADSP_AC) ? 0x80000000u : 0), sc - 1);
            else
                v = shl32(v, -sc);
        } else {
            v = x;
            v = sc > 0 ? shr32(v, sc) : shl32(v, -sc);
        }
        break;
    }
    A.r.sr = (f & 1) ? A.r.sr | v : v;
}

ADSP_FN void shift_se(uint32_t op)
{
    /* Takes the count from SE and passes imm false, so the exponent codes run. */
    shift_op((int)(op >> 11) & 15, shift_x((int)(op >> 8) & 7), A.r.se, false);
}

/* ---- instruction groups ---- */

ADSP_FN void op_nop(uint32_t op) { (void)op; }

ADSP_FN void op_dual(uint32_t op)
{
    uint16_t dv, pv;
    /* The computation runs before either read, and both registers are written last, so the loads
       never feed this instruction's computation. The DM load goes to AX0/AX1/MX0/MX1 and the PM
       load to AY0/AY1/MY0/MY1. */
    compute(op, (op & 0x20000) ? 1 : 0);
    dv = dag_dm_read((int)(op >> 2) & 3, (int)op & 3);
    pv = dag_pm_read(4 + ((int)(op >> 6) & 3), 4 + ((int)(op >> 4) & 3));
    dreg_write((int)(op >> 18) & 3, dv);
    dreg_write(4 + ((int)(op >> 20) & 3), pv);
}

ADSP_FN void op_idle(uint32_t op)
{
    /* Only encodings with bit 15 set idle the core. */
    if (op & 0x8000)
        A.idle = true;
}

ADSP_FN void op_stack(uint32_t op)
{
    /* Pops run in this order, PC then loop then counter, before the status push or pop. */
    if (op & 0x10)
        pc_pop();
    if (op & 0x08)
        loop_pop();
    if (op & 0x04)
        cntr_pop();
    if (op & 0x02) {
        if (op & 0x01)
            stat_pop();
        else
            stat_push();
    }
}

ADSP_FN void op_sat_mr(uint32_t op)
{
    (void)op;
    /* Acts only when MV is set: a positive MR becomes 0x007FFFFFFF and a negative one the
       sign-extended 0xFF80000000. */
    if (A.astat & ADSP_MV)
        A.r.mr = (A.r.mr & ((int64_t)1 << 39)) ? adsp_sx40(0xFF80000000ull) : 0x007FFFFFFFll;
}

ADSP_FN void op_divs(uint32_t op)
{
    /* Sets AQ from the sign of x xor y and shifts the top bit of AY0 into AF. That sets up the
       add-or-subtract choice op_divq makes. */
    uint32_t x = alu_x((int)(op >> 8) & 7), y = alu_y((int)(op >> 11) & 3);
    uint32_t q = x ^ y;
    A.astat = (uint8_t)((q & 0x8000) ? A.astat | ADSP_AQ : A.astat & ~ADSP_AQ);
    A.r.af = (uint16_t)((y << 1) | (A.r.ay0 >> 15));
    A.r.ay0 = (uint16_t)((A.r.ay0 << 1) | ((q >> 15) & 1));
}

ADSP_FN void op_divq(uint32_t op)
{
    uint32_t x = alu_x((int)(op >> 8) & 7);
    /* AQ set adds the divisor and clear subtracts it. The new quotient bit shifted into AY0 is the
       inverse of the result's sign xor the divisor's sign. */
    uint32_t r = (A.astat & ADSP_AQ) ? (uint32_t)A.r.af + x : (uint32_t)A.r.af - x;
    uint32_t q = r ^ x;
    A.astat = (uint8_t)((q & 0x8000) ? A.astat | ADSP_AQ : A.astat & ~ADSP_AQ);
    A.r.af = (uint16_t)((r << 1) | (A.r.ay0 >> 15));
    A.r.ay0 = (uint16_t)((A.r.ay0 << 1) | (1 - ((q >> 15) & 1)));
}

ADSP_FN void op_modify(uint32_t op)
{
    int n = (int)(op >> 2) & 7;
    /* The M register is taken from the same DAG as I (n & 4). */
    dag_modify(n, ((int)op & 3) | (n & 4));
}

ADSP_FN void op_rts(uint32_t op)
{
    if (!cond((int)op & 15))
        return;
    A.pc = pc_pop();
    /* Bit 0x10 also pops status, which undoes the two pushes irq_step makes. */
    if (op & 0x10)
        stat_pop();
}

ADSP_FN void op_jump_ind(uint32_t op)
{
    if (!cond((int)op & 15))
        return;
    /* Bit 0x10 makes it a call: the return address is pushed. The target comes from I4-I7. */
    if (op & 0x10)
        pc_push(A.pc);
    A.pc = A.i[4 + ((op >> 6) & 3)] & 0x3FFF;
}

ADSP_FN void op_mode(uint32_t op)
{
    static const uint8_t bit[7] = { M_GO, M_BANK, M_BREV, M_STKV, M_SAT, M_INT, M_TIMER };
    unsigned v = A.mstat;
    int k;
    for (k = 0; k < 7; k++) {
        /* Two bits per mode from bit 2 up: the high bit enables the change and the low bit sets
           rather than clears. Bits 3:2 of 11 set M_GO, 10 clears it, and 0x leaves it alone. */
        unsigned pair = (op >> (2 + 2 * k)) & 3;
        if (pair & 2)
            v = (pair & 1) ? v | bit[k] : v & ~(unsigned)bit[k];
    }
    set_mstat(v);
}

ADSP_FN void op_move(uint32_t op)
{
    /* Reading system register 15 as the source pops the PC stack. */
    uint16_t v = reg_read((int)(op >> 8) & 3, (int)op & 15);
    reg_write((int)(op >> 10) & 3, (int)(op >> 4) & 15, v);
}

ADSP_FN void op_shift_cond(uint32_t op)
{
    if (cond((int)op & 15))
        shift_se(op);
}

ADSP_FN void op_shift_imm(uint32_t op)
{
    /* The count is a signed byte: 0xF8 shifts right by 8. */
    shift_op((int)(op >> 11) & 15, shift_x((int)(op >> 8) & 7), (int8_t)(uint8_t)op, true);
}

/* Unlike the ALU and MAC forms, the move reads its source after the shift. */
ADSP_FN void op_shift_move(uint32_t op)
{
    /* A move from SR0 or SR1 copies the freshly shifted value. */
    shift_se(op);
    dreg_write((int)(op >> 4) & 15, dreg_read((int)op & 15));
}

/* Shift with a memory access: kind 0 program memory (DAG2), 1 DAG1, 2 DAG2. */
ADSP_FN void shift_mem(uint32_t op, int kind)
{
    /* Kinds 0 and 2 use DAG2's I4-I7 and M4-M7. A store writes the register before the shift; a
       load lands after it, so loading into SI does not alter this shift's input. */
    int n = ((int)(op >> 2) & 3) + (kind != 1 ? 4 : 0), mr = ((int)op & 3) + (kind != 1 ? 4 : 0);
    int d = (int)(op >> 4) & 15;
    if (op & 0x8000) {
        uint16_t v = dreg_read(d);
        if (kind == 0)
            dag_pm_write(n, mr, v);
        else
            dag_dm_write(n, mr, v);
        shift_se(op);
    } else {
        uint16_t v = kind == 0 ? dag_pm_read(n, mr) : dag_dm_read(n, mr);
        shift_se(op);
        dreg_write(d, v);
    }
}

ADSP_FN void op_shift_pm(uint32_t op) { shift_mem(op, 0); }
ADSP_FN void op_shift_dm1(uint32_t op) { shift_mem(op, 1); }
ADSP_FN void op_shift_dm2(uint32_t op) { shift_mem(op, 2); }

ADSP_FN void op_do(uint32_t op)
{
    /* Bits 0-17 already hold end << 4 | condition. The pushed pc is the address after the DO,
       which loop_end_step jumps back to. */
    loop_push(op & 0x3FFFF);
    pc_push(A.pc);
}

ADSP_FN uint32_t adsp_pm_peek(uint16_t addr) { return pm_rd(addr); }

/* A three-word loop that reloads a register from an index register, tests
 * it and jumps back only waits for the autobuffer (or an interrupt) to move
 * that index register: every pass leaves the same state behind. */
ADSP_SLOW bool poll_loop(uint16_t top)
{
    /* Accepts only this shape: word 0 moves a DAG register into AX0, AX1, MX0 or MX1; word 1 is an
       unconditional ALU op into AR or AF on that register; word 2 is the jump. */
    static const uint8_t xreg[8] = { 0, 1, 10, 11, 12, 13, 14, 15 };
    uint32_t w0 = adsp_pm_peek(top), w1 = adsp_pm_peek((uint16_t)((top + 1) & 0x3FFF));
    unsigned g1 = w1 >> 16, f = (w1 >> 13) & 15;
    if ((w0 >> 16) != 0x0D || ((w0 >> 10) & 3) != 0 || (w0 & 15) > 3)
        return false;
    if (((w0 >> 8) & 3) != 1 && ((w0 >> 8) & 3) != 2)
        return false;
    if (g1 != 0x22 && g1 != 0x23 && g1 != 0x26 && g1 != 0x27)
        return false;
    /* The rejected functions use the carry in, and Y code 2 reads AF, so with any of them one
       pass's result would feed the next. */
    if ((w1 & 15) != 15 || f == 2 || f == 6 || f == 10 || ((w1 >> 11) & 3) == 2)
        return false;
    if (xreg[(w1 >> 8) & 7] != ((w0 >> 4) & 15))
        return false;
    /* A DO loop ending inside these three words would redirect pc, so those loops are left to run. */
    if (A.loop_sp > 0 && A.loop_end >= top && A.loop_end <= top + 2)
        return false;
    return true;
}

ADSP_FN void op_jump(uint32_t op)
{
    uint16_t target;
    if (!cond((int)op & 15))
        return;
    target = (uint16_t)((op >> 4) & 0x3FFF);
    /* A jump two words back from itself may close a poll loop; pc already
     * holds the jump's address + 1 unless a loop end redirected it. */
    if (((target + 3) & 0x3FFF) == A.pc && poll_loop(target))
        A.polling = true;
    A.pc = target;
}

ADSP_FN void op_call(uint32_t op)
{
    if (!cond((int)op & 15))
        return;
    /* pc already holds the address after the call, which is what gets pushed. */
    pc_push(A.pc);
    A.pc = (uint16_t)((op >> 4) & 0x3FFF);
}

ADSP_FN void compute_cond(uint32_t op, int dest)
{
    if (cond((int)op & 15))
        compute(op, dest);
}

ADSP_FN void compute_move(uint32_t op, int dest)
{
    /* The source is read before the computation, so a move from the destination register copies
       its old value. */
    uint16_t v = dreg_read((int)op & 15);
    compute(op, dest);
    dreg_write((int)(op >> 4) & 15, v);
}

/* ALU or MAC with a memory access: kind 0 program memory (DAG2), 1 DAG1,
 * 2 DAG2 data memory. Reads land after the operation, writes go before. */
ADSP_FN void compute_mem(uint32_t op, int dest, int kind, bool wr)
{
    /* Same register and ordering rules as shift_mem: stores happen before the computation and
       loads after it. */
    int n = ((int)(op >> 2) & 3) + (kind != 1 ? 4 : 0), mr = ((int)op & 3) + (kind != 1 ? 4 : 0);
    int d = (int)(op >> 4) & 15;
    if (wr) {
        uint16_t v = dreg_read(d);
        if (kind == 0)
            dag_pm_write(n, mr, v);
        else
            dag_dm_write(n, mr, v);
        compute(op, dest);
    } else {
        uint16_t v;
        compute(op, dest);
        v = kind == 0 ? dag_pm_read(n, mr) : dag_dm_read(n, mr);
        dreg_write(d, v);
    }
}

/* Destinations 0-3 are MR, AR, MF and AF, matching each two-group pair in ADSP_GROUPS, such as
   0x20-0x21 for MR. */
#define ADSP_COMPUTE_FORMS(suffix, call) \
    ADSP_FN void op_mr_##suffix(uint32_t op) { call(op, 0); } \
    ADSP_FN void op_ar_##suffix(uint32_t op) { call(op, 1); } \
    ADSP_FN void op_mf_##suffix(uint32_t op) { call(op, 2); } \
    ADSP_FN void op_af_##suffix(uint32_t op) { call(op, 3); }
/* Adapters that bind compute_mem's kind and direction, so they fit the two-argument slot of
   ADSP_COMPUTE_FORMS. */
#define ADSP_PMRD(op, d) compute_mem(op, d, 0, false)
#define ADSP_PMWR(op, d) compute_mem(op, d, 0, true)
#define ADSP_DM1RD(op, d) compute_mem(op, d, 1, false)
#define ADSP_DM1WR(op, d) compute_mem(op, d, 1, true)
#define ADSP_DM2RD(op, d) compute_mem(op, d, 2, false)
#define ADSP_DM2WR(op, d) compute_mem(op, d, 2, true)
ADSP_COMPUTE_FORMS(cond, compute_cond)
ADSP_COMPUTE_FORMS(move, compute_move)
ADSP_COMPUTE_FORMS(pmrd, ADSP_PMRD)
ADSP_COMPUTE_FORMS(pmwr, ADSP_PMWR)
ADSP_COMPUTE_FORMS(dm1rd, ADSP_DM1RD)
ADSP_COMPUTE_FORMS(dm1wr, ADSP_DM1WR)
ADSP_COMPUTE_FORMS(dm2rd, ADSP_DM2RD)
ADSP_COMPUTE_FORMS(dm2wr, ADSP_DM2WR)

ADSP_FN void op_load_imm14(uint32_t op)
{
    /* A 14-bit signed value from bits 4-17, sign-extended; bits 18-19 pick the register group. */
    uint16_t v = (uint16_t)((int16_t)(uint16_t)((op >> 4) << 2) >> 2);
    reg_write((int)(op >> 18) & 3, (int)op & 15, v);
}

ADSP_FN void op_load_imm16(uint32_t op) { dreg_write((int)op & 15, (uint16_t)(op >> 4)); }

ADSP_FN void op_dm_rd_abs(uint32_t op)
{
    /* The absolute data address is bits 4-17. */
    reg_write((int)(op >> 18) & 3, (int)op & 15, dm_rd((uint16_t)((op >> 4) & 0x3FFF)));
}

ADSP_FN void op_dm_wr_abs(uint32_t op)
{
    dm_wr((uint16_t)((op >> 4) & 0x3FFF), reg_read((int)(op >> 18) & 3, (int)op & 15));
}

ADSP_FN void op_dm1_wr_imm(uint32_t op)
{
    /* The 16-bit immediate in bits 4-19 is stored through DAG1 with post-modify. */
    dag_dm_write((int)(op >> 2) & 3, (int)op & 3, (uint16_t)(op >> 4));
}

ADSP_FN void op_dm2_wr_imm(uint32_t op)
{
    /* The same store as op_dm1_wr_imm, through DAG2's I4-I7 and M4-M7. */
    dag_dm_write(4 + ((int)(op >> 2) & 3), 4 + ((int)op & 3), (uint16_t)(op >> 4));
}

/* ---- sequencing at a DO UNTIL end ---- */

/* The instruction at A.pc is the innermost loop's last: loop back to the
 * top (the PC stack's top entry) or leave, popping both stacks. */
ADSP_FN void loop_end_step(void)
{
    uint16_t at = A.pc;
    /* cond may decrement the counter. Looping back reads the top of the PC stack without popping
       it, so the entry stays for the next pass. */
    if (cond(A.loop_cond)) {
        A.pc = A.pc_stack[A.pc_sp > 0 ? A.pc_sp - 1 : 0];
    } else {
        /* On exit both stacks pop and execution continues after the loop's last instruction. */
        loop_pop();
        pc_pop();
        A.pc = (uint16_t)((at + 1) & 0x3FFF);
    }
}

/* Out-of-line entry for the interpreter's run loop, where loop ends are rare. */
ADSP_SLOW void sequence_loop_end(void) { loop_end_step(); }

#endif /* A */
