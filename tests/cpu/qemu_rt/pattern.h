#ifndef QD_PATTERN_H
#define QD_PATTERN_H
/* Initial contents of the differential test's scratch memory: 64-bit word k
   of a run with a given seed. Compiled both into the MIPS test program and
   into the host test, so both sides start from the same bytes. */
#include <stdint.h>

static inline uint64_t qd_pattern(uint64_t seed, uint64_t k) {
    uint64_t z = seed + (k + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

#endif
