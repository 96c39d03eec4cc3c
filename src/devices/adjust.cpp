// The difficulty byte of the operator-settings block. The block comes in two
// forms: a single checksum beside it, or two 512-byte records that each carry
// the block's checksum, write counters and a checksum of their own.
#include "devices/adjust.h"

#include "common/bytes.h"
#include "devices/ide.h"

namespace {

adjust_block_t g;

constexpr uint32_t RECORD_BYTES = 512;
constexpr uint32_t RECORD_SUMMED = 504;

// The profile's offsets must lie inside the settings area, or there is no
// block to work on.
bool block_present() {
    if (g.len == 0) return false;
    if (g.start + g.len > IDE_SETTINGS_BYTES || g.difficulty_off >= IDE_SETTINGS_BYTES) return false;
    if (g.record_off[0]) {
        for (uint32_t off : g.record_off)
            if (off && off + RECORD_BYTES > IDE_SETTINGS_BYTES) return false;
    } else if (g.cksum_off + 4 > IDE_SETTINGS_BYTES) {
        return false;
    }
    return true;
}

bool block_valid() {
    const uint8_t* area = ide_tracked();
    uint32_t h = adjust_checksum(area + g.start, g.len);
    if (!g.record_off[0]) return get32(area + g.cksum_off) == h;
    const uint8_t* rec = area + g.record_off[0];
    return get32(rec + 4) == h && get32(rec + RECORD_SUMMED) == adjust_checksum(rec, RECORD_SUMMED);
}

void mark(uint32_t off, uint32_t len) {
    for (uint32_t p = off / 4096; p <= (off + len - 1) / 4096; p++) ide_dirty[p] = 1;
}

}  // namespace

void adjust_set_block(const adjust_block_t& block) { g = block; }

uint32_t adjust_checksum(const uint8_t* p, size_t len) {
    uint64_t h = 1;
    for (size_t i = 0; i < len; i++) {
        uint64_t t = ((h >> 1) | ((h & 1) << 32)) ^ ((h << 12) & 0xFFFFFFFFu);
        h = t ^ p[i] ^ ((t >> 20) & 0xFFF);
    }
    return (uint32_t)h;
}

int adjust_difficulty() {
    if (!block_present() || !block_valid()) return -1;
    uint8_t v = ide_tracked()[g.difficulty_off];
    return v > 4 ? -1 : v + 1;
}

bool adjust_set_difficulty(int level) {
    if (!block_present() || level < 1 || level > 5 || !block_valid()) return false;
    uint8_t* area = ide_tracked();
    if (area[g.difficulty_off] == level - 1) return true;
    area[g.difficulty_off] = (uint8_t)(level - 1);
    area[g.start] = 1;
    mark(g.difficulty_off, 1);
    mark(g.start, 1);
    uint32_t h = adjust_checksum(area + g.start, g.len);
    if (!g.record_off[0]) {
        put32(area + g.cksum_off, h);
        mark(g.cksum_off, 4);
    } else {
        for (uint32_t off : g.record_off) {
            if (!off) break;
            uint8_t* rec = area + off;
            put32(rec + 4, h);
            put32(rec, get32(rec) + 1);
            put32(rec + RECORD_BYTES - 4, get32(rec + RECORD_BYTES - 4) + 1);
            put32(rec + RECORD_SUMMED, adjust_checksum(rec, RECORD_SUMMED));
            mark(off, RECORD_BYTES);
        }
    }
    ide_tracked_changed();
    return true;
}
