// libFuzzer target: any bytes as a CHD file. Opening parses the header,
// metadata and map; a few hunks are then read to reach the codecs.
// Build and run with scripts/fuzz_chd.sh.
#include "devices/chd.h"

#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    chd_t* chd = nullptr;
    if (chd_open_file(f, CHD_OPEN_READ, nullptr, &chd) != CHDERR_NONE) return 0;
    const chd_header_t* h = chd_get_header(chd);
    std::vector<uint8_t> hunk(h->hunkbytes);
    uint32_t step = h->hunkcount / 16 + 1;
    for (uint32_t i = 0; i < h->hunkcount; i += step) chd_read(chd, i, hunk.data());
    chd_read(chd, h->hunkcount - 1, hunk.data());
    chd_close(chd);
    return 0;
}
