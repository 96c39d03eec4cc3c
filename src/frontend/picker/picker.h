#pragma once
// The screens before the game: the game picker (both games installed), the
// welcome screen (no game files found) and the plain message window (when
// the system cannot show a message box). Each opens its own window, draws
// into a canvas in memory and closes everything before returning.
#include <cstddef>
#include <cstdint>

#include "app/main.h"  // the game profiles

// The picker: the chosen profile, or null when the user quits; the
// preselected one when the window cannot be opened. remembered (0 or 1) is
// preselected when installed.
const game_profile_t* picker_choose(const game_profile_t* const profiles[2], const bool installed[2],
                                    int remembered);
// The welcome screen naming the folder(s) for the game files (second may be
// "" or null): check's nonzero result once it finds game files, 0 when the
// user quits, -1 when the window cannot be opened.
int picker_welcome(const game_profile_t* const profiles[2], const char* first, const char* second, int (*check)());
// A window showing the text until it is closed: true then, false when it
// cannot be opened.
bool picker_message(const char* title, const char* text);

// The parts below are shared by the three screens and have no window.

// A canvas of 0x00RRGGBB pixels.
struct picker_canvas_t {
    uint32_t* px;
    int w, h;
};

constexpr int PICKER_W = 640, PICKER_H = 480;    // the picker's canvas
constexpr int WELCOME_W = 800, WELCOME_H = 600;  // the welcome screen's
constexpr int PICKER_PATH_PIECE = 59;            // characters of a path per line
constexpr int PICKER_MSG_LINES = 40;             // lines the message window shows
constexpr int PICKER_MSG_COLUMNS = 150;          // characters per line it shows

// The five column bytes (bit r = row r, 8 rows) of a character of the
// welcome and message screens: the overlay's font with its own lower case.
const uint8_t* picker_glyph(int character);
// len characters of text at (x, y), each 6 * scale pixels on, every glyph
// bit an s x s block; pixels outside the canvas are skipped.
void picker_text(const picker_canvas_t* c, int x, int y, const char* text, int len, uint32_t colour, int scale);
// Blends a 0xAARRGGBB pixel (straight alpha) onto a canvas pixel.
uint32_t picker_blend(uint32_t canvas, uint32_t source);
// The dark red vertical gradient behind the picker and the welcome screen.
void picker_background(const picker_canvas_t* c);
// Splits a path into the lines it is drawn on: each piece ends after the
// last separator within its first PICKER_PATH_PIECE characters (not before
// the 30th), else after PICKER_PATH_PIECE. Returns the number of pieces
// (at most max), their starts and lengths.
int picker_path_pieces(const char* path, int* starts, int* lens, int max);

// The message window's layout: its lines, canvas size and the hint's place.
struct picker_message_layout_t {
    int lines;
    const char* line[PICKER_MSG_LINES];
    int len[PICKER_MSG_LINES];
    int w, h;
    int hint_x, hint_y;
};
void picker_message_layout(const char* text, picker_message_layout_t* out);
// Draws the message window's canvas (out->w x out->h pixels).
void picker_message_draw(const picker_message_layout_t* layout, uint32_t* px);

// The picker's pure parts: which card a canvas point lies on (0, 1, -1 for
// none) and the state line of a game ("READY: VERSION 1.4" or "FILES NOT
// FOUND"), from the versions found.
int picker_card_at(int x, int y);
void picker_state_line(const game_profile_t* profile, const bool* present, char* out, size_t size);
