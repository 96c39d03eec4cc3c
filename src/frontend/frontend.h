#pragma once
// The interactive program: the window's main loop with its pacing, and the
// state the input handling, the controllers and the loop share.
#include <cstddef>
#include <cstdint>

#include "board/core.h"
#include "frontend/audio.h"
#include "frontend/input/input.h"
#include "frontend/menu/menu.h"
#include "frontend/osd.h"
#include "frontend/input/pad.h"

constexpr double FE_FRAME_HZ = 58.9634;  // the board's frame rate

struct SDL_Window;

// This run's toggles and the game's progress in it; nothing here is saved
// but the volume, which goes into cfg when the settings are written.
struct frontend_play_t {
    int volume;  // 0-100
    bool muted;
    bool focused;
    bool paused;
    bool step_once;
    bool quit_requested;
    bool menu_open;  // the settings menu shows and the game is suspended
    // Game buttons pressed since the game last took its inputs: a tap whose
    // press and release fall between two passes still reaches a frame.
    uint32_t latched[2];
    uint64_t frame_count;  // frames since the last hard reset
    double last_emu_ms;    // wall time of the last emulated frame
};

// The window, what the loop last drew into it, and the display it is on.
struct frontend_video_t {
    SDL_Window* window;
    uint32_t picture[CORE_SCREEN_W * CORE_SCREEN_H];
    uint32_t overlay[OSD_W * OSD_H];
    int want_display;      // a pending fullscreen mode (-1 none)
    uint32_t display_due;  // the tick at which to apply it
    double display_hz;
    bool vsync, vsync_lock, vsync_broken;
};

// Performance counters of the current second and their last figures.
struct frontend_perf_t {
    double sum_ms;
    int count, frames;
    uint64_t start;
    double fps, avg_ms;
};

// The pacing's clock and the loop's counts.
struct frontend_pacing_t {
    uint64_t deadline;    // the next frame's tick (clock pacing)
    double latency_ms;    // the audio target L
    int run_ahead_off;    // frames left with run-ahead suspended
    uint64_t loop_start;  // for the frame rate logged at quit
    uint64_t loop_frames;
    uint32_t last_flush;  // when the game's disk was last written out
    // The vsync check's window.
    uint64_t vs_start;
    int vs_frames, vs_strikes;
};

// The background build of the translated code as the loop follows it.
struct frontend_build_t {
    uint64_t start;   // when it began
    double fraction;  // its progress as the last pass saw it
};

// Netplay in the window.
struct frontend_net_t {
    bool session_began;  // the session's reset ran: local settings come back when it ends
    bool announced;      // "you are player N" shown for this session
};

// Hotkeys in cfg.hotkeys order.
enum {
    HK_MENU, HK_PAUSE, HK_FRAME_ADVANCE, HK_FAST_FORWARD, HK_REWIND, HK_SAVE_STATE, HK_LOAD_STATE, HK_NEXT_SLOT,
    HK_FULLSCREEN, HK_SCREENSHOT, HK_VOLUME_UP, HK_VOLUME_DOWN, HK_MUTE, HK_TEST, HK_SERVICE, HK_GAME_VOLUME_UP,
    HK_GAME_VOLUME_DOWN, HK_INPUT_DISPLAY, HK_TRAINING, HK_DUMMY_RECORD, HK_DUMMY_PLAY, HK_PERFORMANCE, HK_QUIT
};
// Pad hotkeys in cfg.pad_hotkeys order.
enum { PHK_MENU, PHK_REWIND, PHK_FAST_FORWARD, PHK_QUIT, PHK_SCREENSHOT };

// The front end's state: created by frontend_run (or a test) and handed to
// every function that reads or changes it. What the settings file keeps is
// in cfg; this record holds this run's toggles and the areas' own state.
struct frontend_t {
    frontend_play_t play;
    frontend_perf_t perf;
    menu_t menu;
    pad_set_t pads;
    input_state_t input;
    frontend_video_t video;
    audio_t audio;
    frontend_pacing_t pacing;
    frontend_build_t build;
    frontend_net_t net;
};

// A record with nothing open and the toggles at their start (focused, no
// display mode pending, the menu on its main page).
void frontend_init(frontend_t* fe);

// One polled event as the loop takes it: the controller the prompts name,
// then the event's input with the actions it asks applied.
void frontend_event(frontend_t* fe, const SDL_Event* e);
void frontend_apply(frontend_t* fe, input_actions_t actions);

// Runs the program in the window until the player quits; the exit status.
int frontend_run();

// One frame of local play as a normal pass runs it, without the pacing's
// wait (run-ahead and the taking over of a finished background build
// included), and the game picture and overlay it presented last.
void frontend_frame(frontend_t* fe);
const uint32_t* frontend_shown(const frontend_t* fe);
const uint32_t* frontend_overlay(const frontend_t* fe);

void frontend_choose_pacing(frontend_t* fe);
void frontend_set_fullscreen(frontend_t* fe, bool on);
bool frontend_fullscreen_on(const frontend_t* fe);
void frontend_hard_reset(frontend_t* fe);
// What the player set outside the settings record (volume, fullscreen, the
// shader's parameters) taken into it, and the settings file written: when
// the menu closes after a change and on every way out of the program.
bool frontend_store_settings(frontend_t* fe, char* err, size_t n);
void frontend_save_state();
void frontend_load_state(frontend_t* fe);
// The history's budget from the settings (none when rewind is off).
void frontend_size_history();
// The preset the settings name, with its saved parameters (none: the filter);
// false, with the reason in the log and a message, when it did not load.
bool frontend_apply_shader();
// Loads the cached translated game code for the version in use, else
// starts building it in the background.
void frontend_prepare_game_code(frontend_t* fe);

// The loop's pieces that its netplay pass shares: the picture with a status
// text (null: none), the frame's sound to the device and the wait for the
// audio queue to fall to the target latency.
void frontend_present(frontend_t* fe, const char* text);
void frontend_pump_audio(frontend_t* fe, bool discard, double factor);
void frontend_wait_audio_queue(const frontend_t* fe);

// Netplay in the window. Hands the session the loop's frame and reset and
// starts what --host or --join asked for.
void frontend_netplay_start(frontend_t* fe);
// Joins the host named in cfg.address ("HOST" or "HOST:PORT").
void frontend_start_join();
// The loop's netplay step, once a pass: its error shown, the pass played
// when a session runs (true: nothing more this pass), local settings back
// after a session.
bool frontend_netplay_pass(frontend_t* fe);
