// Coprocessor 1. Until the floating-point operations exist every COP1
// instruction is treated as unimplemented; the register views used by the
// FPU loads and stores are complete.
#include <cstdio>

#include "cpu/cpu.h"

void exec_cop1(uint32_t op) {
    if (!(cpu.cp0[CP0_STATUS] & SR_CU1)) return cpu_cop_unusable(1);
    fprintf(stderr, "unimplemented COP1 op %08x at %08x\n", op, cpu.cur_pc);
    cpu_exception(EXC_RI, 0, false);
}

static inline bool fr64() { return cpu.cp0[CP0_STATUS] & SR_FR; }

// With FR clear an odd single register is the high half of its even pair.
uint32_t fpr_read_w(uint32_t n) {
    if (fr64() || !(n & 1)) return (uint32_t)cpu.fpr[n];
    return (uint32_t)(cpu.fpr[n & ~1u] >> 32);
}

void fpr_write_w(uint32_t n, uint32_t v) {
    if (fr64() || !(n & 1)) cpu.fpr[n] = (cpu.fpr[n] & 0xFFFFFFFF00000000ull) | v;
    else cpu.fpr[n & ~1u] = (cpu.fpr[n & ~1u] & 0xFFFFFFFFull) | (uint64_t)v << 32;
}

uint64_t fpr_read_d(uint32_t n) { return cpu.fpr[fr64() ? n : n & ~1u]; }

void fpr_write_d(uint32_t n, uint64_t v) { cpu.fpr[fr64() ? n : n & ~1u] = v; }
