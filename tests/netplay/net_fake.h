#pragma once
// A stand-in machine for netplay sessions in one process: a frame counter
// and a hash of every input pair run, with a history for rewinding. Two
// sides in one process each own one; np_fake_use selects a side's session,
// transport and machine together.
#include <cstdint>
#include <vector>

#include "netplay/net.h"

struct np_fake_t {
    uint64_t hash = 1;
    uint32_t frame = 0;
    std::vector<std::pair<uint64_t, uint32_t>> history;
    uint8_t disk[NP_DISK_BLOCK] = {};
    uint32_t dip = 0xffffffffu;
    bool instant = false;
    uint64_t compat = 0x1234, disk_id = 0x5678;
    uint64_t hash_skew_from = 0;  // from this frame on the hash differs (a desync)
    bool no_hashes = false;       // every hash is 0: a peer that sends no state checks
    int runs = 0, replays = 0, resets = 0;
    std::vector<std::pair<uint32_t, uint32_t>> inputs;  // (frame, p1 | p2 << 16) of each frame run, last run kept
};

struct np_side_t {
    netplay_t* s;
    np_fake_t fake;
    np_side_t();
    ~np_side_t();
};

// Selects the side (session, transport, machine).
void np_fake_use(np_side_t& side);
// The machine calls that act on the selected side's np_fake_t.
extern const netplay_machine_t NP_FAKE_MACHINE;
