/*
 * Runs the game's window. play opens SDL, the window, pads and sound, prepares the translated code
 * and then loops: it handles events and actions, lets netplay take the pass, and otherwise lets
 * local_pass choose between menu, pause, rewind, fast-forward and one paced frame. Pacing is
 * locked to vsync on a display near 60 Hz, with the sound's rate bent to hold the queue; otherwise
 * it is timed by the audio queue's depth, or by the clock without sound. frontend_choose_pacing
 * picks the mode, and vsync_check falls back to audio pacing when vsync does not wait. All state
 * lives in one frontend_t.
 */
#include "frontend/frontend.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "board/core.h"
#include "frontend/audio.h"
#include "frontend/icon.h"
#include "frontend/input/input.h"
#include "frontend/menu/menu.h"
#include "frontend/osd.h"
#include "frontend/input/pad.h"
#include "frontend/video/screenshot.h"
#include "frontend/shaders/shader.h"
#include "frontend/video/video.h"
#include "settings/config.h"
#include "app/headless.h"
#include "app/main.h"
#include "netplay/net.h"
#include "compile/rec_build.h"
#include "training/training.h"
#include "platform/diag.h"
#include "platform/platform.h"

namespace {

// Run-ahead is suspended when the real frame and its predicted ones would take more than 80% of a
// frame's time. With FE_FRAME_HZ at 60, that is about 13.3 ms.
constexpr double RUN_AHEAD_BUDGET_MS = 0.8 * 1000 / FE_FRAME_HZ;

const uint64_t freq = SDL_GetPerformanceFrequency();  // performance-counter ticks per second

uint64_t now() { return SDL_GetPerformanceCounter(); }
double ms_since(uint64_t t) { return (double)(now() - t) * 1000.0 / (double)freq; }

int gain(const frontend_t* fe) {
    if (fe->play.muted || (!fe->play.focused && cfg.mute_unfocused)) return 0;
    // Maps volume 0-100 to the resampler's gain out of 256, so 50% gives 128.
    return fe->play.volume * 256 / 100;
}

// While the translated code builds in the background, a line at the top
// left says how far it has come.
void draw_build_line(frontend_t* fe) {
    if (!rec_build_running()) return;
    char line[32];
    snprintf(line, sizeof line, "BUILDING CODE %d%%", (int)(fe->build.fraction * 100 + 0.5));
    // The box is sized at 6 pixels per character, plus a margin around the text drawn at x 7.
    osd_box(fe->video.overlay, 4, 4, 6 * (int)strlen(line) + 5, 11, 0xC0000000u);
    osd_text(fe->video.overlay, 7, 6, line, 0xffc040);
}

void build_failed_notice() { osd_message("Running without translated code (slower)"); }

// Between frames: the finished background build's module taken into use.
// Translated and interpreted code give the same results, so the switch
// changes nothing the player, a state or a netplay peer could see (a host
// waiting for a player takes it too); a running session's frames do not
// come here, so it waits for the session's end.
void build_pass(frontend_t* fe) {
    char text[96], msg[512];
    // The poll also refreshes the fraction that draw_build_line shows. Nothing is adopted until
    // the poll returns true.
    if (!rec_build_running() || !rec_build_poll(text, sizeof text, &fe->build.fraction)) return;
    const bool ok = rec_build_adopt(msg, sizeof msg);
    fprintf(stderr, "rec: %s (%.0f s)\n", msg, ms_since(fe->build.start) / 1000);
    if (ok)
        osd_message("Ready");
    else
        build_failed_notice();
}

}  // namespace

void frontend_pump_audio(frontend_t* fe, bool discard, double factor) {
    audio_pump(&fe->audio, discard, factor, gain(fe));
}

void frontend_wait_audio_queue(const frontend_t* fe) {
    while (audio_queue_ms(&fe->audio) > fe->pacing.latency_ms) SDL_Delay(1);
}

void frontend_present(frontend_t* fe, const char* text) {
    if (!text) text = training_status();
    if (!text) text = "";
    // The picture is converted and the overlay cleared first. Each later layer draws over the
    // earlier ones: input display, performance, menu, build line, then the OSD text.
    core_to_rgb(fe->video.picture);
    osd_clear(fe->video.overlay);
    if (cfg.input_display) input_draw_display(&fe->input, fe->video.overlay);
    fe->perf.frames++;
    const double second = ms_since(fe->perf.start);
    // Once a second, the frame rate and the mean emulation time are computed from the frames
    // counted here and the times summed by emulate_frame, and the counters restart. For example,
    // 61 frames in 1016 ms gives 60.0 frames/s.
    if (second >= 1000) {
        fe->perf.fps = fe->perf.frames * 1000.0 / second;
        fe->perf.avg_ms = fe->perf.count ? fe->perf.sum_ms / fe->perf.count : 0;
        fe->perf.frames = fe->perf.count = 0;
        fe->perf.sum_ms = 0;
        fe->perf.start = now();
    }
    if (cfg.performance_overlay) input_draw_performance(fe, fe->video.overlay);
    menu_draw(fe, fe->video.overlay);
    draw_build_line(fe);
    osd_draw(fe->video.overlay, text);
    video_present(fe->video.picture, fe->video.overlay, cfg.filter, cfg.scale);
}

namespace {

void emulate_frame(frontend_t* fe) {
    const uint64_t t = now();
    uint32_t words[2];
    pad_read_players(&fe->pads, words, fe->play.latched);
    // Presses latched between frames go into this frame only, then are cleared so each counts
    // once.
    fe->play.latched[0] = fe->play.latched[1] = 0;
    training_inputs(words);
    input_auto_coin(&fe->input, words);
    input_record(&fe->input, words);
    // The test and service bits are set after input_record has been given the words.
    if (input_hotkey_down(HK_TEST)) words[0] |= 1u << 12;
    if (input_hotkey_down(HK_SERVICE)) words[1] |= 1u << 13;
    core_set_inputs(words[0], words[1]);
    // All ones means no cabinet hotkey is held. Each held hotkey clears its bit: volume up clears
    // bit 2, volume down clears bit 3.
    uint32_t cabinet = 0xFFFFFFFFu;
    if (input_hotkey_down(HK_GAME_VOLUME_UP)) cabinet &= ~4u;
    if (input_hotkey_down(HK_GAME_VOLUME_DOWN)) cabinet &= ~8u;
    core_set_cabinet(cabinet);
    training_apply(true);
    core_run_frame();
    core_checkpoint();
    fe->play.frame_count++;
    fe->pacing.loop_frames++;
    input_rumble_check(&fe->input, &fe->pads);
    // This time feeds both the run-ahead budget check and the performance average.
    fe->play.last_emu_ms = ms_since(t);
    fe->perf.sum_ms += fe->play.last_emu_ms;
    fe->perf.count++;
}

// The correction that keeps the queue near L ms in the vsync modes.
double rate_factor(frontend_t* fe) {
    double q = audio_queue_ms(&fe->audio);
    // With under 5 ms queued, silence is added: 48 bytes per millisecond of latency, which is half
    // the latency's length. A 40 ms latency queues 1920 bytes, or 20 ms. The amount is capped at
    // 9600 bytes.
    if (audio_present(&fe->audio) && q < 5) {
        audio_queue_silence(&fe->audio, std::min(48 * (int)fe->pacing.latency_ms, 9600));
        q = audio_queue_ms(&fe->audio);
    }
    // The queue's distance from the target, relative to the target and clamped to ±1, bends the
    // step by up to 0.5%. With a 40 ms latency and 60 ms queued, the ratio is 0.5 and the factor
    // 1.0025. A larger step makes fewer output samples, so a full queue drains.
    const double ratio = std::clamp((q - fe->pacing.latency_ms) / fe->pacing.latency_ms, -1.0, 1.0);
    double factor = 1 + 0.005 * ratio;
    // In locked mode, frames come at the display's rate, so the step is scaled by display_hz /
    // FE_FRAME_HZ to keep the output at 48000 Hz.
    if (fe->video.vsync_lock) factor *= fe->video.display_hz / FE_FRAME_HZ;
    return factor;
}

// Locked mode only: a display that returns from the present at once runs
// the game far too fast.
void vsync_check(frontend_t* fe) {
    const uint64_t t = now();
    const double secs = fe->pacing.vs_start ? (double)(t - fe->pacing.vs_start) / (double)freq : 0;
    // Measuring restarts with no start yet, while unfocused, or after a gap over 2 s, since a
    // held-up loop would skew the rate.
    if (!fe->pacing.vs_start || !fe->play.focused || secs > 2) {
        fe->pacing.vs_start = t;
        fe->pacing.vs_frames = 0;
        return;
    }
    fe->pacing.vs_frames++;
    if (secs < 1) return;
    const double rate = fe->pacing.vs_frames / secs;
    fe->pacing.vs_start = t;
    fe->pacing.vs_frames = 0;
    // The allowance is 1.25 times the display rate plus 5, which is 80 frames/s on a 60 Hz
    // display. Two over-limit seconds in a row are needed before vsync is marked broken.
    // frontend_choose_pacing then picks neither vsync nor lock.
    if (rate <= fe->video.display_hz * 1.25 + 5) {
        fe->pacing.vs_strikes = 0;
        return;
    }
    if (++fe->pacing.vs_strikes < 2) return;
    fprintf(stderr, "video: vsync isn't waiting for the display (%.0f frames/s on %.0f Hz): audio pacing\n", rate,
            fe->video.display_hz);
    osd_message("Vsync isn't working here: timing by audio instead");
    fe->video.vsync_broken = true;
    fe->pacing.vs_strikes = 0;
    frontend_choose_pacing(fe);
}

// Clock pacing. A sleep ends a little late now and then; only a frame or
// more behind counts as a stall whose time is dropped, else those small
// overruns would add up to a game running slow.
void clock_wait(frontend_t* fe) {
    const uint64_t period = (uint64_t)(freq / FE_FRAME_HZ);
    fe->pacing.deadline += period;
    const uint64_t t = now();
    // SDL_Delay rounds down to whole milliseconds, but the deadline advances by exact periods, so
    // that error does not build up.
    if (t < fe->pacing.deadline)
        SDL_Delay((uint32_t)((fe->pacing.deadline - t) * 1000 / freq));
    else if (t > fe->pacing.deadline + period)
        fe->pacing.deadline = t;  // a stall: no catching up
}

// One frame played and heard, with run-ahead frames shown when on.
void normal_frame(frontend_t* fe) {
    // At most 2 predicted frames are run, whatever the setting.
    const int n = std::min(cfg.run_ahead, 2);
    bool ahead = cfg.run_ahead >= 1 && fe->pacing.run_ahead_off == 0;
    if (fe->pacing.run_ahead_off > 0) fe->pacing.run_ahead_off--;
    // For example, with n = 2 and a 5 ms real frame, 15 ms exceeds the budget. Run-ahead then
    // stays off for this frame and the next 59, as run_ahead_off counts down to 0 before it is
    // tried again.
    if (ahead && (n + 1) * fe->play.last_emu_ms > RUN_AHEAD_BUDGET_MS) {
        fe->pacing.run_ahead_off = 59;
        ahead = false;
    }
    emulate_frame(fe);
    if (fe->video.vsync_lock) vsync_check(fe);
    // Only the vsync modes correct the rate. In audio and clock pacing, the waits set the pace, so
    // the factor is 1.0.
    frontend_pump_audio(fe, false, fe->video.vsync ? rate_factor(fe) : 1.0);
    if (ahead) {
        // The predicted frames keep the real frame's inputs; shown, not heard.
        for (int i = 0; i < n; i++) {
            training_apply(false);
            core_run_frame();
            frontend_pump_audio(fe, true, 1.0);
        }
        // Presenting happens before core_rollback, so the picture shown is the last predicted
        // frame's. The sound heard is the real frame's, pumped above.
        frontend_present(fe, nullptr);
        core_rollback();
    } else {
        frontend_present(fe, nullptr);
    }
}

// Returns false when the pass should end early (vsync-timed mode waiting
// for its deadline).
bool paced_frame(frontend_t* fe) {
    // This is the vsync-timed mode: the display is not near 60 Hz, so vsync shows frames but the
    // clock times them. Returning false after a 1 ms sleep ends the pass, so events are polled
    // while waiting.
    if (fe->video.vsync && !fe->video.vsync_lock) {
        const uint64_t t = now();
        if (t < fe->pacing.deadline) {
            SDL_Delay(1);
            return false;
        }
        fe->pacing.deadline += (uint64_t)(freq / FE_FRAME_HZ);
        // More than 100 ms behind resets the deadline instead of running frames to catch up.
        if (t > fe->pacing.deadline + freq / 10) fe->pacing.deadline = t;
        normal_frame(fe);
        return true;
    }
    normal_frame(fe);
    if (fe->video.vsync) return true;
    // Audio pacing waits until the queue is down to the latency target; without a device, the
    // clock paces.
    if (audio_present(&fe->audio))
        frontend_wait_audio_queue(fe);
    else
        clock_wait(fe);
    return true;
}

void fast_burst(frontend_t* fe) {
    const uint64_t start = now();
    // A speed below 1 allows up to 1000 frames. In every case, the burst stops after 1/60 s of
    // wall time.
    const int limit = cfg.fast_forward_speed < 1 ? 1000 : cfg.fast_forward_speed;
    for (int i = 0; i < limit && now() - start < freq / 60; i++) {
        emulate_frame(fe);
        frontend_pump_audio(fe, true, 1.0);
    }
    // Fast-forward sound is discarded and the queue emptied, so no sound runs on after the burst.
    audio_clear(&fe->audio);
    // During the boot skip, the fast-forward label is hidden.
    frontend_present(fe, fe->play.frame_count < (uint64_t)cfg.boot_skip_frames ? "" : ">> FAST");
    const uint64_t end = start + freq / 60, t = now();
    // With vsync, the present already waits. The deadline is reset so paced frames that follow do
    // not catch up.
    if (!fe->video.vsync && t < end) SDL_Delay((uint32_t)((end - t) * 1000 / freq));
    fe->pacing.deadline = now();
}

void idle(frontend_t* fe) {
    // With vsync, the present paces the idle loop. Otherwise a 16 ms sleep does.
    if (!fe->video.vsync) SDL_Delay(16);
    fe->pacing.deadline = now();
}

void local_pass(frontend_t* fe) {
    // The game's settings area is saved every 5 s. A failure is shown, and the next try comes 5 s
    // later.
    if (SDL_GetTicks() - fe->pacing.last_flush >= 5000) {
        char err[512];
        if (!core_flush_disk(err, sizeof err)) osd_message("Could not save the game's settings: %s", err);
        fe->pacing.last_flush = SDL_GetTicks();
    }
    // Until boot_skip_frames frames have run, the game fast-forwards, and rewind is ignored.
    const bool booting = fe->play.frame_count < (uint64_t)cfg.boot_skip_frames;
    const bool fast =
        input_hotkey_down(HK_FAST_FORWARD) || pad_held(&fe->pads, cfg.pad_hotkeys[PHK_FAST_FORWARD]) || booting;
    const bool back = cfg.rewind && (input_hotkey_down(HK_REWIND) || pad_held(&fe->pads, cfg.pad_hotkeys[PHK_REWIND]));
    if (fe->play.menu_open) {
        frontend_present(fe, nullptr);
        idle(fe);
    } else if (fe->play.paused) {
        // A frame step waits while unfocus pausing applies. Its sound is discarded.
        if (fe->play.step_once && (fe->play.focused || !cfg.pause_unfocused)) {
            fe->play.step_once = false;
            emulate_frame(fe);
            frontend_pump_audio(fe, true, 1.0);
        }
        frontend_present(fe, "PAUSED");
        idle(fe);
    } else if (!fe->play.focused && cfg.pause_unfocused) {
        frontend_present(fe, "PAUSED");
        idle(fe);
    } else if (back && !booting) {
        // core_rewind's result tells whether more history is left to step back into.
        const bool more = core_rewind();
        audio_clear(&fe->audio);
        frontend_present(fe, more ? "<< REWIND" : "REWIND: NO MORE HISTORY");
        idle(fe);
    } else if (fast) {
        fast_burst(fe);
    } else {
        paced_frame(fe);
    }
}

// rec_build_start's progress call carries no context: the record it draws
// into while the machine's part of the build runs.
frontend_t* preparing;

void prepare_progress(const char* text, double fraction) {
    frontend_t* fe = preparing;
    SDL_Event e;
    // Events are drained so the window keeps answering. Only controller arrivals are acted on;
    // other events are taken off the queue and dropped.
    while (SDL_PollEvent(&e))
        if (e.type == SDL_CONTROLLERDEVICEADDED) pad_added(&fe->pads, e.cdevice.which);
    std::fill(fe->video.picture, fe->video.picture + CORE_SCREEN_W * CORE_SCREEN_H, 0u);
    osd_clear(fe->video.overlay);
    osd_box(fe->video.overlay, 30, 70, 260, 100, 0xf0101018u);
    osd_text(fe->video.overlay, 97, 80, "PREPARING THE GAME", 0xffc040);
    osd_text(fe->video.overlay, 85, 96, "FOR THIS PC (FIRST RUN)", 0xb0b0b0);
    // The text is centred on x 160 at 6 pixels per character.
    osd_text(fe->video.overlay, 160 - 3 * (int)strlen(text), 118, text, 0xffffff);
    osd_box(fe->video.overlay, 50, 136, 220, 10, 0xff303040u);
    // The fill spans 0-218 pixels inside the bar's 1-pixel border. A fraction of 0.5 gives 109.
    const int fill = fraction < 0 ? 0 : fraction > 1 ? 218 : (int)(218 * fraction);
    osd_box(fe->video.overlay, 51, 137, fill, 8, 0xffc08020u);
    osd_text(fe->video.overlay, 88, 154, "THIS TAKES ABOUT A MINUTE", 0x808080);
    video_present(fe->video.picture, fe->video.overlay, VIDEO_SHARP, cfg.scale);
}

// The window back where the player left it, when that is still on a
// display, and no larger than that display: a size from a hand-edited
// settings file can be far beyond what the graphics driver copes with.
void restore_window_place(frontend_t* fe) {
    // Under 320x240, the saved size is not used and the window keeps its opening place.
    if (cfg.window_w < 320 || cfg.window_h < 240) return;
    // The point 40 pixels inside the saved corner must lie on some display. A window whose corner
    // is just off screen still counts.
    const SDL_Point p = {cfg.window_x + 40, cfg.window_y + 40};
    for (int i = 0; i < SDL_GetNumVideoDisplays(); i++) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) == 0 && SDL_PointInRect(&p, &r)) {
            SDL_Rect usable;
            if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = r;
            SDL_SetWindowSize(fe->video.window, std::min(cfg.window_w, usable.w), std::min(cfg.window_h, usable.h));
            SDL_SetWindowPosition(fe->video.window, cfg.window_x, cfg.window_y);
            return;
        }
    }
}

int quit(frontend_t* fe) {
    // The peer hears at once that this player left, and this side's own
    // settings area is back before the exit saves it.
    netplay_stop();
    // A display mode the menu left pending is applied first, so the saved settings and window size
    // reflect it.
    if (fe->video.want_display >= 0) frontend_set_fullscreen(fe, fe->video.want_display != 0);
    const bool full = frontend_fullscreen_on(fe);
    // The place and size are read only when windowed, so fullscreen leaves the saved windowed
    // place as it was.
    if (!full) {
        SDL_GetWindowPosition(fe->video.window, &cfg.window_x, &cfg.window_y);
        SDL_GetWindowSize(fe->video.window, &cfg.window_w, &cfg.window_h);
    }
    // The window is still there to tell the player the change is lost.
    char err[512];
    // A failure whose reason is empty shows no box.
    if (!frontend_store_settings(fe, err, sizeof err) && *err) {
        char text[640];
        snprintf(text, sizeof text, "Could not save the settings:\n%s", err);
        main_message_box(true, core_game().app_name, text);
    }
    const double secs = ms_since(fe->pacing.loop_start) / 1000;
    fprintf(stderr, "frontend: %llu frames in %.1f s (%.3f frames/s)\n", (unsigned long long)fe->pacing.loop_frames,
            secs, secs > 0 ? fe->pacing.loop_frames / secs : 0.0);
    // The background build is stopped before sound, video and SDL are shut down.
    rec_build_stop();
    audio_close(&fe->audio);
    video_close();
    SDL_Quit();
    return 0;
}

}  // namespace

bool frontend_store_settings(frontend_t* fe, char* err, size_t n) {
    cfg.volume = fe->play.volume;
    cfg.fullscreen = frontend_fullscreen_on(fe);
    if (shader_active()) shader_params_save(cfg.shader_params, sizeof cfg.shader_params);
    return config_save(err, n);
}

// With rewind on, the history gets at least 8 MiB: rewind_mb 4 gives 8 << 20 bytes. With rewind
// off, it gets 0.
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
    // The preset name is a path relative to base_dir.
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

void frontend_prepare_game_code(frontend_t* fe) {
    // Nothing is built with diag.norec set or when the code is already translated. A loadable
    // cached module ends the preparation.
    if (diag.norec || core_translated()) return;
    char msg[512];
    if (rec_build_load_cached(msg, sizeof msg)) {
        fprintf(stderr, "rec: %s\n", msg);
        return;
    }
    // The machine's part (capture and translation) runs now behind the
    // progress screen; the compilers then run while the game plays.
    fe->build.start = now();
    fe->build.fraction = 0;
    preparing = fe;
    // The progress screen draws through the preparing record during this call, which is why
    // preparing is cleared right after it.
    const bool started = rec_build_start(prepare_progress, msg, sizeof msg);
    preparing = nullptr;
    // When the build failed to start, the game runs on the interpreter, and the player is told in
    // an OSD notice and a message box.
    if (started) return;
    fprintf(stderr, "rec: %s (%.0f s)\n", msg, ms_since(fe->build.start) / 1000);
    build_failed_notice();
    plat_message_box(false, core_game().app_name,
                     "The game code could not be prepared for full speed on this PC, so the game runs on the slower "
                     "interpreter. The .log file and cache/*/build.log in the game folder say why.");
}

// Runs one frame without local_pass's choices or any pacing wait.
void frontend_frame(frontend_t* fe) {
    build_pass(fe);
    normal_frame(fe);
}
const uint32_t* frontend_shown(const frontend_t* fe) { return fe->video.picture; }
const uint32_t* frontend_overlay(const frontend_t* fe) { return fe->video.overlay; }

void frontend_choose_pacing(frontend_t* fe) {
    int d = fe->video.window ? SDL_GetWindowDisplayIndex(fe->video.window) : 0;
    SDL_DisplayMode mode;
    fe->video.display_hz =
        d >= 0 && SDL_GetCurrentDisplayMode(d, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
    if (diag.display_hz) fe->video.display_hz = atof(diag.display_hz);
    const bool near60 = fe->video.display_hz >= 59 && fe->video.display_hz <= 61;
    bool vsync = false, lock = false;
    if (!fe->video.vsync_broken) {
        // Pacing 0 uses vsync and lock only near 60 Hz. Pacing 2 always uses vsync and locks only
        // near 60 Hz. Other values use neither, giving audio or clock pacing. On 75 Hz with pacing
        // 2, frames are clock-timed in paced_frame.
        if (cfg.pacing == 0) vsync = lock = near60;
        if (cfg.pacing == 2) vsync = true, lock = near60;
    }
    // Nothing changes when the mode is the same and frames have run, so the first call always
    // applies its choice and logs it.
    if (vsync == fe->video.vsync && lock == fe->video.vsync_lock && fe->play.frame_count > 0) return;
    fe->video.vsync = vsync;
    fe->video.vsync_lock = lock;
    video_set_vsync(vsync);
    fprintf(stderr, "video: %.0f Hz display, %s pacing\n", fe->video.display_hz,
            lock ? "vsync" : vsync ? "vsync display, clock-timed" : "audio");
}

bool frontend_fullscreen_on(const frontend_t* fe) {
    return fe->video.window && (SDL_GetWindowFlags(fe->video.window) & SDL_WINDOW_FULLSCREEN);
}

void frontend_set_fullscreen(frontend_t* fe, bool on) {
    if (!on) {
        SDL_SetWindowFullscreen(fe->video.window, 0);
    } else if (cfg.fullscreen_exclusive) {
        const int d = std::max(SDL_GetWindowDisplayIndex(fe->video.window), 0);
        SDL_DisplayMode want = {}, mode;
        // The mode is parsed as "WxH@R" and matched to the closest mode the display offers. If
        // parsing or matching fails, the desktop mode is used.
        if (!(sscanf(cfg.fullscreen_mode, "%dx%d@%d", &want.w, &want.h, &want.refresh_rate) == 3 &&
              SDL_GetClosestDisplayMode(d, &want, &mode)))
            SDL_GetDesktopDisplayMode(d, &mode);
        SDL_SetWindowDisplayMode(fe->video.window, &mode);
        SDL_SetWindowFullscreen(fe->video.window, SDL_WINDOW_FULLSCREEN);
    } else {
        SDL_SetWindowFullscreen(fe->video.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    // Pacing is chosen again because the window's display, and so its refresh rate, may have
    // changed.
    frontend_choose_pacing(fe);
}

void frontend_hard_reset(frontend_t* fe) {
    // The DIP switches and disk speed are set before core_reset, so the reset machine starts with
    // them.
    core_set_dip(config_dsw());
    core_set_instant_disk(cfg.disk_speed == 1);
    core_reset();
    frontend_size_history();
    input_auto_coin_stop(&fe->input);
    // Resetting the count makes the boot skip run again.
    fe->play.frame_count = 0;
    audio_clear(&fe->audio);
}

namespace {

// Volume changes clear mute; "Volume %d%%".
void change_volume(frontend_t* fe, int delta) {
    fe->play.volume = std::clamp(fe->play.volume + delta, 0, 100);
    fe->play.muted = false;
    osd_message("Volume %d%%", fe->play.volume);
}

// A mode the menu left pending decides: the toggle gives its opposite now.
void toggle_fullscreen(frontend_t* fe) {
    // Clearing want_display stops play's timed apply from firing later.
    if (fe->video.want_display >= 0) {
        frontend_set_fullscreen(fe, fe->video.want_display == 0);
        fe->video.want_display = -1;
    } else {
        frontend_set_fullscreen(fe, !frontend_fullscreen_on(fe));
    }
    fe->menu.changed = true;
}

}  // namespace

void frontend_apply(frontend_t* fe, input_actions_t actions) {
    if (actions & INPUT_QUIT) fe->play.quit_requested = true;
    if (actions & INPUT_MENU) menu_toggle(fe);
    if (actions & INPUT_FULLSCREEN) toggle_fullscreen(fe);
    if (actions & INPUT_PAUSE) {
        fe->play.paused = !fe->play.paused;
        // Pausing empties the queue so the sound already queued stops too.
        if (fe->play.paused) audio_clear(&fe->audio);
    }
    // While running, frame advance pauses. While paused, it requests one step, which local_pass
    // takes.
    if (actions & INPUT_FRAME_ADVANCE) {
        if (fe->play.paused)
            fe->play.step_once = true;
        else
            fe->play.paused = true;
    }
    if (actions & INPUT_SAVE_STATE) frontend_save_state();
    if (actions & INPUT_LOAD_STATE) frontend_load_state(fe);
    if (actions & INPUT_NEXT_SLOT) {
        // Slots cycle 1-9, so 9 gives 1 and 3 gives 4. An out-of-range slot acts as 1 in
        // slot_path, so the next slot is 2.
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
        fe->menu.changed = true;
    }
    if (actions & INPUT_INPUT_DISPLAY) {
        cfg.input_display = !cfg.input_display;
        osd_message("Input display %s", cfg.input_display ? "on" : "off");
    }
    if (actions & INPUT_VOLUME_UP) change_volume(fe, 10);
    if (actions & INPUT_VOLUME_DOWN) change_volume(fe, -10);
    if (actions & INPUT_MUTE) {
        fe->play.muted = !fe->play.muted;
        if (fe->play.muted)
            osd_message("Muted");
        else
            osd_message("Volume %d%%", fe->play.volume);
    }
    if (actions & INPUT_FOCUS_LOST) {
        fe->play.focused = false;
        // The queue is cleared whenever unfocus either pauses or mutes.
        if (cfg.pause_unfocused || cfg.mute_unfocused) audio_clear(&fe->audio);
    }
    if (actions & INPUT_FOCUS_GAINED) fe->play.focused = true;
    if (actions & INPUT_DISPLAY_MOVED) frontend_choose_pacing(fe);
}

void frontend_event(frontend_t* fe, const SDL_Event* e) {
    pad_prompt_event(&fe->pads.prompt, e);
    frontend_apply(fe, input_event(fe, e));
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

void frontend_load_state(frontend_t* fe) {
    char path[4400], err[512];
    int slot;
    slot_path(path, sizeof path, &slot);
    // A missing file means an empty slot. Any load failure is shown as another version, with the
    // reason, if one is given, in the log.
    if (!plat_path_exists(path)) {
        osd_message("State %d is empty", slot);
        return;
    }
    if (!core_load_state(path, err, sizeof err)) {
        if (*err) fprintf(stderr, "state: %s\n", err);
        osd_message("State %d is from another version", slot);
        return;
    }
    // After a load, auto-coin stops and the disk speed is set from the settings again. The frame
    // count is raised to at least boot_skip_frames so the boot fast-forward does not start over.
    input_auto_coin_stop(&fe->input);
    core_set_instant_disk(cfg.disk_speed == 1);
    fe->play.frame_count = std::max(fe->play.frame_count, (uint64_t)cfg.boot_skip_frames);
    audio_clear(&fe->audio);
    osd_message("Loaded state %d", slot);
}

void frontend_init(frontend_t* fe) {
    *fe = frontend_t{};
    fe->play.focused = true;
    // A want_display of -1 means no display mode is pending.
    fe->video.want_display = -1;
    menu_init(&fe->menu);
    pad_reset(&fe->pads);
    input_init(&fe->input);
}

namespace {

// The window's run from its opening to the player's quit.
int play(frontend_t* fe) {
    training_set_notify([](const char* text) { osd_message("%s", text); });
    // Audio is initialised apart from the rest, so a failure there leaves the game playable.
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
            pad_added(&fe->pads, i);
        else
            pad_log_joystick(&fe->pads, i);
    }
    // A window_scale below 1 opens a 960x720 window. Scale 2 gives 640x480.
    const int w = cfg.window_scale < 1 ? 960 : cfg.window_scale * 320;
    const int h = cfg.window_scale < 1 ? 720 : cfg.window_scale * 240;
    fe->video.window = video_open(core_game().app_name, w, h);
    if (!fe->video.window) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    icon_set_window(fe->video.window);
    restore_window_place(fe);
    fprintf(stderr, "video: %s\n", video_backend());
    if (cfg.fullscreen) frontend_set_fullscreen(fe, true);
    frontend_choose_pacing(fe);
    frontend_size_history();
    char err[512];
    // When audio fails to open, the device stays 0, and paced_frame times frames by the clock.
    if (sound && !audio_open(&fe->audio, err, sizeof err)) fprintf(stderr, "audio: %s\n", err);
    fe->play.volume = std::clamp(cfg.volume, 0, 100);

    fe->perf.start = now();
    frontend_prepare_game_code(fe);
    frontend_apply_shader();
    frontend_netplay_start(fe);
    // The latency target is at least 10 ms, which also keeps rate_factor's division away from
    // zero.
    fe->pacing.latency_ms = std::max(cfg.latency_ms, 10);
    fe->pacing.deadline = fe->pacing.loop_start = now();
    for (;;) {
        // A pending display mode is applied once display_due is reached. The signed difference
        // keeps the comparison right across tick wrap-around.
        if (fe->video.want_display >= 0 && (int32_t)(SDL_GetTicks() - fe->video.display_due) >= 0) {
            frontend_set_fullscreen(fe, fe->video.want_display != 0);
            fe->video.want_display = -1;
        }
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            frontend_event(fe, &e);
            if (e.type == SDL_QUIT) return quit(fe);
        }
        frontend_apply(fe, input_pass_checks(fe));
        if (fe->play.quit_requested) return quit(fe);
        // A pass netplay has handled skips the build check and the local frame.
        if (!frontend_netplay_pass(fe)) {
            build_pass(fe);
            local_pass(fe);
        }
        // A fault that stopped the CPU for SM2_DUMP_ON_EXC: the window
        // closes and the program dumps and ends as a headless run does.
        if (core_stopped()) {
            quit(fe);
            headless_check_stopped();
        }
    }
}

}  // namespace

int frontend_run() {
    // The record is kept on the heap; its sound buffers alone take 65536 bytes.
    const std::unique_ptr<frontend_t> fe = std::make_unique<frontend_t>();
    frontend_init(fe.get());
    return play(fe.get());
}
