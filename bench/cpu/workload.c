/* One entry for the emulated benchmark programs: the workload by number. */
#include "work.h"

uint64_t bench_workload(uint32_t which, int rounds) {
#ifdef __mips__
    /* n32 floating point wants coprocessor 1 on with 32 64-bit registers
       (CU1 and FR); the workloads run through a pointer so that no FPU
       instruction can be scheduled before the Status write. */
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr |= 0x20000000u | 0x04000000u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr) : "memory");
#endif
    uint64_t (*volatile const run[3])(int) = {bench_work, bench_mix, bench_fpu};
    return run[which < 3 ? which : 0](rounds);
}
