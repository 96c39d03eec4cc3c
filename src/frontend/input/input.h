#pragma once
// Input events and hotkeys, and the play aids that act on every frame:
// auto-coin, the input history and its display, the performance overlay
// and rumble.
#include <cstddef>
#include <cstdint>

#include "frontend/input/pad.h"

union SDL_Event;
struct frontend_t;

constexpr int INPUT_HISTORY = 12;  // entries the input display keeps a player

// The pure step of auto-coin over one frame, for the loop and for tests:
// the words are rewritten while it runs; credits as the game holds them
// (above 99 reads as unknown), needed = credits one start takes.
struct input_auto_coin_t {
    bool active;
    int player, coins, t, wait;
    uint32_t prev[2];
};
void input_auto_coin_step(input_auto_coin_t* a, uint32_t words[2], int credits, int needed);

// One entry of the input history: an input word held for some frames.
struct input_history_t {
    uint32_t input;
    int frames;
};

// What the input handling and the play aids keep between frames.
struct input_state_t {
    input_history_t history[2][INPUT_HISTORY];
    int last_health[2];  // for rumble (-1 unknown)
    input_auto_coin_t coin;
    int32_t hold_pad;  // the pad holding Back+Start to quit (-1 none)
    uint32_t hold_start;
    bool shot_was_down;
};
// Nothing held, recorded or running.
void input_init(input_state_t* in);

// What the player's keys, buttons and the window ask of the loop, which
// applies them (frontend_apply) before the next event is read.
typedef uint32_t input_actions_t;
constexpr input_actions_t INPUT_QUIT = 1u << 0;
constexpr input_actions_t INPUT_MENU = 1u << 1;           // the menu opens, or closes when open
constexpr input_actions_t INPUT_FULLSCREEN = 1u << 2;     // the opposite of the shown or pending mode
constexpr input_actions_t INPUT_PAUSE = 1u << 3;          // pause on or off
constexpr input_actions_t INPUT_FRAME_ADVANCE = 1u << 4;  // pause, or one frame on when paused
constexpr input_actions_t INPUT_SAVE_STATE = 1u << 5;
constexpr input_actions_t INPUT_LOAD_STATE = 1u << 6;
constexpr input_actions_t INPUT_NEXT_SLOT = 1u << 7;
constexpr input_actions_t INPUT_SCREENSHOT = 1u << 8;
constexpr input_actions_t INPUT_TRAINING = 1u << 9;
constexpr input_actions_t INPUT_DUMMY_RECORD = 1u << 10;
constexpr input_actions_t INPUT_DUMMY_PLAY = 1u << 11;
constexpr input_actions_t INPUT_PERFORMANCE = 1u << 12;
constexpr input_actions_t INPUT_INPUT_DISPLAY = 1u << 13;
constexpr input_actions_t INPUT_VOLUME_UP = 1u << 14;
constexpr input_actions_t INPUT_VOLUME_DOWN = 1u << 15;
constexpr input_actions_t INPUT_MUTE = 1u << 16;
constexpr input_actions_t INPUT_FOCUS_LOST = 1u << 17;
constexpr input_actions_t INPUT_FOCUS_GAINED = 1u << 18;
constexpr input_actions_t INPUT_DISPLAY_MOVED = 1u << 19;  // the window moved or changed displays
// One polled event: the game buttons it latches, the controller it adds or
// removes, the menu's keys handed to the menu, and the actions it asks.
input_actions_t input_event(frontend_t* fe, const SDL_Event* e);
// Once a pass after the events: the Back+Start quit hold and the pad
// screenshot hotkey.
input_actions_t input_pass_checks(frontend_t* fe);
// Whether a hotkey's key is held now (0 = unbound never is).
bool input_hotkey_down(int hotkey);

// Auto-coin: may rewrite the frame's words (the second game only).
void input_auto_coin(input_state_t* in, uint32_t words[2]);
void input_auto_coin_stop(input_state_t* in);

// Input history for the input display.
void input_record(input_state_t* in, const uint32_t words[2]);
void input_history_clear(input_state_t* in);
// The row text of one history entry ("6 QP MK").
void input_entry_text(uint32_t input, char* out, size_t size);
// A player who lost health feels it on the controller.
void input_rumble_check(input_state_t* in, const pad_set_t* pads);

void input_draw_display(const input_state_t* in, uint32_t* overlay);
void input_draw_performance(const frontend_t* fe, uint32_t* overlay);
