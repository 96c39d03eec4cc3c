#include "netplay/net_fake.h"

#include <cstring>

#include "common/fnv.h"

namespace {

np_fake_t* cur;

void fake_run(const uint16_t in[2], bool replay) {
    // Saved before the frame runs, so fake_rewind returns to the hash and frame from before it.
    cur->history.push_back({cur->hash, cur->frame});
    cur->hash = fnv1a_le(fnv1a_le(cur->hash, in[0], 2), in[1], 2);
    // Indexed from frame 1000, where fake_reset starts; a replayed frame overwrites its entry.
    if (cur->inputs.size() <= cur->frame - 1000u) cur->inputs.resize(cur->frame - 1000u + 1);
    cur->inputs[cur->frame - 1000u] = {cur->frame, (uint32_t)in[0] | (uint32_t)in[1] << 16};
    cur->frame++;
    cur->runs++;
    if (replay) cur->replays++;
}
void fake_reset() {
    cur->hash = 1;
    cur->frame = 1000;
    cur->history.clear();
    cur->inputs.clear();
    cur->resets++;
}
bool fake_rewind() {
    if (cur->history.empty()) return false;
    cur->hash = cur->history.back().first;
    cur->frame = cur->history.back().second;
    cur->history.pop_back();
    return true;
}
void fake_history(uint64_t) {}
uint64_t fake_quick_hash() {
    if (cur->no_hashes) return 0;
    // Or-ing in 1 keeps a real hash nonzero, so only no_hashes reports 0.
    uint64_t h = cur->hash | 1;
    return cur->hash_skew_from && cur->frame >= cur->hash_skew_from ? h ^ 0x100 : h;
}
uint64_t fake_compat() { return cur->compat; }
uint64_t fake_disk_id() { return cur->disk_id; }
const uint8_t* fake_disk() { return cur->disk; }
void fake_set_disk(const uint8_t* b) { memcpy(cur->disk, b, NP_DISK_BLOCK); }
uint32_t fake_dip() { return cur->dip; }
void fake_set_dip(uint32_t w) { cur->dip = w; }
bool fake_instant() { return cur->instant; }
void fake_set_instant(bool on) { cur->instant = on; }

}  // namespace

const netplay_machine_t NP_FAKE_MACHINE = {
    fake_run,     fake_reset,    fake_rewind,  fake_history,  fake_quick_hash,  fake_compat,      fake_disk_id,
    fake_disk,    fake_set_disk, fake_dip,     fake_set_dip,  fake_instant,     fake_set_instant, nullptr,
};

np_side_t::np_side_t() : s(new netplay_t) {
    s->m = NP_FAKE_MACHINE;
    s->net = new net_t;
}
np_side_t::~np_side_t() {
    // Selects this side first so that netplay_stop ends its own session.
    np_fake_use(*this);
    netplay_stop();
    netplay_select(nullptr);
    delete s->net;
    delete s;
}

void np_fake_use(np_side_t& side) {
    cur = &side.fake;
    netplay_select(side.s);
}
