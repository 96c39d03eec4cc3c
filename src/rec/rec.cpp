// Dispatch state. No module is taken into use yet, so lookups find nothing
// and the run loop interprets everything.
#include "rec/rec.h"

bool rec_enabled = false;
uint32_t rec_image_base = 0;
uint32_t rec_image_words = 0;
uint32_t rec_code_lo = 0;
uint32_t rec_code_size = 0;
rec_fn_t* rec_map = nullptr;
uint32_t rec_map_gen = 0;
uint32_t rec_code_gen = 1;

rec_fn_t rec_lookup_slow(uint32_t) { return nullptr; }
