// Drawing shared by the picker, the welcome screen and the message window,
// and the layouts they are tested by; nothing here opens a window.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "frontend/osd.h"
#include "frontend/picker/picker.h"

namespace {

// Lower-case letters with descenders: the overlay's font only has capitals.
const uint8_t LOWER[26][5] = {
    {0x20, 0x54, 0x54, 0x54, 0x78}, {0x7f, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20},
    {0x38, 0x44, 0x44, 0x48, 0x7f}, {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7e, 0x09, 0x01, 0x02},
    {0x18, 0xa4, 0xa4, 0xa4, 0x7c}, {0x7f, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7d, 0x40, 0x00},
    {0x20, 0x40, 0x44, 0x3d, 0x00}, {0x7f, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7f, 0x40, 0x00},
    {0x7c, 0x04, 0x18, 0x04, 0x78}, {0x7c, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38},
    {0xfc, 0x24, 0x24, 0x24, 0x18}, {0x18, 0x24, 0x24, 0x18, 0xfc}, {0x7c, 0x08, 0x04, 0x04, 0x08},
    {0x48, 0x54, 0x54, 0x54, 0x20}, {0x04, 0x3f, 0x44, 0x40, 0x20}, {0x3c, 0x40, 0x40, 0x20, 0x7c},
    {0x1c, 0x20, 0x40, 0x20, 0x1c}, {0x3c, 0x40, 0x30, 0x40, 0x3c}, {0x44, 0x28, 0x10, 0x28, 0x44},
    {0x1c, 0xa0, 0xa0, 0xa0, 0x7c}, {0x44, 0x64, 0x54, 0x4c, 0x44},
};

constexpr uint32_t MSG_BACK = 0x140808, MSG_TEXT = 0xe0e0e0, MSG_HINT = 0x808080;
const char MSG_HINT_TEXT[] = "Enter or Esc to close";

}  // namespace

// Lower-case letters a to z come from the table here and every other code comes from osd_glyph.
// Each glyph is five column bytes, and bit n of a byte is row n counted down from the top.
const uint8_t* picker_glyph(int character) {
    return character >= 'a' && character <= 'z' ? LOWER[character - 'a'] : osd_glyph(character);
}

// Each character advances the pen by 6 * scale pixels: five glyph columns plus a one-column gap,
// so 12 pixels at scale 2. Each set bit becomes a scale x scale block. Pixels that fall outside
// the canvas are dropped, so text may start off the canvas or run past its edge.
void picker_text(const picker_canvas_t* c, int x, int y, const char* text, int len, uint32_t colour, int scale) {
    for (int i = 0; i < len; i++, x += 6 * scale) {
        // The cast to unsigned char keeps bytes above 127 from turning into negative codes.
        const uint8_t* g = picker_glyph((unsigned char)text[i]);
        for (int col = 0; col < 5; col++)
            for (int row = 0; row < 8; row++) {
                if (!(g[col] >> row & 1)) continue;
                for (int dy = 0; dy < scale; dy++)
                    for (int dx = 0; dx < scale; dx++) {
                        int px = x + col * scale + dx, py = y + row * scale + dy;
                        if (px >= 0 && px < c->w && py >= 0 && py < c->h) c->px[py * c->w + px] = colour;
                    }
            }
    }
}

// Mixes the three low bytes of source over canvas, with the top byte of source as alpha: each
// channel is (s * a + d * (255 - a)) / 255. For s 200, d 100 and a 128, that is 38300 / 255 = 150.
// Alpha 0 returns canvas unchanged. Otherwise the result's top byte is 0.
uint32_t picker_blend(uint32_t canvas, uint32_t source) {
    uint32_t a = source >> 24;
    if (!a) return canvas;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t s = source >> shift & 0xff, d = canvas >> shift & 0xff;
        out |= (s * a + d * (255 - a)) / 255 << shift;
    }
    return out;
}

void picker_background(const picker_canvas_t* c) {
    for (int y = 0; y < c->h; y++) {
        // Red falls with the row, because y * 32 / h stays below 32. On a 600-row canvas the top
        // row gets 40 and row 599 gets 40 - 31 = 9. Green and blue stay fixed.
        uint32_t colour = (uint32_t)(40 - y * 32 / c->h) << 16 | 0x040406;
        for (int x = 0; x < c->w; x++) c->px[y * c->w + x] = colour;
    }
}

// Splits path into at most max consecutive pieces and writes each piece's offset and length. It
// returns the count. An empty path gives 0, and text beyond max pieces is left out.
int picker_path_pieces(const char* path, int* starts, int* lens, int max) {
    int n = 0, at = 0, left = (int)strlen(path);
    while (left > 0 && n < max) {
        int len = left;
        if (left > PICKER_PATH_PIECE) {
            len = PICKER_PATH_PIECE;
            // A cut right after a separator keeps folder names whole.
            for (int i = PICKER_PATH_PIECE - 1; i >= 29; i--)
                if (path[at + i] == '/' || path[at + i] == '\\') {
                    // A separator at index 29 or later in the window ends the piece just after it.
                    // With no such separator, the hard cut at PICKER_PATH_PIECE stands.
                    len = i + 1;
                    break;
                }
        }
        starts[n] = at;
        lens[n++] = len;
        at += len;
        left -= len;
    }
    return n;
}

// Lines point into text, so text must outlive the layout. Lines are cut at newlines, clipped to
// PICKER_MSG_COLUMNS and capped at PICKER_MSG_LINES. The loop tests *text, so an empty text gives
// zero lines.
void picker_message_layout(const char* text, picker_message_layout_t* out) {
    out->lines = 0;
    int longest = 0;
    for (const char* p = text; *text && out->lines < PICKER_MSG_LINES;) {
        const char* end = strchr(p, '\n');
        int len = end ? (int)(end - p) : (int)strlen(p);
        out->line[out->lines] = p;
        out->len[out->lines++] = len < PICKER_MSG_COLUMNS ? len : PICKER_MSG_COLUMNS;
        if (len > longest) longest = len < PICKER_MSG_COLUMNS ? len : PICKER_MSG_COLUMNS;
        if (!end) break;
        p = end + 1;
    }
    // At least 21 columns are kept so the 21-character hint fits. The hint is centred: c = 21
    // gives a width of 150 and hint_x 12, while c = 41 gives a width of 270 and hint_x 72.
    int c = longest < 21 ? 21 : longest;
    out->w = 6 * c + 24;
    // The layout has a 12-pixel top margin and 10 rows per line. The hint sits 14 rows below the
    // last line, with 10 rows left under it. Two lines give a height of 64 with the hint at row
    // 46.
    out->h = 10 * out->lines + 44;
    out->hint_x = (6 * c - 102) / 2;
    out->hint_y = 10 * out->lines + 26;
}

// px must hold layout->w * layout->h pixels. It is filled completely before the lines and the hint
// are drawn at scale 1.
void picker_message_draw(const picker_message_layout_t* layout, uint32_t* px) {
    picker_canvas_t c = {px, layout->w, layout->h};
    for (int i = 0; i < c.w * c.h; i++) px[i] = MSG_BACK;
    for (int i = 0; i < layout->lines; i++) picker_text(&c, 12, 12 + 10 * i, layout->line[i], layout->len[i], MSG_TEXT, 1);
    // Subtracting one leaves out the terminating null.
    picker_text(&c, layout->hint_x, layout->hint_y, MSG_HINT_TEXT, (int)sizeof MSG_HINT_TEXT - 1, MSG_HINT, 1);
}

// Hit test for two cards, each 144 x 216 pixels and sharing rows 102 to 317 inclusive: card 0
// spans x 88 to 231 and card 1 spans x 408 to 551. Everything else gives -1.
int picker_card_at(int x, int y) {
    if (y < 102 || y > 317) return -1;
    if (x >= 88 && x <= 231) return 0;
    if (x >= 408 && x <= 551) return 1;
    return -1;
}

// present needs game_version_count(profile) entries. Names of present versions are joined with ",
// " into 64 bytes, and snprintf cuts off anything longer. Two found give "READY: VERSIONS A, B",
// one gives "READY: VERSION A", none gives "FILES NOT FOUND". The whole line is then upper-cased,
// names included.
void picker_state_line(const game_profile_t* profile, const bool* present, char* out, size_t size) {
    char names[64] = "";
    int found = 0;
    for (int i = 0; i < game_version_count(profile); i++) {
        if (!present[i]) continue;
        size_t len = strlen(names);
        snprintf(names + len, sizeof names - len, "%s%s", found ? ", " : "", profile->versions[i].name);
        found++;
    }
    if (found)
        snprintf(out, size, "READY: VERSION%s %s", found > 1 ? "S" : "", names);
    else
        snprintf(out, size, "FILES NOT FOUND");
    for (char* p = out; *p; p++) *p = (char)toupper((unsigned char)*p);
}
