// The game & system page: sound, the game's switches and difficulty, the
// game version, disk timing, auto-coin, run-ahead and rewind.
#include <algorithm>
#include <cstdio>

#include "board/core.h"
#include "frontend/frontend.h"
#include "frontend/menu/menu.h"
#include "frontend/menu/menu_pages.h"
#include "frontend/osd.h"
#include "settings/config.h"
#include "app/main.h"
#include "netplay/net.h"

namespace {

// Switch changes count as pending only while netplay is not running and the configured DIP value
// differs from the core's current one.
bool switches_pending() { return config_dsw() != core_dip() && !netplay_running(); }
const char* on_reset() { return switches_pending() ? " (on reset)" : ""; }
// An unreadable difficulty (d <= 0) is never pending. Otherwise the difficulty is pending when it
// differs from core_reset_difficulty().
bool difficulty_pending() {
    const int d = core_difficulty();
    return d > 0 && d != core_reset_difficulty();
}

int versions() { return std::min(game_version_count(&game), GAME_VERSIONS); }

int available_versions() {
    int n = 0;
    for (int i = 0; i < versions(); i++) n += main_version_available(i);
    return n;
}

// version_pick is -1 when no pick is held. A pick equal to the running version is not pending.
bool version_pending(frontend_t* fe) { return fe->menu.version_pick >= 0 && fe->menu.version_pick != core_version(); }

// Chooses among four forms. A negative core_version() means the ROM set comes from the game's ini
// file. With fewer than two available versions there are no arrows. A pending pick shows the pick
// with an Enter hint, and otherwise the running version is shown with arrows.
void version_row(frontend_t* fe, char* out, size_t size) {
    const int cur = core_version();
    if (cur < 0)
        snprintf(out, size, "Game version\t(ROM set in %s.ini)", game.id);
    else if (available_versions() < 2)
        snprintf(out, size, "Game version\t%s", game.versions[cur].name);
    else if (version_pending(fe))
        snprintf(out, size, "Game version\t< %s >  Enter: switch", game.versions[fe->menu.version_pick].name);
    else
        snprintf(out, size, "Game version\t< %s >", game.versions[cur].name);
}

// Left and right only move fe->menu.version_pick, and a later press performs the switch. Nothing
// happens for a fixed ROM set, with fewer than two available versions, or during netplay.
void version_change(frontend_t* fe, int delta) {
    const int cur = core_version();
    if (cur < 0 || available_versions() < 2 || menu_netplay_blocks()) return;
    if (delta) {
        const int n = versions();
        int v = fe->menu.version_pick >= 0 ? fe->menu.version_pick : cur;
        // Steps at most n times, skipping versions whose main_version_available is false. For
        // example, with n=3, cur 0 and only 0 and 2 available, +1 tries 1 and then stops at 2. At
        // least two available versions means the loop finds one.
        for (int i = 0; i < n; i++) {
            v = ((v + delta) % n + n) % n;
            if (main_version_available(v)) break;
        }
        fe->menu.version_pick = v;
        return;
    }
    if (!version_pending(fe)) return;
    char err[256];
    const int pick = fe->menu.version_pick;
    // On failure the error is shown and the pick is kept, so the row still shows it as pending.
    if (!main_switch_version(pick, err, sizeof err)) {
        osd_message("%s", err);
        return;
    }
    // Only after a successful switch is the name stored and the pick cleared. The game then gets a
    // hard reset and frontend_prepare_game_code() before the menu closes.
    snprintf(cfg.version, sizeof cfg.version, "%s", game.versions[pick].name);
    fe->menu.version_pick = -1;
    fe->menu.changed = true;
    frontend_hard_reset(fe);
    frontend_prepare_game_code(fe);
    menu_close(fe);
    osd_message("Version %s", game.versions[pick].name);
}

// Cycles 1..5, with a press counting as +1. For example, 5 with +1 gives (4+1+5)%5+1 = 1, and 1
// with -1 gives (0-1+5)%5+1 = 5. The netplay check runs before the readability check.
void difficulty_change(int delta) {
    const int d = core_difficulty();
    if (menu_netplay_blocks()) return;
    if (d < 0) {
        osd_message("The disk's settings block is not readable");
        return;
    }
    core_set_difficulty((d - 1 + (delta ? delta : 1) + 5) % 5 + 1);
}

int system_count(frontend_t*) { return 15; }

void system_row(frontend_t* fe, int row, char* out, size_t size, bool* hidden) {
    static const char* const levels[] = {"Extra easy", "Easy", "Medium", "Hard", "Extra hard"};
    static const char* const bloods[] = {"None", "Low", "Medium", "High"};
    static const char* const ahead[] = {"Off", "1 frame", "2 frames"};
    switch (row) {
    case 0:
        if (fe->play.muted)
            snprintf(out, size, "Volume\t< Muted >");
        else
            snprintf(out, size, "Volume\t< %d%% >", fe->play.volume);
        break;
    case 1: snprintf(out, size, "Mute in background\t%s", menu_on_off(cfg.mute_unfocused)); break;
    case 2: snprintf(out, size, "Pause in background\t%s", menu_on_off(cfg.pause_unfocused)); break;
    case 3: version_row(fe, out, size); break;
    case 4: {
        const int d = core_difficulty();
        // Only values 1..5 have a name. The row is hidden for games whose settings_len is 0.
        snprintf(out, size, "CPU difficulty\t< %s >%s", d >= 1 && d <= 5 ? levels[d - 1] : "(unknown)",
                 difficulty_pending() ? " (on reset)" : "");
        *hidden = game.settings_len == 0;
        break;
    }
    case 5: snprintf(out, size, "Free play\t%s%s", menu_on_off(cfg.free_play), on_reset()); break;
    // Masking with 3 keeps the index in 0..3 whatever cfg.blood holds.
    case 6: snprintf(out, size, "Blood\t< %s >%s", bloods[cfg.blood & 3], on_reset()); break;
    case 7:
        snprintf(out, size, "Blood colour\t< %s >%s", cfg.blood_colour == 1 ? "White" : "Red", on_reset());
        *hidden = !game.blood_colour_switch;
        break;
    case 8: snprintf(out, size, "Finishing moves\t%s", menu_on_off(cfg.finishing_moves)); break;
    case 9: snprintf(out, size, "Attract-mode sound\t%s", menu_on_off(cfg.demo_sounds)); break;
    case 10: snprintf(out, size, "Disk loading\t< %s >", cfg.disk_speed == 1 ? "Instant" : "Original drive"); break;
    case 11:
        // With free play on, the row shows "(free play)" in place of the auto-coin setting. It is
        // hidden when the game has no credits_addr.
        snprintf(out, size, "Auto-coin\t%s", cfg.free_play ? "(free play)" : menu_on_off(cfg.auto_coin));
        *hidden = game.credits_addr == 0;
        break;
    case 12: snprintf(out, size, "Run-ahead (less lag)\t< %s >", ahead[std::clamp(cfg.run_ahead, 0, 2)]); break;
    case 13: snprintf(out, size, "Rewind\t%s", menu_on_off(cfg.rewind)); break;
    default: snprintf(out, size, "Back"); break;
    }
}

// A press counts as +1 for the cycling rows. The plain toggles flip on any delta.
void system_change(frontend_t* fe, int row, int delta) {
    const int step = delta ? delta : 1;
    switch (row) {
    case 0:
        // Left and right unmute and move the volume by 10, clamped to 0..100, so 95 with +1 gives
        // 100. A press toggles mute and keeps the level.
        if (delta) {
            fe->play.muted = false;
            fe->play.volume = std::clamp(fe->play.volume + 10 * delta, 0, 100);
        } else {
            fe->play.muted = !fe->play.muted;
        }
        break;
    case 1: cfg.mute_unfocused = !cfg.mute_unfocused; break;
    case 2: cfg.pause_unfocused = !cfg.pause_unfocused; break;
    // Rows 3 and 4 return without setting changed here. version_change sets it itself after a
    // successful switch.
    case 3: version_change(fe, delta); return;
    case 4: difficulty_change(delta); return;
    case 5: cfg.free_play = !cfg.free_play; break;
    case 6: cfg.blood = ((cfg.blood + step) % 4 + 4) % 4; break;
    case 7: cfg.blood_colour = !cfg.blood_colour; break;
    case 8: cfg.finishing_moves = !cfg.finishing_moves; break;
    case 9: cfg.demo_sounds = !cfg.demo_sounds; break;
    case 10:
        if (menu_netplay_blocks()) return;
        cfg.disk_speed = !cfg.disk_speed;
        // Blocked during netplay. Otherwise the core is told at once, with cfg.disk_speed 1
        // meaning instant loading.
        core_set_instant_disk(cfg.disk_speed == 1);
        break;
    case 11: cfg.auto_coin = !cfg.auto_coin; break;
    // Cycles 0..2 after clamping, so 0 with -1 gives (0-1+3)%3 = 2.
    case 12: cfg.run_ahead = (std::clamp(cfg.run_ahead, 0, 2) + step + 3) % 3; break;
    case 13:
        cfg.rewind = !cfg.rewind;
        // The history is resized only when netplay is not running.
        if (!netplay_running()) frontend_size_history();
        break;
    default:
        if (!delta) menu_back(fe);
        return;
    }
    fe->menu.changed = true;
}

// Shows the first pending item in priority order: version switch, then difficulty, then switches.
// With none pending it falls back to the adjust footer.
void system_footer(frontend_t* fe, char* out, size_t size) {
    if (version_pending(fe))
        snprintf(out, size, "SWITCHING RESETS THE GAME");
    else if (difficulty_pending())
        snprintf(out, size, "CHANGES APPLY ON RESET GAME");
    else if (switches_pending())
        snprintf(out, size, "SWITCH CHANGES APPLY ON RESET");
    else
        menu_adjust_footer(fe, out, size);
}

}  // namespace

// Going back returns to main row 6, the "Game & system..." row.
const menu_page_t menu_page_system = {"GAME & SYSTEM", system_count, system_row, system_change, system_footer,
                                      MENU_MAIN, 6};
