// FPU interpreter speed: a mix of single and double arithmetic, square
// roots, conversions and comparisons executed by exec() the way the run loop
// calls it; prints emulated FPU instructions per second.
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "cpu/cpu.h"
#include "cpu/mips_ops.h"

// Only FPU instructions run here: no I/O is ever reached.

static uint32_t cop1(uint32_t fmt, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t funct) {
    return (OP_COP1 << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}

// Processor time, so that other processes on the machine do not skew the figures.
static double now() { return (double)clock() / CLOCKS_PER_SEC; }

static cpu_ctx_t fpu_cpu;

int main() {
    const uint32_t mix[] = {
        cop1(17, 4, 2, 6, 0),   // ADD.D
        cop1(17, 6, 4, 8, 2),   // MUL.D
        cop1(16, 5, 3, 7, 1),   // SUB.S
        cop1(16, 7, 5, 9, 3),   // DIV.S
        cop1(17, 0, 8, 10, 4),  // SQRT.D
        cop1(17, 0, 6, 12, 36), // CVT.W.D
        cop1(20, 0, 12, 14, 33),// CVT.D.W
        cop1(17, 0, 8, 16, 32), // CVT.S.D
        cop1(17, 4, 2, 0, 60),  // C.LT.D
        cop1(17, 0, 14, 2, 6),  // MOV.D
    };
    constexpr int N = sizeof mix / sizeof mix[0];
    cpu_reset(&fpu_cpu);
    fpu_cpu.cpu.cp0[CP0_STATUS] = SR_CU1 | SR_FR;
    const double init[] = {1.5, 2.25, 3.0, 0.75, 10.0, 1e-3};
    for (int i = 0; i < 32; i++) {
        double d = init[i % 6] * (i + 1);
        __builtin_memcpy(&fpu_cpu.cpu.fpr[i], &d, 8);
    }
    const uint64_t rounds = 4'000'000;
    double t0 = now();
    for (uint64_t r = 0; r < rounds; r++) {
        for (int i = 0; i < N; i++) {
            fpu_cpu.cpu.cur_pc = 0x80001000;
            fpu_cpu.cpu.pc = fpu_cpu.cpu.cur_pc + 4;
            fpu_cpu.cpu.npc = fpu_cpu.cpu.cur_pc + 8;
            exec(&fpu_cpu, mix[i]);
        }
        fpu_cpu.cpu.fpr[2] = fpu_cpu.cpu.fpr[2 + (r & 7)] & 0x7FFFFFFFFFFFFFFFull;  // keep values moving and positive
    }
    double t = now() - t0;
    uint64_t n = rounds * N;
    printf("bench_fpu: %" PRIu64 " FPU instructions in %.3f s of CPU time: %.1f M instructions/s (%.1f ns each)\n",
           n, t, n / t / 1e6, t * 1e9 / n);
    return 0;
}
