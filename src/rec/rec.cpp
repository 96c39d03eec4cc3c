// Dispatch state. No module is taken into use yet, so lookups find nothing
// and the run loop interprets everything.
#include "rec/rec.h"

#include <cstring>

bool rec_enabled = false;
const rec_module_t* rec_mod = nullptr;
uint32_t rec_image_base = 0;
uint32_t rec_image_words = 0;
uint32_t rec_code_lo = 0;
uint32_t rec_code_size = 0;
rec_fn_t* rec_map = nullptr;
uint32_t rec_map_gen = 0;
uint32_t rec_code_gen = 1;

// Frame of the last map rebuild; limits how often stores can force one.
static uint64_t last_rebuild = 0;

rec_fn_t rec_lookup_slow(uint32_t) { return nullptr; }

void rec_reset() {
    rec_code_gen = 1;
    last_rebuild = 0;
    rec_forget();
}

void rec_forget() {
    if (rec_enabled) rec_map_gen = 0;  // the next lookup rebuilds
}

void rec_unload() {
    rec_enabled = false;
    rec_mod = nullptr;
}

size_t rec_state(uint8_t* buf, bool load) {
    if (!buf) return REC_STATE_SIZE;
    if (load) {
        // Without translated code the counters mean nothing to the run loop.
        if (!rec_enabled) return REC_STATE_SIZE;
        uint32_t gen;
        memcpy(&gen, buf, 4);
        memcpy(&last_rebuild, buf + 8, 8);
        rec_code_gen = gen;
        // No module can be in use in this build, so there is no map to
        // rebuild; a current map is simply taken as stale.
        rec_map_gen = gen - 1;
    } else {
        memset(buf, 0, REC_STATE_SIZE);
        memcpy(buf, &rec_code_gen, 4);
        buf[4] = rec_map_gen == rec_code_gen;
        memcpy(buf + 8, &last_rebuild, 8);
    }
    return REC_STATE_SIZE;
}
