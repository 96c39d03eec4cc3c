#ifndef BENCH_WORK_H
#define BENCH_WORK_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
uint64_t bench_work(int rounds);
/* Game-shaped code: state machine, linked list, small matrices, CRC-16. */
uint64_t bench_mix(int rounds);
#ifdef __cplusplus
}
#endif
#define BENCH_ROUNDS 200
#endif
