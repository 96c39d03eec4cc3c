#pragma once
// What the menu's pages share: each page is a row builder, a change handler
// and a footer; the menu core navigates between them.
#include <cstddef>

struct frontend_t;

struct menu_page_t {
    const char* title;  // null: the page builds it
    int (*count)(frontend_t* fe);
    // The row's text ("label\tvalue"); *hidden set when it is not shown.
    void (*row)(frontend_t* fe, int row, char* out, size_t size, bool* hidden);
    void (*change)(frontend_t* fe, int row, int delta);
    void (*footer)(frontend_t* fe, char* out, size_t size);
    int parent_page, parent_row;  // where back goes (-1: close)
};
extern const menu_page_t menu_page_main, menu_page_graphics, menu_page_shader_params, menu_page_controls,
    menu_page_bindings, menu_page_system, menu_page_practice, menu_page_netplay;

// Shows the page with the selection on row, ending any capture.
void menu_goto(frontend_t* fe, int page, int row);
const char* menu_on_off(bool on);
// While netplay runs: shows "Not available during netplay" and returns true.
bool menu_netplay_blocks();
// The label setting prompts use and the footer forms of the pad prompts.
void menu_prompt_footer(frontend_t* fe, const char* select_word, const char* back_word, char* out, size_t size);
void menu_adjust_footer(frontend_t* fe, char* out, size_t size);
// Page 0's title: the program's name and version.
void menu_main_title(char* out, size_t size);
// Page 4's title for the list shown.
const char* menu_bindings_title(frontend_t* fe);
// The shader row shows the settings' choice again, in its folder, with the
// presets scanned again.
void menu_shader_row_reset(frontend_t* fe);
// The pending or current fullscreen mode (0 off, 1 borderless, 2 exclusive).
int menu_display_mode(frontend_t* fe);
