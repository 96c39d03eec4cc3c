// Builds the test game's raw disk image: a sparse file of the profile's exact
// geometry holding the settings area (with a valid settings block in the
// profile's form and a blank high-score sector) and the game image behind
// its header sector.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "tg_profile.h"

namespace {

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// The operator settings: a recognisable block with the difficulty byte and
// the checksum(s) the game checks.
void make_settings(uint8_t* area, unsigned difficulty) {
    uint8_t* block = area + TG_SET_BLOCK_OFF;
    for (unsigned i = 0; i < TG_SET_BLOCK_LEN; i++) block[i] = (uint8_t)(i * 13 + 7);
    block[0] = 1;
    area[TG_SET_DIFFICULTY_OFF] = (uint8_t)difficulty;
    unsigned h = tg_settings_sum(block, TG_SET_BLOCK_LEN);
    if (TG_SET_RECORD1_OFF == 0) {
        put32(area + TG_SET_CHECKSUM_OFF, h);
        return;
    }
    for (unsigned off : {TG_SET_RECORD1_OFF, TG_SET_RECORD2_OFF}) {
        uint8_t* rec = area + off;
        put32(rec, 1);
        put32(rec + 4, h);
        put32(rec + 508, 1);
        put32(rec + 504, tg_settings_sum(rec, 504));
    }
}

bool fail(const char* what, const char* path) {
    fprintf(stderr, "tg_mkdisk: %s: %s\n", path, what ? what : strerror(errno));
    return false;
}

bool build(const char* image_path, const char* out_path, unsigned difficulty) {
    FILE* in = fopen(image_path, "rb");
    if (!in) return fail(nullptr, image_path);
    std::vector<uint8_t> image;
    uint8_t chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;) image.insert(image.end(), chunk, chunk + n);
    fclose(in);
    while (image.size() % 512) image.push_back(0);
    if (image.empty() || image.size() / 512 > 8192) return fail("game image empty or over 4 MB", image_path);

    std::vector<uint8_t> head(512 * (TG_IMAGE_HDR_LBA + 1), 0);
    make_settings(head.data(), difficulty);
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= image.size(); i += 4)
        sum = sum * 31 + (image[i] | image[i + 1] << 8 | image[i + 2] << 16 | (uint32_t)image[i + 3] << 24);
    uint8_t* hdr = head.data() + 512 * TG_IMAGE_HDR_LBA;
    put32(hdr, TG_IMAGE_MAGIC);
    put32(hdr + 4, (uint32_t)(image.size() / 512));
    put32(hdr + 8, TG_RAM2_LOAD);
    put32(hdr + 12, TG_RAM2_LOAD);
    put32(hdr + 16, (uint32_t)image.size());
    put32(hdr + 20, sum);

    const uint64_t size = (uint64_t)TG_CYLINDERS * TG_HEADS * TG_SECTORS * 512;
    FILE* out = fopen(out_path, "wb");
    if (!out) return fail(nullptr, out_path);
    bool ok = fwrite(head.data(), 1, head.size(), out) == head.size() &&
              fwrite(image.data(), 1, image.size(), out) == image.size();
    ok = fflush(out) == 0 && ok;
    // The rest stays a hole: the file costs only the blocks written.
    ok = ok && ftruncate(fileno(out), (off_t)size) == 0;
    ok = fclose(out) == 0 && ok;
    return ok || fail(nullptr, out_path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: tg_mkdisk GAME.BIN OUT.RAW DIFFICULTY(0-4)\n");
        return 1;
    }
    unsigned difficulty = (unsigned)atoi(argv[3]);
    if (difficulty > 4) {
        fprintf(stderr, "tg_mkdisk: difficulty %s: not 0-4\n", argv[3]);
        return 1;
    }
    return build(argv[1], argv[2], difficulty) ? 0 : 1;
}
