#pragma once
// 64-bit FNV-1a: the one hash of the state hashes and files, the module's
// identity and the disk's identity. Every value it produced is stored
// somewhere (state files, the module cache, recorded test hashes), so it
// never changes.
#include <cstddef>
#include <cstdint>

constexpr uint64_t FNV_BASIS = 0xcbf29ce484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

// FNV-1a over n bytes, continuing from h.
inline uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
    const uint8_t* p = (const uint8_t*)data;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * FNV_PRIME;
    return h;
}

// FNV-1a over the low `bytes` bytes of v, low byte first: a number hashed
// the same on any host.
inline uint64_t fnv1a_le(uint64_t h, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) h = (h ^ (uint8_t)(v >> 8 * i)) * FNV_PRIME;
    return h;
}
