/*
 * Keeps one timed message and the menu's scroll row in file-level state, and draws text, boxes,
 * the status line, the message and menus into a caller's 320 x 240 overlay. Each drawing call
 * writes overlay pixels directly and clips to OSD_W x OSD_H, and all text goes through osd_glyph
 * into the built-in font. osd_message formats the text and stamps its expiry from the replaceable
 * clock. osd_draw later reads both, so the message shows on every frame until the clock passes
 * that stamp, and then it clears itself. osd_menu adjusts menu_first on each call, so the scroll
 * follows the selection across frames.
 */
#include "frontend/osd.h"

#include <SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Characters 32 (space) to 95 ("_"), five column bytes each, bit r of a
// column byte is row r from the top.
const uint8_t FONT[64][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40},
};

// SHADE and the menu colours carry their own alpha byte because osd_box writes colours exactly as
// given.
constexpr uint32_t SHADE = 0xC0000000u;  // behind the status text and the message
constexpr uint32_t MENU_DIM = 0x90000000u;
constexpr uint32_t MENU_BORDER = 0xFFC08020u;
constexpr uint32_t MENU_PANEL = 0xF0101018u;
constexpr uint32_t MENU_BAR = 0xFF604010u;
// TITLE and WHITE need no alpha byte because osd_text forces every text pixel opaque.
constexpr uint32_t TITLE = 0xFFC040;
constexpr uint32_t WHITE = 0xFFFFFF;

// One extra byte holds the terminator, so vsnprintf keeps at most OSD_MSG_MAX characters; an empty
// string means there is no message.
char msg[OSD_MSG_MAX + 1];
// This is the clock value at which the message expires; osd_draw compares it by signed difference.
uint32_t msg_until;
int menu_first;  // the menu's first visible row, kept between frames

uint32_t sdl_ticks() { return SDL_GetTicks(); }
// osd_set_clock can swap this clock; it starts as SDL's tick count.
uint32_t (*clock_now)() = sdl_ticks;

int text_len(const char* text) { return (int)strlen(text); }

// Text centred in the menu box (x 20-299).
int centred_x(const char* text) { return ((280 - 6 * text_len(text)) >> 1) + 20; }

}  // namespace

const uint8_t* osd_glyph(int character) {
    // Lower case folds to capitals, and anything still outside 32-95 becomes '?', so the index is
    // always 0 to 63. For example 'a' (97) becomes 'A' (65), which is FONT[33].
    if (character >= 'a' && character <= 'z') character -= 'a' - 'A';
    if (character < 32 || character > 95) character = '?';
    return FONT[character - 32];
}

void osd_clear(uint32_t* overlay) { memset(overlay, 0, sizeof(uint32_t) * OSD_W * OSD_H); }

void osd_text(uint32_t* overlay, int x, int y, const char* text, uint32_t colour) {
    const uint32_t pixel = 0xFF000000u | (colour & 0xFFFFFFu);
    // Each character steps 6 pixels: 5 glyph columns plus one blank column.
    for (const char* c = text; *c; c++, x += 6) {
        // Once x reaches the right edge, no later character can show, so the loop stops. A
        // character wholly to the left is skipped, but x still advances; at x = -6, -6 + 5 <= 0.
        if (x >= OSD_W) break;
        if (x + 5 <= 0) continue;
        // The cast to unsigned char keeps bytes above 127 from going negative, so osd_glyph turns
        // them into '?'.
        const uint8_t* glyph = osd_glyph((unsigned char)*c);
        for (int col = 0; col < 5; col++) {
            int px = x + col;
            if (px < 0 || px >= OSD_W) continue;
            for (int row = 0; row < 7; row++) {
                int py = y + row;
                if (py >= 0 && py < OSD_H && (glyph[col] >> row & 1)) overlay[py * OSD_W + px] = pixel;
            }
        }
    }
}

void osd_box(uint32_t* overlay, int x, int y, int width, int height, uint32_t colour) {
    // If the rectangle is off the overlay or its width or height is not positive, then x1 <= x0 or
    // y1 <= y0 and nothing is written.
    int x0 = std::max(x, 0), x1 = std::min(x + width, OSD_W);
    int y0 = std::max(y, 0), y1 = std::min(y + height, OSD_H);
    for (int py = y0; py < y1; py++)
        for (int px = x0; px < x1; px++) overlay[py * OSD_W + px] = colour;
}

void osd_set_clock(uint32_t (*now)()) { clock_now = now ? now : sdl_ticks; }

void osd_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(msg, sizeof msg, format, args);
    va_end(args);
    // The unsigned sum may wrap; the signed difference in osd_draw still orders it correctly.
    msg_until = clock_now() + OSD_MSG_MS;
}

void osd_draw(uint32_t* overlay, const char* status) {
    if (status && *status) {
        int len = text_len(status);
        // The text ends at pixel 314 and the shade starts 3 pixels before it. For 7 characters the
        // text starts at 272 and the box spans 269 to 315, width 47. For long text x0 clamps to 0
        // and the leftmost characters clip.
        int x0 = std::max(0, 311 - 6 * len);
        osd_box(overlay, x0, 4, 315 - x0 + 1, 11, SHADE);
        osd_text(overlay, 314 - 6 * len, 6, status, WHITE);
    }
    if (!*msg) return;
    // A signed difference, so the tick counter may wrap.
    if ((int32_t)(msg_until - clock_now()) <= 0) {
        msg[0] = 0;
        return;
    }
    // The box ends 2 pixels past the text, capped at 319. For 10 characters x1 is 68 and the box
    // covers 4 to 68.
    int x1 = std::min(6 * text_len(msg) + 8, 319);
    osd_box(overlay, 4, 225, x1 - 4 + 1, 11, SHADE);
    osd_text(overlay, 7, 227, msg, WHITE);
}

void osd_menu(uint32_t* overlay, const char* title, const char* const* rows, int count, int selected,
              const char* footer) {
    const int v = std::min(count, OSD_MENU_ROWS);
    // menu_first moves just enough to keep the selected row among the v visible rows, then is
    // clamped to 0 to count - v. For count 30, v 18 and selected 25 from menu_first 0, it becomes
    // 8 and shows rows 8 to 25. If count is 0, it is 0 and no rows draw.
    if (selected < menu_first) menu_first = selected;
    if (selected >= menu_first + v) menu_first = selected - v + 1;
    menu_first = std::max(std::min(menu_first, count - v), 0);

    osd_box(overlay, 0, 0, OSD_W, OSD_H, MENU_DIM);
    // The height is 10 pixels per row plus room for the title and margins, and 14 more for a
    // footer. With 18 rows and a footer, h is 216 and y0 is 12.
    const int h = 10 * v + (footer ? 36 : 22);
    const int y0 = (240 - h) >> 1;
    osd_box(overlay, 20, y0, 280, h, MENU_BORDER);
    // The panel is inset by one pixel, so the border box shows as a one-pixel frame.
    osd_box(overlay, 21, y0 + 1, 278, h - 2, MENU_PANEL);
    osd_text(overlay, centred_x(title), y0 + 5, title, TITLE);
    // The arrows mark rows hidden above and below the visible window.
    if (menu_first > 0) osd_text(overlay, 290, y0 + 5, "^", TITLE);
    if (menu_first + v < count) osd_text(overlay, 290, y0 + 10 * v + 16, "v", TITLE);

    for (int i = menu_first; i < menu_first + v; i++) {
        const int y = y0 + 18 + 10 * (i - menu_first);
        // Text before the tab is the label and text after it is the value; a row without a tab is
        // all label with an empty value.
        const char* tab = strchr(rows[i], '\t');
        char label[64];
        size_t label_len = tab ? (size_t)(tab - rows[i]) : strlen(rows[i]);
        // The label is cut to 63 characters to fit its buffer.
        snprintf(label, sizeof label, "%.*s", (int)std::min(label_len, sizeof label - 1), rows[i]);
        const char* value = tab ? tab + 1 : "";
        const bool sel = i == selected;
        if (sel) osd_box(overlay, 22, y - 1, 276, 9, MENU_BAR);
        osd_text(overlay, 28, y, label, sel ? WHITE : 0xB0B0B0);
        // The value is right-aligned so that its last character ends near x 285.
        osd_text(overlay, 286 - 6 * text_len(value), y, value, sel ? 0xFFE080 : 0x80C0FF);
    }
    if (footer) osd_text(overlay, centred_x(footer), y0 + h - 11, footer, 0x808080);
}
