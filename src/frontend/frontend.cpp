#include "frontend/frontend.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/core.h"
#include "frontend/audio.h"
#include "frontend/icon.h"
#include "frontend/input.h"
#include "frontend/menu.h"
#include "frontend/osd.h"
#include "frontend/pad.h"
#include "frontend/screenshot.h"
#include "frontend/shader.h"
#include "frontend/video.h"
#include "main/config.h"
#include "main/headless.h"
#include "main/main.h"
#include "main/net.h"
#include "main/rec_build.h"
#include "main/training.h"
#include "platform/diag.h"
#include "platform/platform.h"

fe_t fe;

namespace {

constexpr double RUN_AHEAD_BUDGET_MS = 0.8 * 1000 / FE_FRAME_HZ;

SDL_Window* window;
uint32_t picture[CORE_SCREEN_W * CORE_SCREEN_H];
uint32_t overlay[OSD_W * OSD_H];
const uint64_t freq = SDL_GetPerformanceFrequency();  // performance-counter ticks per second
uint64_t deadline;    // the next frame's tick (clock pacing)
double latency_ms;    // the audio target L
int run_ahead_off;    // frames left with run-ahead suspended
uint64_t loop_start;  // for the frame rate logged at quit
uint64_t loop_frames;
// The vsync check's window.
uint64_t vs_start;
int vs_frames, vs_strikes;

uint64_t now() { return SDL_GetPerformanceCounter(); }
double ms_since(uint64_t t) { return (double)(now() - t) * 1000.0 / (double)freq; }

int gain() {
    if (fe.muted || (!fe.focused && cfg.mute_unfocused)) return 0;
    return fe.volume * 256 / 100;
}

uint64_t build_start;  // when the background build began
double build_fraction;  // its progress as the last pass saw it

// While the translated code builds in the background, a line at the top
// left says how far it has come.
void draw_build_line() {
    if (!rec_build_running()) return;
    char line[32];
    snprintf(line, sizeof line, "BUILDING CODE %d%%", (int)(build_fraction * 100 + 0.5));
    osd_box(overlay, 4, 4, 6 * (int)strlen(line) + 5, 11, 0xC0000000u);
    osd_text(overlay, 7, 6, line, 0xffc040);
}

void build_failed_notice() { osd_message("Running without translated code (slower)"); }

// Between frames: the finished background build's module taken into use.
// Translated and interpreted code give the same results, so the switch
// changes nothing the player, a state or a netplay peer could see (a host
// waiting for a player takes it too); a running session's frames do not
// come here, so it waits for the session's end.
void build_pass() {
    char text[96], msg[512];
    if (!rec_build_running() || !rec_build_poll(text, sizeof text, &build_fraction)) return;
    const bool ok = rec_build_adopt(msg, sizeof msg);
    fprintf(stderr, "rec: %s (%.0f s)\n", msg, ms_since(build_start) / 1000);
    if (ok)
        osd_message("Ready");
    else
        build_failed_notice();
}

}  // namespace

void frontend_pump_audio(bool discard, double factor) { audio_pump(discard, factor, gain()); }

void frontend_wait_audio_queue() {
    while (audio_queue_ms() > latency_ms) SDL_Delay(1);
}

void frontend_present(const char* text) {
    if (!text) text = training_status();
    if (!text) text = "";
    core_to_rgb(picture);
    osd_clear(overlay);
    if (cfg.input_display) input_draw_display(overlay);
    fe.perf_frames++;
    const double second = ms_since(fe.perf_start);
    if (second >= 1000) {
        fe.perf_fps = fe.perf_frames * 1000.0 / second;
        fe.perf_avg_ms = fe.perf_count ? fe.perf_sum_ms / fe.perf_count : 0;
        fe.perf_frames = fe.perf_count = 0;
        fe.perf_sum_ms = 0;
        fe.perf_start = now();
    }
    if (cfg.performance_overlay) input_draw_performance(overlay);
    menu_draw(overlay);
    draw_build_line();
    osd_draw(overlay, text);
    video_present(picture, overlay, cfg.filter, cfg.scale);
}

namespace {

void emulate_frame() {
    const uint64_t t = now();
    uint32_t words[2];
    pad_read_players(words, fe.latched);
    fe.latched[0] = fe.latched[1] = 0;
    training_inputs(words);
    input_auto_coin(words);
    input_record(words);
    if (input_hotkey_down(HK_TEST)) words[0] |= 1u << 12;
    if (input_hotkey_down(HK_SERVICE)) words[1] |= 1u << 13;
    core_set_inputs(words[0], words[1]);
    uint32_t cabinet = 0xFFFFFFFFu;
    if (input_hotkey_down(HK_GAME_VOLUME_UP)) cabinet &= ~4u;
    if (input_hotkey_down(HK_GAME_VOLUME_DOWN)) cabinet &= ~8u;
    core_set_cabinet(cabinet);
    training_apply(true);
    core_run_frame();
    core_checkpoint();
    fe.frame_count++;
    loop_frames++;
    input_rumble_check();
    fe.last_emu_ms = ms_since(t);
    fe.perf_sum_ms += fe.last_emu_ms;
    fe.perf_count++;
}

// The correction that keeps the queue near L ms in the vsync modes.
double rate_factor() {
    double q = audio_queue_ms();
    if (audio_present() && q < 5) {
        audio_queue_silence(std::min(48 * (int)latency_ms, 9600));
        q = audio_queue_ms();
    }
    const double ratio = std::clamp((q - latency_ms) / latency_ms, -1.0, 1.0);
    double factor = 1 + 0.005 * ratio;
    if (fe.vsync_lock) factor *= fe.display_hz / FE_FRAME_HZ;
    return factor;
}

// Locked mode only: a display that returns from the present at once runs
// the game far too fast.
void vsync_check() {
    const uint64_t t = now();
    const double secs = vs_start ? (double)(t - vs_start) / (double)freq : 0;
    if (!vs_start || !fe.focused || secs > 2) {
        vs_start = t;
        vs_frames = 0;
        return;
    }
    vs_frames++;
    if (secs < 1) return;
    const double rate = vs_frames / secs;
    vs_start = t;
    vs_frames = 0;
    if (rate <= fe.display_hz * 1.25 + 5) {
        vs_strikes = 0;
        return;
    }
    if (++vs_strikes < 2) return;
    fprintf(stderr, "video: vsync isn't waiting for the display (%.0f frames/s on %.0f Hz): audio pacing\n", rate,
            fe.display_hz);
    osd_message("Vsync isn't working here: timing by audio instead");
    fe.vsync_broken = true;
    vs_strikes = 0;
    frontend_choose_pacing();
}

// Clock pacing. A sleep ends a little late now and then; only a frame or
// more behind counts as a stall whose time is dropped, else those small
// overruns would add up to a game running slow.
void clock_wait() {
    const uint64_t period = (uint64_t)(freq / FE_FRAME_HZ);
    deadline += period;
    const uint64_t t = now();
    if (t < deadline)
        SDL_Delay((uint32_t)((deadline - t) * 1000 / freq));
    else if (t > deadline + period)
        deadline = t;  // a stall: no catching up
}

// One frame played and heard, with run-ahead frames shown when on.
void normal_frame() {
    const int n = std::min(cfg.run_ahead, 2);
    bool ahead = cfg.run_ahead >= 1 && run_ahead_off == 0;
    if (run_ahead_off > 0) run_ahead_off--;
    if (ahead && (n + 1) * fe.last_emu_ms > RUN_AHEAD_BUDGET_MS) {
        run_ahead_off = 59;
        ahead = false;
    }
    emulate_frame();
    if (fe.vsync_lock) vsync_check();
    frontend_pump_audio(false, fe.vsync ? rate_factor() : 1.0);
    if (ahead) {
        // The predicted frames keep the real frame's inputs; shown, not heard.
        for (int i = 0; i < n; i++) {
            training_apply(false);
            core_run_frame();
            frontend_pump_audio(true, 1.0);
        }
        frontend_present(nullptr);
        core_rollback();
    } else {
        frontend_present(nullptr);
    }
}

// Returns false when the pass should end early (vsync-timed mode waiting
// for its deadline).
bool paced_frame() {
    if (fe.vsync && !fe.vsync_lock) {
        const uint64_t t = now();
        if (t < deadline) {
            SDL_Delay(1);
            return false;
        }
        deadline += (uint64_t)(freq / FE_FRAME_HZ);
        if (t > deadline + freq / 10) deadline = t;
        normal_frame();
        return true;
    }
    normal_frame();
    if (fe.vsync) return true;
    if (audio_present())
        frontend_wait_audio_queue();
    else
        clock_wait();
    return true;
}

void fast_burst() {
    const uint64_t start = now();
    const int limit = cfg.fast_forward_speed < 1 ? 1000 : cfg.fast_forward_speed;
    for (int i = 0; i < limit && now() - start < freq / 60; i++) {
        emulate_frame();
        frontend_pump_audio(true, 1.0);
    }
    audio_clear();
    frontend_present(fe.frame_count < (uint64_t)cfg.boot_skip_frames ? "" : ">> FAST");
    const uint64_t end = start + freq / 60, t = now();
    if (!fe.vsync && t < end) SDL_Delay((uint32_t)((end - t) * 1000 / freq));
    deadline = now();
}

void idle() {
    if (!fe.vsync) SDL_Delay(16);
    deadline = now();
}

void local_pass() {
    static uint32_t last_flush;
    if (SDL_GetTicks() - last_flush >= 5000) {
        char err[512];
        if (!core_flush_disk(err, sizeof err)) osd_message("Could not save the game's settings: %s", err);
        last_flush = SDL_GetTicks();
    }
    const bool booting = fe.frame_count < (uint64_t)cfg.boot_skip_frames;
    const bool fast = input_hotkey_down(HK_FAST_FORWARD) || pad_held(cfg.pad_hotkeys[PHK_FAST_FORWARD]) || booting;
    const bool back = cfg.rewind && (input_hotkey_down(HK_REWIND) || pad_held(cfg.pad_hotkeys[PHK_REWIND]));
    if (fe.menu_open) {
        frontend_present(nullptr);
        idle();
    } else if (fe.paused) {
        if (fe.step_once && (fe.focused || !cfg.pause_unfocused)) {
            fe.step_once = false;
            emulate_frame();
            frontend_pump_audio(true, 1.0);
        }
        frontend_present("PAUSED");
        idle();
    } else if (!fe.focused && cfg.pause_unfocused) {
        frontend_present("PAUSED");
        idle();
    } else if (back && !booting) {
        const bool more = core_rewind();
        audio_clear();
        frontend_present(more ? "<< REWIND" : "REWIND: NO MORE HISTORY");
        idle();
    } else if (fast) {
        fast_burst();
    } else {
        paced_frame();
    }
}

void prepare_progress(const char* text, double fraction) {
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (e.type == SDL_CONTROLLERDEVICEADDED) pad_added(e.cdevice.which);
    std::fill(picture, picture + CORE_SCREEN_W * CORE_SCREEN_H, 0u);
    osd_clear(overlay);
    osd_box(overlay, 30, 70, 260, 100, 0xf0101018u);
    osd_text(overlay, 97, 80, "PREPARING THE GAME", 0xffc040);
    osd_text(overlay, 85, 96, "FOR THIS PC (FIRST RUN)", 0xb0b0b0);
    osd_text(overlay, 160 - 3 * (int)strlen(text), 118, text, 0xffffff);
    osd_box(overlay, 50, 136, 220, 10, 0xff303040u);
    const int fill = fraction < 0 ? 0 : fraction > 1 ? 218 : (int)(218 * fraction);
    osd_box(overlay, 51, 137, fill, 8, 0xffc08020u);
    osd_text(overlay, 88, 154, "THIS TAKES ABOUT A MINUTE", 0x808080);
    video_present(picture, overlay, VIDEO_SHARP, cfg.scale);
}

// The window back where the player left it, when that is still on a
// display, and no larger than that display: a size from a hand-edited
// settings file can be far beyond what the graphics driver copes with.
void restore_window_place() {
    if (cfg.window_w < 320 || cfg.window_h < 240) return;
    const SDL_Point p = {cfg.window_x + 40, cfg.window_y + 40};
    for (int i = 0; i < SDL_GetNumVideoDisplays(); i++) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) == 0 && SDL_PointInRect(&p, &r)) {
            SDL_Rect usable;
            if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = r;
            SDL_SetWindowSize(window, std::min(cfg.window_w, usable.w), std::min(cfg.window_h, usable.h));
            SDL_SetWindowPosition(window, cfg.window_x, cfg.window_y);
            return;
        }
    }
}

int quit() {
    // The peer hears at once that this player left, and this side's own
    // settings area is back before the exit saves it.
    netplay_stop();
    if (fe.want_display >= 0) frontend_set_fullscreen(fe.want_display != 0);
    const bool full = frontend_fullscreen_on();
    if (!full) {
        SDL_GetWindowPosition(window, &cfg.window_x, &cfg.window_y);
        SDL_GetWindowSize(window, &cfg.window_w, &cfg.window_h);
    }
    // The window is still there to tell the player the change is lost.
    char err[512];
    if (!frontend_store_settings(err, sizeof err) && *err) {
        char text[640];
        snprintf(text, sizeof text, "Could not save the settings:\n%s", err);
        main_message_box(true, core_game().app_name, text);
    }
    const double secs = ms_since(loop_start) / 1000;
    fprintf(stderr, "frontend: %llu frames in %.1f s (%.3f frames/s)\n", (unsigned long long)loop_frames, secs,
            secs > 0 ? loop_frames / secs : 0.0);
    rec_build_stop();
    audio_close();
    video_close();
    SDL_Quit();
    return 0;
}

}  // namespace

bool frontend_store_settings(char* err, size_t n) {
    cfg.volume = fe.volume;
    cfg.fullscreen = frontend_fullscreen_on();
    if (shader_active()) shader_params_save(cfg.shader_params, sizeof cfg.shader_params);
    return config_save(err, n);
}

void frontend_size_history() { core_set_history(cfg.rewind ? (uint64_t)std::max(cfg.rewind_mb, 8) << 20 : 0); }

// The preset the settings name (beside the program), with its saved
// parameter values; none unloads any preset and the filter draws.
bool frontend_apply_shader() {
    char err[1024];
    if (!*cfg.shader) {
        video_set_shader(nullptr, err, sizeof err);
        return true;
    }
    char path[4400];
    snprintf(path, sizeof path, "%s%s", base_dir(), cfg.shader);
    if (video_set_shader(path, err, sizeof err)) {
        shader_params_apply(cfg.shader_params);
        return true;
    }
    fprintf(stderr, "shader: %s\n", err);
    char text[96];
    snprintf(text, sizeof text, "Shader failed to load (see %s.log)", core_game().id);
    osd_message(text);
    return false;
}

void frontend_prepare_game_code() {
    if (diag.norec || core_translated()) return;
    char msg[512];
    if (rec_build_load_cached(msg, sizeof msg)) {
        fprintf(stderr, "rec: %s\n", msg);
        return;
    }
    // The machine's part (capture and translation) runs now behind the
    // progress screen; the compilers then run while the game plays.
    build_start = now();
    build_fraction = 0;
    if (rec_build_start(prepare_progress, msg, sizeof msg)) return;
    fprintf(stderr, "rec: %s (%.0f s)\n", msg, ms_since(build_start) / 1000);
    build_failed_notice();
    plat_message_box(false, core_game().app_name,
                     "The game code could not be prepared for full speed on this PC, so the game runs on the slower "
                     "interpreter. The .log file and cache/*/build.log in the game folder say why.");
}

void frontend_frame() {
    build_pass();
    normal_frame();
}
const uint32_t* frontend_shown() { return picture; }
const uint32_t* frontend_overlay() { return overlay; }

void frontend_choose_pacing() {
    int d = window ? SDL_GetWindowDisplayIndex(window) : 0;
    SDL_DisplayMode mode;
    fe.display_hz = d >= 0 && SDL_GetCurrentDisplayMode(d, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
    if (diag.display_hz) fe.display_hz = atof(diag.display_hz);
    const bool near60 = fe.display_hz >= 59 && fe.display_hz <= 61;
    bool vsync = false, lock = false;
    if (!fe.vsync_broken) {
        if (cfg.pacing == 0) vsync = lock = near60;
        if (cfg.pacing == 2) vsync = true, lock = near60;
    }
    if (vsync == fe.vsync && lock == fe.vsync_lock && fe.frame_count > 0) return;
    fe.vsync = vsync;
    fe.vsync_lock = lock;
    video_set_vsync(vsync);
    fprintf(stderr, "video: %.0f Hz display, %s pacing\n", fe.display_hz,
            lock ? "vsync" : vsync ? "vsync display, clock-timed" : "audio");
}

bool frontend_fullscreen_on() { return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN); }

void frontend_set_fullscreen(bool on) {
    if (!on) {
        SDL_SetWindowFullscreen(window, 0);
    } else if (cfg.fullscreen_exclusive) {
        const int d = std::max(SDL_GetWindowDisplayIndex(window), 0);
        SDL_DisplayMode want = {}, mode;
        if (!(sscanf(cfg.fullscreen_mode, "%dx%d@%d", &want.w, &want.h, &want.refresh_rate) == 3 &&
              SDL_GetClosestDisplayMode(d, &want, &mode)))
            SDL_GetDesktopDisplayMode(d, &mode);
        SDL_SetWindowDisplayMode(window, &mode);
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN);
    } else {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    frontend_choose_pacing();
}

void frontend_hard_reset() {
    core_set_dip(config_dsw());
    core_set_instant_disk(cfg.disk_speed == 1);
    core_reset();
    frontend_size_history();
    input_auto_coin_stop();
    fe.frame_count = 0;
    audio_clear();
}

namespace {

// Volume changes clear mute; "Volume %d%%".
void change_volume(int delta) {
    fe.volume = std::clamp(fe.volume + delta, 0, 100);
    fe.muted = false;
    osd_message("Volume %d%%", fe.volume);
}

// A mode the menu left pending decides: the toggle gives its opposite now.
void toggle_fullscreen() {
    if (fe.want_display >= 0) {
        frontend_set_fullscreen(fe.want_display == 0);
        fe.want_display = -1;
    } else {
        frontend_set_fullscreen(!frontend_fullscreen_on());
    }
    menu.changed = true;
}

}  // namespace

void frontend_apply(input_actions_t actions) {
    if (actions & INPUT_QUIT) fe.quit_requested = true;
    if (actions & INPUT_MENU) menu_toggle();
    if (actions & INPUT_FULLSCREEN) toggle_fullscreen();
    if (actions & INPUT_PAUSE) {
        fe.paused = !fe.paused;
        if (fe.paused) audio_clear();
    }
    if (actions & INPUT_FRAME_ADVANCE) {
        if (fe.paused)
            fe.step_once = true;
        else
            fe.paused = true;
    }
    if (actions & INPUT_SAVE_STATE) frontend_save_state();
    if (actions & INPUT_LOAD_STATE) frontend_load_state();
    if (actions & INPUT_NEXT_SLOT) {
        cfg.state_slot = cfg.state_slot >= 1 && cfg.state_slot <= 9 ? cfg.state_slot % 9 + 1 : 2;
        osd_message("State slot %d", cfg.state_slot);
    }
    if (actions & INPUT_SCREENSHOT) screenshot_save();
    if (actions & INPUT_TRAINING) {
        cfg.training = !cfg.training;
        osd_message("Training mode %s", cfg.training ? "on" : "off");
    }
    if (actions & INPUT_DUMMY_RECORD) training_record_toggle();
    if (actions & INPUT_DUMMY_PLAY) training_play_toggle();
    if (actions & INPUT_PERFORMANCE) {
        cfg.performance_overlay = !cfg.performance_overlay;
        menu.changed = true;
    }
    if (actions & INPUT_INPUT_DISPLAY) {
        cfg.input_display = !cfg.input_display;
        osd_message("Input display %s", cfg.input_display ? "on" : "off");
    }
    if (actions & INPUT_VOLUME_UP) change_volume(10);
    if (actions & INPUT_VOLUME_DOWN) change_volume(-10);
    if (actions & INPUT_MUTE) {
        fe.muted = !fe.muted;
        if (fe.muted)
            osd_message("Muted");
        else
            osd_message("Volume %d%%", fe.volume);
    }
    if (actions & INPUT_FOCUS_LOST) {
        fe.focused = false;
        if (cfg.pause_unfocused || cfg.mute_unfocused) audio_clear();
    }
    if (actions & INPUT_FOCUS_GAINED) fe.focused = true;
    if (actions & INPUT_DISPLAY_MOVED) frontend_choose_pacing();
}

void frontend_event(const SDL_Event* e) {
    pad_prompt_event(&pad_prompt, e);
    frontend_apply(input_event(e));
}

static void slot_path(char* out, size_t size, int* slot) {
    *slot = cfg.state_slot >= 1 && cfg.state_slot <= 9 ? cfg.state_slot : 1;
    char dir[4200];
    snprintf(dir, sizeof dir, "%sstates", data_dir());
    plat_mkdir(dir);
    snprintf(out, size, "%s/slot%d.%ss", dir, *slot, core_game().id);
}

void frontend_save_state() {
    char path[4400], err[256];
    int slot;
    slot_path(path, sizeof path, &slot);
    if (core_save_state(path, err, sizeof err)) {
        osd_message("Saved state %d", slot);
        return;
    }
    fprintf(stderr, "state: can't save %s: %s\n", path, err);
    osd_message("Could not save state %d: %s", slot, err);
}

void frontend_load_state() {
    char path[4400], err[512];
    int slot;
    slot_path(path, sizeof path, &slot);
    if (!plat_path_exists(path)) {
        osd_message("State %d is empty", slot);
        return;
    }
    if (!core_load_state(path, err, sizeof err)) {
        if (*err) fprintf(stderr, "state: %s\n", err);
        osd_message("State %d is from another version", slot);
        return;
    }
    input_auto_coin_stop();
    core_set_instant_disk(cfg.disk_speed == 1);
    fe.frame_count = std::max(fe.frame_count, (uint64_t)cfg.boot_skip_frames);
    audio_clear();
    osd_message("Loaded state %d", slot);
}

int frontend_run() {
    fe = fe_t{};
    fe.focused = true;
    fe.want_display = -1;
    pad_reset();
    training_set_notify([](const char* text) { osd_message("%s", text); });
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    if (!video_driver_visible()) {
        fprintf(stderr, "video: no display to show the game on\n");
        SDL_Quit();
        return 1;
    }
    // Without sound the game still plays, timed by the clock.
    const bool sound = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!sound) fprintf(stderr, "audio: %s\n", SDL_GetError());
    pad_add_mappings();
    pad_attach_virtual();
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (SDL_IsGameController(i))
            pad_added(i);
        else
            pad_log_joystick(i);
    }
    const int w = cfg.window_scale < 1 ? 960 : cfg.window_scale * 320;
    const int h = cfg.window_scale < 1 ? 720 : cfg.window_scale * 240;
    window = video_open(core_game().app_name, w, h);
    if (!window) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    icon_set_window(window);
    restore_window_place();
    fprintf(stderr, "video: %s\n", video_backend());
    if (cfg.fullscreen) frontend_set_fullscreen(true);
    frontend_choose_pacing();
    frontend_size_history();
    char err[512];
    if (sound && !audio_open(err, sizeof err)) fprintf(stderr, "audio: %s\n", err);
    fe.volume = std::clamp(cfg.volume, 0, 100);

    fe.perf_start = now();
    frontend_prepare_game_code();
    frontend_apply_shader();
    frontend_netplay_start();
    latency_ms = std::max(cfg.latency_ms, 10);
    deadline = loop_start = now();
    for (;;) {
        if (fe.want_display >= 0 && (int32_t)(SDL_GetTicks() - fe.display_due) >= 0) {
            frontend_set_fullscreen(fe.want_display != 0);
            fe.want_display = -1;
        }
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            frontend_event(&e);
            if (e.type == SDL_QUIT) return quit();
        }
        frontend_apply(input_pass_checks());
        if (fe.quit_requested) return quit();
        if (!frontend_netplay_pass()) {
            build_pass();
            local_pass();
        }
        // A fault that stopped the CPU for SM2_DUMP_ON_EXC: the window
        // closes and the program dumps and ends as a headless run does.
        if (core_stopped()) {
            quit();
            headless_check_stopped();
        }
    }
}
