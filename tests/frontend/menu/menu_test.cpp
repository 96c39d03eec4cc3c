// The settings menu on the test game, driven by real SDL key and controller
// events (a virtual pad) through the program's own event handling, read
// back through the rows the overlay is handed.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <functional>
#include <string>

#include "board/core.h"
#include "frontend/frontend.h"
#include "frontend/input/input.h"
#include "frontend/menu/menu.h"
#include "frontend/osd.h"
#include "frontend/input/pad.h"
#include "frontend/video/video.h"
#include "settings/config.h"
#include "app/main.h"
#include "training/training.h"
#include "state/real_machine.h"
#include "support/test_util.h"

namespace {

// The front end's record the cases drive, made as frontend_run makes it.
frontend_t* const fe = [] {
    // The record is built once, before any case runs, and every case shares it; SetUp resets its
    // play and menu fields instead of making a new one.
    frontend_t* f = new frontend_t();
    frontend_init(f);
    return f;
}();

// The suite starts the machine, SDL and the window once. SetUp then gives each case default
// settings, no settings file and fresh play state, and the helpers below drive the shared record
// through real SDL events.
class Menu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test_util::temp_dir_t dir("menu_test");
        folder = dir.path;
        // The data folder is given before the machine starts, so the settings file, states and
        // screenshots the program writes land in the temporary folder the cases inspect.
        snprintf(data_dir_given, sizeof data_dir_given, "%s", dir.path.c_str());
        std::string why;
        ASSERT_TRUE(real_machine_start("sm1", std::string(TG_FILES) + "/sm1", dir.path + "sm1.settings", &why)) << why;
        // SDL reads the video driver at SDL_Init, so it must be set first; the offscreen driver
        // opens a window with no display.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // The offscreen window never gains focus, and without this hint SDL would hold back the
        // virtual pad's events.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        ASSERT_NE(video_open("menu", 960, 720), nullptr) << SDL_GetError();
        // The virtual pad must sit in player 1's slot, because button() and the pad screenshot
        // case read players[0]. Its name "Pad" is what the CONTROLS page shows.
        pad_reset(&fe->pads);
        pad_added(&fe->pads, pad_attach_one("Pad"));
        ASSERT_NE(fe->pads.players[0], nullptr);
        // On-screen messages expire by this test-owned clock, so a case decides how much time has
        // passed.
        osd_set_clock([] { return clock_ms; });
    }
    static void TearDownTestSuite() {
        video_close();
        SDL_Quit();
    }
    void SetUp() override {
        // Ten message lifetimes later, a message such as "Settings saved" left by an earlier case
        // has expired, and overlay checks start blank.
        clock_ms += 10 * OSD_MSG_MS;  // no message left from an earlier case
        ini = folder + "sm1.ini";
        remove(ini.c_str());
        // The file is removed again, so each case starts with default cfg and no settings file. A
        // file appearing later shows the menu saved something.
        config_load(ini.c_str());  // writes the defaults
        remove(ini.c_str());
        fe->play = frontend_play_t{};
        fe->play.focused = true;
        fe->video.want_display = -1;
        // 50 is the baseline the volume hotkey case compares against, and the value the GAME &
        // SYSTEM page's first row shows.
        fe->play.volume = 50;
        fe->menu.changed = false;
        // Drains events queued before the case, such as the pad's arrival, so they do not land in
        // the case's first press.
        pump();
    }
    void TearDown() override {
        // Closing the menu may write the settings file, so it closes before the file is removed.
        if (fe->play.menu_open) menu_close(fe);
        remove(ini.c_str());
    }
    // Hands every waiting SDL event to the program as the loop does.
    static void pump() {
        // Each polled event goes through the same handler the main loop uses, so keys and pad
        // presses take the program's real path.
        SDL_Event e;
        while (SDL_PollEvent(&e)) frontend_event(fe, &e);
    }
    static void key(SDL_Scancode sc) {
        SDL_Event e = {};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        // Both the scancode and the key symbol are filled, so the press reads the same whichever
        // one the handler looks at.
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        e.key.state = SDL_PRESSED;
        SDL_PushEvent(&e);
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        SDL_PushEvent(&e);
        pump();
    }
    static void keys(std::initializer_list<SDL_Scancode> list) {
        for (SDL_Scancode sc : list) key(sc);
    }
    // SDL_GameControllerUpdate turns the virtual button's state into events. The press and the
    // release are pumped separately so the program sees two distinct states.
    static void button(SDL_GameControllerButton b) {
        SDL_Joystick* j = SDL_GameControllerGetJoystick(fe->pads.players[0]);
        SDL_JoystickSetVirtualButton(j, b, 1);
        SDL_GameControllerUpdate();
        pump();
        SDL_JoystickSetVirtualButton(j, b, 0);
        SDL_GameControllerUpdate();
        pump();
    }
    static menu_view_t view() {
        menu_view_t v;
        menu_view(fe, &v);
        return v;
    }
    // Rows hold a label and a value separated by a tab, as in "Shader\t< CRT >".
    static std::string selected() {
        const menu_view_t v = view();
        return v.rows[v.selected];
    }
    // Opens the menu and selects the main page's row, then the row on the
    // page it opens (counting hidden rows).
    static void open_at(int main_row, int row = -1) {
        // Escape opens the menu only when it is closed; pressed while open, it would close it.
        if (!fe->play.menu_open) key(SDL_SCANCODE_ESCAPE);
        ASSERT_TRUE(fe->play.menu_open);
        // The selection is set directly. Indices count hidden rows, so they can differ from what
        // is visible.
        fe->menu.sel = main_row;
        if (row < 0) return;
        // Return enters the main row's page; the sub-row is only selected there, not activated.
        key(SDL_SCANCODE_RETURN);
        fe->menu.sel = row;
    }
    static std::string folder;
    static uint32_t clock_ms;
    std::string ini;
};
std::string Menu::folder;
uint32_t Menu::clock_ms;

TEST_F(Menu, EveryPageDraws) {
    struct case_t {
        int main_row, sub_row;
        const char* title;
        const char* first;
        int rows;
    };
    // rows counts visible rows only. The main page shows 11 while its Quit sits at index 11,
    // because "Change game..." at index 10 is hidden.
    const case_t cases[] = {
        {-1, -1, "Fistwright  v", "Resume", 11},  // one game: "Change game..." hidden
        {4, -1, "GRAPHICS", "Fullscreen\t< Off >", 9},
        {5, -1, "CONTROLS", "P1 controller\tPad", 13},
        {5, 2, "PLAYER 1 KEYS", "Quick punch\tA", 13},
        {5, 5, "HOTKEYS", "Menu\tF1", 24},
        {5, 6, "GAMEPAD HOTKEYS", "Menu\t", 6},
        {6, -1, "GAME & SYSTEM", "Volume\t< 50% >", 14},  // no auto-coin on the first game
        {7, -1, "PRACTICE", "Training mode\tOff", 8},
        {8, -1, "NETPLAY", "Host a game\tport ", 7},
    };
    for (const case_t& c : cases) {
        key(SDL_SCANCODE_ESCAPE);
        ASSERT_TRUE(fe->play.menu_open);
        // A -1 main row stays on the main page. A -1 sub-row stops after entering the main row's
        // page.
        for (int row : {c.main_row, c.sub_row}) {
            if (row < 0) break;
            fe->menu.sel = row;
            key(SDL_SCANCODE_RETURN);
        }
        const menu_view_t v = view();
        // rfind(x, 0) == 0 tests that the title starts with x, so text after the expected prefix
        // is allowed.
        EXPECT_EQ(std::string(v.title).rfind(c.title, 0), 0u) << v.title;
        EXPECT_EQ(std::string(v.rows[0]).rfind(c.first, 0), 0u) << c.title << ": " << v.rows[0];
        EXPECT_EQ(v.count, c.rows) << c.title;
        EXPECT_STREQ(v.rows[v.count - 1], c.main_row < 0 ? "Quit" : "Back") << c.title;
        uint32_t overlay[OSD_W * OSD_H] = {};
        menu_draw(fe, overlay);
        int drawn = 0;
        // More than half the overlay's pixels being non-zero shows the page painted a backdrop,
        // not just text.
        for (uint32_t p : overlay) drawn += p != 0;
        EXPECT_GT(drawn, OSD_W * OSD_H / 2) << c.title;
        while (fe->play.menu_open) key(SDL_SCANCODE_ESCAPE);
    }
}

TEST_F(Menu, MainPageWrapsAndSkipsHiddenRows) {
    key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(fe->play.menu_open);
    EXPECT_EQ(selected(), "Resume");
    // Up from the first row wraps to the last.
    key(SDL_SCANCODE_UP);
    EXPECT_EQ(selected(), "Quit");
    key(SDL_SCANCODE_DOWN);
    EXPECT_EQ(selected(), "Resume");
    fe->menu.sel = 9;
    EXPECT_EQ(selected(), "Reset game");
    // Down from index 9 passes hidden index 10 and lands on 11.
    key(SDL_SCANCODE_DOWN);
    EXPECT_EQ(selected(), "Quit") << "Change game... is hidden with one game installed";
    EXPECT_EQ(fe->menu.sel, 11);
    // The pad moves the same way.
    button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    // Down from the last row wraps to the first, the same as with a key.
    EXPECT_EQ(selected(), "Resume");
    // After a pad press the footer names the pad's buttons.
    EXPECT_STREQ(view().footer, "A SELECT   B CLOSE");
    key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(fe->play.menu_open);
}

TEST_F(Menu, WindowSizeWrapsBetweenOneAndEight) {
    SDL_Window* w = video_window();
    const struct {
        int from_h;
        SDL_Scancode k;
        int w, h;
    } cases[] = {{1920, SDL_SCANCODE_RIGHT, 320, 240}, {240, SDL_SCANCODE_LEFT, 2560, 1920},
                 {720, SDL_SCANCODE_RIGHT, 1280, 960}};
    // Window size is 320x240 times a scale from 1 to 8. From 1920 high (scale 8), Right wraps to
    // 1; from 240 (scale 1), Left wraps to 8 (2560x1920); from 720 (scale 3), Right gives 4
    // (1280x960).
    for (const auto& c : cases) {
        // Width is 4/3 of height, so each starting size is an exact multiple of 320x240.
        SDL_SetWindowSize(w, c.from_h * 4 / 3, c.from_h);
        open_at(4, 2);
        key(c.k);
        int width, height;
        SDL_GetWindowSize(w, &width, &height);
        EXPECT_EQ(width, c.w);
        EXPECT_EQ(height, c.h);
        EXPECT_EQ(cfg.window_scale, c.w / 320);
        EXPECT_EQ(selected(), "Window size\t< " + std::to_string(c.w) + "x" + std::to_string(c.h) + " >");
        menu_close(fe);
    }
    // Later cases expect a 960x720 window, as the fullscreen case's "960x720" row shows.
    SDL_SetWindowSize(w, 960, 720);
}

// The fullscreen row only names the mode to come; the loop applies it 400 ms
// later, and closing the menu applies it at once.
TEST_F(Menu, FullscreenModeWaitsBeforeItApplies) {
    open_at(4, 0);
    // Modes run 0 Off, 1 Borderless, 2 Exclusive; Left from Off wraps to Exclusive.
    const struct {
        SDL_Scancode k;
        int mode;
        const char* text;
    } steps[] = {{SDL_SCANCODE_RIGHT, 1, "Borderless"},
                 {SDL_SCANCODE_RIGHT, 2, "Exclusive"},
                 {SDL_SCANCODE_RIGHT, 0, "Off"},
                 {SDL_SCANCODE_LEFT, 2, "Exclusive"}};
    for (const auto& s : steps) {
        const uint32_t before = SDL_GetTicks();
        key(s.k);
        EXPECT_EQ(fe->video.want_display, s.mode);
        // The due time lies between the ticks read before and after the key, plus the delay.
        EXPECT_GE(fe->video.display_due, before + MENU_DISPLAY_DELAY_MS);
        EXPECT_LE(fe->video.display_due, SDL_GetTicks() + MENU_DISPLAY_DELAY_MS);
        // The setting changes at once, even though the display change waits.
        EXPECT_EQ(cfg.fullscreen_exclusive, s.mode == 2);
        EXPECT_EQ(selected(), std::string("Fullscreen\t< ") + s.text + " >");
    }
    // Index 2 is the window size row.
    fe->menu.sel = 2;
    key(SDL_SCANCODE_RIGHT);
    EXPECT_EQ(selected(), "Window size\t< 960x720 >") << "no resizing while fullscreen is on its way";
    menu_close(fe);
    // Closing applies the pending mode at once, so none is left waiting.
    EXPECT_EQ(fe->video.want_display, -1);
}

// 16000 of 32767 is 48.8 %, shown as 48, and each step moves 5 points.
TEST_F(Menu, DeadzoneStepsInPercent) {
    cfg.deadzone = 16000;
    open_at(5, 9);
    EXPECT_EQ(selected(), "Stick deadzone\t< 48% >");
    key(SDL_SCANCODE_RIGHT);
    EXPECT_EQ(selected(), "Stick deadzone\t< 53% >");
    // 32767 × 53 / 100 truncates to 17366, which reads back as 52. So 17367 is stored, which reads
    // back as 53.
    EXPECT_EQ(cfg.deadzone, 17367) << "the value that reads back as 53 %";
    key(SDL_SCANCODE_RIGHT);
    EXPECT_EQ(selected(), "Stick deadzone\t< 58% >");
    key(SDL_SCANCODE_LEFT);
    EXPECT_EQ(selected(), "Stick deadzone\t< 53% >");
    // About 88 %: Right stops at the 90 % ceiling instead of passing it.
    cfg.deadzone = 32767 * 88 / 100;
    key(SDL_SCANCODE_RIGHT);
    EXPECT_EQ(selected(), "Stick deadzone\t< 90% >");
    // About 7 %: Left stops at the 5 % floor.
    cfg.deadzone = 32767 * 7 / 100;
    key(SDL_SCANCODE_LEFT);
    EXPECT_EQ(selected(), "Stick deadzone\t< 5% >");
}

// This suite's shaders folder holds no presets, so the row cycles only the built-in filters and
// stops at Sharp.
TEST_F(Menu, ShaderCyclesTheFiltersWithoutPresets) {
    open_at(4, 4);
    const char* const seen[] = {"Smooth", "Scanlines", "CRT", "Sharp"};
    for (const char* name : seen) {
        key(SDL_SCANCODE_RIGHT);
        EXPECT_EQ(selected(), std::string("Shader\t< ") + name + " >");
    }
    EXPECT_EQ(cfg.filter, VIDEO_SHARP);
    key(SDL_SCANCODE_LEFT);
    EXPECT_EQ(cfg.filter, VIDEO_CRT);
}

TEST_F(Menu, PacingRowTriesVsyncAgain) {
    fe->video.vsync_broken = true;
    cfg.pacing = 1;
    // Pacing 1 shows as Audio; index 6 on GRAPHICS is the pacing row.
    open_at(4, 6);
    EXPECT_EQ(selected(), "Frame pacing\t< Audio >");
    // Choosing Vsync clears the broken flag, so vsync is tried again.
    key(SDL_SCANCODE_RIGHT);
    EXPECT_FALSE(fe->video.vsync_broken);
    EXPECT_EQ(cfg.pacing, 2);
    EXPECT_EQ(selected(), "Frame pacing\t< Vsync >");
}

TEST_F(Menu, KeyCaptureIgnoresPadsAndBackspaceClears) {
    // Return on CONTROLS index 2 opens PLAYER 1 KEYS. Return on its first row then starts a
    // capture.
    open_at(5, 2);
    key(SDL_SCANCODE_RETURN);
    fe->menu.sel = 0;
    key(SDL_SCANCODE_RETURN);
    EXPECT_EQ(selected(), "Quick punch\tpress a key");
    EXPECT_STREQ(view().footer, "ESC CANCELS   BACKSPACE CLEARS");
    button(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(selected(), "Quick punch\tpress a key") << "a pad button does not end a key capture";
    EXPECT_EQ(cfg.keys[0][0], (int)SDL_SCANCODE_A);
    // Backspace unbinds the key, storing 0, which shows as "-", and ends the capture without
    // closing the menu.
    key(SDL_SCANCODE_BACKSPACE);
    EXPECT_EQ(selected(), "Quick punch\t-");
    EXPECT_EQ(cfg.keys[0][0], 0);
    EXPECT_TRUE(fe->play.menu_open);
    // Escape cancels a capture and leaves the binding.
    key(SDL_SCANCODE_RETURN);
    // Escape here ends only the capture; the bindings page stays open.
    key(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(selected(), "Quick punch\t-");
    EXPECT_EQ(fe->menu.page, MENU_BINDINGS);
}

// CONTROLS index 4 opens the pad buttons page; a capture there takes only pad buttons.
TEST_F(Menu, PadButtonCaptureIgnoresKeys) {
    open_at(5, 4);
    key(SDL_SCANCODE_RETURN);
    fe->menu.sel = 0;
    key(SDL_SCANCODE_RETURN);
    EXPECT_EQ(selected(), "Quick punch\tpress a button");
    // A key press leaves a pad capture waiting.
    key(SDL_SCANCODE_Q);
    EXPECT_EQ(selected(), "Quick punch\tpress a button");
    button(SDL_CONTROLLER_BUTTON_Y);
    EXPECT_EQ(cfg.pad_buttons[0], (int)SDL_CONTROLLER_BUTTON_Y);
    EXPECT_EQ(selected(), "Quick punch\tY");
}

TEST_F(Menu, CapturedKeyIsSavedUnderItsName) {
    // CONTROLS index 3 opens player 2's keys. The saved name p2_high_quick shows the binding is
    // stored under its settings name, not the row label.
    open_at(5, 3);
    key(SDL_SCANCODE_RETURN);
    fe->menu.sel = 0;
    keys({SDL_SCANCODE_RETURN, SDL_SCANCODE_F});
    EXPECT_EQ(selected(), "Quick punch\tF");
    ASSERT_FALSE(test_util::file_exists(ini));
    // Nothing is written before this; closing the menu with its hotkey is what saves.
    key(SDL_SCANCODE_F1);  // the menu hotkey closes it
    EXPECT_FALSE(fe->play.menu_open);
    const std::string text = test_util::read_file(ini);
    EXPECT_NE(text.find("\np2_high_quick = F\n"), std::string::npos) << text;
}

TEST_F(Menu, DifficultyWrapsFromFiveToOne) {
    // The core is reset at 5, so 5 is the value the running game uses.
    ASSERT_TRUE(core_set_difficulty(5));
    core_reset();
    open_at(6, 4);
    EXPECT_EQ(selected(), "CPU difficulty\t< Extra hard >");
    key(SDL_SCANCODE_RIGHT);
    EXPECT_EQ(core_difficulty(), 1);
    // The new difficulty is taken at once, but the row and footer mark it as waiting for a reset.
    EXPECT_EQ(selected(), "CPU difficulty\t< Extra easy > (on reset)");
    EXPECT_STREQ(view().footer, "CHANGES APPLY ON RESET GAME");
    // Back at 5, the value the game was reset with, the note goes.
    key(SDL_SCANCODE_LEFT);
    EXPECT_EQ(core_difficulty(), 5);
    EXPECT_EQ(selected(), "CPU difficulty\t< Extra hard >");
}

TEST_F(Menu, SettingsAreWrittenOnceWhenTheMenuCloses) {
    // Looking through pages changes nothing: nothing is written.
    open_at(4, 3);
    // Only navigation: Backspace and Escape go back, Down and Return move and enter, and no value
    // changes.
    keys({SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_DOWN, SDL_SCANCODE_RETURN, SDL_SCANCODE_BACKSPACE,
          SDL_SCANCODE_ESCAPE});
    EXPECT_FALSE(fe->play.menu_open);
    EXPECT_FALSE(test_util::file_exists(ini));
    // A blank overlay shows no save message was raised.
    uint32_t overlay[OSD_W * OSD_H] = {};
    osd_draw(overlay, "");
    int drawn = 0;
    for (uint32_t p : overlay) drawn += p != 0;
    EXPECT_EQ(drawn, 0) << "no \"Settings saved\"";
    // Two changes: written when the menu closes, and not again after.
    open_at(4, 3);
    // Right on GRAPHICS index 3 changes scaling to integer; Return on index 7 turns the
    // performance overlay on.
    key(SDL_SCANCODE_RIGHT);
    fe->menu.sel = 7;
    key(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(test_util::file_exists(ini));
    // The first Escape returns to the main page and the second closes the menu, which is when the
    // file is written.
    keys({SDL_SCANCODE_ESCAPE, SDL_SCANCODE_ESCAPE});
    EXPECT_FALSE(fe->play.menu_open);
    const std::string text = test_util::read_file(ini);
    EXPECT_NE(text.find("\nscale = integer\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nperformance_overlay = yes\n"), std::string::npos) << text;
    remove(ini.c_str());
    // The menu is closed here, so the first Escape opens it and the second closes it, with no
    // change to save.
    keys({SDL_SCANCODE_ESCAPE, SDL_SCANCODE_ESCAPE});
    EXPECT_FALSE(test_util::file_exists(ini));
}

// The dummy's rows act and close the menu.
TEST_F(Menu, PracticeRowsRecordAndPlayTheDummy) {
    // Starting from no recording makes the first press on row 5 begin one.
    training_reset();
    open_at(7, 5);
    EXPECT_EQ(selected(), "Record dummy (player 2)");
    key(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(fe->play.menu_open);
    ASSERT_NE(training_status(), nullptr);
    EXPECT_STREQ(training_status(), "REC DUMMY");
    open_at(7, 5);
    // The same row stops the recording and closes the menu again.
    key(SDL_SCANCODE_RETURN);  // stops the recording
    EXPECT_EQ(training_status(), nullptr);
    open_at(7, 6);
    EXPECT_EQ(selected(), "Play / stop dummy");
    key(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(fe->play.menu_open);
    // Cleared so the dummy's state does not reach later cases.
    training_reset();
}

TEST_F(Menu, TypingTheNetplayAddressAndPort) {
    open_at(8, 2);
    key(SDL_SCANCODE_RETURN);
    // editing holds the index of the row being typed into.
    EXPECT_EQ(fe->menu.editing, 2);
    EXPECT_STREQ(view().footer, "TYPE, THEN ENTER   ESC CANCELS");
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    snprintf(e.text.text, sizeof e.text.text, "10.0.0.7 x!");
    SDL_PushEvent(&e);
    pump();
    // The space and '!' are dropped, the other characters are kept, and a trailing _ follows them.
    EXPECT_EQ(selected(), "Address\t10.0.0.7x_");
    // Backspace removes the x, and Return stores the typed text.
    keys({SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_RETURN});
    EXPECT_STREQ(cfg.address, "10.0.0.7");
    // 70000, 0 and empty text are all refused, so the port keeps the 7000 stored by the first
    // entry.
    const struct {
        const char* text;
        int port;
    } ports[] = {{"7000", 7000}, {"70000", 7000}, {"0", 7000}, {"", 7000}};
    for (const auto& c : ports) {
        fe->menu.sel = 3;
        key(SDL_SCANCODE_RETURN);
        // Six Backspaces empty the field whatever the previous port's length.
        for (int i = 0; i < 6; i++) key(SDL_SCANCODE_BACKSPACE);
        snprintf(e.text.text, sizeof e.text.text, "%s", c.text);
        SDL_PushEvent(&e);
        pump();
        key(SDL_SCANCODE_RETURN);
        EXPECT_EQ(cfg.port, c.port) << c.text;
    }
    // Escape abandons the typing, not the page.
    fe->menu.sel = 2;
    key(SDL_SCANCODE_RETURN);
    snprintf(e.text.text, sizeof e.text.text, "other");
    SDL_PushEvent(&e);
    pump();
    // Escape drops "other" and keeps the stored address.
    key(SDL_SCANCODE_ESCAPE);
    EXPECT_STREQ(cfg.address, "10.0.0.7");
    EXPECT_EQ(fe->menu.page, MENU_NETPLAY);
}

// With the menu open only its own keys (and Alt+Enter) act: the game's
// hotkeys and the pad's screenshot button wait until it closes, and then
// act as before.
TEST_F(Menu, HotkeysWaitWhileTheMenuShows) {
    namespace fs = std::filesystem;
    // Both paths lie in the data folder given at suite start.
    const std::string shots = folder + "screenshots", slot = folder + "states/slot1.sm1s";
    // With no screenshots folder yet, the count is 0.
    auto shot_count = [&] {
        std::error_code ec;
        return fs::exists(shots, ec) ? std::distance(fs::directory_iterator(shots), fs::directory_iterator{}) : 0;
    };
    // Pad hotkeys act through input_pass_checks and frontend_apply, not through frontend_event
    // alone, so each half of the press is followed by that pass, as the loop does.
    auto pad_shot = [] {
        SDL_Joystick* j = SDL_GameControllerGetJoystick(fe->pads.players[0]);
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_LEFTSTICK, 1);
        SDL_GameControllerUpdate();
        pump();
        frontend_apply(fe, input_pass_checks(fe));
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_LEFTSTICK, 0);
        SDL_GameControllerUpdate();
        pump();
        frontend_apply(fe, input_pass_checks(fe));
    };
    // Binds the left stick button as the pad's screenshot hotkey, so pad_shot's press means
    // "screenshot".
    cfg.pad_hotkeys[PHK_SCREENSHOT] = SDL_CONTROLLER_BUTTON_LEFTSTICK;
    struct case_t {
        const char* what;
        std::function<void()> press;
        std::function<bool()> acted;
    };
    // shots_seen is taken again before each case, so each screenshot case counts only the files it
    // made.
    const long shots_before = shot_count();
    long shots_seen = shots_before;
    const case_t cases[] = {
        {"save state", [] { key(SDL_SCANCODE_F5); }, [&] { return test_util::file_exists(slot); }},
        {"pause", [] { key(SDL_SCANCODE_P); }, [] { return fe->play.paused; }},
        {"mute", [] { key(SDL_SCANCODE_M); }, [] { return fe->play.muted; }},
        {"volume", [] { key(SDL_SCANCODE_EQUALS); }, [] { return fe->play.volume != 50; }},
        {"training", [] { key(SDL_SCANCODE_F4); }, [] { return cfg.training != 0; }},
        {"input display", [] { key(SDL_SCANCODE_F3); }, [] { return cfg.input_display != 0; }},
        {"screenshot", [] { key(SDL_SCANCODE_F12); }, [&] { return shot_count() > shots_seen; }},
        {"pad screenshot", pad_shot, [&] { return shot_count() > shots_seen; }},
    };
    // With the slot file removed first, the save-state case can see its own file appear.
    remove(slot.c_str());
    for (const case_t& c : cases) {
        // Every flag the cases test is reset, so each case's "acted" test starts false.
        fe->play.paused = fe->play.muted = false;
        fe->play.volume = 50;
        cfg.training = cfg.input_display = 0;
        shots_seen = shot_count();
        // The press comes with the main page open on its first row.
        open_at(0);
        c.press();
        EXPECT_FALSE(c.acted()) << c.what << " with the menu open";
        EXPECT_TRUE(fe->play.menu_open) << c.what;
        // Closed directly, so the press that follows is the first one the program sees with the
        // menu shut.
        menu_close(fe);
        c.press();
        EXPECT_TRUE(c.acted()) << c.what << " with the menu closed";
    }
    // Exactly two new screenshots, one from the key and one from the pad, with none taken while
    // the menu showed.
    EXPECT_EQ(shot_count(), shots_before + 2);
    remove(slot.c_str());
    fe->play.paused = fe->play.muted = false;
    cfg.training = cfg.input_display = 0;
}

}  // namespace
