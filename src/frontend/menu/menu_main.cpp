// The main page, the practice page and the netplay page with its typing.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/menu/menu.h"
#include "frontend/menu/menu_pages.h"
#include "frontend/osd.h"
#include "settings/config.h"
#include "app/launch.h"
#include "app/main.h"
#include "netplay/net.h"
#include "training/training.h"

namespace {

// Returns cfg.state_slot only when it lies in 1..9 and falls back to 1 otherwise, so the slot rows
// and the save and load calls never see an out-of-range value from the settings.
int slot() { return cfg.state_slot >= 1 && cfg.state_slot <= 9 ? cfg.state_slot : 1; }

// Twelve rows, 0 to 11; row 11 reaches the default case of main_row and main_change and is the
// Quit row.
int main_count(frontend_t*) { return 12; }

// Builds each row as "label\tvalue". Row 10 is hidden whenever machine_both_installed() is false
// or launch_active() is true. Every other row leaves *hidden untouched.
void main_row(frontend_t*, int row, char* out, size_t size, bool* hidden) {
    switch (row) {
    case 0: snprintf(out, size, "Resume"); break;
    case 1: snprintf(out, size, "Save state\tslot %d", slot()); break;
    case 2: snprintf(out, size, "Load state\tslot %d", slot()); break;
    case 3: snprintf(out, size, "State slot\t< %d >", slot()); break;
    case 4: snprintf(out, size, "Graphics..."); break;
    case 5: snprintf(out, size, "Controls..."); break;
    case 6: snprintf(out, size, "Game & system..."); break;
    case 7: snprintf(out, size, "Practice...\t%s", cfg.training ? "training on" : ""); break;
    case 8:
        // netplay_running() is checked before netplay_active(), so "playing" wins when both are
        // true. The value is blank when neither is true.
        snprintf(out, size, "Netplay...\t%s", netplay_running() ? "playing" : netplay_active() ? "connecting" : "");
        break;
    case 9: snprintf(out, size, "Reset game"); break;
    case 10:
        snprintf(out, size, "Change game...");
        *hidden = !machine_both_installed() || launch_active();
        break;
    default: snprintf(out, size, "Quit"); break;
    }
}

// A zero delta is a press and a non-zero delta is a left or right step. Row 3 takes both kinds,
// and every other row acts on a press only.
void main_change(frontend_t* fe, int row, int delta) {
    if (row == 3) {
        // Wraps within 1..9, and a press counts as +1. For example, slot 9 with +1 gives
        // (8+1+9)%9+1 = 1, and slot 1 with -1 gives (0-1+9)%9+1 = 9. The +9 keeps the left operand
        // non-negative, because C++ % keeps the sign of a negative dividend.
        cfg.state_slot = (slot() - 1 + (delta ? delta : 1) + 9) % 9 + 1;
        fe->menu.changed = true;
        return;
    }
    // From here on, left or right on any row other than 3 does nothing.
    if (delta) return;
    switch (row) {
    case 0: menu_close(fe); break;
    case 1:
        // Saving has no netplay check. Load, reset and change game go through
        // menu_netplay_blocks(), which returns early and leaves the menu open.
        frontend_save_state();
        menu_close(fe);
        break;
    case 2:
        if (menu_netplay_blocks()) return;
        frontend_load_state(fe);
        menu_close(fe);
        break;
    case 4: menu_goto(fe, MENU_GRAPHICS, 0); break;
    case 5: menu_goto(fe, MENU_CONTROLS, 0); break;
    case 6: menu_goto(fe, MENU_SYSTEM, 0); break;
    case 7: menu_goto(fe, MENU_PRACTICE, 0); break;
    // When netplay is active, the page opens with row 5 (Disconnect) selected. Otherwise it opens
    // on row 0 (Host).
    case 8: menu_goto(fe, MENU_NETPLAY, netplay_active() ? 5 : 0); break;
    case 9:
        if (menu_netplay_blocks()) return;
        frontend_hard_reset(fe);
        menu_close(fe);
        osd_message("Reset");
        break;
    case 10:
        if (menu_netplay_blocks()) return;
        // The menu is closed before machine_restart_to_picker() is called.
        menu_close(fe);
        machine_restart_to_picker();
        break;
    // Quit only sets the request flag. The menu stays open and nothing else is touched here.
    case 11: fe->play.quit_requested = true; break;
    default: break;
    }
}

void main_footer(frontend_t* fe, char* out, size_t size) { menu_prompt_footer(fe, "SELECT", "CLOSE", out, size); }

// ---- Practice ---------------------------------------------------------------

int practice_count(frontend_t*) { return 8; }

void practice_row(frontend_t*, int row, char* out, size_t size, bool* hidden) {
    switch (row) {
    case 0: snprintf(out, size, "Training mode\t%s", menu_on_off(cfg.training)); break;
    case 1: snprintf(out, size, "Health refill\t%s", menu_on_off(cfg.training_refill)); break;
    case 2: {
        static const char* const names[] = {"Full", "Last bar", "Last bar, low"};
        const int v = cfg.training_p2_health >= 0 && cfg.training_p2_health <= 2 ? cfg.training_p2_health : 0;
        snprintf(out, size, "Player 2 health\t< %s >", game.bars_off ? names[v] : names[0]);
        break;
    }
    case 3:
        // Uses the game's own breaker_name when it is non-null. The row is hidden for games whose
        // breaker_full is 0.
        snprintf(out, size, "%s\t%s", game.breaker_name ? game.breaker_name : "Breaker reward",
                 menu_on_off(cfg.training_power));
        *hidden = game.breaker_full == 0;
        break;
    case 4: snprintf(out, size, "Input display\t%s", menu_on_off(cfg.input_display)); break;
    case 5: snprintf(out, size, "Record dummy (player 2)"); break;
    case 6: snprintf(out, size, "Play / stop dummy"); break;
    default: snprintf(out, size, "Back"); break;
    }
}

// Rows 0, 1, 3 and 4 flip their setting on any delta, including left and right. Only the rows that
// reach the end set fe->menu.changed.
void practice_change(frontend_t* fe, int row, int delta) {
    switch (row) {
    case 0:
        if (menu_netplay_blocks()) return;
        cfg.training = !cfg.training;
        break;
    case 1: cfg.training_refill = !cfg.training_refill; break;
    case 2:
        // Player 2 health is ignored entirely for games without bars_off, which matches the row
        // always showing "Full".
        if (!game.bars_off) return;
        // Cycles 0..2 with a press counting as +1. The double modulo handles negatives: from 0
        // with -1, ((0-1)%3+3)%3 = 2, and from 2 with +1, (3%3+3)%3 = 0.
        cfg.training_p2_health = ((cfg.training_p2_health + (delta ? delta : 1)) % 3 + 3) % 3;
        break;
    case 3: cfg.training_power = !cfg.training_power; break;
    case 4: cfg.input_display = !cfg.input_display; break;
    case 5:
    case 6:
        // Recording and playback act only on a press and never during netplay. The menu closes
        // afterwards, and the early return skips the changed flag because no cfg field was
        // touched.
        if (delta || menu_netplay_blocks()) return;
        if (row == 5)
            training_record_toggle();
        else
            training_play_toggle();
        menu_close(fe);
        return;
    case 7:
        if (!delta) menu_back(fe);
        return;
    default: return;
    }
    fe->menu.changed = true;
}

void practice_footer(frontend_t*, char* out, size_t size) { snprintf(out, size, "START A 2-PLAYER GAME FOR A DUMMY"); }

// ---- Netplay ----------------------------------------------------------------

int netplay_count(frontend_t*) { return 7; }

void netplay_row(frontend_t* fe, int row, char* out, size_t size, bool*) {
    // A row is in typing mode only when it matches fe->menu.editing, which menu_edit_key resets to
    // -1 when typing ends.
    const bool typing = fe->menu.editing == row;
    switch (row) {
    case 0: snprintf(out, size, "Host a game\tport %d", cfg.port); break;
    case 1: snprintf(out, size, "Join a game"); break;
    case 2:
        if (typing)
            snprintf(out, size, "Address\t%.40s_", fe->menu.edit_buf);
        else
            snprintf(out, size, "Address\t%.40s", *cfg.address ? cfg.address : "(enter)");
        break;
    case 3:
        if (typing)
            snprintf(out, size, "Port\t%.10s_", fe->menu.edit_buf);
        else
            snprintf(out, size, "Port\t%d", cfg.port);
        break;
    case 4: snprintf(out, size, "Input delay\t< %d frames >", cfg.input_delay); break;
    case 5: snprintf(out, size, "%s", netplay_active() ? "Disconnect" : "(not connected)"); break;
    default: snprintf(out, size, "Back"); break;
    }
}

// Seeds edit_buf with the current value, bounded both by MENU_EDIT_MAX and by the buffer size. It
// then starts SDL text input so that text events reach menu_edit_text, and stays in that mode
// until menu_edit_key stops it.
void start_typing(frontend_t* fe, int row, const char* text) {
    fe->menu.editing = row;
    snprintf(fe->menu.edit_buf, sizeof fe->menu.edit_buf, "%.*s", MENU_EDIT_MAX, text);
    SDL_StartTextInput();
}

void netplay_change(frontend_t* fe, int row, int delta) {
    if (row == 4) {
        // The delay is stepped but never wrapped. A step that would leave 0..NP_MAX_DELAY is
        // ignored, and so is a press: at 0, a -1 step gives -1 and changes nothing.
        const int v = cfg.input_delay + delta;
        if (!delta || v < 0 || v > NP_MAX_DELAY) return;
        cfg.input_delay = v;
        fe->menu.changed = true;
        return;
    }
    // The remaining rows act only on a press.
    if (delta) return;
    switch (row) {
    case 0:
        // menu_edit_key only stores ports in 1..65535, which keeps values typed on this page
        // within the uint16_t cast.
        if (netplay_host((uint16_t)cfg.port, cfg.input_delay)) {
            osd_message("Hosting on port %d: waiting for a player", cfg.port);
        } else {
            // Starts as an empty string so it is terminated before netplay_take_error fills it.
            char err[160] = "";
            netplay_take_error(err, sizeof err);
            osd_message("%s", err);
        }
        // The menu closes whether hosting succeeded or not.
        menu_close(fe);
        break;
    case 1:
        // Joining needs a non-empty address. Either way the menu closes afterwards.
        if (*cfg.address)
            frontend_start_join();
        else
            osd_message("Enter the host's address first");
        menu_close(fe);
        break;
    case 2: start_typing(fe, 2, cfg.address); break;
    // The port is turned into text so that it can be edited in the same buffer as the address.
    case 3: {
        char port[16];
        snprintf(port, sizeof port, "%d", cfg.port);
        start_typing(fe, 3, port);
        break;
    }
    case 5:
        // Does nothing when no session is active, matching the "(not connected)" label.
        if (!netplay_active()) return;
        netplay_stop();
        osd_message("Netplay ended");
        break;
    case 6: menu_back(fe); break;
    default: break;
    }
}

// The typing hint takes priority over the netplay status. When neither applies, the footer is the
// empty string.
void netplay_footer(frontend_t* fe, char* out, size_t size) {
    if (fe->menu.editing >= 0)
        snprintf(out, size, "TYPE, THEN ENTER   ESC CANCELS");
    else if (netplay_active())
        snprintf(out, size, "%s", netplay_status());
    else
        *out = 0;
}

}  // namespace

// The main page has no fixed title and parent -1, so going back closes the menu. Practice and
// netplay return to main rows 7 and 8, the rows that open them.
const menu_page_t menu_page_main = {nullptr, main_count, main_row, main_change, main_footer, -1, 0};
const menu_page_t menu_page_practice = {"PRACTICE", practice_count, practice_row, practice_change, practice_footer,
                                        MENU_MAIN, 7};
const menu_page_t menu_page_netplay = {"NETPLAY", netplay_count, netplay_row, netplay_change, netplay_footer,
                                       MENU_MAIN, 8};

// Appends only letters, digits and ".:-_", one character at a time, and stops growing at
// MENU_EDIT_MAX. Rejected characters are dropped and the rest of the text is still taken. The loop
// stops at the terminator, so strchr never sees a zero and never matches its own string's end. The
// len+1 write needs edit_buf to hold MENU_EDIT_MAX+1 bytes.
void menu_edit_text(frontend_t* fe, const char* text) {
    if (fe->menu.editing < 0) return;
    for (const char* c = text; *c; c++) {
        const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                        strchr(".:-_", *c);
        const size_t len = strlen(fe->menu.edit_buf);
        if (ok && len < MENU_EDIT_MAX) {
            fe->menu.edit_buf[len] = *c;
            fe->menu.edit_buf[len + 1] = 0;
        }
    }
}

void menu_edit_key(frontend_t* fe, int scancode) {
    if (scancode == SDL_SCANCODE_BACKSPACE) {
        const size_t len = strlen(fe->menu.edit_buf);
        // Backspace on an empty buffer does nothing.
        if (len) fe->menu.edit_buf[len - 1] = 0;
        return;
    }
    // Enter commits the buffer. Row 2 copies it into cfg.address as typed, and any other editing
    // row is parsed as a port.
    if (scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER) {
        if (fe->menu.editing == 2) {
            snprintf(cfg.address, sizeof cfg.address, "%s", fe->menu.edit_buf);
        } else {
            char* end;
            const long port = strtol(fe->menu.edit_buf, &end, 10);
            // The port is accepted only when the buffer is non-empty, strtol consumed all of it,
            // and the value is in 1..65535. Input such as "80a", "0" or "70000" leaves cfg.port as
            // it was, yet typing still ends and changed is still set.
            if (*fe->menu.edit_buf && !*end && port >= 1 && port <= 65535) cfg.port = (int)port;
        }
        fe->menu.changed = true;
    } else if (scancode != SDL_SCANCODE_ESCAPE) {
        return;
    }
    fe->menu.editing = -1;
    SDL_StopTextInput();
}
