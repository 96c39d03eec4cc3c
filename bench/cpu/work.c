/* The benchmark's workload: integer code typical of a game's main loop
   (hashing, sorting, table look-ups, 64-bit arithmetic and calls). */
#include <stdint.h>

#include "work.h"

/* bench_work fills this table on every call before the first crc. */
static uint32_t crc_table[256];
static int32_t keys[512];

/* The CRC works from the low byte, from a 256-entry table: the low byte of c XOR the input picks
   an entry, and c moves right by 8. It starts from all ones and returns the inversion. */
static uint32_t crc(const uint8_t* p, int n) {
    uint32_t c = 0xFFFFFFFFu;
    while (n--) c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

/* The gaps halve from n/2 down to 1; for 512 they are 256, 128, …, 1. The final gap-1 pass is a
   plain insertion sort, so v ends ascending. */
static void sort(int32_t* v, int n) {
    for (int gap = n / 2; gap > 0; gap /= 2)
        for (int i = gap; i < n; i++) {
            int32_t x = v[i];
            int j = i;
            while (j >= gap && v[j - gap] > x) v[j] = v[j - gap], j -= gap;
            v[j] = x;
        }
}

/* The recursion is plain, so it makes many calls; fib(15) is always 610. */
static uint64_t fib(int n) { return n < 2 ? (uint64_t)n : fib(n - 1) + fib(n - 2); }

uint64_t bench_work(int rounds) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    uint64_t h = 0, x = 0x9E3779B97F4A7C15ull;
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < 512; i++) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            /* x >> 20 leaves 44 bits, and the cast keeps the low 32 of them, so a key can be
               negative. */
            keys[i] = (int32_t)(x >> 20);
        }
        sort(keys, 512);
        h = h * 31 + crc((const uint8_t*)keys, sizeof keys);
        h += fib(15);
        /* A negative key sign-extends and wraps modulo 2^64; the | 1 keeps the second factor odd
           and nonzero, and the divisor is at least 2. */
        for (int i = 1; i < 512; i++) h ^= (uint64_t)keys[i] * (uint64_t)(keys[i - 1] | 1) / (uint64_t)(i + 1);
    }
    return h;
}
