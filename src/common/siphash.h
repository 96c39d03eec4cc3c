/*
 * Computes SipHash-2-4: the key is mixed into the standard's four constants, each 8-byte block
 * gets two rounds, and four rounds finish it.
 */
#pragma once
// SipHash-2-4: a 64-bit hash keyed by 128 secret bits, whose results reveal
// neither the key nor the result for another message to whoever sees them.
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

inline uint64_t siphash_rotl(uint64_t x, int b) { return x << b | x >> (64 - b); }

inline void siphash_round(uint64_t v[4]) {
    v[0] += v[1];
    v[1] = siphash_rotl(v[1], 13) ^ v[0];
    v[0] = siphash_rotl(v[0], 32);
    v[2] += v[3];
    v[3] = siphash_rotl(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = siphash_rotl(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = siphash_rotl(v[1], 17) ^ v[2];
    v[2] = siphash_rotl(v[2], 32);
}

inline uint64_t siphash24(const uint64_t key[2], const uint8_t* in, size_t n) {
    uint64_t v[4] = {key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull, key[0] ^ 0x6c7967656e657261ull,
                     key[1] ^ 0x7465646279746573ull};
    const size_t whole = n - n % 8;
    // The final block holds the length's low byte at the top and the 0 to 7 tail bytes below; for
    // n 11, bytes 8 to 10 fill it, and it is absorbed when i == whole.
    uint64_t last = (uint64_t)n << 56;
    for (size_t i = whole; i < n; i++) last |= (uint64_t)in[i] << 8 * (i - whole);
    for (size_t i = 0; i <= whole; i += 8) {
        const uint64_t m = i < whole ? get64(in + i) : last;
        v[3] ^= m;
        siphash_round(v);
        siphash_round(v);
        v[0] ^= m;
    }
    v[2] ^= 0xff;
    for (int i = 0; i < 4; i++) siphash_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}
