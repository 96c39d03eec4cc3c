#pragma once
// The on-screen display: one 320 x 240 overlay of 0xAARRGGBB pixels (straight
// alpha, 0 = transparent) that the front end clears every frame, draws its
// messages, status and menus into with a built-in 5 x 7 font, and hands to
// the video output to blend over the game picture.
#include <cstdint>

constexpr int OSD_W = 320;
constexpr int OSD_H = 240;
constexpr int OSD_MSG_MAX = 95;        // characters of the timed message
constexpr uint32_t OSD_MSG_MS = 2000;  // how long a message shows
constexpr int OSD_MENU_ROWS = 18;      // rows a menu shows at once

void osd_clear(uint32_t* overlay);
// Text with its top-left at (x, y) in colour 0xRRGGBB (drawn opaque); each
// character is 6 pixels wide. Lower case draws as capitals, anything else
// outside 32-95 as "?". Pixels outside the overlay are skipped.
void osd_text(uint32_t* overlay, int x, int y, const char* text, uint32_t colour);
// Fills the rectangle with the colour as given (alpha included), clipped.
void osd_box(uint32_t* overlay, int x, int y, int width, int height, uint32_t colour);
// The five column bytes of the character's glyph (bit r = row r from the top).
const uint8_t* osd_glyph(int character);

// Shows a one-line message (printf rules, cut to OSD_MSG_MAX characters) for
// OSD_MSG_MS from now, replacing any message shown.
void osd_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Draws the status text (top right, "" for none) and the message, if any.
void osd_draw(uint32_t* overlay, const char* status);
// The menu box over a darkened overlay: a title, count rows ("label\tvalue")
// of which the selected one is highlighted and kept in view (the scroll
// position is kept between calls), and an optional footer (null for none).
void osd_menu(uint32_t* overlay, const char* title, const char* const* rows, int count, int selected,
              const char* footer);

// Milliseconds of the clock the message times are read from (SDL's ticks);
// a test may set its own clock, null restores SDL's.
void osd_set_clock(uint32_t (*now)());
