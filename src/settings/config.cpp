// The settings table, the INI file and command-line overrides.
#include "settings/config.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "board/game.h"
#include "netplay/net.h"
#include "platform/platform.h"

// The one settings record every table entry points into: config_load fills it with defaults and
// then file values, config_override changes single fields, and config_save writes it back out.
config_t cfg;

// A button's index b is its position in this list, and P1_KEYS, P2_KEYS and PAD_DEFAULTS are
// indexed the same way, so all four lists must keep the same order and length; keyboard entries
// prefix these names with p1_ or p2_, gamepad entries use them bare.
const char* const config_button_names[CFG_BUTTONS] = {"high_quick", "high_medium", "high_fierce", "low_quick",
                                                      "low_medium", "low_fierce",  "up",          "down",
                                                      "left",       "right",       "start",       "coin"};

// Indexed by hotkey number h, in step with HOTKEY_DEFAULTS and HOTKEY_HELP, which must list the
// same hotkeys in the same order.
const char* const config_hotkey_names[CFG_HOTKEYS] = {
    "menu",        "pause",      "frame_advance", "fast_forward",   "rewind",           "save_state",
    "load_state",  "next_slot",  "fullscreen",    "screenshot",     "volume_up",        "volume_down",
    "mute",        "test",       "service",       "game_volume_up", "game_volume_down", "input_display",
    "training",    "dummy_record", "dummy_play",  "performance",    "quit"};

namespace {

// One row per setting: section and key as they appear in the INI file, type choosing how set and
// format read and write target, def parsed through set at every load, names only for CFG_CHOICE
// and size only for CFG_TEXT.
struct config_opt_t {
    const char* section;
    const char* key;
    int32_t type;
    void* target;
    const char* def;
    const char* help;
    // A nullptr-terminated list; the matched position is what the setting stores.
    const char* const* names;
    // The target buffer's size including its terminator, so at most size - 1 characters are kept.
    int64_t size;
    int32_t min, max;  // integers: the values the program can use
};

// Remembers the text an option had before its first --set (before) and the text it had after its
// latest one (after), so that write_file can save the file's own value while the override still
// stands.
struct config_override_t {
    int32_t option;
    char before[1024];
    char after[1024];
};

// Filled once by build_table; a row's index serves as the option id in ovr, so rows are never
// reordered or removed.
config_opt_t opts[CFG_MAX_OPTS];
int nopts;
// Holds at most one record per option: config_override reuses an existing record instead of adding
// a second.
config_override_t ovr[CFG_MAX_OVERRIDES];
int novr;
// Empty until config_load runs, and config_save refuses to write while it is empty.
char cfg_path[4096];
// Set when the file exists but could not be read: it is then never replaced,
// so the user's settings survive whatever kept them from being read.
bool cfg_keep_file;

// Lines are read into a buffer of this size; a longer line is refused whole.
constexpr int LINE_MAX_CHARS = 2047;

// Texts that depend on the game, built with the table.
char help_rom[128], help_disk[128], help_sound[128], help_run_ahead[200], help_version[160];
// Keyboard key names of the p1_/p2_ entries ("p1_high_quick" ...).
char key_names[2][CFG_BUTTONS][32];

// Each list's position is the integer stored in cfg, and the nullptr ends the loops in set and
// format; BLOOD_NAMES positions 0 to 3 go straight into the low two DIP bits in config_dsw, and
// BLOOD_COLOUR_NAMES position 1 (white) clears bit 5 there.
const char* const SCALE_NAMES[] = {"fit", "integer", "stretch", nullptr};
const char* const FILTER_NAMES[] = {"sharp", "smooth", "scanlines", "crt", nullptr};
const char* const PACING_NAMES[] = {"auto", "audio", "vsync", nullptr};
const char* const P2_HEALTH_NAMES[] = {"full", "last_bar", "low", nullptr};
const char* const BLOOD_NAMES[] = {"none", "low", "medium", "high", nullptr};
const char* const BLOOD_COLOUR_NAMES[] = {"red", "white", nullptr};
const char* const DISK_SPEED_NAMES[] = {"original", "instant", nullptr};
const char* const LABEL_NAMES[] = {"auto", "xbox", "playstation", "switch", "positions", nullptr};

// Default key names for each button, turned into key codes by plat_key_from_name whenever the
// defaults are applied.
const char* const P1_KEYS[CFG_BUTTONS] = {"A", "S", "D", "Z", "X", "C", "Up", "Down", "Left", "Right", "1", "5"};
const char* const P2_KEYS[CFG_BUTTONS] = {"T", "Y", "U", "G", "H", "B", "I", "K", "J", "L", "2", "6"};
// Gamepad button names; lefttrigger and righttrigger are matched in set, every other name goes to
// plat_pad_button_from_name.
const char* const PAD_DEFAULTS[CFG_BUTTONS] = {"x",    "y",      "rightshoulder", "a",     "b",     "righttrigger",
                                               "dpup", "dpdown", "dpleft",        "dpright", "start", "back"};
// The empty default for quit leaves that hotkey unbound: set stores key code 0 for an empty name
// and accepts it.
const char* const HOTKEY_DEFAULTS[CFG_HOTKEYS] = {
    "F1", "P", ".", "Tab", "Backspace", "F5", "F7", "F6", "F11", "F12", "=", "-",
    "M",  "F2", "9", "PageUp", "PageDown", "F3", "F4", "F8", "F9", "F10", ""};
// A nullptr entry writes no help line above that key in the file.
const char* const HOTKEY_HELP[CFG_HOTKEYS] = {
    "settings menu (Esc also opens it, unless a launcher started the game: then Esc quits)",
    nullptr, "while paused, advance one frame", "hold to fast-forward", "hold to rewind",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "training: record player 2's actions with your controls", nullptr, nullptr,
    "quit at once, e.g. for launchers that close the game with a key"};

// Appends one row; once CFG_MAX_OPTS rows exist, the setting is dropped with a message and is then
// never defaulted, read or saved. The default bounds 0 to INT32_MAX make every plain CFG_INT
// reject negative numbers.
void add(const char* section, const char* key, int32_t type, void* target, const char* def, const char* help,
         const char* const* names = nullptr, int64_t size = 0, int32_t min = 0, int32_t max = INT32_MAX) {
    if (nopts >= CFG_MAX_OPTS) {
        fprintf(stderr, "config: too many settings, %s ignored\n", key);
        return;
    }
    opts[nopts++] = {section, key, type, target, def, help, names, size, min, max};
}

// Window positions may lie left of or above the main display; every other
// integer is a size, a count, a level or a port, which is never negative.
void add_signed_int(const char* section, const char* key, int32_t* target, const char* def, const char* help) {
    // Only the lower bound is lifted to INT32_MIN; the upper bound stays INT32_MAX.
    add(section, key, CFG_INT, target, def, help, nullptr, 0, INT32_MIN);
}

void add_int_in(const char* section, const char* key, int32_t* target, const char* def, const char* help,
                int32_t min, int32_t max) {
    // Lets a setting narrow both bounds, so out-of-range text is refused by parse_int and the
    // default is used instead.
    add(section, key, CFG_INT, target, def, help, nullptr, 0, min, max);
}

// Taking the array by reference lets N, the buffer's full size, be stored as size, so the text is
// cut to N - 1 characters.
template <size_t N>
void add_text(const char* section, const char* key, char (&target)[N], const char* def, const char* help) {
    add(section, key, CFG_TEXT, target, def, help, nullptr, N);
}

// The order of the add calls is the order of the written file; write_file opens a new [section]
// header whenever a row's section differs from the row before it, so state_slot, added after the
// netplay rows, produces a second [system] block. The help texts and key names are stored as
// pointers, which is why they live in static buffers.
void build_table() {
    const game_profile_t& g = game;
    snprintf(help_rom, sizeof help_rom, "boot ROM; empty = %s here or in run/", g.versions[0].rom);
    snprintf(help_disk, sizeof help_disk, "raw disk image; empty = %s", g.raw_name);
    snprintf(help_sound, sizeof help_sound, "directory with %s..%s; empty = beside the ROM", g.sound_roms[0],
             g.sound_roms[GAME_SOUND_ROMS - 1]);
    // Example: with input_lag 2 the text reads "(2 frames) ... 2 is enough"; with 1 it reads
    // "frame" and "1 is enough".
    if (g.input_lag == 0)
        snprintf(help_run_ahead, sizeof help_run_ahead,
                 "0-2: emulate ahead to show input sooner; this game has no input lag of its own, so 0 is as the "
                 "arcade played");
    else
        snprintf(help_run_ahead, sizeof help_run_ahead,
                 "0-2: hide the game's built-in input lag (%d frame%s) by emulating ahead; %d is enough, more needs "
                 "a fast CPU",
                 (int)g.input_lag, g.input_lag >= 2 ? "s" : "", (int)g.input_lag);
    // snprintf returns the length it would have written, so after a cut len reaches sizeof
    // help_version and the loop stops before help_version + len can point past the buffer.
    size_t len = snprintf(help_version, sizeof help_version, "game version:");
    for (int i = 0; i < game_version_count(&g) && len < sizeof help_version; i++)
        len += snprintf(help_version + len, sizeof help_version - len, "%s%s", i ? ", " : " ", g.versions[i].name);

    add_text("paths", "rom", cfg.rom, "", help_rom);
    add_text("paths", "disk", cfg.disk, "", help_disk);
    add_text("paths", "sound", cfg.sound, "", help_sound);
    add("video", "fullscreen", CFG_BOOL, &cfg.fullscreen, "no",
        "start in fullscreen (toggle with the fullscreen hotkey or Alt+Enter)");
    add("video", "fullscreen_exclusive", CFG_BOOL, &cfg.fullscreen_exclusive, "no",
        "exclusive fullscreen (sets the display mode) instead of borderless");
    add_text("video", "fullscreen_mode", cfg.fullscreen_mode, "",
             "display mode for exclusive fullscreen, e.g. 1920x1080@60; empty = current");
    add("video", "window_scale", CFG_INT, &cfg.window_scale, "3", "initial window size as a multiple of 320x240");
    add("video", "performance_overlay", CFG_BOOL, &cfg.performance_overlay, "no",
        "show frame rate, emulation speed and audio buffer");
    add_signed_int("video", "window_x", &cfg.window_x, "0", "last window position and size (remembered on exit)");
    add_signed_int("video", "window_y", &cfg.window_y, "0", nullptr);
    add("video", "window_w", CFG_INT, &cfg.window_w, "0", nullptr);
    add("video", "window_h", CFG_INT, &cfg.window_h, "0", nullptr);
    add("video", "scale", CFG_CHOICE, &cfg.scale, "fit", "fit (largest 4:3), integer (sharpest, may border), stretch",
        SCALE_NAMES);
    add_text("video", "shader", cfg.shader, "",
             "a libretro .glslp preset under shaders/ (overrides filter), e.g. shaders/crt/crt-lottes.glslp");
    add_text("video", "shader_params", cfg.shader_params, "", "adjusted shader parameters (set from the menu)");
    add("video", "filter", CFG_CHOICE, &cfg.filter, "sharp",
        "sharp (crisp pixels), smooth (sharpened bicubic), scanlines, crt (scanlines, mask, curvature)",
        FILTER_NAMES);
    add("video", "pacing", CFG_CHOICE, &cfg.pacing, "auto",
        "audio: original 58.96 Hz timed by the sound card; vsync: tear-free, one frame per refresh on ~60 Hz "
        "displays (smooth, game runs 1.7% fast), timed by the clock on others; auto: vsync on ~60 Hz displays, "
        "else audio",
        PACING_NAMES);
    add("audio", "volume", CFG_INT, &cfg.volume, "100", "0-100");
    add("audio", "latency_ms", CFG_INT, &cfg.latency_ms, "70", "audio buffer; lower = less delay, more risk of crackle");
    add("system", "pause_unfocused", CFG_BOOL, &cfg.pause_unfocused, "no", "pause while the window is in the background");
    add("system", "mute_unfocused", CFG_BOOL, &cfg.mute_unfocused, "no", "mute while the window is in the background");
    add("system", "boot_skip_frames", CFG_INT, &cfg.boot_skip_frames, "90",
        "fast-forward this many frames at startup (90 = blank boot screens, 1000 = to the S2 logo)");
    // Registered only for games with a credits address; for other games an auto_coin line in the
    // file is reported as unknown.
    if (g.credits_addr)
        add("system", "auto_coin", CFG_BOOL, &cfg.auto_coin, "yes",
            "Start inserts coins when there are not enough credits");
    add("system", "fast_forward_speed", CFG_INT, &cfg.fast_forward_speed, "0",
        "fast-forward limit in x realtime, 0 = as fast as possible");
    add("system", "run_ahead", CFG_INT, &cfg.run_ahead, "0", help_run_ahead);
    add("system", "rewind", CFG_BOOL, &cfg.rewind, "yes", "keep a rewind history (hold the rewind hotkey)");
    add("system", "rewind_mb", CFG_INT, &cfg.rewind_mb, "256", "memory for it; about 85 KB per frame (256 MB = ~50 s)");
    add("system", "input_display", CFG_BOOL, &cfg.input_display, "no",
        "show both players' recent inputs (numpad notation)");
    add("system", "training", CFG_BOOL, &cfg.training, "no",
        "training mode: health refills after each combo, the clock stops (start a 2-player game for a dummy)");
    add("system", "training_refill", CFG_BOOL, &cfg.training_refill, "yes",
        "training mode refills health after each combo (no: health stays down, the clock still stops)");
    add("system", "training_p2_health", CFG_CHOICE, &cfg.training_p2_health, "full",
        "training mode, player 2: full (both bars), last_bar (their last bar, full), low (last bar, low enough for "
        "an Apex)",
        P2_HEALTH_NAMES);
    add("system", "training_power", CFG_BOOL, &cfg.training_power, "no",
        "training mode keeps both players' combo breaker reward (Fistwright: the spark on the life bar, "
        "Fistwright 2: a full super meter)");
    // The default version is the first entry of the game's version list.
    add_text("game", "version", cfg.version, g.versions[0].name, help_version);
    add("game", "free_play", CFG_BOOL, &cfg.free_play, "yes",
        "no coins needed: just press Start (the board's coinage DIP switch)");
    add("game", "blood", CFG_CHOICE, &cfg.blood, "high", "none, low, medium, high", BLOOD_NAMES);
    // Added only when the game has a blood colour switch, which config_dsw also checks before it
    // uses the value.
    if (g.blood_colour_switch)
        add("game", "blood_colour", CFG_CHOICE, &cfg.blood_colour, "red", "red or white", BLOOD_COLOUR_NAMES);
    add("game", "finishing_moves", CFG_BOOL, &cfg.finishing_moves, "yes", "Apex combos and Last Rites finishers");
    add("game", "demo_sounds", CFG_BOOL, &cfg.demo_sounds, "yes", "sound during the attract mode");
    add("game", "disk_speed", CFG_CHOICE, &cfg.disk_speed, "original",
        "original: the cabinet's hard disk timing (the VS screen waits while the fight loads, so the announcer "
        "finishes); instant: no waiting",
        DISK_SPEED_NAMES);
    add_text("netplay", "address", cfg.address, "", "host to join (name or IP, optionally :port)");
    // Bounded to 1-65535 through add_int_in, so 0 or 70000 in the file falls back to 7845.
    add_int_in("netplay", "port", &cfg.port, "7845",
               "UDP port to host on, 1-65535 (forward it on your router, or use a VPN such as Tailscale)", 1, 65535);
    add_int_in("netplay", "input_delay", &cfg.input_delay, "2",
               "0-4 frames before your input takes effect; more = fewer rollbacks. 1-2 for nearby players, 3-4 far "
               "away",
               0, NP_MAX_DELAY);
    add("system", "state_slot", CFG_INT, &cfg.state_slot, "1", "save state slot used by the hotkeys, 1-9");
    for (int p = 0; p < 2; p++)
        for (int b = 0; b < CFG_BUTTONS; b++) {
            // Each key name is built into key_names because the table keeps only the pointer; the
            // help text is attached to the first row only (p1_high_quick).
            snprintf(key_names[p][b], sizeof key_names[p][b], "p%d_%s", p + 1, config_button_names[b]);
            add("keyboard", key_names[p][b], CFG_KEY, &cfg.keys[p][b], (p ? P2_KEYS : P1_KEYS)[b],
                p == 0 && b == 0 ? "SDL key names, e.g. A, Left Shift, Keypad 4, Space; empty = unbound" : nullptr);
        }
    add("keyboard", "socd_cleaning", CFG_BOOL, &cfg.socd_cleaning, "yes",
        "left+right together = neutral, up+down = up (as on fight sticks and hitboxes)");
    // Hotkey rows take their names, defaults and help from the three parallel lists, all by the
    // same index h.
    for (int h = 0; h < CFG_HOTKEYS; h++)
        add("hotkeys", config_hotkey_names[h], CFG_KEY, &cfg.hotkeys[h], HOTKEY_DEFAULTS[h], HOTKEY_HELP[h]);
    // Both players share this one set of pad bindings; the help text is attached to the first
    // button only.
    for (int b = 0; b < CFG_BUTTONS; b++)
        add("gamepad", config_button_names[b], CFG_PAD, &cfg.pad_buttons[b], PAD_DEFAULTS[b],
            b == 0 ? "a b x y back start leftshoulder rightshoulder lefttrigger righttrigger dpup dpdown dpleft "
                     "dpright leftstick rightstick; both players' pads use these"
                   : nullptr);
    add_text("gamepad", "p1_pad", cfg.pad_names[0], "",
             "player 1's controller, by name as the log shows it (Menu > Controls sets it); empty = the first "
             "connected");
    add_text("gamepad", "p2_pad", cfg.pad_names[1], "", "player 2's controller; empty = the next one connected");
    add("gamepad", "p1_labels", CFG_CHOICE, &cfg.labels[0], "auto",
        "button labels: auto, xbox, playstation, switch, positions; bindings stay unchanged", LABEL_NAMES);
    add("gamepad", "p2_labels", CFG_CHOICE, &cfg.labels[1], "auto", "player 2 button labels", LABEL_NAMES);
    add("gamepad", "deadzone", CFG_INT, &cfg.deadzone, "16000", "left stick deadzone, 0-32767");
    add("gamepad", "rumble", CFG_BOOL, &cfg.rumble, "yes", "vibrate when your character is hit");
    // pad_hotkeys indices 0 to 4 are menu, rewind, fast_forward, quit and screenshot, in that
    // order.
    add("gamepad", "menu", CFG_PAD, &cfg.pad_hotkeys[0], "guide",
        "hotkeys on the pad (Back+Start also opens the menu)");
    add("gamepad", "rewind", CFG_PAD, &cfg.pad_hotkeys[1], "", "hold to rewind, e.g. leftshoulder");
    add("gamepad", "fast_forward", CFG_PAD, &cfg.pad_hotkeys[2], "", "hold to fast-forward, e.g. lefttrigger");
    add("gamepad", "quit", CFG_PAD, &cfg.pad_hotkeys[3], "",
        "quit at once (holding Back+Start for 2 seconds also quits)");
    add("gamepad", "screenshot", CFG_PAD, &cfg.pad_hotkeys[4], "", "save a screenshot, e.g. leftstick");
}

// Edits the buffer in place: trailing white space is overwritten with terminators and the returned
// pointer skips the leading white space, so "  a b \n" yields "a b" inside the same storage.
char* trim(char* s) {
    while (isspace((unsigned char)*s)) s++;
    size_t n = strlen(s);
    while (n && isspace((unsigned char)s[n - 1])) s[--n] = 0;
    return s;
}

// A whole decimal number from min to max.
bool parse_int(const char* text, int32_t min, int32_t max, int32_t* out) {
    char* end;
    // Cleared first so that an ERANGE seen afterwards can only have come from this strtoll call.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // end == text refuses an empty or non-numeric text, *end refuses trailing characters such as
    // "12x", and the range is checked on the long long before narrowing, so "70000" with max 65535
    // fails.
    if (end == text || *end || errno == ERANGE || v < min || v > max) return false;
    *out = (int32_t)v;
    return true;
}

// Parses text into the entry's target; false when the text is not acceptable.
bool set(const config_opt_t& o, const char* text) {
    switch (o.type) {
        // The target may already hold text cut short by snprintf; trimming after the cut keeps
        // that rule.
        case CFG_TEXT: {
            // The file cannot keep white space at either end of a value (the
            // reader trims it), so the setting holds none either, also when
            // cutting the text to size leaves some.
            while (isspace((unsigned char)*text)) text++;
            snprintf((char*)o.target, (size_t)o.size, "%s", text);
            trim((char*)o.target);
            return true;
        }
        case CFG_INT:
            return parse_int(text, o.min, o.max, (int32_t*)o.target);
        // Besides the words, any whole number is accepted, but only the exact text "1" gives yes;
        // "0", "2" and "01" all store no.
        case CFG_BOOL: {
            uint8_t* flag = (uint8_t*)o.target;
            int32_t number;
            if (!strcasecmp(text, "yes") || !strcasecmp(text, "true") || !strcasecmp(text, "on"))
                *flag = 1;
            else if (!strcasecmp(text, "no") || !strcasecmp(text, "false") || !strcasecmp(text, "off"))
                *flag = 0;
            else if (parse_int(text, INT32_MIN, INT32_MAX, &number))
                *flag = strcmp(text, "1") == 0;  // only a plain 1 means yes
            else
                return false;
            return true;
        }
        // The match ignores case, so "FIT" stores 0 for scale; an unknown name leaves the target
        // unchanged.
        case CFG_CHOICE:
            for (int i = 0; o.names[i]; i++)
                if (!strcasecmp(text, o.names[i])) {
                    *(int32_t*)o.target = i;
                    return true;
                }
            return false;
        // An empty name stores 0 and counts as unbound; a non-empty name that maps to 0 is
        // refused, with 0 already written into the target.
        case CFG_KEY: {
            int32_t* code = (int32_t*)o.target;
            *code = *text ? (int32_t)plat_key_from_name(text) : 0;
            return !*text || *code != 0;
        }
        // Empty means unbound (-1); an unknown name also stores -1 and is refused, so on failure
        // the target has been overwritten and callers must restore a value themselves.
        case CFG_PAD: {
            int32_t* button = (int32_t*)o.target;
            if (!*text)
                *button = -1;
            else if (!strcasecmp(text, "lefttrigger"))
                *button = PAD_LEFT_TRIGGER;
            else if (!strcasecmp(text, "righttrigger"))
                *button = PAD_RIGHT_TRIGGER;
            else
                *button = (int32_t)plat_pad_button_from_name(text);
            return !*text || *button != -1;
        }
    }
    // Reached only for a type the switch does not handle.
    return false;
}

// The entry's current value as text (at most 1023 characters), or its default.
void format(const config_opt_t& o, char out[1024], bool want_default) {
    // The default text is copied as written, not normalised through set and format.
    if (want_default) {
        snprintf(out, 1024, "%s", o.def);
        return;
    }
    const char* text = "";
    switch (o.type) {
        case CFG_TEXT:
            text = (const char*)o.target;
            break;
        case CFG_INT:
            snprintf(out, 1024, "%d", *(int32_t*)o.target);
            return;
        case CFG_BOOL:
            text = *(uint8_t*)o.target ? "yes" : "no";
            break;
        // A stored index with no matching name leaves the text empty.
        case CFG_CHOICE: {
            int32_t v = *(int32_t*)o.target;
            for (int i = 0; o.names[i]; i++)
                if (i == v) text = o.names[i];
            break;
        }
        case CFG_KEY: {
            int32_t code = *(int32_t*)o.target;
            text = plat_key_name(code);
            break;
        }
        case CFG_PAD: {
            int32_t b = *(int32_t*)o.target;
            if (b == PAD_LEFT_TRIGGER)
                text = "lefttrigger";
            else if (b == PAD_RIGHT_TRIGGER)
                text = "righttrigger";
            else if (b >= 0) {
                const char* name = plat_pad_button_name(b);
                if (name) text = name;
            }
            break;
        }
    }
    snprintf(out, 1024, "%s", text);
}

// A linear search by table index; nullptr means the option has not been overridden.
config_override_t* override_of(int option) {
    for (int i = 0; i < novr; i++)
        if (ovr[i].option == option) return &ovr[i];
    return nullptr;
}

// Writes the whole file in one step through a temporary file, so a failed write
// never leaves the user without a settings file.
bool write_file(const char* path, bool defaults, char* err, size_t errsz) {
    // The whole file is built in memory first, so nothing is written unless every line is ready.
    std::string text;
    char line[1200];
    snprintf(line, sizeof line, "; %s settings. Delete this file to get the defaults back.\n", game.app_name);
    text += line;
    char value[1024];
    for (int i = 0; i < nopts; i++) {
        const config_opt_t& o = opts[i];
        // A header is written for the first row and whenever the section changes from the previous
        // row.
        if (i == 0 || strcmp(o.section, opts[i - 1].section)) text += std::string("\n[") + o.section + "]\n";
        if (o.help) text += std::string("; ") + o.help + "\n";
        format(o, value, defaults);
        // A defaults file ignores overrides.
        const config_override_t* r = defaults ? nullptr : override_of(i);
        // Example: the file has volume = 50 and --set audio.volume=80 stores before "50" and after
        // "80"; if the value is still 80 at save time, 50 is written back, but if the menu changed
        // it to 60, then 60 is saved.
        if (r && !strcmp(r->after, value)) snprintf(value, sizeof value, "%s", r->before);
        text += std::string(o.key) + " = " + value + "\n";
    }
    char why[256];
    if (plat_write_file_replace(path, text.data(), text.size(), why, sizeof why)) return true;
    fprintf(stderr, "config: can't write %s: %s\n", path, why);
    // config_load passes a null err with errsz 0; snprintf with size 0 writes nothing.
    snprintf(err, errsz, "%s: %s", path, why);
    return false;
}

// Used before the file is read and whenever a file value is refused, so an option with a bad value
// ends up at its default rather than at an earlier line's value.
void set_default(const config_opt_t& o) { set(o, o.def); }

// Reads one line without its newline into line (LINE_MAX_CHARS + 1 bytes);
// false at the end of the file. A longer line is read to its end and
// *too_long set, so it counts as one line whatever its length.
bool read_line(FILE* f, char* line, bool* too_long) {
    int n = 0, c;
    *too_long = false;
    // Characters beyond LINE_MAX_CHARS are still consumed so that the next call starts on the next
    // line.
    while ((c = getc(f)) != EOF && c != '\n') {
        if (n < LINE_MAX_CHARS)
            line[n++] = (char)c;
        else
            *too_long = true;
    }
    // n never exceeds LINE_MAX_CHARS, so the terminator always fits in the LINE_MAX_CHARS + 1 byte
    // buffer.
    line[n] = 0;
    // A last line without a newline is still returned; only EOF at the very start of a line with
    // nothing read ends the loop, so "a\nb" gives "a", then "b", then false.
    return c != EOF || n > 0 || *too_long;
}

void read_file(FILE* f, const char* path) {
    // section starts empty, so key lines before the first header match no table row.
    char line[LINE_MAX_CHARS + 1], section[64] = "";
    bool too_long;
    for (int lineno = 1; read_line(f, line, &too_long); lineno++) {
        if (too_long) {
            fprintf(stderr, "%s:%d: line longer than %d characters, ignored\n", path, lineno, LINE_MAX_CHARS);
            continue;
        }
        char* s = trim(line);
        if (!*s || *s == '#' || *s == ';') continue;
        // A header without ] is skipped and the previous section stays in force; a name longer
        // than 63 characters is cut.
        if (*s == '[') {
            char* end = strchr(s, ']');
            if (!end) continue;
            *end = 0;
            snprintf(section, sizeof section, "%s", trim(s + 1));
            continue;
        }
        // The line is split at the first =, so values may themselves contain =.
        char* eq = strchr(s, '=');
        if (!eq) continue;
        *eq = 0;
        char* key = trim(s);
        char* value = trim(eq + 1);
        bool matched = false;
        // Matching ignores case in both section and key; when a key appears twice in the file, the
        // later line wins.
        for (int i = 0; i < nopts; i++) {
            const config_opt_t& o = opts[i];
            if (strcasecmp(o.section, section) || strcasecmp(o.key, key)) continue;
            matched = true;
            if (!set(o, value)) {
                fprintf(stderr, "%s:%d: bad value \"%s\" for %s, using \"%s\"\n", path, lineno, value, o.key, o.def);
                set_default(o);
            }
        }
        // "smooth" was a video setting of earlier versions; old files still carry it.
        if (!matched && !(strcasecmp(section, "video") == 0 && strcasecmp(key, "smooth") == 0))
            fprintf(stderr, "%s:%d: unknown setting [%s] %s\n", path, lineno, section, key);
    }
}

}  // namespace

// Builds the table on the first call, resets every option to its default and then applies the
// file; since each load resets all values, config_override calls only last if they come after it.
void config_load(const char* path) {
    if (nopts == 0) build_table();
    snprintf(cfg_path, sizeof cfg_path, "%s", path);
    for (int i = 0; i < nopts; i++) set_default(opts[i]);
    // Cleared on every load, so only the latest load decides whether saving is allowed.
    cfg_keep_file = false;
    char err[256];
    FILE* f = plat_open_input(path, false, err, sizeof err);
    if (!f) {
        // Only a missing file gets the defaults: one that is there but
        // unreadable (permissions, a dangling link, a device) holds the
        // user's settings or is not ours to replace.
        if (plat_path_exists(path)) {
            cfg_keep_file = true;
            fprintf(stderr, "config: cannot read %s: %s; using the defaults, the file is left as it is\n", path,
                    err);
        } else if (write_file(path, true, nullptr, 0)) {
            fprintf(stderr, "config: wrote defaults to %s\n", path);
        }
        return;
    }
    read_file(f, path);
    fclose(f);
}

// Accepts section.key=value or section/key=value, split at the first . or / which must come before
// the =; for "video.scale=fit", seclen is 5 and keylen is 5.
bool config_override(const char* text) {
    const char* eq = strchr(text, '=');
    const char* sep = strpbrk(text, "./");
    if (!eq || !sep || sep > eq) {
        fprintf(stderr, "--set %s: expected section.key=value\n", text);
        return false;
    }
    size_t seclen = (size_t)(sep - text), keylen = (size_t)(eq - sep - 1);
    int found = -1;
    // Lengths are compared as well as text, so a prefix such as "vid.scale" matches no setting.
    for (int i = 0; i < nopts && found < 0; i++)
        if (strlen(opts[i].section) == seclen && !strncasecmp(opts[i].section, text, seclen) &&
            strlen(opts[i].key) == keylen && !strncasecmp(opts[i].key, sep + 1, keylen))
            found = i;
    config_override_t* r = found >= 0 ? override_of(found) : nullptr;
    // A setting not yet overridden is also refused once ovr is full.
    if (found < 0 || (!r && novr >= CFG_MAX_OVERRIDES)) {
        fprintf(stderr, "--set %s: unknown setting\n", text);
        return false;
    }
    const config_opt_t& o = opts[found];
    char before[1024];
    // The current text is kept so it can be put back: set may already have written the target
    // before it refused the value (CFG_KEY, CFG_PAD).
    format(o, before, false);
    if (!set(o, eq + 1)) {
        fprintf(stderr, "--set %s: bad value, keeping \"%s\"\n", text, before);
        set(o, before);
        return false;
    }
    // Only the first override of an option records before; later ones keep that text and just
    // update after.
    if (!r) {
        r = &ovr[novr++];
        r->option = found;
        snprintf(r->before, sizeof r->before, "%s", before);
    }
    // after holds the normalised text, e.g. --set game.free_play=true stores "yes", the same text
    // format gives at save time, so write_file's comparison matches.
    format(o, r->after, false);
    return true;
}

bool config_save(char* err, size_t errsz) {
    // err is emptied so a false result with no message is recognisable.
    if (errsz) *err = 0;
    // Nothing is written before a load, or when the file exists but could not be read.
    return cfg_path[0] && !cfg_keep_file && write_file(cfg_path, false, err, errsz);
}

// Starts from all bits set and clears bits for the chosen options; with the defaults (high blood,
// demo sounds, finishers, free play) only bits 9-11 are cleared, giving 0xFFFFF1FF, and with blood
// none the low two bits become 0, giving 0xFFFFF1FC.
uint32_t config_dsw() {
    uint32_t w = 0xFFFFFFFFu;
    w = (w & ~3u) | (uint32_t)(cfg.blood & 3);
    if (!cfg.demo_sounds) w &= ~(1u << 2);
    if (!cfg.finishing_moves) w &= ~(1u << 3);
    if (cfg.free_play) w &= ~((1u << 9) | (1u << 10) | (1u << 11));
    if (game.blood_colour_switch && cfg.blood_colour == 1) w &= ~(1u << 5);
    return w;
}
