#pragma once
// Input events and hotkeys, and the play aids that act on every frame:
// auto-coin, the input history and its display, the performance overlay
// and rumble.
#include <cstddef>
#include <cstdint>

union SDL_Event;

// One polled event (the quit event sets fe.quit_requested).
void input_event(const SDL_Event* e);
// Once a pass after the events: the Back+Start quit hold and the pad
// screenshot hotkey.
void input_pass_checks();
// Whether a hotkey's key is held now (0 = unbound never is).
bool hotkey_down(int hotkey);

// Auto-coin: may rewrite the frame's words (the second game only).
void auto_coin(uint32_t words[2]);
void auto_coin_stop();
// The pure step of auto-coin over one frame, for the loop and for tests:
// the words are rewritten while it runs; credits as the game holds them
// (above 99 reads as unknown), needed = credits one start takes.
struct auto_coin_t {
    bool active;
    int player, coins, t, wait;
    uint32_t prev[2];
};
void auto_coin_step(auto_coin_t* a, uint32_t words[2], int credits, int needed);

// Input history for the input display.
void record_inputs(const uint32_t words[2]);
void input_history_clear();
// The row text of one history entry ("6 QP MK").
void input_entry_text(uint32_t input, char* out, size_t size);
void rumble_check();

void draw_input_display(uint32_t* overlay);
void draw_performance(uint32_t* overlay);
