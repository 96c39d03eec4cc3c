#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/osd.h"

namespace {

// The glyph table as the font's documentation lists it, read independently
// of the program's own copy: "code: five column bytes".
const char* const FONT_LISTING =
    "32: 00 00 00 00 00 | 33: 00 00 5F 00 00 | 34: 00 07 00 07 00 | 35: 14 7F 14 7F 14 | 36: 24 2A 7F 2A 12 |"
    "37: 23 13 08 64 62 | 38: 36 49 55 22 50 | 39: 00 05 03 00 00 | 40: 00 1C 22 41 00 | 41: 00 41 22 1C 00 |"
    "42: 08 2A 1C 2A 08 | 43: 08 08 3E 08 08 | 44: 00 50 30 00 00 | 45: 08 08 08 08 08 | 46: 00 60 60 00 00 |"
    "47: 20 10 08 04 02 | 48: 3E 51 49 45 3E | 49: 00 42 7F 40 00 | 50: 42 61 51 49 46 | 51: 21 41 45 4B 31 |"
    "52: 18 14 12 7F 10 | 53: 27 45 45 45 39 | 54: 3C 4A 49 49 30 | 55: 01 71 09 05 03 | 56: 36 49 49 49 36 |"
    "57: 06 49 49 29 1E | 58: 00 36 36 00 00 | 59: 00 56 36 00 00 | 60: 08 14 22 41 00 | 61: 14 14 14 14 14 |"
    "62: 00 41 22 14 08 | 63: 02 01 51 09 06 | 64: 32 49 79 41 3E | 65: 7E 11 11 11 7E | 66: 7F 49 49 49 36 |"
    "67: 3E 41 41 41 22 | 68: 7F 41 41 22 1C | 69: 7F 49 49 49 41 | 70: 7F 09 09 01 01 | 71: 3E 41 41 51 32 |"
    "72: 7F 08 08 08 7F | 73: 00 41 7F 41 00 | 74: 20 40 41 3F 01 | 75: 7F 08 14 22 41 | 76: 7F 40 40 40 40 |"
    "77: 7F 02 04 02 7F | 78: 7F 04 08 10 7F | 79: 3E 41 41 41 3E | 80: 7F 09 09 09 06 | 81: 3E 41 51 21 5E |"
    "82: 7F 09 19 29 46 | 83: 46 49 49 49 31 | 84: 01 01 7F 01 01 | 85: 3F 40 40 40 3F | 86: 1F 20 40 20 1F |"
    "87: 7F 20 18 20 7F | 88: 63 14 08 14 63 | 89: 03 04 78 04 03 | 90: 61 51 49 45 43 | 91: 00 7F 41 41 00 |"
    "92: 02 04 08 10 20 | 93: 00 41 41 7F 00 | 94: 04 02 01 02 04 | 95: 40 40 40 40 40";

std::vector<std::vector<int>> listed_font() {
    std::vector<std::vector<int>> font(96);
    std::stringstream in(FONT_LISTING);
    std::string entry;
    while (std::getline(in, entry, '|')) {
        std::stringstream e(entry);
        int code;
        char colon;
        e >> code >> colon;
        for (int i = 0; i < 5; i++) {
            int b;
            e >> std::hex >> b >> std::dec;
            font[code].push_back(b);
        }
    }
    return font;
}

struct overlay_t {
    std::vector<uint32_t> px = std::vector<uint32_t>(OSD_W * OSD_H, 0);
    uint32_t* p() { return px.data(); }
    uint32_t at(int x, int y) const { return px[y * OSD_W + x]; }
};

// True when exactly the glyph's lit pixels of the text at (x, y) hold colour
// in the given columns and rows of the 6 x 7 cells (other pixels untouched).
bool text_is(const overlay_t& o, int x, int y, const std::string& text, uint32_t colour, uint32_t background = 0) {
    auto font = listed_font();
    for (size_t i = 0; i < text.size(); i++) {
        int c = (unsigned char)text[i];
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c < 32 || c > 95) c = '?';
        for (int col = 0; col < 6; col++)
            for (int row = 0; row < 7; row++) {
                int px = x + 6 * (int)i + col, py = y + row;
                if (px < 0 || px >= OSD_W || py < 0 || py >= OSD_H) continue;
                bool lit = col < 5 && (font[c][col] >> row & 1);
                if (o.at(px, py) != (lit ? (0xFF000000u | colour) : background)) return false;
            }
    }
    return true;
}

TEST(Osd, EveryGlyphDrawsAsListed) {
    for (int c = 32; c <= 95; c++) {
        overlay_t o;
        const char text[2] = {(char)c, 0};
        osd_text(o.p(), 10, 20, text, 0x123456);
        EXPECT_TRUE(text_is(o, 10, 20, text, 0x123456)) << "character " << c;
    }
}

// Lower case draws as capitals; codes outside 32-95 (controls, "{", "~",
// bytes above 127) draw as "?".
TEST(Osd, CharacterMapping) {
    struct {
        const char* text;
        const char* drawn_as;
    } cases[] = {{"abc", "ABC"}, {"xyz", "XYZ"}, {"{", "?"}, {"~`|}", "????"}, {"\x01\x7f", "??"}, {"\xc3\xa9", "??"}};
    for (const auto& c : cases) {
        overlay_t a, b;
        osd_text(a.p(), 3, 3, c.text, 0xFFFFFF);
        osd_text(b.p(), 3, 3, c.drawn_as, 0xFFFFFF);
        EXPECT_EQ(a.px, b.px) << c.text;
    }
}

TEST(Osd, TextIsOpaqueWhateverTheColourSays) {
    overlay_t o;
    osd_text(o.p(), 0, 0, "I", 0x40A0B0C0);
    EXPECT_EQ(o.at(2, 0), 0xFFA0B0C0u);
}

// Text and boxes around and beyond all four edges write only inside the
// overlay: guard words on both sides of it stay as they were.
TEST(Osd, ClippingNeverWritesOutside) {
    constexpr size_t GUARD = 4096;
    constexpr uint32_t MARK = 0xDEADBEEF;
    std::vector<uint32_t> buf(GUARD + OSD_W * OSD_H + GUARD, MARK);
    uint32_t* o = buf.data() + GUARD;
    const int xs[] = {-1000, -7, -5, -3, 0, 314, 317, 319, 320, 1000};
    const int ys[] = {-1000, -8, -6, -3, 0, 233, 236, 239, 240, 1000};
    for (int x : xs)
        for (int y : ys) {
            osd_text(o, x, y, "WM#@%", 0xFFFFFF);
            osd_box(o, x, y, 9, 9, 0x80FFFFFF);
            osd_box(o, x - 500, y - 500, 2000, 2000, 0x01020304);
        }
    for (size_t i = 0; i < GUARD; i++) {
        ASSERT_EQ(buf[i], MARK) << "before the overlay, word " << i;
        ASSERT_EQ(buf[GUARD + OSD_W * OSD_H + i], MARK) << "after the overlay, word " << i;
    }
}

// Text running off an edge keeps the part inside, each pixel where it would
// be unclipped.
TEST(Osd, TextCutAtEachEdge) {
    struct {
        int x, y;
    } cases[] = {{317, 100}, {-3, 100}, {100, -4}, {100, 236}, {-2, -2}, {316, 235}};
    for (const auto& c : cases) {
        overlay_t o;
        osd_text(o.p(), c.x, c.y, "MW", 0xFFFFFF);
        EXPECT_TRUE(text_is(o, c.x, c.y, "MW", 0xFFFFFF)) << c.x << "," << c.y;
    }
    // At x = 317 only the first three columns of "M" show.
    overlay_t o;
    osd_text(o.p(), 317, 0, "M", 0xFFFFFF);
    EXPECT_EQ(o.at(317, 0), 0xFFFFFFFFu);
    EXPECT_EQ(o.at(318, 1), 0xFFFFFFFFu);
    EXPECT_EQ(o.at(319, 2), 0xFFFFFFFFu);
}

TEST(Osd, BoxKeepsItsAlphaAndClearEmpties) {
    overlay_t o;
    osd_box(o.p(), 318, 238, 10, 10, 0x80112233);
    EXPECT_EQ(o.at(318, 238), 0x80112233u);
    EXPECT_EQ(o.at(319, 239), 0x80112233u);
    EXPECT_EQ(o.at(317, 239), 0u);
    osd_clear(o.p());
    EXPECT_EQ(o.at(319, 239), 0u);
}

uint32_t fake_now;
uint32_t fake_clock() { return fake_now; }

struct OsdMessage : ::testing::Test {
    void SetUp() override { osd_set_clock(fake_clock); }
    void TearDown() override { osd_set_clock(nullptr); }
};

// A message shown at tick t is drawn until t + 1999 and gone from the first
// draw at or after t + 2000, also when the tick counter wraps meanwhile.
TEST_F(OsdMessage, ShowsForTwoSeconds) {
    for (uint32_t t : {1000u, 0xFFFFFF00u}) {
        fake_now = t;
        osd_message("Saved to slot %d", 3);
        struct {
            uint32_t after;
            bool shown;
        } cases[] = {{0, true}, {1999, true}, {2000, false}, {1999, false}};  // once gone, gone
        for (const auto& c : cases) {
            overlay_t o;
            fake_now = t + c.after;
            osd_draw(o.p(), "");
            EXPECT_EQ(text_is(o, 7, 227, "SAVED TO SLOT 3", 0xFFFFFF, 0xC0000000u), c.shown) << t << "+" << c.after;
            EXPECT_EQ(o.at(4, 225), c.shown ? 0xC0000000u : 0u);
        }
    }
}

TEST_F(OsdMessage, ShadeAndCutAt95Characters) {
    fake_now = 5;
    osd_message("%s", std::string(200, 'x').c_str());
    overlay_t o;
    osd_draw(o.p(), "");
    // The shade reaches the right edge for a long message; the 95th
    // character is the last drawn.
    EXPECT_EQ(o.at(319, 225), 0xC0000000u);
    EXPECT_EQ(o.at(319, 235), 0xC0000000u);
    EXPECT_EQ(o.at(4, 236), 0u);
    osd_message("OK");
    overlay_t s;
    osd_draw(s.p(), "");
    EXPECT_EQ(s.at(20, 225), 0xC0000000u);  // 6 * 2 + 8
    EXPECT_EQ(s.at(21, 225), 0u);
    EXPECT_EQ(s.at(3, 225), 0u);
    EXPECT_TRUE(text_is(s, 7, 227, "OK", 0xFFFFFF, 0xC0000000u));
}

TEST_F(OsdMessage, StatusTopRight) {
    fake_now = 0;
    osd_message("%s", "");
    overlay_t o;
    osd_draw(o.p(), "FF 4X");
    // Shade x 281-315, rows 4-14; text at 314 - 30 = 284, y 6.
    EXPECT_EQ(o.at(281, 4), 0xC0000000u);
    EXPECT_EQ(o.at(315, 14), 0xC0000000u);
    EXPECT_EQ(o.at(280, 4), 0u);
    EXPECT_EQ(o.at(316, 4), 0u);
    EXPECT_EQ(o.at(281, 15), 0u);
    EXPECT_TRUE(text_is(o, 284, 6, "FF 4X", 0xFFFFFF, 0xC0000000u));
}

std::vector<std::string> menu_rows(int n) {
    std::vector<std::string> rows;
    for (int i = 0; i < n; i++) rows.push_back("ROW " + std::to_string(i) + "\tV" + std::to_string(i));
    return rows;
}

// Draws the menu and returns its first visible row, found by the label drawn
// at the first row position.
struct menu_draw_t {
    overlay_t o;
    int y0;
};
menu_draw_t draw_menu(const std::vector<std::string>& rows, int selected, const char* footer) {
    std::vector<const char*> p;
    for (const auto& r : rows) p.push_back(r.c_str());
    menu_draw_t m;
    osd_menu(m.o.p(), "TITLE", p.data(), (int)p.size(), selected, footer);
    int v = std::min((int)rows.size(), OSD_MENU_ROWS);
    m.y0 = (240 - (10 * v + (footer ? 36 : 22))) >> 1;
    return m;
}

TEST(OsdMenu, ScrollsToKeepTheSelectionInView) {
    auto rows = menu_rows(30);
    draw_menu(rows, 0, "FOOTER");  // the scroll position starts at the top
    auto m = draw_menu(rows, 25, "FOOTER");
    // Rows 8-25: row 8 first, row 25 last and highlighted, both arrows.
    EXPECT_TRUE(text_is(m.o, 28, m.y0 + 18, "ROW 8", 0xB0B0B0, 0xF0101018u));
    EXPECT_TRUE(text_is(m.o, 28, m.y0 + 18 + 170, "ROW 25", 0xFFFFFF, 0xFF604010u));
    EXPECT_TRUE(text_is(m.o, 286 - 18, m.y0 + 18 + 170, "V25", 0xFFE080, 0xFF604010u));
    EXPECT_TRUE(text_is(m.o, 286 - 12, m.y0 + 18, "V8", 0x80C0FF, 0xF0101018u));
    EXPECT_TRUE(text_is(m.o, 290, m.y0 + 5, "^", 0xFFC040, 0xF0101018u));
    EXPECT_TRUE(text_is(m.o, 290, m.y0 + 196, "v", 0xFFC040, 0xF0101018u));
    // Moving up within the visible rows keeps the scroll; above them it follows.
    m = draw_menu(rows, 10, "FOOTER");
    EXPECT_TRUE(text_is(m.o, 28, m.y0 + 18, "ROW 8", 0xB0B0B0, 0xF0101018u));
    m = draw_menu(rows, 3, "FOOTER");
    EXPECT_TRUE(text_is(m.o, 28, m.y0 + 18, "ROW 3", 0xFFFFFF, 0xFF604010u));
    // Back at the top there is no "^".
    m = draw_menu(rows, 0, "FOOTER");
    EXPECT_TRUE(text_is(m.o, 290, m.y0 + 5, " ", 0, 0xF0101018u));
}

// The box: dimmed overlay, border and panel, centred title and footer; without
// a footer it is 14 pixels shorter and still centred.
TEST(OsdMenu, BoxLayoutWithAndWithoutFooter) {
    auto rows = menu_rows(3);
    for (const char* footer : {"ESC BACK", (const char*)nullptr}) {
        auto m = draw_menu(rows, 0, footer);
        int h = footer ? 66 : 52;
        EXPECT_EQ(m.y0, footer ? 87 : 94);
        EXPECT_EQ(m.o.at(0, 0), 0x90000000u);
        EXPECT_EQ(m.o.at(19, m.y0), 0x90000000u);
        EXPECT_EQ(m.o.at(20, m.y0), 0xFFC08020u);
        EXPECT_EQ(m.o.at(299, m.y0 + h - 1), 0xFFC08020u);
        EXPECT_EQ(m.o.at(300, m.y0), 0x90000000u);
        EXPECT_EQ(m.o.at(20, m.y0 + h), 0x90000000u);
        EXPECT_EQ(m.o.at(21, m.y0 + 1), 0xF0101018u);
        EXPECT_EQ(m.o.at(298, m.y0 + h - 2), 0xF0101018u);
        EXPECT_TRUE(text_is(m.o, 145, m.y0 + 5, "TITLE", 0xFFC040, 0xF0101018u));
        if (footer) {
            EXPECT_TRUE(text_is(m.o, 136, m.y0 + h - 11, "ESC BACK", 0x808080, 0xF0101018u));
        }
        // The highlight bar of row 0: x 22-297, rows y - 1 to y + 7.
        EXPECT_EQ(m.o.at(22, m.y0 + 17), 0xFF604010u);
        EXPECT_EQ(m.o.at(297, m.y0 + 25), 0xFF604010u);
        EXPECT_EQ(m.o.at(21, m.y0 + 17), 0xF0101018u);
    }
}

TEST(OsdMenu, LongLabelStopsAt63Characters) {
    std::vector<std::string> rows = {std::string(70, 'A')};
    auto m = draw_menu(rows, 0, nullptr);
    EXPECT_TRUE(text_is(m.o, 28, m.y0 + 18, std::string(45, 'A'), 0xFFFFFF, 0xFF604010u));
}

}  // namespace
