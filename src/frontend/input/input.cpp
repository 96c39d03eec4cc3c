/*
 * Turns polled SDL events into latched game buttons, menu input and a bit set of loop actions, and
 * runs the per-frame play aids. input_event routes each event. While the menu is closed, its
 * presses are first latched for the game. Keys, pad buttons and trigger axes are then checked
 * against the menu's editing and capture modes, the configured hotkeys and the netplay ban, in
 * that order. input_pass_checks runs after the events each pass and continues the Back+Start hold
 * that pad_button started in input_state_t. Auto-coin, history recording, rumble and the two
 * overlays each read or rewrite the frame's two player words.
 */
#include "frontend/input/input.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/core.h"
#include "frontend/audio.h"
#include "frontend/frontend.h"
#include "frontend/menu/menu.h"
#include "frontend/osd.h"
#include "frontend/input/pad.h"
#include "settings/config.h"
#include "app/launch.h"
#include "netplay/net.h"
#include "training/training.h"

namespace {

// Bits of a player word: the coin and start buttons that auto-coin masks and presses.
constexpr uint32_t START = 1u << 10, COIN = 1u << 11;

// A hotkey bound to 0 is unbound and matches no scancode, so a key reporting scancode 0 never
// fires it.
bool is_hotkey(int hotkey, SDL_Scancode sc) { return cfg.hotkeys[hotkey] != 0 && cfg.hotkeys[hotkey] == (int)sc; }

// Keys that would take one side's machine away from the other's.
bool kept_from_netplay(SDL_Scancode sc) {
    // Outside netplay nothing is blocked. In netplay, a key bound to any of these six hotkeys is
    // swallowed with an on-screen notice.
    if (!netplay_running()) return false;
    for (int h : {HK_PAUSE, HK_FRAME_ADVANCE, HK_LOAD_STATE, HK_TRAINING, HK_DUMMY_RECORD, HK_DUMMY_PLAY})
        if (is_hotkey(h, sc)) {
            osd_message("Not available during netplay");
            return true;
        }
    return false;
}

// The hotkeys in the order they are tested, each with the action it asks.
constexpr struct {
    int hotkey;
    input_actions_t action;
} HOTKEY_ACTIONS[] = {
    {HK_FULLSCREEN, INPUT_FULLSCREEN},     {HK_PAUSE, INPUT_PAUSE},
    {HK_FRAME_ADVANCE, INPUT_FRAME_ADVANCE}, {HK_SAVE_STATE, INPUT_SAVE_STATE},
    {HK_LOAD_STATE, INPUT_LOAD_STATE},     {HK_NEXT_SLOT, INPUT_NEXT_SLOT},
    {HK_SCREENSHOT, INPUT_SCREENSHOT},     {HK_TRAINING, INPUT_TRAINING},
    {HK_DUMMY_RECORD, INPUT_DUMMY_RECORD}, {HK_DUMMY_PLAY, INPUT_DUMMY_PLAY},
    {HK_PERFORMANCE, INPUT_PERFORMANCE},   {HK_INPUT_DISPLAY, INPUT_INPUT_DISPLAY},
    {HK_VOLUME_UP, INPUT_VOLUME_UP},       {HK_VOLUME_DOWN, INPUT_VOLUME_DOWN},
    {HK_MUTE, INPUT_MUTE},
};

input_actions_t hotkey_press(SDL_Scancode sc) {
    // A key blocked in netplay asks nothing, even if it is also bound to an allowed hotkey further
    // down the table.
    if (kept_from_netplay(sc)) return 0;
    for (const auto& h : HOTKEY_ACTIONS)
        if (is_hotkey(h.hotkey, sc)) return h.action;
    return 0;
}

// Keys while the menu shows.
void menu_key(frontend_t* fe, SDL_Scancode sc, bool repeat) {
    // Arrows move by rows or change values and auto-repeat; confirm and back fire only on the
    // first press.
    switch (sc) {
    case SDL_SCANCODE_UP: menu_nav(fe, -1, 0, false, false); break;
    case SDL_SCANCODE_DOWN: menu_nav(fe, 1, 0, false, false); break;
    case SDL_SCANCODE_LEFT: menu_nav(fe, 0, -1, false, false); break;
    case SDL_SCANCODE_RIGHT: menu_nav(fe, 0, 1, false, false); break;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_SPACE:
    case SDL_SCANCODE_KP_ENTER:
        if (!repeat) menu_nav(fe, 0, 0, true, false);
        break;
    case SDL_SCANCODE_BACKSPACE:
        if (!repeat) menu_nav(fe, 0, 0, false, true);
        break;
    default: break;
    }
}

input_actions_t key_down(frontend_t* fe, const SDL_KeyboardEvent& k) {
    const SDL_Scancode sc = k.keysym.scancode;
    // Worked out before the menu checks, so Alt+Enter still toggles fullscreen while the menu
    // shows, though not while a field is being edited or a binding captured.
    const bool alt_enter = (k.keysym.mod & KMOD_ALT) && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER);
    // Text editing takes every key first, then binding capture. Both return before any hotkey
    // test, so the key being bound is not also acted on.
    if (fe->play.menu_open && fe->menu.editing >= 0) {
        menu_edit_key(fe, sc);
        return 0;
    }
    if (fe->play.menu_open && fe->menu.capturing >= 0) {
        if (k.repeat) return 0;
        // Escape leaves capture without binding. Backspace passes 0, the unbound value, with its
        // flag set. Any other key is passed as pressed.
        if (sc == SDL_SCANCODE_ESCAPE)
            fe->menu.capturing = -1;
        else
            menu_capture(fe, sc == SDL_SCANCODE_BACKSPACE ? 0 : sc, -1, sc == SDL_SCANCODE_BACKSPACE, -1);
        return 0;
    }
    // Quit is tested before Escape and the menu, so the quit key also works while the menu shows.
    if (is_hotkey(HK_QUIT, sc)) return INPUT_QUIT;
    if (alt_enter) return k.repeat ? 0 : INPUT_FULLSCREEN;
    if (sc == SDL_SCANCODE_ESCAPE) {
        if (k.repeat) return 0;
        if (fe->play.menu_open) {
            menu_back(fe);
            return 0;
        }
        // With the menu closed, Escape opens it. The exception is when launch_active() holds and
        // Escape is not itself the menu hotkey: then Escape quits.
        return launch_active() && cfg.hotkeys[HK_MENU] != SDL_SCANCODE_ESCAPE ? INPUT_QUIT : INPUT_MENU;
    }
    if (is_hotkey(HK_MENU, sc)) return k.repeat ? 0 : INPUT_MENU;
    // The menu's own keys only, while it shows: the game's hotkeys wait.
    if (fe->play.menu_open) {
        menu_key(fe, sc, k.repeat);
        return 0;
    }
    // Only volume and frame advance auto-repeat when held, so holding frame advance keeps stepping
    // frames; every other hotkey fires once per press.
    if (k.repeat && !is_hotkey(HK_VOLUME_UP, sc) && !is_hotkey(HK_VOLUME_DOWN, sc) &&
        !is_hotkey(HK_FRAME_ADVANCE, sc))
        return 0;
    return hotkey_press(sc);
}

input_actions_t pad_button(frontend_t* fe, const SDL_ControllerButtonEvent& b) {
    if (fe->play.menu_open && fe->menu.capturing >= 0) {
        menu_capture(fe, 0, b.button, false, b.which);
        return 0;
    }
    SDL_GameController* c = SDL_GameControllerFromInstanceID(b.which);
    // The combo counts whichever of Back and Start is pressed second while the other is already
    // held.
    const bool back_start = (b.button == SDL_CONTROLLER_BUTTON_START &&
                             pad_button_down(c, SDL_CONTROLLER_BUTTON_BACK)) ||
                            (b.button == SDL_CONTROLLER_BUTTON_BACK && pad_button_down(c, SDL_CONTROLLER_BUTTON_START));
    if (back_start) {
        // If the second button is also the pad quit hotkey, the combo quits at once. Otherwise the
        // first combo from a pad opens the menu and records the pad and the time for the 2-second
        // hold in input_pass_checks. A second combo from the same pad while its hold runs asks
        // nothing.
        if (b.button == cfg.pad_hotkeys[PHK_QUIT]) return INPUT_QUIT;
        if (fe->input.hold_pad == b.which) return 0;
        fe->input.hold_pad = b.which;
        fe->input.hold_start = SDL_GetTicks();
        return INPUT_MENU;
    }
    // The >= 0 tests keep a negative setting from matching any button.
    if (cfg.pad_hotkeys[PHK_QUIT] >= 0 && b.button == cfg.pad_hotkeys[PHK_QUIT]) return INPUT_QUIT;
    if (cfg.pad_hotkeys[PHK_MENU] >= 0 && b.button == cfg.pad_hotkeys[PHK_MENU]) return INPUT_MENU;
    if (fe->play.menu_open)
        switch (b.button) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP: menu_nav(fe, -1, 0, false, false); break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: menu_nav(fe, 1, 0, false, false); break;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: menu_nav(fe, 0, -1, false, false); break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: menu_nav(fe, 0, 1, false, false); break;
        case SDL_CONTROLLER_BUTTON_A: menu_nav(fe, 0, 0, true, false); break;
        case SDL_CONTROLLER_BUTTON_B:
        case SDL_CONTROLLER_BUTTON_START: menu_nav(fe, 0, 0, false, true); break;
        default: break;
        }
    return 0;
}

input_actions_t axis_motion(frontend_t* fe, const SDL_ControllerAxisEvent& a) {
    const int quit = cfg.pad_hotkeys[PHK_QUIT];
    // Only the two triggers map to pseudo-buttons; every other axis gives -1 and asks nothing.
    const int trigger = a.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT    ? PAD_LEFT_TRIGGER
                        : a.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT ? PAD_RIGHT_TRIGGER
                                                                     : -1;
    if (trigger >= 0 && fe->play.menu_open && fe->menu.capturing >= 0) {
        // Capture binds a trigger only once its value passes 20000. Outside capture, a trigger
        // quits only when it is bound as the pad quit hotkey.
        if (a.value > 20000) menu_capture(fe, 0, trigger, false, a.which);
        return 0;
    }
    return trigger >= 0 && trigger == quit && a.value >= 20001 ? INPUT_QUIT : 0;
}

}  // namespace

void input_init(input_state_t* in) {
    *in = input_state_t{};
    // A health of -1 means there is no earlier reading, so the first health seen never rumbles. A
    // hold_pad of -1 means no Back+Start hold is running.
    in->last_health[0] = in->last_health[1] = -1;
    in->hold_pad = -1;
}

bool input_hotkey_down(int hotkey) {
    const int k = cfg.hotkeys[hotkey];
    // Unbound (0) and out-of-range settings read as not held, instead of indexing past SDL's
    // keyboard state array.
    return k > 0 && k < SDL_NUM_SCANCODES && SDL_GetKeyboardState(nullptr)[k];
}

input_actions_t input_event(frontend_t* fe, const SDL_Event* e) {
    // The menu's keys and buttons are the menu's, not the game's.
    if (!fe->play.menu_open) pad_latch(&fe->pads, fe->play.latched, e);
    switch (e->type) {
    case SDL_QUIT: return INPUT_QUIT;
    case SDL_WINDOWEVENT:
        switch (e->window.event) {
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: return INPUT_DISPLAY_MOVED;
        case SDL_WINDOWEVENT_FOCUS_LOST: return INPUT_FOCUS_LOST;
        case SDL_WINDOWEVENT_FOCUS_GAINED: return INPUT_FOCUS_GAINED;
        default: return 0;
        }
    // Every joystick is logged, but only devices SDL knows as game controllers are opened and
    // assigned.
    case SDL_JOYDEVICEADDED: pad_log_joystick(&fe->pads, e->jdevice.which); return 0;
    case SDL_CONTROLLERDEVICEADDED: pad_added(&fe->pads, e->cdevice.which); return 0;
    case SDL_CONTROLLERDEVICEREMOVED: pad_removed(&fe->pads, e->cdevice.which); return 0;
    case SDL_TEXTINPUT:
        if (fe->play.menu_open) menu_edit_text(fe, e->text.text);
        return 0;
    case SDL_KEYDOWN: return key_down(fe, e->key);
    case SDL_CONTROLLERBUTTONDOWN: return pad_button(fe, e->cbutton);
    case SDL_CONTROLLERAXISMOTION: return axis_motion(fe, e->caxis);
    default: return 0;
    }
}

input_actions_t input_pass_checks(frontend_t* fe) {
    input_actions_t actions = 0;
    // The hold ends as soon as either button on the recorded pad is up, so releasing early cancels
    // the quit.
    if (fe->input.hold_pad >= 0) {
        SDL_GameController* c = SDL_GameControllerFromInstanceID(fe->input.hold_pad);
        if (pad_button_down(c, SDL_CONTROLLER_BUTTON_BACK) && pad_button_down(c, SDL_CONTROLLER_BUTTON_START)) {
            const uint32_t now = SDL_GetTicks();
            // Tick differences are unsigned, so they stay correct across the SDL_GetTicks wrap.
            // From 600 ms a countdown shows: at 600 ms it is (2999 - 600) / 1000 = 2, at 1000 ms
            // it is 1, and at 2000 ms the quit is asked.
            if (now - fe->input.hold_start >= 2000) actions |= INPUT_QUIT;
            if (now - fe->input.hold_start >= 600)
                osd_message("Keep holding to quit... %u", (fe->input.hold_start + 2999 - now) / 1000);
        } else {
            fe->input.hold_pad = -1;
        }
    }
    const bool shot = pad_held(&fe->pads, cfg.pad_hotkeys[PHK_SCREENSHOT]);
    // The screenshot is edge-triggered across all open pads, so it fires once per press. It never
    // fires while the menu shows, though shot_was_down is still tracked then.
    if (shot && !fe->input.shot_was_down && !fe->play.menu_open) actions |= INPUT_SCREENSHOT;
    fe->input.shot_was_down = shot;
    return actions;
}

void input_auto_coin_step(input_auto_coin_t* a, uint32_t words[2], int credits, int needed) {
    // The real words are saved before they are rewritten. This way prev always holds what the
    // players actually pressed, and a start that auto-coin presses is never taken for the player's
    // own.
    const uint32_t real[2] = {words[0], words[1]};
    const bool known = credits >= 0 && credits <= 99;
    // A run begins on a player's fresh Start press (up the frame before) while known credits are
    // below needed. Coins to insert = needed - credits, e.g. needed 2 with credits 0 gives 2.
    // Player 1 is checked first.
    if (!a->active && known) {
        for (int p = 0; p < 2 && !a->active; p++)
            if ((words[p] & START) && !(a->prev[p] & START) && credits < needed)
                *a = {true, p, needed - credits, 0, 0, {a->prev[0], a->prev[1]}};
    }
    if (a->active) {
        uint32_t& w = words[a->player];
        const int coin_frames = a->coins * 16;
        // While a run is active, the player's own coin and start are masked so they cannot disturb
        // the sequence.
        w &= ~(START | COIN);
        // Each coin takes 16 frames: held while t % 16 is 0-7, released for 8-15. With 2 coins,
        // coin_frames is 32 and the coin is held at t 0-7 and 16-23.
        if (a->t < coin_frames) {
            if (a->t % 16 < 8) w |= COIN;
            a->t++;
        } else if (a->t == coin_frames) {
            // At t == coin_frames the step waits, up to 90 frames, for the game to show enough
            // credits; unknown credits skip the wait.
            if (known && credits < needed && a->wait < 90)
                a->wait++;
            else
                a->t++;
        }
        // Start is then held for 10 frames: with 2 coins, t runs 33 through 42, the first of them
        // on the frame the wait ends. At t 43 the run ends, with the buttons still masked on that
        // frame.
        if (a->t > coin_frames) {
            if (a->t <= coin_frames + 10) {
                w |= START;
                a->t++;
            } else {
                a->active = false;
            }
        }
    }
    a->prev[0] = real[0];
    a->prev[1] = real[1];
}

void input_auto_coin(input_state_t* in, uint32_t words[2]) {
    const core_watch_t w = core_watch();
    // Free play is the coinage DIP setting 0x31 in bits 8-13.
    const bool free_play = ((core_dip() >> 8) & 0x3F) == 0x31;
    // Even when auto-coin does not apply, prev keeps tracking the real words, so a start already
    // held when it starts applying is not taken as a fresh press.
    if (!cfg.auto_coin || free_play || !w.has_credits || strcmp(core_game().id, "sm2") != 0) {
        in->coin.prev[0] = words[0];
        in->coin.prev[1] = words[1];
        return;
    }
    input_auto_coin_step(&in->coin, words, w.credits, w.credits_to_start);
}

// Ends a run at once; from the next frame the words pass through unchanged until a new fresh start
// begins another run.
void input_auto_coin_stop(input_state_t* in) { in->coin.active = false; }

void input_record(input_state_t* in, const uint32_t words[2]) {
    for (int p = 0; p < 2; p++) {
        // Bits 0-9 are the six buttons and four directions that input_entry_text reads; higher
        // bits are kept out of the history.
        const uint32_t v = words[p] & 0x3FF;
        input_history_t* h = in->history[p];
        // A new entry starts when the input changes or the newest slot is empty; memmove shifts
        // the rest down and drops the oldest. The frame count stops at 99 so it fits the display's
        // two digits.
        if (h[0].frames == 0 || h[0].input != v) {
            memmove(h + 1, h, sizeof(input_history_t) * (INPUT_HISTORY - 1));
            h[0] = {v, 1};
        } else if (h[0].frames < 99) {
            h[0].frames++;
        }
    }
}

void input_history_clear(input_state_t* in) { memset(in->history, 0, sizeof in->history); }

void input_entry_text(uint32_t input, char* out, size_t size) {
    // Numpad notation: the row base is 7 for up, 1 for down and 4 for neither, plus 0 for left, 2
    // for right and 1 for neither. Down+right gives 1 + 2 = 3, and no direction gives 5. Up wins
    // over down and left over right when both are set.
    const bool up = input & (1u << 6), down = !up && (input & (1u << 7));
    const bool left = input & (1u << 8), right = !left && (input & (1u << 9));
    const int dir = (up ? 7 : down ? 1 : 4) + (left ? 0 : right ? 2 : 1);
    static const char* const names[6] = {"QP", "MP", "FP", "QK", "MK", "FK"};
    // snprintf returns the length it wanted, so once the text is cut off, len reaches size and the
    // loop stops.
    size_t len = snprintf(out, size, "%d", dir);
    for (int i = 0; i < 6 && len < size; i++)
        if (input & (1u << i)) len += snprintf(out + len, size - len, " %s", names[i]);
}

void input_rumble_check(input_state_t* in, const pad_set_t* pads) {
    // Only a fighter someone plays shakes a pad: not the game's own, nor a
    // health value outside a fight. In netplay only this side's player is
    // felt, on the first pad.
    const bool net = netplay_running();
    for (int p = 0; p < 2; p++) {
        // A fighter not played by a person is skipped and its last health reset to -1, so a later
        // reading starts fresh instead of comparing with a stale value.
        if (!game_player_is_human(p)) {
            in->last_health[p] = -1;
            continue;
        }
        const int h = game_health(p);
        SDL_GameController* pad = net ? (p == netplay_local_player() ? pads->players[0] : nullptr) : pads->players[p];
        if (cfg.rumble && h >= 0 && in->last_health[p] >= 0 && h < in->last_health[p] && pad) {
            // Strength grows with the health lost, capped at 40. A loss of 5 gives low 23840, high
            // 11920 for 120 ms; a loss of 40 or more gives 47360, 23680 for 330 ms.
            const int d = std::min(in->last_health[p] - h, 40);
            const int low = 20480 + 672 * d;
            SDL_GameControllerRumble(pad, (Uint16)low, (Uint16)(low / 2), (Uint32)(90 + 6 * d));
        }
        // Stored even when no rumble plays, so each drop is compared only with the previous frame
        // and felt once.
        in->last_health[p] = h;
    }
}

void input_draw_display(const input_state_t* in, uint32_t* overlay) {
    for (int p = 0; p < 2; p++) {
        // Each player gets a 62x111 box, player 1 at the left edge and player 2 at x 258; rows are
        // 9 pixels apart starting at y 44.
        osd_box(overlay, p ? 258 : 0, 42, 62, 111, 0x90000000u);
        // Rows stop at the first empty entry; the newest row is white and older rows grey.
        for (int r = 0; r < INPUT_HISTORY && in->history[p][r].frames; r++) {
            char entry[40], row[48];
            input_entry_text(in->history[p][r].input, entry, sizeof entry);
            snprintf(row, sizeof row, "%2d %s", in->history[p][r].frames, entry);
            // Player 2's rows are right-aligned at x 316, counting 6 pixels per character.
            const int x = p ? 316 - 6 * (int)strlen(row) : 3;
            osd_text(overlay, x, 44 + 9 * r, row, r ? 0xa0a0a0 : 0xffffff);
        }
    }
}

void input_draw_performance(const frontend_t* fe, uint32_t* overlay) {
    char a[64], b[64];
    snprintf(a, sizeof a, "%.1f FPS  AUDIO %.0f MS", fe->perf.fps, audio_queue_ms(&fe->audio));
    // LOAD is the share of one frame's time that emulation used: avg_ms / (1000 / FE_FRAME_HZ) *
    // 100, which reduces to avg_ms * FE_FRAME_HZ / 10.
    snprintf(b, sizeof b, "EMU %.2f MS  LOAD %.0f%%", fe->perf.avg_ms, fe->perf.avg_ms * FE_FRAME_HZ / 10);
    // w is half the box width: 3 per character of the longer line plus 3, so the box is 6 pixels
    // per character plus 6. Its right edge stays at 318; e.g. 20 characters gives w 63 and a
    // 126-pixel box starting at x 192.
    const int w = 3 * (int)std::max(strlen(a), strlen(b)) + 3;
    osd_box(overlay, 318 - 2 * w, 206, 2 * w, 20, 0xb0000000u);
    osd_text(overlay, 321 - 2 * w, 208, a, 0x80ff80);
    osd_text(overlay, 321 - 2 * w, 217, b, 0x80ff80);
}
