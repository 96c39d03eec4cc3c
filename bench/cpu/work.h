#ifndef BENCH_WORK_H
#define BENCH_WORK_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
uint64_t bench_work(int rounds);
/* Game-shaped code: state machine, linked list, small matrices, CRC-16. */
uint64_t bench_mix(int rounds);
/* Floating point: transforms, particles, springs, conversions. */
uint64_t bench_fpu(int rounds);
/* 0 bench_work, 1 bench_mix, 2 bench_fpu, with the FPU turned on first. */
uint64_t bench_workload(uint32_t which, int rounds);
#ifdef __cplusplus
}
#endif
#define BENCH_ROUNDS 200
#endif
