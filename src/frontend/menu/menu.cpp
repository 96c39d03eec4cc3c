/*
 * Runs the settings menu for a frontend_t that is passed to every call. The menu state lives in
 * fe->menu, and a page table maps fe->menu.page to the page's count, row, change and footer
 * callbacks, each of which also receives fe. Navigation, views and drawing all ask the current
 * page. Opening and closing both reset to the main page. Closing also applies a pending display
 * mode and stores the settings once after a change. menu_init must run before first use so that
 * the idle markers hold -1 rather than 0.
 */
#include "frontend/menu/menu.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "frontend/audio.h"
#include "frontend/frontend.h"
#include "frontend/menu/menu_pages.h"
#include "frontend/osd.h"
#include "frontend/input/pad.h"
#include "netplay/net.h"
#include "app/version.h"

namespace {

// Indexed by fe->menu.page, so the entries must follow the MENU_* page numbers.
const menu_page_t* const PAGES[MENU_PAGES] = {&menu_page_main,     &menu_page_graphics, &menu_page_shader_params,
                                              &menu_page_controls, &menu_page_bindings, &menu_page_system,
                                              &menu_page_practice, &menu_page_netplay};

// fe->menu.page must be a MENU_* value below MENU_PAGES; it is not range-checked here.
const menu_page_t& page(frontend_t* fe) { return *PAGES[fe->menu.page]; }

void end_editing(frontend_t* fe) {
    // SDL text input is stopped only if a netplay row was being typed; editing is reset to -1
    // either way.
    if (fe->menu.editing >= 0) SDL_StopTextInput();
    fe->menu.editing = -1;
}

}  // namespace

// Value-initialises every field (zeros, empty strings, empty preset list). It then sets the three
// markers whose idle value is -1, because 0 would name a real row or version.
void menu_init(menu_t* menu) {
    *menu = menu_t{};
    menu->capturing = menu->editing = menu->version_pick = -1;
}

const char* menu_on_off(bool on) { return on ? "On" : "Off"; }

bool menu_netplay_blocks() {
    if (!netplay_running()) return false;
    osd_message("Not available during netplay");
    return true;
}

void menu_prompt_footer(frontend_t* fe, const char* select_word, const char* back_word, char* out, size_t size) {
    pad_prompt_footer(&fe->pads.prompt, pad_prompt_override(&fe->pads), select_word, back_word, out, size);
}

void menu_adjust_footer(frontend_t* fe, char* out, size_t size) {
    pad_prompt_adjust_footer(&fe->pads.prompt, pad_prompt_override(&fe->pads), out, size);
}

void menu_main_title(char* out, size_t size) { snprintf(out, size, "%s  v%s", FW_PROGRAM_NAME, FW_VERSION); }

// Any page switch drops a waiting capture and ends typing, so neither applies to the rows of the
// new page.
void menu_goto(frontend_t* fe, int page_index, int row) {
    fe->menu.page = page_index;
    fe->menu.sel = row;
    fe->menu.capturing = -1;
    end_editing(fe);
}

int menu_page_count(frontend_t* fe) { return page(fe).count(fe); }

bool menu_row_hidden(frontend_t* fe, int row) {
    char text[MENU_ROW_CHARS];
    bool hidden = false;
    // The row text is rendered and discarded; only its hidden flag matters here.
    page(fe).row(fe, row, text, sizeof text, &hidden);
    return hidden;
}

void menu_open(frontend_t* fe) {
    fe->play.menu_open = true;
    menu_goto(fe, MENU_MAIN, 0);
    menu_shader_row_reset(fe);
    // Queued sound is cleared on opening except during netplay.
    if (!netplay_running()) audio_clear(&fe->audio);
}

void menu_toggle(frontend_t* fe) {
    if (fe->play.menu_open)
        menu_close(fe);
    else
        menu_open(fe);
}

void menu_close(frontend_t* fe) {
    fe->play.menu_open = false;
    menu_goto(fe, MENU_MAIN, 0);
    fe->menu.version_pick = -1;
    // want_display >= 0 is a display mode chosen in the menu and not yet applied. It is applied at
    // once on close, where 0 means windowed.
    if (fe->video.want_display >= 0) {
        frontend_set_fullscreen(fe, fe->video.want_display != 0);
        fe->video.want_display = -1;
    }
    if (!fe->menu.changed) return;
    fe->menu.changed = false;
    char err[512];
    // If saving fails with an empty error text, no message is shown.
    if (frontend_store_settings(fe, err, sizeof err))
        osd_message("Settings saved");
    else if (*err)
        osd_message("Could not save the settings: %s", err);
}

void menu_back(frontend_t* fe) {
    const menu_page_t& p = page(fe);
    // A page with no parent closes the menu. The bindings page returns to the controls row that
    // opened its list, bind_set + 2; every other page returns to its fixed parent_row.
    if (p.parent_page < 0)
        menu_close(fe);
    else
        menu_goto(fe, p.parent_page, fe->menu.page == MENU_BINDINGS ? fe->menu.bind_set + 2 : p.parent_row);
}

void menu_change(frontend_t* fe, int delta) { page(fe).change(fe, fe->menu.sel, delta); }

void menu_nav(frontend_t* fe, int dy, int dx, bool select, bool back) {
    if (dy) {
        const int n = menu_page_count(fe);
        int row = fe->menu.sel;
        // At most one full turn, so a page of hidden rows cannot loop.
        for (int i = 0; i < n; i++) {
            // This wraps in both directions. With n 9, row 8 and dy +1 it gives 0, and row 0 with
            // dy -1 gives 8.
            row = ((row + dy) % n + n) % n;
            if (!menu_row_hidden(fe, row)) break;
        }
        fe->menu.sel = row;
    }
    if (dx) menu_change(fe, dx);
    if (select) menu_change(fe, 0);
    if (back) menu_back(fe);
}

void menu_view(frontend_t* fe, menu_view_t* v) {
    const menu_page_t& p = page(fe);
    v->count = v->selected = 0;
    const int n = p.count(fe);
    for (int r = 0; r < n && v->count < MENU_ROWS_MAX; r++) {
        bool hidden = false;
        p.row(fe, r, v->rows[v->count], MENU_ROW_CHARS, &hidden);
        if (hidden) continue;
        // A hidden selected row highlights the last visible row above it, or the first visible row
        // when none is above.
        if (r <= fe->menu.sel) v->selected = v->count;
        v->count++;
    }
    if (p.title)
        snprintf(v->title, sizeof v->title, "%s", p.title);
    else if (fe->menu.page == MENU_MAIN)
        menu_main_title(v->title, sizeof v->title);
    else
        snprintf(v->title, sizeof v->title, "%s", menu_bindings_title(fe));
    *v->footer = 0;
    // The footer is cleared first because a page callback may write nothing; an empty footer is
    // drawn as none.
    p.footer(fe, v->footer, sizeof v->footer);
}

void menu_draw(frontend_t* fe, uint32_t* overlay) {
    if (!fe->play.menu_open) return;
    // The view is built into fe->menu.view, which keeps the page as last drawn. The rows array
    // below points into it.
    menu_view_t& v = fe->menu.view;
    menu_view(fe, &v);
    const char* rows[MENU_ROWS_MAX];
    for (int i = 0; i < v.count; i++) rows[i] = v.rows[i];
    osd_menu(overlay, v.title, rows, v.count, v.selected, *v.footer ? v.footer : nullptr);
}
