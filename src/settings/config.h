#pragma once
// The settings record and its INI file (one per game in the data directory).
#include <cstddef>
#include <cstdint>

constexpr int CFG_BUTTONS = 12;      // game buttons, in input-word bit order
constexpr int CFG_HOTKEYS = 23;      // 22 named hotkeys, then quit
constexpr int CFG_PAD_HOTKEYS = 5;   // menu, rewind, fast_forward, quit, screenshot
constexpr int CFG_MAX_OPTS = 256;
constexpr int CFG_MAX_OVERRIDES = 32;
constexpr int PAD_LEFT_TRIGGER = 21;  // just above SDL's own button numbers
constexpr int PAD_RIGHT_TRIGGER = 22;

enum config_type_t { CFG_TEXT = 0, CFG_INT = 1, CFG_BOOL = 2, CFG_CHOICE = 3, CFG_KEY = 4, CFG_PAD = 5 };

struct config_t {
    char rom[1024];
    char disk[1024];
    char sound[1024];
    uint8_t fullscreen;
    uint8_t fullscreen_exclusive;
    char fullscreen_mode[32];
    int32_t window_scale;
    int32_t window_x, window_y, window_w, window_h;
    int32_t scale;
    int32_t filter;
    char shader[1024];
    char shader_params[1024];
    int32_t pacing;
    int32_t volume;
    int32_t latency_ms;
    int32_t boot_skip_frames;
    uint8_t auto_coin;
    int32_t fast_forward_speed;
    int32_t run_ahead;
    uint8_t rewind;
    int32_t rewind_mb;
    int32_t state_slot;
    uint8_t input_display;
    uint8_t performance_overlay;
    uint8_t training;
    uint8_t training_refill;
    int32_t training_p2_health;
    uint8_t training_power;
    uint8_t free_play;
    char version[16];
    int32_t blood_colour;
    int32_t blood;
    uint8_t finishing_moves;
    uint8_t demo_sounds;
    int32_t disk_speed;
    char address[1024];
    int32_t port;
    int32_t input_delay;
    int32_t keys[2][CFG_BUTTONS];
    int32_t hotkeys[CFG_HOTKEYS];
    int32_t pad_buttons[CFG_BUTTONS];
    int32_t labels[2];
    char pad_names[2][128];
    int32_t deadzone;
    uint8_t socd_cleaning;
    uint8_t rumble;
    uint8_t pause_unfocused;
    uint8_t mute_unfocused;
    int32_t pad_hotkeys[CFG_PAD_HOTKEYS];
};

extern config_t cfg;
// Game-button names in input-word bit order ("high_quick" ... "coin").
extern const char* const config_button_names[CFG_BUTTONS];
// Hotkey names in `cfg.hotkeys` order ("menu" ... "performance", "quit").
extern const char* const config_hotkey_names[CFG_HOTKEYS];

// Builds the table on first use, remembers path, sets every default, then
// reads the file; a file that cannot be read gets the defaults written to it.
void config_load(const char* path);
// Applies one "SECTION.KEY=VALUE" ("/" may stand for ".") for this run only.
bool config_override(const char* text);
// Writes the current values to the remembered path. False when nothing was
// written, with the reason in err when a write failed (then also logged), ""
// when there is no file or an unreadable one is left as it is.
bool config_save(char* err, size_t errsz);
// The board's DIP-switch word from the game settings.
uint32_t config_dsw();
