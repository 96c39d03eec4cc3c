#pragma once
#include <cstddef>
#include <cstdint>

// The computer opponent's difficulty, kept in the games' operator-settings
// block inside the disk's settings area under the games' own checksum.

// Where the game keeps the block in the settings area: one checksum beside
// it, or (record_off[0] non-zero) up to two 512-byte records.
struct adjust_block_t {
    uint32_t cksum_off;
    uint32_t start, len;  // the block; a zero length means the game has none
    uint32_t difficulty_off;
    uint32_t record_off[2];
};
void adjust_set_block(const adjust_block_t& block);

// The level 1-5, or -1 when the game has no such block, the block fails its
// checksum or the stored byte is out of range.
int adjust_difficulty();
// Writes level 1-5 so that the game accepts it (checksums and write
// counters updated). False for no block, a bad level or an invalid block.
bool adjust_set_difficulty(int level);
// The games' checksum over a run of bytes.
uint32_t adjust_checksum(const uint8_t* p, size_t len);
