// A first start without cached translated code: the game plays on the
// interpreter while the compilers run on a worker thread, the module is
// taken over between two frames without changing what the machine does, a
// build that fails leaves the game playing with its message, and stopping a
// build (the player quits) leaves no half-built module in the cache.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/core.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "common/fnv.h"
#include "frontend/frontend.h"
#include "frontend/input/pad.h"
#include "frontend/video/video.h"
#include "settings/config.h"
#include "app/main.h"
#include "netplay/net.h"
#include "compile/rec_build.h"
#include "platform/diag.h"
#include "rec/rec.h"
#include "state/real_machine.h"
#include "support/test_util.h"

namespace {

// The front end's record the cases drive, made as frontend_run makes it.
frontend_t* const fe = [] {
    frontend_t* f = new frontend_t();
    frontend_init(f);
    return f;
}();

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int FRAMES = 400;
constexpr int PLAY_BEFORE_WAIT = 150;  // frames played on the interpreter before the test waits for the build
constexpr int BUILD_LIMIT_S = 400;     // a loaded machine compiles slowly

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

class BackgroundBuild : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test_util::temp_dir_t dir("background_build_test");
        data = dir.path;
        snprintf(data_dir_given, sizeof data_dir_given, "%s", dir.path.c_str());
        std::string why;
        ASSERT_TRUE(real_machine_start("sm1", std::string(TG_FILES) + "/sm1", dir.path + "sm1.settings", &why)) << why;
        start = dir.path + "start.state";
        ASSERT_TRUE(core_save_state(start.c_str(), nullptr, 0));
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        ASSERT_NE(video_open("background build", 320, 240), nullptr) << SDL_GetError();
        pad_reset(&fe->pads);
        pad_added(&fe->pads, pad_attach_one("Pad"));
        ASSERT_NE(fe->pads.players[0], nullptr);
        for (int b = 0; b < CFG_BUTTONS; b++) {
            cfg.keys[0][b] = cfg.keys[1][b] = 0;
            cfg.pad_buttons[b] = -1;
        }
        cfg.pad_buttons[2] = SDL_CONTROLLER_BUTTON_Y;           // high fierce
        cfg.pad_buttons[9] = SDL_CONTROLLER_BUTTON_DPAD_RIGHT;  // right
        cfg.pad_buttons[10] = SDL_CONTROLLER_BUTTON_X;          // start
        cfg.pad_buttons[11] = SDL_CONTROLLER_BUTTON_A;          // coin
        cfg.run_ahead = 0;
        cfg.auto_coin = 0;
    }
    static void TearDownTestSuite() {
        video_close();
        SDL_Quit();
    }
    void SetUp() override {
        rec_build_stop();
        rec_unload(&machine_cpu);
        fs::remove_all(data + "cache");
        char err[256];
        ASSERT_TRUE(core_load_state(start.c_str(), err, sizeof err)) << err;
    }
    // The pad as the script holds it at frame f: a coin, a start, then a
    // walk with an attack now and then, so the fight's code runs.
    static void press_for(int f) {
        SDL_Joystick* j = SDL_GameControllerGetJoystick(fe->pads.players[0]);
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, f >= 20 && f < 25);
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_X, f >= 40 && f < 45);
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, f > 100 && f % 50 < 20);
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_Y, f > 100 && f % 16 < 2);
        SDL_GameControllerUpdate();
    }
    // One loop frame; the hash of the picture it made.
    static uint64_t frame(int f) {
        press_for(f);
        frontend_frame(fe);
        std::vector<uint32_t> picture(CORE_SCREEN_W * CORE_SCREEN_H);
        core_to_rgb(picture.data());
        return fnv1a(FNV_BASIS, picture.data(), picture.size() * 4);
    }
    // Whether the build's line is drawn at the overlay's top left.
    static bool build_line_shown() { return frontend_overlay(fe)[6 * CORE_SCREEN_W + 8] != 0; }
    // The background build's outcome, waited for without running frames
    // (a quick build may have been taken over by a frame already).
    static bool wait_for_build() {
        const auto t = clock_type::now();
        char text[96];
        double fraction;
        while (rec_build_running() && !rec_build_poll(text, sizeof text, &fraction)) {
            if (seconds_since(t) > BUILD_LIMIT_S) return false;
            SDL_Delay(20);
        }
        return true;
    }
    static std::string data, start;
};
std::string BackgroundBuild::data, BackgroundBuild::start;

// With TinyCC, which builds in seconds even on a loaded machine; the other
// compilers take the same way through the worker and the adoption.
TEST_F(BackgroundBuild, PlaysAtOnceAndTakesTheModuleWithoutChangingTheRun) {
    const char* with = diag.build_with;
    diag.build_with = "tcc";
    const auto t = clock_type::now();
    frontend_prepare_game_code(fe);
    const double before_first = seconds_since(t);
    ASSERT_TRUE(rec_build_running()) << "no background build started";
    // The build's capture ran the machine from its reset: the run starts here.
    const std::string first = data + "first-frame.state";
    ASSERT_TRUE(core_save_state(first.c_str(), nullptr, 0));
    std::vector<uint64_t> built;  // each frame's picture
    int interpreted = 0;
    bool line_while_building = true;
    for (int f = 0; f < FRAMES; f++) {
        if (f == PLAY_BEFORE_WAIT) {
            const double compiling = seconds_since(t);
            const bool finished = wait_for_build();
            diag.build_with = with;
            ASSERT_TRUE(finished) << "the build did not finish";
            const double total = seconds_since(t);
            printf("first frame after %.2f s, %d frames by %.2f s, build done at %.2f s\n", before_first,
                   PLAY_BEFORE_WAIT, compiling, total);
            // The frames came while the compilers were still at work.
            EXPECT_LT(compiling, total);
        }
        built.push_back(frame(f));
        if (!core_translated()) {
            interpreted++;
            line_while_building &= build_line_shown();
        }
    }
    EXPECT_TRUE(core_translated()) << "the module was not taken over";
    EXPECT_FALSE(rec_build_running());
    EXPECT_GT(interpreted, 0) << "no frame came before the module";
    EXPECT_LE(interpreted, PLAY_BEFORE_WAIT + 1) << "not taken over at the first frame boundary after the build";
    EXPECT_TRUE(line_while_building) << "the progress line was missing while building";
    EXPECT_FALSE(build_line_shown()) << "the progress line stayed after the build";
    const std::string built_end = data + "built-end.state";
    ASSERT_TRUE(core_save_state(built_end.c_str(), nullptr, 0));

    // The same run on the interpreter throughout.
    rec_unload(&machine_cpu);
    char err[256];
    ASSERT_TRUE(core_load_state(first.c_str(), err, sizeof err)) << err;
    std::vector<uint64_t> plain;
    for (int f = 0; f < FRAMES; f++) plain.push_back(frame(f));
    ASSERT_FALSE(core_translated());
    for (int f = 0; f < FRAMES; f++) ASSERT_EQ(built[f], plain[f]) << "picture at frame " << f;
    // The machine itself ends the same, apart from the translator's bookkeeping.
    const std::string plain_end = data + "plain-end.state";
    ASSERT_TRUE(core_save_state(plain_end.c_str(), nullptr, 0));
    EXPECT_EQ(test_util::machine_differences(test_util::read_file(built_end), test_util::read_file(plain_end)), "")
        << "state file bytes, hex";
}

// No compiler to be found: the game goes on on the interpreter, with the
// outcome in the log and the message on screen.
TEST_F(BackgroundBuild, AFailedBuildKeepsPlayingOnTheInterpreter) {
    const std::string empty = data + "no-compilers";
    fs::create_directories(empty);
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", empty.c_str(), 1);
    const char* with = diag.build_with;
    diag.build_with = "cc";
    const std::string log = data + "failed-build.log";
    fflush(stderr);
    const int saved = dup(2);
    ASSERT_NE(freopen(log.c_str(), "w", stderr), nullptr);

    frontend_prepare_game_code(fe);
    const bool started = rec_build_running();
    const bool finished = started && wait_for_build();
    const uint64_t before = core_frame();
    for (int f = 0; f < 10; f++) frame(f);
    const uint64_t after = core_frame();

    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    setenv("PATH", path.c_str(), 1);
    diag.build_with = with;
    ASSERT_TRUE(started);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(rec_build_running());
    EXPECT_FALSE(core_translated());
    EXPECT_EQ(after - before, 10u) << "the game stopped";
    EXPECT_NE(test_util::read_file(log).find("rec: no compiler worked (); running on the interpreter"),
              std::string::npos)
        << test_util::read_file(log);
    // The message at the bottom left of the overlay.
    EXPECT_NE(frontend_overlay(fe)[227 * CORE_SCREEN_W + 8], 0u);
}

// A host waiting for a player takes its finished build into use as a solo
// player does: the session's identity does not cover translated code, so a
// later joiner with a module of its own or none is welcome either way.
TEST_F(BackgroundBuild, AHostWaitingForAPlayerTakesTheFinishedBuild) {
    const char* with = diag.build_with;
    diag.build_with = "tcc";
    frontend_prepare_game_code(fe);
    ASSERT_TRUE(rec_build_running()) << "no background build started";
    ASSERT_TRUE(netplay_host(0, 2));
    const bool finished = wait_for_build();
    diag.build_with = with;
    ASSERT_TRUE(finished) << "the build did not finish";
    frame(0);
    EXPECT_TRUE(netplay_active());
    EXPECT_TRUE(core_translated()) << "the module waited for a session that has not begun";
    EXPECT_FALSE(rec_build_running());
    netplay_stop();
}

// Quitting while the compilers run: the stop is prompt and the cache holds
// no module, so the next start builds again instead of loading a part of one.
TEST_F(BackgroundBuild, StoppingMidBuildLeavesNoModule) {
    frontend_prepare_game_code(fe);
    ASSERT_TRUE(rec_build_running());
    for (int f = 0; f < 20; f++) frame(f);
    SDL_Delay(1500);
    char text[96];
    double fraction;
    ASSERT_FALSE(rec_build_poll(text, sizeof text, &fraction)) << "the build ended before the test could stop it";
    const auto t = clock_type::now();
    rec_build_stop();
    EXPECT_LT(seconds_since(t), 10.0);
    EXPECT_FALSE(rec_build_running());
    EXPECT_FALSE(core_translated());
    for (const auto& e : fs::directory_iterator(data + "cache"))
        EXPECT_EQ(e.path().filename().string().rfind("rec-", 0), std::string::npos) << e.path();
    char msg[512];
    EXPECT_FALSE(rec_build_load_cached(msg, sizeof msg)) << msg;
}

}  // namespace
