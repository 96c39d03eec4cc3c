// Coprocessor 1: the floating-point unit. The operations themselves live in
// rec/rec_fpu.h so that translated code computes exactly the same bits.
#include <cstdio>

#include "cpu/cpu.h"
#include "cpu/mips_fields.h"
#include "rec/rec_fpu.h"

// FCR31: bit 23 is the condition bit, bits 0-1 the rounding mode.
constexpr uint32_t FCR31_C = 1u << 23;
// Mask applied when CTC1 writes FCR31; bits outside it always read back as zero.
constexpr uint32_t FCR31_WRITABLE = 0x0183FFFFu;
// Value CFC1 returns for control register 0.
constexpr uint32_t FCR0_VALUE = 0x0A00u;

// Status.FR is re-read on every register access, so a write to Status changes the register layout
// from the next FPU access on; the rec_fpu accessors get the flag as a parameter so translated
// code uses the same layout.
static inline int fpu_fr(cpu_ctx_t* c) { return (c->cpu.cp0[CP0_STATUS] & SR_FR) != 0; }

uint32_t fpr_read_w(cpu_ctx_t* c, uint32_t n) { return rec_fpu_get_s(c->cpu.fpr, fpu_fr(c), n); }
void fpr_write_w(cpu_ctx_t* c, uint32_t n, uint32_t v) { rec_fpu_set_s(c->cpu.fpr, fpu_fr(c), n, v); }
uint64_t fpr_read_d(cpu_ctx_t* c, uint32_t n) { return rec_fpu_get_d(c->cpu.fpr, fpu_fr(c), n); }
void fpr_write_d(cpu_ctx_t* c, uint32_t n, uint64_t v) { rec_fpu_set_d(c->cpu.fpr, fpu_fr(c), n, v); }

// Bit 23 is the only state compares leave behind; the COP_BC case in exec_cop1 reads it back.
void set_fcc(cpu_ctx_t* c, bool cond) {
    if (cond) c->cpu.fcr31 |= FCR31_C;
    else c->cpu.fcr31 &= ~FCR31_C;
}

static void cop1_unimplemented(cpu_ctx_t* c, uint32_t op) {
    fprintf(stderr, "unimplemented COP1 op %08x at %08x\n", op, c->cpu.cur_pc);
    // Reported as a reserved-instruction exception after the message, so the guest sees unknown
    // COP1 encodings as illegal instructions.
    cpu_exception(c, EXC_RI, 0, false);
}

// Only CVT.W and CVT.L use this mode; ROUND, TRUNC, CEIL and FLOOR carry their own mode in the
// funct field.
static inline int fpu_rm(cpu_ctx_t* c) { return (int)(c->cpu.fcr31 & 3); }

// S format. Returns false for an unknown funct.
static bool exec_fmt_s(cpu_ctx_t* c, uint32_t op) {
    uint32_t fs = op_fs(op), ft = op_ft(op), fd = op_fd(op);
    // Both operands are read before dispatch, so unary operations also read ft and then ignore it.
    uint32_t a = fpr_read_w(c, fs), b = fpr_read_w(c, ft);
    uint32_t f = op_funct(op);
    // Every funct from FPU_C up is a compare: the low four bits select the condition, only the
    // FCR31 condition bit changes and fd is not written.
    if (f >= FPU_C) {
        set_fcc(c, rec_fpu_c_s(a, b, f & 15));
        return true;
    }
    switch (f) {
    case FPU_ADD: fpr_write_w(c, fd, rec_fpu_add_s(a, b)); break;
    case FPU_SUB: fpr_write_w(c, fd, rec_fpu_sub_s(a, b)); break;
    case FPU_MUL: fpr_write_w(c, fd, rec_fpu_mul_s(a, b)); break;
    case FPU_DIV: fpr_write_w(c, fd, rec_fpu_div_s(a, b)); break;
    case FPU_SQRT: fpr_write_w(c, fd, rec_fpu_sqrt_s(a)); break;
    case FPU_ABS: fpr_write_w(c, fd, rec_fpu_abs_s(a)); break;
    case FPU_MOV: fpr_write_w(c, fd, a); break;
    case FPU_NEG: fpr_write_w(c, fd, rec_fpu_neg_s(a)); break;
    // The L results are 64-bit, so they go through fpr_write_d although the source is single.
    case FPU_ROUND_L: case FPU_TRUNC_L: case FPU_CEIL_L: case FPU_FLOOR_L:
        // funct & 3 is the rounding mode: nearest, toward zero, up, down.
        fpr_write_d(c, fd, rec_fpu_cvt_l_s(a, (int)(f & 3)));
        break;
    case FPU_ROUND_W: case FPU_TRUNC_W: case FPU_CEIL_W: case FPU_FLOOR_W:
        fpr_write_w(c, fd, rec_fpu_cvt_w_s(a, (int)(f & 3)));
        break;
    case FPU_CVT_D: fpr_write_d(c, fd, rec_fpu_cvt_d_s(a)); break;
    // Rounds with the current FCR31 mode, unlike the fixed-mode cases above.
    case FPU_CVT_W: fpr_write_w(c, fd, rec_fpu_cvt_w_s(a, fpu_rm(c))); break;
    case FPU_CVT_L: fpr_write_d(c, fd, rec_fpu_cvt_l_s(a, fpu_rm(c))); break;
    // False makes exec_cop1 raise the reserved-instruction exception.
    default: return false;
    }
    return true;
}

// D format, as above.
static bool exec_fmt_d(cpu_ctx_t* c, uint32_t op) {
    uint32_t fs = op_fs(op), ft = op_ft(op), fd = op_fd(op);
    // Operands and results are 64-bit, with the register pair chosen by FR inside fpr_read_d.
    uint64_t a = fpr_read_d(c, fs), b = fpr_read_d(c, ft);
    uint32_t f = op_funct(op);
    if (f >= FPU_C) {
        set_fcc(c, rec_fpu_c_d(a, b, f & 15));
        return true;
    }
    switch (f) {
    case FPU_ADD: fpr_write_d(c, fd, rec_fpu_add_d(a, b)); break;
    case FPU_SUB: fpr_write_d(c, fd, rec_fpu_sub_d(a, b)); break;
    case FPU_MUL: fpr_write_d(c, fd, rec_fpu_mul_d(a, b)); break;
    case FPU_DIV: fpr_write_d(c, fd, rec_fpu_div_d(a, b)); break;
    case FPU_SQRT: fpr_write_d(c, fd, rec_fpu_sqrt_d(a)); break;
    case FPU_ABS: fpr_write_d(c, fd, rec_fpu_abs_d(a)); break;
    case FPU_MOV: fpr_write_d(c, fd, a); break;
    case FPU_NEG: fpr_write_d(c, fd, rec_fpu_neg_d(a)); break;
    case FPU_ROUND_L: case FPU_TRUNC_L: case FPU_CEIL_L: case FPU_FLOOR_L:
        fpr_write_d(c, fd, rec_fpu_cvt_l_d(a, (int)(f & 3)));
        break;
    case FPU_ROUND_W: case FPU_TRUNC_W: case FPU_CEIL_W: case FPU_FLOOR_W:
        fpr_write_w(c, fd, rec_fpu_cvt_w_d(a, (int)(f & 3)));
        break;
    // Narrows to single, so only a 32-bit write is made.
    case FPU_CVT_S: fpr_write_w(c, fd, rec_fpu_cvt_s_d(a)); break;
    case FPU_CVT_W: fpr_write_w(c, fd, rec_fpu_cvt_w_d(a, fpu_rm(c))); break;
    case FPU_CVT_L: fpr_write_d(c, fd, rec_fpu_cvt_l_d(a, fpu_rm(c))); break;
    default: return false;
    }
    return true;
}

// W and L formats: conversions to single and double.
static bool exec_fmt_wl(cpu_ctx_t* c, uint32_t op) {
    uint32_t fs = op_fs(op), fd = op_fd(op);
    // The format decides the source width: 64 bits for L, 32 bits for W.
    bool l = op_fmt(op) == COP1_FMT_L;
    switch (op_funct(op)) {
    case FPU_CVT_S:
        fpr_write_w(c, fd, l ? rec_fpu_cvt_s_l(fpr_read_d(c, fs)) : rec_fpu_cvt_s_w(fpr_read_w(c, fs)));
        return true;
    case FPU_CVT_D:
        fpr_write_d(c, fd, l ? rec_fpu_cvt_d_l(fpr_read_d(c, fs)) : rec_fpu_cvt_d_w(fpr_read_w(c, fs)));
        return true;
    // Any other funct in these formats is unimplemented.
    default: return false;
    }
}

void exec_cop1(cpu_ctx_t* c, uint32_t op) {
    // With CU1 clear nothing is decoded and the coprocessor-unusable exception for unit 1 is
    // raised instead.
    if (!(c->cpu.cp0[CP0_STATUS] & SR_CU1)) {
        cpu_cop_unusable(c, 1);
        return;
    }
    uint32_t rt = op_rt(op), fs = op_fs(op);
    bool ok = true;
    switch (op_fmt(op)) {
    case COP_MF:
        // Writes to r0 are dropped so it stays zero; the 32-bit value is sign-extended, so
        // 0x80000000 becomes 0xFFFFFFFF80000000.
        if (rt) c->cpu.r[rt] = (uint64_t)(int64_t)(int32_t)fpr_read_w(c, fs);
        break;
    case COP_DMF:
        if (rt) c->cpu.r[rt] = fpr_read_d(c, fs);
        break;
    case COP_CF:
        if (rt) {
            // Register 31 reads FCR31 sign-extended, register 0 reads FCR0_VALUE and every other
            // number reads 0.
            c->cpu.r[rt] = fs == 31 ? (uint64_t)(int64_t)(int32_t)c->cpu.fcr31 : fs == 0 ? FCR0_VALUE : 0;
        }
        break;
    // Only the low 32 bits of rt are moved; reading r0 is allowed and gives zero.
    case COP_MT: fpr_write_w(c, fs, (uint32_t)c->cpu.r[rt]); break;
    case COP_DMT: fpr_write_d(c, fs, c->cpu.r[rt]); break;
    case COP_CT:
        // Writes to any control register other than 31 are ignored.
        if (fs == 31) c->cpu.fcr31 = (uint32_t)c->cpu.r[rt] & FCR31_WRITABLE;
        break;
    case COP_BC: {
        // The branch is taken when the condition bit equals the true/false bit of the instruction.
        bool taken = (int)((c->cpu.fcr31 >> 23) & 1) == op_bc_true(op);
        if (taken) {
            c->cpu.npc = op_branch_target(op, c->cpu.cur_pc);
            c->cpu.next_delay = true;
        } else if (op_bc_likely(op)) {
            c->cpu.pc = c->cpu.npc;
            c->cpu.npc += 4;
        }
        break;
    }
    case COP1_FMT_S: ok = exec_fmt_s(c, op); break;
    case COP1_FMT_D: ok = exec_fmt_d(c, op); break;
    case COP1_FMT_W: case COP1_FMT_L: ok = exec_fmt_wl(c, op); break;
    default: ok = false; break;
    }
    // Covers unknown fmt values and unknown functs within a known format alike.
    if (!ok) cop1_unimplemented(c, op);
}
