/*
 * Drives the settings menu through the global menu state. A page table maps menu.page to that
 * page's count, row, change and footer callbacks, and every navigation, view and draw call goes
 * through the current page. Opening and closing both return to the main page. Closing also applies
 * a pending display mode and writes the settings, but only when something changed. menu_nav
 * handles the selection move first, then passes left/right, select and back to the page, in that
 * order.
 */
#include "frontend/menu.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "frontend/audio.h"
#include "frontend/frontend.h"
#include "frontend/menu_pages.h"
#include "frontend/osd.h"
#include "frontend/pad.h"
#include "main/net.h"
#include "main/version.h"

// Starts on page 0, row 0, with nothing changed; the -1 entries are the idle markers.
menu_t menu = {0, 0, false, 0, -1, -1, "", -1};

namespace {

// Indexed by menu.page, so the order must follow the MENU_* page numbers.
const menu_page_t* const PAGES[MENU_PAGES] = {&menu_page_main,     &menu_page_graphics, &menu_page_shader_params,
                                              &menu_page_controls, &menu_page_bindings, &menu_page_system,
                                              &menu_page_practice, &menu_page_netplay};

const menu_page_t& page() { return *PAGES[menu.page]; }

// Text input is stopped only when a row was being typed; editing returns to -1 either way.
void end_editing() {
    if (menu.editing >= 0) SDL_StopTextInput();
    menu.editing = -1;
}

}  // namespace

const char* menu_on_off(bool on) { return on ? "On" : "Off"; }

bool menu_netplay_blocks() {
    if (!netplay_running()) return false;
    osd_message("Not available during netplay");
    return true;
}

void menu_prompt_footer(const char* select_word, const char* back_word, char* out, size_t size) {
    pad_prompt_footer(&pad_prompt, pad_prompt_override(), select_word, back_word, out, size);
}

void menu_adjust_footer(char* out, size_t size) { pad_prompt_adjust_footer(&pad_prompt, pad_prompt_override(), out, size); }

void menu_main_title(char* out, size_t size) { snprintf(out, size, "%s  v%s", FW_PROGRAM_NAME, FW_VERSION); }

// Every page switch cancels a waiting capture and any typing, so neither carries over onto the
// rows of the new page.
void menu_goto(int page_index, int row) {
    menu.page = page_index;
    menu.sel = row;
    menu.capturing = -1;
    end_editing();
}

int menu_page_count() { return page().count(); }

bool menu_row_hidden(int row) {
    char text[MENU_ROW_CHARS];
    bool hidden = false;
    // The row text is built and thrown away; only the hidden flag is kept.
    page().row(row, text, sizeof text, &hidden);
    return hidden;
}

void menu_open() {
    fe.menu_open = true;
    menu_goto(MENU_MAIN, 0);
    menu_shader_row_reset();
    // Queued audio is dropped only when opening outside netplay; during netplay it is left alone.
    if (!netplay_running()) audio_clear();
}

void menu_toggle() {
    if (fe.menu_open)
        menu_close();
    else
        menu_open();
}

void menu_close() {
    fe.menu_open = false;
    menu_goto(MENU_MAIN, 0);
    menu.version_pick = -1;
    // A display mode picked in the menu but not yet applied is applied now, and the request is
    // cleared. A pending 0 turns fullscreen off.
    if (fe.want_display >= 0) {
        frontend_set_fullscreen(fe.want_display != 0);
        fe.want_display = -1;
    }
    if (!menu.changed) return;
    menu.changed = false;
    char err[512];
    // A failed store with an empty error text shows no message at all.
    if (frontend_store_settings(err, sizeof err))
        osd_message("Settings saved");
    else if (*err)
        osd_message("Could not save the settings: %s", err);
}

void menu_back() {
    const menu_page_t& p = page();
    // Pages with no parent close the menu. Leaving the bindings list goes to that list's own row
    // on the controls page, bind_set + 2, so list 3 (hotkeys) lands on row 5.
    if (p.parent_page < 0)
        menu_close();
    else
        menu_goto(p.parent_page, menu.page == MENU_BINDINGS ? menu.bind_set + 2 : p.parent_row);
}

void menu_change(int delta) { page().change(menu.sel, delta); }

void menu_nav(int dy, int dx, bool select, bool back) {
    if (dy) {
        const int n = menu_page_count();
        int row = menu.sel;
        // At most one full turn, so a page of hidden rows cannot loop.
        for (int i = 0; i < n; i++) {
            // The double modulo keeps a negative step in range. For row 0, dy -1 and n 13, ((-1 %
            // 13) + 13) % 13 gives 12.
            row = ((row + dy) % n + n) % n;
            if (!menu_row_hidden(row)) break;
        }
        menu.sel = row;
    }
    if (dx) menu_change(dx);
    if (select) menu_change(0);
    if (back) menu_back();
}

void menu_view(menu_view_t* v) {
    const menu_page_t& p = page();
    v->count = v->selected = 0;
    const int n = p.count();
    // Once MENU_ROWS_MAX rows are shown, any further rows are dropped.
    for (int r = 0; r < n && v->count < MENU_ROWS_MAX; r++) {
        bool hidden = false;
        p.row(r, v->rows[v->count], MENU_ROW_CHARS, &hidden);
        if (hidden) continue;
        // selected ends on the last shown row at or before menu.sel, so a hidden selected row
        // highlights the visible row above it.
        if (r <= menu.sel) v->selected = v->count;
        v->count++;
    }
    if (p.title)
        snprintf(v->title, sizeof v->title, "%s", p.title);
    else if (menu.page == MENU_MAIN)
        menu_main_title(v->title, sizeof v->title);
    else
        snprintf(v->title, sizeof v->title, "%s", menu_bindings_title());
    *v->footer = 0;
    // The footer is emptied first, so a page that writes nothing leaves it empty; menu_draw then
    // passes null for it.
    p.footer(v->footer, sizeof v->footer);
}

void menu_draw(uint32_t* overlay) {
    if (!fe.menu_open) return;
    // Kept static, so the view (about 7 KB of row text) is off the stack; it is rebuilt on every
    // call.
    static menu_view_t v;
    menu_view(&v);
    const char* rows[MENU_ROWS_MAX];
    for (int i = 0; i < v.count; i++) rows[i] = v.rows[i];
    osd_menu(overlay, v.title, rows, v.count, v.selected, *v.footer ? v.footer : nullptr);
}
