// Run-ahead on the test game: a press shows one frame sooner per frame run
// ahead, while the machine's own states stay those of a run without it;
// when the frames take too long it backs off for 59 frames.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "board/core.h"
#include "common/fnv.h"
#include "frontend/frontend.h"
#include "frontend/input/pad.h"
#include "frontend/video/video.h"
#include "settings/config.h"
#include "app/main.h"
#include "state/real_machine.h"
#include "support/test_util.h"

namespace {

// The front end's record the cases drive, made as frontend_run makes it.
frontend_t* const fe = [] {
    frontend_t* f = new frontend_t();
    frontend_init(f);
    return f;
}();

constexpr int FRAMES = 24;
constexpr int PRESS_AT = 4;

struct frames_t {
    std::vector<uint64_t> states, shown;
};

class RunAhead : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test_util::temp_dir_t dir("run_ahead_test");
        snprintf(data_dir_given, sizeof data_dir_given, "%s", dir.path.c_str());
        std::string why;
        ASSERT_TRUE(real_machine_start("sm1", std::string(TG_FILES) + "/sm1", dir.path + "sm1.settings", &why)) << why;
        real_machine_play(400);  // a fight under way
        start = dir.path + "start.state";
        ASSERT_TRUE(core_save_state(start.c_str(), nullptr, 0));
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // The offscreen window never has the focus SDL otherwise wants for pad input.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        ASSERT_NE(video_open("run-ahead", 320, 240), nullptr) << SDL_GetError();
        pad_reset(&fe->pads);
        pad_added(&fe->pads, pad_attach_one("Pad"));
        ASSERT_NE(fe->pads.players[0], nullptr);
        for (int b = 0; b < CFG_BUTTONS; b++) cfg.keys[0][b] = cfg.keys[1][b] = 0;
        cfg.pad_buttons[9] = SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    }
    static void TearDownTestSuite() {
        video_close();
        SDL_Quit();
    }
    static void right(bool down) {
        SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(fe->pads.players[0]),
                                     SDL_CONTROLLER_BUTTON_DPAD_RIGHT, down);
        SDL_GameControllerUpdate();
    }
    // From the saved start: FRAMES frames, right pressed from PRESS_AT on
    // when press is set; emu_ms is what the last frame took, as far as the
    // back-off can tell.
    static frames_t play(int ahead, bool press, double emu_ms = 0) {
        char err[256];
        EXPECT_TRUE(core_load_state(start.c_str(), err, sizeof err)) << err;
        cfg.run_ahead = ahead;
        frames_t out;
        for (int f = 0; f < FRAMES; f++) {
            right(press && f >= PRESS_AT);
            fe->play.last_emu_ms = emu_ms;
            frontend_frame(fe);
            out.states.push_back(core_hash());
            out.shown.push_back(fnv1a(FNV_BASIS, frontend_shown(fe), CORE_SCREEN_W * CORE_SCREEN_H * 4));
        }
        right(false);
        return out;
    }
    // Frames from the press to the first picture that differs from the
    // run without it.
    static int latency(const frames_t& pressed, const frames_t& still) {
        for (int f = PRESS_AT; f < FRAMES; f++)
            if (pressed.shown[f] != still.shown[f]) return f - PRESS_AT;
        return -1;
    }
    static std::string start;
};
std::string RunAhead::start;

// The test game shows a press one frame after it, so one frame ahead
// already shows it at once; two can show it no sooner than that.
TEST_F(RunAhead, ShowsThePressSoonerAndKeepsTheStates) {
    const frames_t still = play(0, false), plain = play(0, true);
    const int base = latency(plain, still);
    ASSERT_EQ(base, 1) << "the test game's own delay";
    frames_t two;
    for (int setting : {1, 2, 5}) {
        const frames_t ahead = play(setting, true), ahead_still = play(setting, false);
        EXPECT_EQ(latency(ahead, ahead_still), std::max(base - std::min(setting, 2), 0)) << setting;
        EXPECT_EQ(ahead.states, plain.states) << setting;
        if (setting == 2) two = ahead;
        if (setting == 5) {
            EXPECT_EQ(ahead.shown, two.shown) << "more than 2 acts as 2";
        }
    }
    // Two frames ahead shows the picture two frames on.
    EXPECT_EQ(two.shown[PRESS_AT + 2], plain.shown[PRESS_AT + 4]);
}

// A frame that takes more than 80 % of the frame time with the extra
// frames counted turns run-ahead off: the press shows as without it.
TEST_F(RunAhead, BacksOffWhenFramesTakeTooLong) {
    const frames_t still = play(0, false), plain = play(0, true);
    const frames_t slow = play(2, true, 5.0), slow_still = play(2, false, 5.0);
    EXPECT_EQ(latency(slow, slow_still), latency(plain, still));
    EXPECT_EQ(slow.states, plain.states);
}

}  // namespace
