// Playing the test game: the main loop's own work per frame apart from the
// emulation (events, input, overlay, present) on SDL's offscreen driver,
// the frames from a pad press to the picture showing it with run-ahead 0,
// 1 and 2, the frame rate each pacing mode keeps over 12 s of the real
// program, and the time a first start spends building translated code
// before its first frame. Prints figures only.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/core.h"
#include "common/fnv.h"
#include "frontend/frontend.h"
#include "frontend/input/input.h"
#include "frontend/input/pad.h"
#include "frontend/video/video.h"
#include "settings/config.h"
#include "app/main.h"
#include "state/real_machine.h"

namespace {

// The front end's record the cases drive, made as frontend_run makes it.
frontend_t* const fe = [] {
    frontend_t* f = new frontend_t();
    frontend_init(f);
    return f;
}();

using clock_type = std::chrono::steady_clock;
const std::string DATA = std::string(FW_BINARY_DIR) + "/bench/play_data/";
const std::string GAME = std::string(FW_BINARY_DIR) + "/testgame/sm1";

void press_right(bool down) {
    SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(fe->pads.players[0]), SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                                 down);
    SDL_GameControllerUpdate();
}

// From the state saved at `start`, the pictures shown with and without a
// press from frame 4 on; the frames until they differ.
int latency(const std::string& start, int ahead) {
    std::vector<uint64_t> shown[2];
    char err[256];
    cfg.run_ahead = ahead;
    for (int pressed = 0; pressed < 2; pressed++) {
        core_load_state(start.c_str(), err, sizeof err);
        for (int f = 0; f < 16; f++) {
            press_right(pressed && f >= 4);
            fe->play.last_emu_ms = 0;
            frontend_frame(fe);
            shown[pressed].push_back(fnv1a(FNV_BASIS, frontend_shown(fe), CORE_SCREEN_W * CORE_SCREEN_H * 4));
        }
        press_right(false);
    }
    for (int f = 4; f < 16; f++)
        if (shown[0][f] != shown[1][f]) return f - 4;
    return -1;
}

// The real program for `seconds`; the frame-rate line it logs at quit.
std::string run_program(const char* env, const char* settings, int seconds) {
    char cmd[4096];
    snprintf(cmd, sizeof cmd,
             "cd %s && env SDL_VIDEODRIVER=offscreen SM2_CONSOLE=1 %s timeout --preserve-status -s TERM %d %s "
             "--game sm1 --data-dir %s --set video.window_scale=1 --set system.boot_skip_frames=0 %s 2>&1",
             GAME.c_str(), env, seconds, FW_PROGRAM, DATA.c_str(), settings);
    FILE* p = popen(cmd, "r");
    std::string found;
    char line[1024];
    while (p && fgets(line, sizeof line, p))
        if (!strncmp(line, "frontend: ", 10) || !strncmp(line, "rec: ", 5)) found += line;
    if (p) pclose(p);
    return found;
}

}  // namespace

int main() {
    std::string cmd = "rm -rf " + DATA + " && mkdir -p " + DATA;
    if (system(cmd.c_str()) != 0) return 1;
    snprintf(data_dir_given, sizeof data_dir_given, "%s", DATA.c_str());
    std::string why;
    if (!real_machine_start("sm1", GAME, DATA + "sm1.settings", &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    real_machine_play(400);
    const std::string start = DATA + "start.state";
    core_save_state(start.c_str(), nullptr, 0);

    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0 || !video_open("bench", 960, 720)) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    pad_reset(&fe->pads);
    pad_added(&fe->pads, pad_attach_one("Bench pad"));
    cfg.pad_buttons[9] = SDL_CONTROLLER_BUTTON_DPAD_RIGHT;

    // The loop's own work: a pass's events and a normal frame, less the
    // emulated frame inside it.
    for (int overlays = 0; overlays < 2; overlays++) {
        cfg.input_display = cfg.performance_overlay = overlays;
        double own = 0;
        const int n = 600;
        for (int i = 0; i < n; i++) {
            const auto t0 = clock_type::now();
            SDL_Event e;
            while (SDL_PollEvent(&e)) frontend_event(fe, &e);
            frontend_apply(fe, input_pass_checks(fe));
            frontend_frame(fe);
            own += std::chrono::duration<double, std::milli>(clock_type::now() - t0).count() - fe->play.last_emu_ms;
        }
        printf("loop's own work per frame, 960 x 720%s: %.3f ms\n", overlays ? ", both overlays" : "", own / n);
    }
    for (int ahead = 0; ahead <= 2; ahead++)
        printf("frames from a press to its picture, run-ahead %d: %d\n", ahead, latency(start, ahead));
    video_close();
    SDL_Quit();

    // The real program's frame rate by pacing mode (58.9634 is the board's).
    struct {
        const char* what;
        const char* env;
        const char* settings;
    } modes[] = {
        {"no audio device (clock)", "SDL_AUDIODRIVER=none", "--set video.pacing=audio"},
        {"SDL dummy audio (audio)", "SDL_AUDIODRIVER=dummy", "--set video.pacing=audio"},
        {"SM2_DISPLAY_HZ=75, vsync (clock-timed)", "SDL_AUDIODRIVER=dummy SM2_DISPLAY_HZ=75",
         "--set video.pacing=vsync"},
    };
    // First, with nothing cached: the log says how long the build held up the first frame.
    printf("a first start, building translated code before the first frame (cc):\n%s",
           run_program("SDL_AUDIODRIVER=dummy SM2_BUILD_WITH=cc", "", 120).c_str());
    for (auto& m : modes) printf("%s:\n%s", m.what, run_program(m.env, m.settings, 12).c_str());
    return 0;
}
