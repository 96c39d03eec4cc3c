/*
 * Draws the program's icon into 0xAARRGGBB pixel buffers and writes it out. icon_pixels_text lays
 * a rounded gradient square with slanted stripes (background) and then the tag text (tag) over the
 * same buffer, so the text always covers the stripes. The window icon, the .ico writer and the PNG
 * writer each refill their own static buffer through icon_pixels and pass it to SDL, a hand-built
 * icon file or png_write_argb.
 */
#include "frontend/icon.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/core.h"
#include "frontend/osd.h"
#include "frontend/video/png.h"
#include "platform/platform.h"

namespace {

// The images the .ico file holds, each with a 16-byte directory entry after the 6-byte header.
constexpr int ICO_SIZES[4] = {16, 32, 48, 64};
constexpr uint32_t SHADOW = 0xFF1A0000u;

// Channels run from 0 to 1 and are truncated to bytes, so 1.0 gives 255.
uint32_t rgb(double r, double g, double b, uint32_t a) {
    return a << 24 | (uint32_t)(r * 255) << 16 | (uint32_t)(g * 255) << 8 | (uint32_t)(b * 255);
}

// The corner radius is r = 0.18a (11.52 at 64 px); e is the distance from the pixel centre to the
// inner rectangle from r to a - r. Alpha is 0 beyond r, 255 inside r - 1, and ramps across the
// last pixel between them.
void background(uint32_t* pixels, int a) {
    const double r = 0.18 * a;
    for (int y = 0; y < a; y++)
        for (int x = 0; x < a; x++) {
            const double px = x + 0.5, py = y + 0.5;
            const double e = std::hypot(px - std::clamp(px, r, a - r), py - std::clamp(py, r, a - r));
            const uint32_t alpha = e > r ? 0 : e > r - 1 ? (uint32_t)((r - e) * 255) : 255;
            const double g = py / a;
            double c[3] = {0.42 - 0.32 * g, 0.035 + 0.01 * g, 0.025 + 0.015 * g};
            // At 16 px and below the stripes are left out.
            if (a > 16) {
                static const double STRIPE[3] = {0.95, 0.3, 0.1};
                // w is a stripe's half-width, zero at the top and bottom rows and widest halfway
                // down; u grows with height, which slants the three stripes centred at u = 0.7,
                // 0.87 and 1.04.
                const double w = 0.048 * std::sin(3.14159 * g), u = px / a + 0.62 * g;
                for (int k = 0; k < 3; k++) {
                    const double v = w > 0 ? 1 - std::fabs(u - (0.7 + 0.17 * k)) / w : 0;
                    if (v <= 0) continue;
                    // A stripe's core (v above 0.5) blends 60% toward the stripe colour, and its
                    // edges fade linearly.
                    const double m = v > 0.5 ? 0.6 : 1.2 * v;
                    for (int i = 0; i < 3; i++) c[i] += (STRIPE[i] - c[i]) * m;
                }
            }
            pixels[y * a + x] = rgb(c[0], c[1], c[2], alpha);
        }
}

// Each lit glyph pixel of the tag becomes an s x s block; pass 0 paints the
// shadow band above and left of every block, pass 1 the blocks.
void tag(uint32_t* pixels, int a, const char* text) {
    const int len = (int)strlen(text), width = 6 * len - 1;
    // The scale keeps the text within 82% of the width and its seven rows within 55% of the
    // height. For "FW" at 64 px: width 11, c = 4, left = 10, top = 18.
    int c = (int)(0.82 * a / width);
    if (7 * c > 0.55 * a) c = (int)(0.55 * a / 7);
    const int s = std::max(c, 1);
    // At 16 px and below, characters advance 5s with no gap column.
    const bool tiny = a <= 16;
    const int advance = tiny ? 5 * s : 6 * s;
    const int left = (a - (tiny ? 5 * s * len : s * width)) / 2, top = (a - 7 * s) / 2;
    // A trailing digit, as in "FW2", is drawn in the brighter colours.
    const bool digit_last = len > 0 && text[len - 1] >= '0' && text[len - 1] <= '9';
    auto put = [&](int x, int y, uint32_t p) {
        if (x >= 0 && x < a && y >= 0 && y < a) pixels[y * a + x] = p;
    };
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < len; i++) {
            const uint8_t* glyph = osd_glyph((unsigned char)text[i]);
            const bool bright = digit_last && i == len - 1;
            for (int col = 0; col < 5; col++)
                for (int row = 0; row < 7; row++) {
                    // Each glyph byte is one column, and bit row marks a lit pixel.
                    if (!(glyph[col] >> row & 1)) continue;
                    const int bx = left + i * advance + col * s, by = top + row * s;
                    if (pass == 0) {
                        for (int k = -1; k < s; k++) put(bx + k, by - 1, SHADOW);
                        for (int k = 0; k < s; k++) put(bx - 1, by + k, SHADOW);
                        continue;
                    }
                    for (int y = by; y < by + s; y++) {
                        const double v = (double)(y - top) / (7 * s);
                        const double g = bright ? 0.97 - 0.62 * v : 0.88 - 0.38 * v;
                        const double b = bright ? 0.85 - 0.8 * v : 0.38 - 0.32 * v;
                        for (int x = bx; x < bx + s; x++) put(x, y, rgb(1, g, b, 255));
                    }
                }
        }
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
// Mask rows are padded to 32 bits, so 48 px needs 2 words a row: 48 * 8 = 384 bytes.
uint32_t mask_bytes(int size) { return (uint32_t)(size * ((size + 31) / 32) * 4); }
uint32_t image_bytes(int size) { return 40 + (uint32_t)(size * size * 4) + mask_bytes(size); }

}  // namespace

void icon_pixels_text(uint32_t* pixels, int size, const char* text) {
    background(pixels, size);
    tag(pixels, size, text);
}

void icon_pixels(uint32_t* pixels, int size) { icon_pixels_text(pixels, size, core_game().tag ? core_game().tag : "FW"); }

void icon_set_window(SDL_Window* window) {
    static uint32_t pixels[64 * 64];
    icon_pixels(pixels, 64);
    // The masks make the buffer's 0xAARRGGBB words the surface's format. The surface uses the
    // static pixels directly.
    SDL_Surface* s = SDL_CreateRGBSurfaceFrom(pixels, 64, 64, 32, 64 * 4, 0x00FF0000u, 0x0000FF00u, 0x000000FFu,
                                              0xFF000000u);
    if (!s) return;
    SDL_SetWindowIcon(window, s);
    SDL_FreeSurface(s);
}

bool icon_write_ico(const char* path, char* err, size_t errsz) {
    static uint8_t out[6 + 16 * 4 + 32038];
    static uint32_t pixels[64 * 64];
    memset(out, 0, sizeof out);
    // Type 1 (icon) and four images.
    put16(out + 2, 1);
    put16(out + 4, 4);
    uint32_t offset = 6 + 16 * 4;
    for (int i = 0; i < 4; i++) {
        const int size = ICO_SIZES[i];
        uint8_t* d = out + 6 + 16 * i;
        d[0] = d[1] = (uint8_t)size;
        put16(d + 4, 1);
        put16(d + 6, 32);
        put32(d + 8, image_bytes(size));
        put32(d + 12, offset);
        uint8_t* bmp = out + offset;
        put32(bmp, 40);
        put32(bmp + 4, (uint32_t)size);
        put32(bmp + 8, (uint32_t)size * 2);  // the colours and the AND mask
        put16(bmp + 12, 1);
        put16(bmp + 14, 32);
        icon_pixels(pixels, size);
        uint8_t* p = bmp + 40;
        for (int y = size - 1; y >= 0; y--)  // bottom row first
            for (int x = 0; x < size; x++, p += 4) put32(p, pixels[y * size + x]);
        // After the four images, offset is 70 + 1128 + 4264 + 9640 + 16936 = 32038, the byte count
        // written.
        offset += image_bytes(size);  // the mask stays zero: alpha decides
    }
    char why[256];
    if (plat_write_file_replace(path, out, offset, why, sizeof why)) return true;
    snprintf(err, errsz, "icon: %s: %s", path, why);
    return false;
}

bool icon_write_png(const char* path, int size, char* err, size_t errsz) {
    if (size < 1 || size > ICON_PNG_MAX) {
        snprintf(err, errsz, "icon: %s: %d is not an icon size from 1 to %d", path, size, ICON_PNG_MAX);
        return false;
    }
    static uint32_t pixels[ICON_PNG_MAX * ICON_PNG_MAX];
    icon_pixels(pixels, size);
    return png_write_argb(path, pixels, size, size, err, errsz);
}
