#pragma once
// The in-game settings menu: eight pages of "label\tvalue" rows drawn into
// the overlay over the suspended game. Values change at once; the settings
// file is written when the menu closes after a change.
#include <cstdint>
#include <string>
#include <vector>

struct frontend_t;

constexpr int MENU_PAGES = 8;
constexpr int MENU_ROWS_MAX = 96;
constexpr int MENU_ROW_CHARS = 72;  // 71 characters and the terminator
constexpr int MENU_EDIT_MAX = 60;   // characters a typed text may hold
constexpr uint32_t MENU_DISPLAY_DELAY_MS = 400;

enum {
    MENU_MAIN, MENU_GRAPHICS, MENU_SHADER_PARAMS, MENU_CONTROLS, MENU_BINDINGS, MENU_SYSTEM, MENU_PRACTICE,
    MENU_NETPLAY
};

// What the page shows: its title, the rows not hidden, which of them is
// selected, and the footer ("" none).
struct menu_view_t {
    char title[96];
    char footer[128];
    char rows[MENU_ROWS_MAX][MENU_ROW_CHARS];
    int count, selected;
};
// The shader row browses the presets a folder at a time: at the top the
// filters, then the folders and presets of shaders/; inside a folder "..",
// then its folders and presets. The row shows the settings' choice, or the
// folder, ".." or failed preset it was moved onto instead.
struct menu_browse_t {
    std::vector<std::string> presets;  // every preset under shaders/, sorted
    bool scanned;
    std::string dir;    // the folder shown, "" or ending in "/"
    std::string shown;  // "..", "name/" or "name.glslp" (that failed); "" the choice
};

struct menu_t {
    int page;
    int sel;        // row on the page, hidden rows counted
    bool changed;   // a setting changed since the menu opened
    int bind_set;   // page 4's list: 0/1 player keys, 2 pad buttons, 3 hotkeys, 4 pad hotkeys
    int capturing;  // page 4: the row waiting; page 3: the player waiting for a pad; -1 idle
    int editing;    // netplay row being typed (2 address, 3 port), -1 idle
    char edit_buf[256];
    int version_pick;  // a version chosen but not switched to, -1 none
    menu_browse_t browse;
    menu_view_t view;  // the page as last drawn
};
// Closed, on the main page, nothing captured or typed.
void menu_init(menu_t* menu);

// Opens the menu at the main page (the game is suspended while it shows);
// closes it when open.
void menu_toggle(frontend_t* fe);
void menu_open(frontend_t* fe);
// What the page shows now.
void menu_view(frontend_t* fe, menu_view_t* view);
// Hands the page to the overlay while the menu shows.
void menu_draw(frontend_t* fe, uint32_t* overlay);
// Moves the selection by dy rows (wrapping, skipping hidden rows), changes
// the value by dx, selects, or goes back.
void menu_nav(frontend_t* fe, int dy, int dx, bool select, bool back);
// delta -1/+1 from left/right, 0 from select.
void menu_change(frontend_t* fe, int delta);
void menu_back(frontend_t* fe);
// Hides the menu, ends captures and typing, applies a pending display mode
// and writes the settings when some changed.
void menu_close(frontend_t* fe);
// Hands a key (scancode, 0 none), a pad button (21/22 the triggers, -1
// none) or a clear request to a running capture.
void menu_capture(frontend_t* fe, int scancode, int button, bool clear, int32_t pad_instance);
bool menu_row_hidden(frontend_t* fe, int row);
int menu_page_count(frontend_t* fe);
// Typing into the netplay address or port.
void menu_edit_text(frontend_t* fe, const char* text);
void menu_edit_key(frontend_t* fe, int scancode);
