#pragma once
// Input events and hotkeys, and the play aids that act on every frame:
// auto-coin, the input history and its display, the performance overlay
// and rumble.
#include <cstddef>
#include <cstdint>

union SDL_Event;

// What the player's keys, buttons and the window ask of the loop, which
// applies them (frontend_apply) before the next event is read.
typedef uint32_t input_actions_t;
enum : input_actions_t {
    INPUT_QUIT = 1u << 0,
    INPUT_MENU = 1u << 1,           // the menu opens, or closes when open
    INPUT_FULLSCREEN = 1u << 2,     // the opposite of the shown or pending mode
    INPUT_PAUSE = 1u << 3,          // pause on or off
    INPUT_FRAME_ADVANCE = 1u << 4,  // pause, or one frame on when paused
    INPUT_SAVE_STATE = 1u << 5,
    INPUT_LOAD_STATE = 1u << 6,
    INPUT_NEXT_SLOT = 1u << 7,
    INPUT_SCREENSHOT = 1u << 8,
    INPUT_TRAINING = 1u << 9,
    INPUT_DUMMY_RECORD = 1u << 10,
    INPUT_DUMMY_PLAY = 1u << 11,
    INPUT_PERFORMANCE = 1u << 12,
    INPUT_INPUT_DISPLAY = 1u << 13,
    INPUT_VOLUME_UP = 1u << 14,
    INPUT_VOLUME_DOWN = 1u << 15,
    INPUT_MUTE = 1u << 16,
    INPUT_FOCUS_LOST = 1u << 17,
    INPUT_FOCUS_GAINED = 1u << 18,
    INPUT_DISPLAY_MOVED = 1u << 19,  // the window moved or changed displays
};
// One polled event: the game buttons it latches, the controller it adds or
// removes, the menu's keys handed to the menu, and the actions it asks.
input_actions_t input_event(const SDL_Event* e);
// Once a pass after the events: the Back+Start quit hold and the pad
// screenshot hotkey.
input_actions_t input_pass_checks();
// Whether a hotkey's key is held now (0 = unbound never is).
bool input_hotkey_down(int hotkey);

// Auto-coin: may rewrite the frame's words (the second game only).
void input_auto_coin(uint32_t words[2]);
void input_auto_coin_stop();
// The pure step of auto-coin over one frame, for the loop and for tests:
// the words are rewritten while it runs; credits as the game holds them
// (above 99 reads as unknown), needed = credits one start takes.
struct input_auto_coin_t {
    bool active;
    int player, coins, t, wait;
    uint32_t prev[2];
};
void input_auto_coin_step(input_auto_coin_t* a, uint32_t words[2], int credits, int needed);

// Input history for the input display.
void input_record(const uint32_t words[2]);
void input_history_clear();
// The row text of one history entry ("6 QP MK").
void input_entry_text(uint32_t input, char* out, size_t size);
void input_rumble_check();

void input_draw_display(uint32_t* overlay);
void input_draw_performance(uint32_t* overlay);
