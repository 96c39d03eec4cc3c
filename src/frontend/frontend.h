#pragma once
// The interactive program: the window's main loop with its pacing, and the
// state the input handling, the controllers and the loop share.
#include <cstddef>
#include <cstdint>

#include "frontend/input.h"

constexpr double FE_FRAME_HZ = 58.9634;  // the board's frame rate

// Hotkeys in cfg.hotkeys order.
enum {
    HK_MENU, HK_PAUSE, HK_FRAME_ADVANCE, HK_FAST_FORWARD, HK_REWIND, HK_SAVE_STATE, HK_LOAD_STATE, HK_NEXT_SLOT,
    HK_FULLSCREEN, HK_SCREENSHOT, HK_VOLUME_UP, HK_VOLUME_DOWN, HK_MUTE, HK_TEST, HK_SERVICE, HK_GAME_VOLUME_UP,
    HK_GAME_VOLUME_DOWN, HK_INPUT_DISPLAY, HK_TRAINING, HK_DUMMY_RECORD, HK_DUMMY_PLAY, HK_PERFORMANCE, HK_QUIT
};
// Pad hotkeys in cfg.pad_hotkeys order.
enum { PHK_MENU, PHK_REWIND, PHK_FAST_FORWARD, PHK_QUIT, PHK_SCREENSHOT };

// The front end's state, one record for the loop and the input handling.
struct fe_t {
    int volume;  // 0-100
    bool muted;
    bool focused;
    bool paused;
    bool step_once;
    bool quit_requested;
    bool menu_open;           // the settings menu shows and the game is suspended
    // Game buttons pressed since the game last took its inputs: a tap whose
    // press and release fall between two passes still reaches a frame.
    uint32_t latched[2];
    int want_display;         // a pending fullscreen mode (-1 none)
    uint32_t display_due;     // the tick at which to apply it
    uint64_t frame_count;     // frames since the last hard reset
    double last_emu_ms;       // wall time of the last emulated frame
    double display_hz;
    bool vsync, vsync_lock, vsync_broken;
    // Performance counters of the current second and their last figures.
    double perf_sum_ms;
    int perf_count, perf_frames;
    uint64_t perf_start;
    double perf_fps, perf_avg_ms;
};
extern fe_t fe;

// One polled event as the loop takes it: the controller the prompts name,
// then the event's input with the actions it asks applied.
void frontend_event(const SDL_Event* e);
void frontend_apply(input_actions_t actions);

// Runs the program in the window until the player quits; the exit status.
int frontend_run();

// One frame of local play as a normal pass runs it, without the pacing's
// wait (run-ahead and the taking over of a finished background build
// included), and the game picture and overlay it presented last.
void frontend_frame();
const uint32_t* frontend_shown();
const uint32_t* frontend_overlay();

void frontend_choose_pacing();
void frontend_set_fullscreen(bool on);
bool frontend_fullscreen_on();
void frontend_hard_reset();
// What the player set outside the settings record (volume, fullscreen, the
// shader's parameters) taken into it, and the settings file written: when
// the menu closes after a change and on every way out of the program.
bool frontend_store_settings(char* err, size_t n);
void frontend_save_state();
void frontend_load_state();
// The history's budget from the settings (none when rewind is off).
void frontend_size_history();
// The preset the settings name, with its saved parameters (none: the filter);
// false, with the reason in the log and a message, when it did not load.
bool frontend_apply_shader();
// Loads the cached translated game code for the version in use, else
// starts building it in the background.
void frontend_prepare_game_code();

// The loop's pieces that its netplay pass shares: the picture with a status
// text (null: none), the frame's sound to the device and the wait for the
// audio queue to fall to the target latency.
void frontend_present(const char* text);
void frontend_pump_audio(bool discard, double factor);
void frontend_wait_audio_queue();

// Netplay in the window. Hands the session the loop's frame and reset and
// starts what --host or --join asked for.
void frontend_netplay_start();
// Joins the host named in cfg.address ("HOST" or "HOST:PORT").
void frontend_start_join();
// The loop's netplay step, once a pass: its error shown, the pass played
// when a session runs (true: nothing more this pass), local settings back
// after a session.
bool frontend_netplay_pass();
