/*
 * Keeps the open controllers in fixed slots, decides which one each of the two players uses, turns
 * keys, pad buttons, triggers and the left stick into the players' button words, and names buttons
 * for on-screen prompts. Connect and disconnect events open or close a slot and then rerun
 * pad_assign, which fills the players from pinned ids, saved names, previous choices and any free
 * pad. Presses seen during event polling are latched by pad_latch and merged with the held state
 * in pad_read_players, so short taps still count. pad_prompt_event tracks whether the last input
 * came from a pad, which decides whether the footer helpers show button names or key names.
 */
#include "frontend/input/pad.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/osd.h"
#include "settings/config.h"
#include "app/main.h"
#include "platform/diag.h"
#include "platform/platform.h"

namespace {

// An empty or missing name falls back to a fixed word, so logs, notices and saved names never get
// blank text.
const char* pad_name(SDL_GameController* c) {
    const char* n = SDL_GameControllerName(c);
    return n && *n ? n : "Unknown controller";
}

// Returns -1 for no controller, the same value the pinned and prompt ids use for none.
int32_t pad_instance(SDL_GameController* c) {
    return c ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) : -1;
}

bool is_nintendo(SDL_GameControllerType t) {
    return t == SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO || t == SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT ||
           t == SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT ||
           t == SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR;
}

// Any type not listed, unknown included, gets the PAD_LABEL_XBOX family.
int family_of_type(SDL_GameControllerType t) {
    if (t == SDL_CONTROLLER_TYPE_PS3 || t == SDL_CONTROLLER_TYPE_PS4 || t == SDL_CONTROLLER_TYPE_PS5)
        return PAD_LABEL_PLAYSTATION;
    return is_nintendo(t) ? PAD_LABEL_SWITCH : PAD_LABEL_XBOX;
}

// SDL's name for a real button, or a generic word for pseudo-buttons such as the triggers and for
// buttons SDL cannot name.
const char* sdl_button_name(int button) {
    const char* n = button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX
                        ? SDL_GameControllerGetStringForButton((SDL_GameControllerButton)button)
                        : nullptr;
    return n ? n : "Button";
}

}  // namespace

// A leading '?' asks for a plain joystick with 2 axes and 4 buttons, named by the rest of the
// string; any other name makes a controller-type device with 6 axes and 21 buttons. Returns the
// device index, or a negative value after logging SDL's error.
int pad_attach_one(const char* name) {
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    const bool plain = name[0] == '?';
    d.type = plain ? SDL_JOYSTICK_TYPE_UNKNOWN : SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = plain ? 2 : 6;
    d.nbuttons = plain ? 4 : 21;
    d.name = plain ? name + 1 : name;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    if (index < 0) fprintf(stderr, "virtual pad: %s\n", SDL_GetError());
    return index;
}

void pad_reset(pad_set_t* ps) {
    *ps = pad_set_t{};
    // Pins of -1 mean no player is tied to a controller id yet.
    ps->pinned[0] = ps->pinned[1] = -1;
    pad_prompt_init(&ps->prompt);
}

void pad_add_mappings() {
    char path[4096];
    // A missing mappings file is skipped silently; only a failed load is logged.
    find_data("gamecontrollerdb.txt", path, sizeof path);
    if (!plat_path_exists(path)) return;
    if (SDL_GameControllerAddMappingsFromFile(path) < 0) fprintf(stderr, "pad: %s: %s\n", path, SDL_GetError());
}

void pad_attach_virtual() {
    const char* env = diag.virtual_pads;
    if (!env) return;
    char buf[512];
    // Copied into a local buffer because strtok_r writes into the string it splits; a list longer
    // than the buffer is cut off. Each comma-separated name goes to pad_attach_one.
    snprintf(buf, sizeof buf, "%s", env);
    char* save = nullptr;
    for (char* name = strtok_r(buf, ",", &save); name; name = strtok_r(nullptr, ",", &save)) pad_attach_one(name);
}

void pad_log_joystick(pad_set_t* ps, int device_index) {
    const int32_t id = SDL_JoystickGetDeviceInstanceID(device_index);
    // Each instance is logged once, so a device that sends both joystick and controller added
    // events is reported only once. After PAD_LOGGED_MAX ids are stored, newer devices are logged
    // on every event.
    for (int i = 0; i < ps->nlogged; i++)
        if (ps->logged[i] == id) return;
    if (ps->nlogged < PAD_LOGGED_MAX) ps->logged[ps->nlogged++] = id;
    const char* name = SDL_JoystickNameForIndex(device_index);
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), guid, sizeof guid);
    // An unmapped device is only reported, in the log and on screen; it is never opened.
    const bool mapped = SDL_IsGameController(device_index);
    fprintf(stderr, "joystick: %s (guid %s)%s\n", name ? name : "?", guid,
            mapped ? ""
                   : ": no gamepad layout known for it, so it is not used. A line for it in gamecontrollerdb.txt "
                     "beside the program adds one");
    if (!mapped) osd_message("Controller not recognised: %.40s", name ? name : "?");
}

void pad_added(pad_set_t* ps, int device_index) {
    pad_log_joystick(ps, device_index);
    const int32_t id = SDL_JoystickGetDeviceInstanceID(device_index);
    int free_slot = -1;
    // Scanning from the last slot down leaves free_slot at the lowest empty slot. A device that is
    // already open returns early, so it is never opened twice.
    for (int i = PAD_SLOTS - 1; i >= 0; i--) {
        if (ps->open[i] && pad_instance(ps->open[i]) == id) return;
        if (!ps->open[i]) free_slot = i;
    }
    if (free_slot >= 0) {
        SDL_GameController* c = SDL_GameControllerOpen(device_index);
        if (c) {
            ps->open[free_slot] = c;
            fprintf(stderr, "pad: connected %s\n", pad_name(c));
        } else {
            const char* name = SDL_JoystickNameForIndex(device_index);
            fprintf(stderr, "pad: can't open %s: %s\n", name ? name : "?", SDL_GetError());
        }
    }
    pad_assign(ps);
}

void pad_removed(pad_set_t* ps, int32_t instance) {
    for (auto& p : ps->open) {
        if (!p || pad_instance(p) != instance) continue;
        // A player using the removed pad is cleared and told; the pad_assign call below can give
        // that player another open pad.
        for (int pl = 0; pl < 2; pl++)
            if (ps->players[pl] == p) {
                osd_message("Player %d controller disconnected", pl + 1);
                ps->players[pl] = nullptr;
            }
        fprintf(stderr, "pad: disconnected %s\n", pad_name(p));
        SDL_GameControllerClose(p);
        p = nullptr;
    }
    // The prompt drops the removed pad's id, so the footers no longer look up a closed controller.
    if (ps->prompt.instance == instance) ps->prompt.instance = -1;
    pad_assign(ps);
}

void pad_assign(pad_set_t* ps) {
    // Four passes, each giving player 1 the first chance, with taken keeping one pad from serving
    // both. Pass 0 matches the pinned instance id, pass 1 the saved name, pass 2 the player's
    // previous pad, and pass 3 takes any free pad. E.g. with pad A pinned to player 2 and pad B
    // player 1's previous pad, pass 0 gives A to player 2 and pass 2 gives B to player 1.
    SDL_GameController* before[2] = {ps->players[0], ps->players[1]};
    bool taken[PAD_SLOTS] = {};
    ps->players[0] = ps->players[1] = nullptr;
    for (int pass = 0; pass < 4; pass++)
        for (int pl = 0; pl < 2; pl++) {
            if (ps->players[pl]) continue;
            for (int i = 0; i < PAD_SLOTS; i++) {
                SDL_GameController* c = ps->open[i];
                if (!c || taken[i]) continue;
                const bool match = pass == 0   ? pad_instance(c) == ps->pinned[pl]
                                   : pass == 1 ? *cfg.pad_names[pl] && strcmp(cfg.pad_names[pl], pad_name(c)) == 0
                                   : pass == 2 ? c == before[pl]
                                               : true;
                if (!match) continue;
                ps->players[pl] = c;
                taken[i] = true;
                break;
            }
        }
    char notice[160] = "";
    size_t len = 0;
    for (int pl = 0; pl < 2; pl++) {
        // Only players who gained a different pad are logged and announced, all in one notice;
        // losing a pad is announced by pad_removed instead.
        if (ps->players[pl] == before[pl] || !ps->players[pl]) continue;
        fprintf(stderr, "pad: player %d = %s\n", pl + 1, pad_name(ps->players[pl]));
        // snprintf can report more than fits, so the length is checked before each append.
        if (len < sizeof notice)
            len += snprintf(notice + len, sizeof notice - len, "%sPlayer %d: %.40s", len ? ", " : "", pl + 1,
                            pad_name(ps->players[pl]));
    }
    if (*notice) osd_message("%s", notice);
}

void pad_choose(pad_set_t* ps, int player, SDL_GameController* controller) {
    const int other = !player;
    // Choosing the other player's pad swaps them: the other player is pinned to this player's
    // current pad and its name, or to -1 and an empty name if this player has none. A null
    // controller pins -1 and clears the name, so pad_assign falls through to its later passes.
    if (controller && ps->players[other] == controller) {
        SDL_GameController* mine = ps->players[player];
        ps->pinned[other] = pad_instance(mine);
        snprintf(cfg.pad_names[other], sizeof cfg.pad_names[other], "%s", mine ? pad_name(mine) : "");
    }
    ps->pinned[player] = pad_instance(controller);
    snprintf(cfg.pad_names[player], sizeof cfg.pad_names[player], "%s", controller ? pad_name(controller) : "");
    pad_assign(ps);
}

bool pad_button_down(SDL_GameController* c, int button) {
    if (!c || button < 0) return false;
    // The triggers are pseudo-buttons beyond SDL's real buttons and count as down only above
    // PAD_TRIGGER_ON. A negative or unknown button, or a null controller, is never down.
    if (button == PAD_LEFT_TRIGGER || button == PAD_RIGHT_TRIGGER) {
        const auto axis = button == PAD_LEFT_TRIGGER ? SDL_CONTROLLER_AXIS_TRIGGERLEFT : SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        return SDL_GameControllerGetAxis(c, axis) > PAD_TRIGGER_ON;
    }
    return button < SDL_CONTROLLER_BUTTON_MAX && SDL_GameControllerGetButton(c, (SDL_GameControllerButton)button);
}

bool pad_held(const pad_set_t* ps, int button) {
    for (auto* p : ps->open)
        if (pad_button_down(p, button)) return true;
    return false;
}

uint32_t pad_clean(uint32_t held, int stick_x, int stick_y, int deadzone, bool socd) {
    constexpr uint32_t UP = 1u << 6, DOWN = 1u << 7, LEFT = 1u << 8, RIGHT = 1u << 9;
    // Stick directions past the deadzone add to the held bits, e.g. with deadzone 8000, y -9000
    // adds up. With socd set, left+right cancels to neutral and up+down resolves to up.
    if (stick_y < -deadzone) held |= UP;
    if (stick_y > deadzone) held |= DOWN;
    if (stick_x < -deadzone) held |= LEFT;
    if (stick_x > deadzone) held |= RIGHT;
    if (socd) {
        if ((held & (LEFT | RIGHT)) == (LEFT | RIGHT)) held &= ~(LEFT | RIGHT);
        if ((held & (UP | DOWN)) == (UP | DOWN)) held &= ~DOWN;
    }
    return held;
}

void pad_latch(const pad_set_t* ps, uint32_t latched[2], const SDL_Event* e) {
    // Only a trigger axis past PAD_TRIGGER_ON counts as a press; every other axis event gives -1.
    const int trigger = e->type != SDL_CONTROLLERAXISMOTION || e->caxis.value <= PAD_TRIGGER_ON ? -1
                        : e->caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT                  ? PAD_LEFT_TRIGGER
                        : e->caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT                 ? PAD_RIGHT_TRIGGER
                                                                                            : -1;
    // Sets bits for presses in this one event and never clears them; clearing latched is left to
    // the caller. Key repeats and unbound keys (0) set nothing, and a pad press counts only from
    // the pad assigned to that player.
    for (int p = 0; p < 2; p++)
        for (int i = 0; i < CFG_BUTTONS; i++) {
            bool hit = false;
            if (e->type == SDL_KEYDOWN)
                hit = !e->key.repeat && cfg.keys[p][i] > 0 && cfg.keys[p][i] == (int)e->key.keysym.scancode;
            else if (e->type == SDL_CONTROLLERBUTTONDOWN)
                hit = ps->players[p] && pad_instance(ps->players[p]) == e->cbutton.which &&
                      cfg.pad_buttons[i] == e->cbutton.button;
            else if (trigger >= 0)
                hit = ps->players[p] && pad_instance(ps->players[p]) == e->caxis.which && cfg.pad_buttons[i] == trigger;
            if (hit) latched[p] |= 1u << i;
        }
}

void pad_read_players(const pad_set_t* ps, uint32_t words[2], const uint32_t latched[2]) {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    for (int p = 0; p < 2; p++) {
        // Starts from the latched presses, then adds keys held now, the player's pad buttons and
        // its left stick.
        uint32_t w = latched[p];
        for (int i = 0; i < CFG_BUTTONS; i++) {
            const int k = cfg.keys[p][i];
            if (k > 0 && k < SDL_NUM_SCANCODES && keys[k]) w |= 1u << i;
        }
        int x = 0, y = 0;
        if (SDL_GameController* c = ps->players[p]) {
            for (int i = 0; i < CFG_BUTTONS; i++)
                if (pad_button_down(c, cfg.pad_buttons[i])) w |= 1u << i;
            x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
            y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
        }
        // Without a controller the stick reads 0, which no deadzone turns into a direction.
        words[p] = pad_clean(w, x, y, cfg.deadzone, cfg.socd_cleaning);
    }
}

int pad_label_family(SDL_GameController* controller, int setting) {
    // A fixed label setting wins. Any other value, such as Auto, follows the controller's type, or
    // the default family when there is no controller.
    if (setting >= PAD_LABEL_XBOX && setting <= PAD_LABEL_POSITIONS) return setting;
    return controller ? family_of_type(SDL_GameControllerGetType(controller)) : PAD_LABEL_XBOX;
}

const char* pad_family_name(int family) {
    static const char* const names[] = {"Auto", "Xbox", "PlayStation", "Switch", "Positions"};
    return family >= 0 && family <= PAD_LABEL_POSITIONS ? names[family] : "Auto";
}

const char* pad_button_name(SDL_GameController* controller, int family, int button) {
    if (button < 0) return "-";
    const SDL_GameControllerType type = controller ? SDL_GameControllerGetType(controller) : SDL_CONTROLLER_TYPE_UNKNOWN;
    // With an unfixed family and no controller, neutral names indexed by SDL button number 0-14
    // are used; with a controller, the family comes from its type.
    if (family < PAD_LABEL_XBOX || family > PAD_LABEL_POSITIONS) {
        if (!controller) {
            static const char* const plain[] = {"A",  "B",  "X",  "Y",  "Back", "Guide", "Start", "LS",
                                                "RS", "LB", "RB", "Up", "Down", "Left",  "Right"};
            if (button <= 14) return plain[button];
            if (button == PAD_LEFT_TRIGGER) return "LT";
            if (button == PAD_RIGHT_TRIGGER) return "RT";
            return sdl_button_name(button);
        }
        family = family_of_type(type);
    }
    // Face buttons 0-3 are named from the family's row; row 0 is never used, since the family is
    // resolved above. XOR 1 swaps 0 with 1 and 2 with 3.
    if (button <= 3) {
        static const char* const face[5][4] = {{}, {"A", "B", "X", "Y"}, {"Cross", "Circle", "Square", "Triangle"},
                                               {"B", "A", "Y", "X"}, {"South", "East", "West", "North"}};
        // SDL reports a Nintendo pad's buttons by their labels; flip back to positions.
        if (is_nintendo(type) && SDL_GetHintBoolean(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, SDL_TRUE))
            button ^= 1;
        return face[family][button];
    }
    const bool ps = family == PAD_LABEL_PLAYSTATION, sw = family == PAD_LABEL_SWITCH;
    // Buttons 4 and 6 also depend on the exact type within a family.
    const bool xbox_one = family == PAD_LABEL_XBOX && type == SDL_CONTROLLER_TYPE_XBOXONE;
    switch (button) {
    case 4:
        if (ps) return type == SDL_CONTROLLER_TYPE_PS5 ? "Create" : type == SDL_CONTROLLER_TYPE_PS4 ? "Share" : "Select";
        return sw ? "-" : xbox_one ? "View" : "Back";
    case 5: return ps ? "PS" : sw ? "Home" : "Guide";
    case 6:
        if (ps) return type == SDL_CONTROLLER_TYPE_PS3 ? "Start" : "Options";
        return sw ? "+" : xbox_one ? "Menu" : "Start";
    case 7: return ps ? "L3" : "LS";
    case 8: return ps ? "R3" : "RS";
    case 9: return ps ? "L1" : sw ? "L" : "LB";
    case 10: return ps ? "R1" : sw ? "R" : "RB";
    case 11: return "Up";
    case 12: return "Down";
    case 13: return "Left";
    case 14: return "Right";
    case PAD_LEFT_TRIGGER: return ps ? "L2" : sw ? "ZL" : "LT";
    case PAD_RIGHT_TRIGGER: return ps ? "R2" : sw ? "ZR" : "RT";
    default: return sdl_button_name(button);
    }
}

// No pad has acted yet, so the footers show keyboard keys.
void pad_prompt_init(pad_prompt_t* prompt) { *prompt = {-1, false}; }

void pad_prompt_event(pad_prompt_t* prompt, const SDL_Event* e) {
    switch (e->type) {
    case SDL_CONTROLLERBUTTONDOWN:
        *prompt = {e->cbutton.which, true};
        break;
    case SDL_CONTROLLERAXISMOTION: {
        const bool trigger = e->caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ||
                             e->caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        if (trigger ? e->caxis.value > PAD_TRIGGER_ON : abs(e->caxis.value) > 16000)
            *prompt = {e->caxis.which, true};
        break;
    }
    case SDL_KEYDOWN:
    case SDL_MOUSEBUTTONDOWN:
        prompt->active = false;
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        if (e->cdevice.which == prompt->instance) prompt->instance = -1;
        break;
    default: break;
    }
}

int pad_prompt_override(const pad_set_t* ps) {
    // Gives the label setting of the player whose pad gave the last input, or 0 when the keyboard
    // acted last or that pad belongs to no player.
    for (int p = 0; p < 2; p++)
        if (ps->players[p] && ps->prompt.active && pad_instance(ps->players[p]) == ps->prompt.instance)
            return cfg.labels[p];
    return 0;
}

static SDL_GameController* prompt_controller(const pad_prompt_t* prompt) {
    return prompt->active ? SDL_GameControllerFromInstanceID(prompt->instance) : nullptr;
}

void pad_prompt_footer(const pad_prompt_t* prompt, int family, const char* select_word, const char* back_word,
                       char* out, size_t size) {
    SDL_GameController* c = prompt_controller(prompt);
    // With a pad last used, face buttons 0 and 1 are named for select and back in the given
    // family, e.g. "A SELECT   B BACK"; otherwise the keyboard's Enter and Escape are shown.
    if (prompt->active)
        snprintf(out, size, "%s %s   %s %s", pad_button_name(c, family, 0), select_word, pad_button_name(c, family, 1),
                 back_word);
    else
        snprintf(out, size, "%s %s   %s %s", "ENTER", select_word, "ESC", back_word);
}

void pad_prompt_adjust_footer(const pad_prompt_t* prompt, int family, char* out, size_t size) {
    SDL_GameController* c = prompt_controller(prompt);
    // Makes the same choice for the adjust footer: button 1's name or ESC as the back key.
    if (prompt->active)
        snprintf(out, size, "LEFT/RIGHT CHANGE   %s BACK", pad_button_name(c, family, 1));
    else
        snprintf(out, size, "LEFT/RIGHT CHANGE   %s BACK", "ESC");
}
