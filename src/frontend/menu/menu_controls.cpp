// The controls page, the binding lists and capturing keys and buttons.
#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "frontend/frontend.h"
#include "frontend/menu/menu.h"
#include "frontend/menu/menu_pages.h"
#include "frontend/input/pad.h"
#include "settings/config.h"

namespace {

// Indexed by row on the player key and pad button lists, so the order must match the entries of
// cfg.keys and cfg.pad_buttons.
const char* const BUTTON_LABELS[CFG_BUTTONS] = {"Quick punch", "Medium punch", "Fierce punch", "Quick kick",
                                                "Medium kick", "Fierce kick",  "Up",           "Down",
                                                "Left",        "Right",        "Start",        "Coin"};
// Indexed by row on the hotkeys list (bind_set 3), so the order must match cfg.hotkeys.
const char* const HOTKEY_LABELS[CFG_HOTKEYS] = {
    "Menu",         "Pause",          "Frame advance",     "Fast-forward (hold)", "Rewind (hold)",
    "Save state",   "Load state",     "Next state slot",   "Fullscreen",          "Screenshot",
    "Volume up",    "Volume down",    "Mute",              "Test (operator)",     "Service credit",
    "Cabinet volume up", "Cabinet volume down", "Input display", "Training mode", "Record dummy",
    "Play dummy",   "Performance overlay", "Quit"};
// Indexed by row on the pad hotkeys list (bind_set 4), in cfg.pad_hotkeys order.
const char* const PAD_HOTKEY_LABELS[CFG_PAD_HOTKEYS] = {"Menu", "Rewind (hold)", "Fast-forward (hold)", "Quit",
                                                        "Screenshot"};

// Lists 2 and 4 hold pad buttons, where -1 means unbound; lists 0, 1 and 3 hold scancodes, where 0
// means unbound.
bool pad_list(frontend_t* fe) { return fe->menu.bind_set == 2 || fe->menu.bind_set == 4; }

// Maps a row of the current list to the config entry it edits. Any bind_set above 3 falls through
// to pad hotkeys, and row is not range-checked.
int32_t* binding(frontend_t* fe, int row) {
    switch (fe->menu.bind_set) {
    case 0:
    case 1: return &cfg.keys[fe->menu.bind_set][row];
    case 2: return &cfg.pad_buttons[row];
    case 3: return &cfg.hotkeys[row];
    default: return &cfg.pad_hotkeys[row];
    }
}

// A null controller never matches, not even an empty slot, so a player without a controller gets
// -1.
int slot_of(frontend_t* fe, SDL_GameController* c) {
    for (int i = 0; i < PAD_SLOTS; i++)
        if (c && fe->pads.open[i] == c) return i;
    return -1;
}

// ---- Controls ---------------------------------------------------------------

int controls_count(frontend_t*) { return 13; }

void controls_row(frontend_t* fe, int row, char* out, size_t size, bool*) {
    switch (row) {
    case 0:
    case 1: {
        const char* name = "None";
        // The capture text shows only when the controls page itself is capturing, because
        // capturing on the bindings page refers to a binding row instead.
        if (fe->menu.page == MENU_CONTROLS && fe->menu.capturing == row)
            name = "press a button on it";
        else if (fe->pads.players[row])
            name = SDL_GameControllerName(fe->pads.players[row]) ? SDL_GameControllerName(fe->pads.players[row])
                                                                 : "Unknown controller";
        // Long controller names are cut to 26 characters in the value column.
        snprintf(out, size, "P%d controller\t%.26s", row + 1, name);
        break;
    }
    case 2: snprintf(out, size, "Player 1 keys..."); break;
    case 3: snprintf(out, size, "Player 2 keys..."); break;
    case 4: snprintf(out, size, "Gamepad buttons..."); break;
    case 5: snprintf(out, size, "Hotkeys..."); break;
    case 6: snprintf(out, size, "Gamepad hotkeys..."); break;
    case 7: snprintf(out, size, "Left+right = neutral\t%s", menu_on_off(cfg.socd_cleaning)); break;
    case 8: snprintf(out, size, "Rumble when hit\t%s", menu_on_off(cfg.rumble)); break;
    // The deadzone is stored on the 0–32767 stick scale and shown as a rounded-down percent: 3277
    // reads as 10%.
    case 9: snprintf(out, size, "Stick deadzone\t< %d%% >", cfg.deadzone * 100 / 32767); break;
    case 10:
    case 11: {
        const int p = row - 10;
        // Out-of-range settings are shown as the nearest family. In automatic mode the row adds
        // the family detected from that player's controller, or from no controller.
        const int setting = std::clamp(cfg.labels[p], 0, (int)PAD_LABEL_POSITIONS);
        const bool automatic = setting == PAD_LABEL_AUTO;
        snprintf(out, size, "P%d button labels\t< %s%s%s >", p + 1, pad_family_name(setting), automatic ? ": " : "",
                 automatic ? pad_family_name(pad_label_family(fe->pads.players[p], PAD_LABEL_AUTO)) : "");
        break;
    }
    default: snprintf(out, size, "Back"); break;
    }
}

// The next (or previous) open controller after the player's, over the slots.
void step_pad(frontend_t* fe, int player, int delta) {
    const int cur = slot_of(fe, fe->pads.players[player]);
    // With no controller yet, the walk starts just outside the slots, so the first step reaches
    // slot 0 going forward or slot 7 going back. The current controller comes up last, after every
    // other slot. If no slot is open, nothing changes.
    int s = cur < 0 ? (delta > 0 ? -1 : PAD_SLOTS) : cur;
    for (int i = 0; i < PAD_SLOTS; i++) {
        s = ((s + delta) % PAD_SLOTS + PAD_SLOTS) % PAD_SLOTS;
        if (fe->pads.open[s]) {
            pad_choose(&fe->pads, player, fe->pads.open[s]);
            fe->menu.changed = true;
            return;
        }
    }
}

void controls_change(frontend_t* fe, int row, int delta) {
    switch (row) {
    case 0:
    case 1:
        if (delta)
            step_pad(fe, row, delta);
        else
            fe->menu.capturing = row;
        return;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        if (delta) return;
        // Rows 2–6 open lists 0–4 of the bindings page; left and right do nothing on them.
        // bind_set is set after menu_goto, which does not touch it.
        menu_goto(fe, MENU_BINDINGS, 0);
        fe->menu.bind_set = row - 2;
        return;
    case 7: cfg.socd_cleaning = !cfg.socd_cleaning; break;
    case 8: cfg.rumble = !cfg.rumble; break;
    case 9: {
        if (!delta) return;
        // Steps are 5 percent, kept within 5–90. Going right from 10% gives 15%, stored as
        // (15*32767+99)/100 = 4916, which reads back as 15%. Plain truncation would store 4915,
        // which reads back as 14%.
        const int percent = std::clamp(cfg.deadzone * 100 / 32767 + 5 * delta, 5, 90);
        // Rounded up, so that the row reads back the percent chosen.
        cfg.deadzone = (percent * 32767 + 99) / 100;
        break;
    }
    case 10:
    case 11: {
        int32_t& l = cfg.labels[row - 10];
        // Cycles the five label settings, with select stepping like right. The +5 keeps the result
        // non-negative, so left from Auto (0) wraps to 4.
        l = (std::clamp(l, 0, (int)PAD_LABEL_POSITIONS) + (delta ? delta : 1) + 5) % 5;
        break;
    }
    default:
        // The last row is Back. Left and right on it return without marking a change.
        if (!delta) menu_back(fe);
        return;
    }
    // Reached only by rows 7–11; rows 0–1 mark a change themselves once a controller is chosen.
    fe->menu.changed = true;
}

void controls_footer(frontend_t* fe, char* out, size_t size) {
    // While a capture waits, the footer shows how to cancel instead of the controller prompts.
    if (fe->menu.capturing >= 0)
        snprintf(out, size, "ESC CANCELS");
    else
        menu_prompt_footer(fe, "SELECT", "BACK", out, size);
}

// ---- Bindings ---------------------------------------------------------------

int bindings_count(frontend_t* fe) {
    // One row per entry of the chosen list, plus a closing Back row.
    return (fe->menu.bind_set == 3 ? CFG_HOTKEYS : fe->menu.bind_set == 4 ? CFG_PAD_HOTKEYS : CFG_BUTTONS) + 1;
}

void bindings_row(frontend_t* fe, int row, char* out, size_t size, bool*) {
    if (row == bindings_count(fe) - 1) {
        snprintf(out, size, "Back");
        return;
    }
    const char* label = fe->menu.bind_set == 3   ? HOTKEY_LABELS[row]
                        : fe->menu.bind_set == 4 ? PAD_HOTKEY_LABELS[row]
                                                 : BUTTON_LABELS[row];
    const int v = *binding(fe, row);
    const char* value;
    // While capturing, the row says what to press. Pad lists show button names for player 1's
    // controller in player 1's label setting. Key lists show the SDL scancode name, or "-" for 0
    // and for out-of-range values.
    if (fe->menu.capturing == row)
        value = pad_list(fe) ? "press a button" : "press a key";
    else if (pad_list(fe))
        value = pad_button_name(fe->pads.players[0], cfg.labels[0], v);
    else
        value = v > 0 && v < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)v) : "-";
    // An empty button or key name is also shown as "-".
    snprintf(out, size, "%s\t%s", label, *value ? value : "-");
}

void bindings_change(frontend_t* fe, int row, int delta) {
    // Left and right do nothing on this page; select either leaves or starts a capture.
    if (delta) return;
    if (row == bindings_count(fe) - 1)
        menu_back(fe);
    else
        fe->menu.capturing = row;
}

void bindings_footer(frontend_t* fe, char* out, size_t size) {
    if (fe->menu.capturing >= 0)
        snprintf(out, size, "ESC CANCELS   BACKSPACE CLEARS");
    else
        menu_prompt_footer(fe, "CHANGE", "BACK", out, size);
}

}  // namespace

// Back from this page returns to row 5 of the main page.
const menu_page_t menu_page_controls = {"CONTROLS", controls_count, controls_row, controls_change, controls_footer,
                                        MENU_MAIN, 5};
// Has no fixed title, so menu_view asks menu_bindings_title instead. menu_back replaces the parent
// row 2 with bind_set + 2.
const menu_page_t menu_page_bindings = {nullptr, bindings_count, bindings_row, bindings_change, bindings_footer,
                                        MENU_CONTROLS, 2};

const char* menu_bindings_title(frontend_t* fe) {
    static const char* const titles[] = {"PLAYER 1 KEYS", "PLAYER 2 KEYS", "GAMEPAD BUTTONS", "HOTKEYS",
                                         "GAMEPAD HOTKEYS"};
    // bind_set is clamped so that an out-of-range list still gets a title.
    return titles[std::clamp(fe->menu.bind_set, 0, 4)];
}

// Does nothing unless a capture is waiting. A completed capture clears the waiting row and marks
// the settings changed.
void menu_capture(frontend_t* fe, int scancode, int button, bool clear, int32_t pad_instance) {
    if (fe->menu.capturing < 0) return;
    if (fe->menu.page == MENU_CONTROLS) {
        SDL_GameController* c = SDL_GameControllerFromInstanceID(pad_instance);
        // On the controls page only a pad button from a known controller completes the capture;
        // keys and clear requests are ignored there.
        if (button < 0 || !c) return;
        pad_choose(&fe->pads, fe->menu.capturing, c);
    } else if (fe->menu.page == MENU_BINDINGS) {
        int32_t* b = binding(fe, fe->menu.capturing);
        // Clear unbinds the entry (-1 on pad lists, 0 on key lists). An input of the wrong kind
        // returns early and leaves the capture waiting.
        if (clear)
            *b = pad_list(fe) ? -1 : 0;
        else if (pad_list(fe) && button >= 0)
            *b = button;
        else if (!pad_list(fe) && scancode > 0)
            *b = scancode;
        else
            return;
    } else {
        return;
    }
    fe->menu.capturing = -1;
    fe->menu.changed = true;
}
