#pragma once
// PNG files of 0xAARRGGBB pictures (rows top to bottom): 8 bits a channel,
// one IDAT of zlib-deflated rows. A file is written under a temporary name
// and takes its name only when complete, so a failure never leaves half a file.
#include <cstddef>
#include <cstdint>

// The largest zlib stream of stored blocks the writer accepts for an image
// (about 1.2 MB of rows: up to a 639 x 639 RGB or 554 x 554 RGBA picture).
constexpr size_t PNG_STREAM_MAX = 1229126;

// RGB (alpha dropped); false with a one-line reason in err.
bool png_write(const char* path, const uint32_t* pixels, int width, int height, char* err, size_t errsz);
// RGBA with straight alpha.
bool png_write_argb(const char* path, const uint32_t* pixels, int width, int height, char* err, size_t errsz);
