#include "frontend/video/png.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// The rows as the PNG holds them (a filter byte, then R, G, B[, A] per
// pixel) and the whole file; static, as screenshots are taken during play.
uint8_t raw[PNG_STREAM_MAX];
uint8_t file[8 + 25 + 12 + 12 + PNG_STREAM_MAX + 1024];

void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// A chunk whose data is already at p + 8: length, type, data, CRC-32 of type
// and data. Returns the end of the chunk.
uint8_t* chunk(uint8_t* p, const char* type, size_t len) {
    put32(p, (uint32_t)len);
    memcpy(p + 4, type, 4);
    put32(p + 8 + len, (uint32_t)crc32(0, p + 4, (uInt)(len + 4)));
    return p + 12 + len;
}

bool write(const char* path, const uint32_t* pixels, int width, int height, bool alpha, char* err, size_t errsz) {
    const int bpp = alpha ? 4 : 3;
    // Judged by the size of the rows stored uncompressed, so the same images
    // are accepted whatever deflate makes of them.
    const long long row = 1 + (long long)width * bpp;
    const long long n = (long long)height * row;
    const long long stored = n + 5 * ((n + 65534) / 65535) + 6;
    if (width < 0 || height < 0 || stored > (long long)PNG_STREAM_MAX) {
        snprintf(err, errsz, "png: %s: a %d x %d image is too large", path, width, height);
        return false;
    }
    uint8_t* r = raw;
    for (int y = 0; y < height; y++) {
        *r++ = 0;  // filter: none
        const uint32_t* p = pixels + (size_t)y * width;
        for (int x = 0; x < width; x++) {
            *r++ = (uint8_t)(p[x] >> 16);
            *r++ = (uint8_t)(p[x] >> 8);
            *r++ = (uint8_t)p[x];
            if (alpha) *r++ = (uint8_t)(p[x] >> 24);
        }
    }

    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t* o = file;
    memcpy(o, SIGNATURE, 8);
    o += 8;
    put32(o + 8, (uint32_t)width);
    put32(o + 12, (uint32_t)height);
    const uint8_t ihdr_rest[5] = {8, (uint8_t)(alpha ? 6 : 2), 0, 0, 0};
    memcpy(o + 16, ihdr_rest, 5);
    o = chunk(o, "IHDR", 13);
    uLongf zlen = (uLongf)(sizeof file - (o - file) - 8 - 12 - 12);
    if (compress2(o + 8, &zlen, raw, (uLong)n, Z_BEST_COMPRESSION) != Z_OK) {
        snprintf(err, errsz, "png: %s: compression failed", path);
        return false;
    }
    o = chunk(o, "IDAT", zlen);
    o = chunk(o, "IEND", 0);
    char why[256];
    if (plat_write_file_replace(path, file, (size_t)(o - file), why, sizeof why)) return true;
    snprintf(err, errsz, "png: %s: %s", path, why);
    return false;
}

}  // namespace

bool png_write(const char* path, const uint32_t* pixels, int width, int height, char* err, size_t errsz) {
    return write(path, pixels, width, height, false, err, errsz);
}

bool png_write_argb(const char* path, const uint32_t* pixels, int width, int height, char* err, size_t errsz) {
    return write(path, pixels, width, height, true, err, errsz);
}
