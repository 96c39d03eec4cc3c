// The screens before the game in-process: their layouts, and the picker
// driven by queued key events and by a virtual controller under SDL's
// offscreen video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frontend/input/pad.h"
#include "frontend/picker/picker.h"

namespace {

// Each case lists the pieces picker_path_pieces should report for a path. The pieces are rebuilt
// as substrings from the returned starts and lengths, so the function reports positions, not
// copies. For example, "/" followed by 80 "a" has no separator after its first character, so it is
// cut after 59 characters: "/" plus 58 "a", then the remaining 22 "a". An empty path gives no
// pieces.
TEST(PickerLayout, PathPiecesEndAfterTheLastSeparatorWithinEachPiece) {
    struct {
        std::string path;
        std::vector<std::string> lines;
    } cases[] = {
        {"/home/player/run", {"/home/player/run"}},
        // 100 characters: each line ends at its last separator before 59.
        {"/home/a-rather-long-user-name/.local/share/Fistwright/run/x/extra-folder-name/and-some-more-to-10",
         {"/home/a-rather-long-user-name/.local/share/Fistwright/run/",
          "x/extra-folder-name/and-some-more-to-10"}},
        // No separator from the 30th character on: cut after 59.
        {"/" + std::string(80, 'a'), {"/" + std::string(58, 'a'), std::string(22, 'a')}},
        {"C:\\Games\\" + std::string(40, 'b') + "\\" + std::string(30, 'c'),
         {"C:\\Games\\" + std::string(40, 'b') + "\\", std::string(30, 'c')}},
        {"", {}},
    };
    // Both arrays hold 8 entries and 8 is passed as their capacity; no case here needs more than
    // two pieces.
    for (const auto& c : cases) {
        int starts[8], lens[8];
        int n = picker_path_pieces(c.path.c_str(), starts, lens, 8);
        std::vector<std::string> got;
        for (int i = 0; i < n; i++) got.push_back(c.path.substr(starts[i], lens[i]));
        EXPECT_EQ(got, c.lines) << c.path;
        // Every piece must fit in 59 characters, whichever rule ended it.
        for (const auto& l : got) EXPECT_LE(l.size(), 59u);
    }
}

// Taken together, the cases expect a width of 6 pixels per character of the longest line plus 24,
// never below 150. The height is 44 plus 10 per line, and the hint sits 18 pixels above the
// bottom. hint_x is (w - 102) / 2 for the wider windows and 12 at the 150 minimum. A 200-character
// line is cut to 150 characters, giving 6 * 150 + 24 = 924, and 45 lines are cut to 40.
TEST(PickerLayout, MessageWindowSizesAndLineLimits) {
    std::string many;
    for (int i = 0; i < 45; i++) many += "line " + std::to_string(i) + (i < 44 ? "\n" : "");
    struct {
        std::string text;
        int lines, w, h, hint_x, hint_y;
        std::string last;
    } cases[] = {
        {"", 0, 150, 44, 12, 26, ""},
        {"short", 1, 150, 54, 12, 36, "short"},
        {"one\n" + std::string(30, 'x'), 2, 6 * 30 + 24, 64, (180 - 102) / 2, 46, std::string(30, 'x')},
        {std::string(200, 'y'), 1, 6 * 150 + 24, 54, (900 - 102) / 2, 36, std::string(150, 'y')},
        {many, 40, 150, 444, 12, 426, "line 39"},
    };
    for (const auto& c : cases) {
        picker_message_layout_t l;
        picker_message_layout(c.text.c_str(), &l);
        EXPECT_EQ(l.lines, c.lines) << c.text;
        EXPECT_EQ(l.w, c.w) << c.text;
        EXPECT_EQ(l.h, c.h) << c.text;
        EXPECT_EQ(l.hint_x, c.hint_x) << c.text;
        EXPECT_EQ(l.hint_y, c.hint_y) << c.text;
        // Lines are given as a pointer into the text plus a length rather than as terminated
        // strings, so the last line is rebuilt from both. The check is skipped when there are no
        // lines.
        if (l.lines) EXPECT_EQ(std::string(l.line[l.lines - 1], l.len[l.lines - 1]), c.last);
    }
}

// The brace initialisers set only the listed leading flags, so first marks version 0 alone and two
// marks versions 0 and 1. The expected line is upper-cased: "VERSION" with one name, "VERSIONS"
// with a comma-separated list.
TEST(PickerLayout, StateLineNamesThePresentVersions) {
    const game_profile_t* g = &game_sm1;
    // The two-version case indexes versions[1], so the profile must have at least two.
    ASSERT_GE(game_version_count(g), 2);
    bool none[GAME_VERSIONS] = {}, first[GAME_VERSIONS] = {true}, two[GAME_VERSIONS] = {true, true};
    char line[128];
    picker_state_line(g, none, line, sizeof line);
    EXPECT_STREQ(line, "FILES NOT FOUND");
    auto upper = [](std::string s) {
        for (char& ch : s) ch = (char)toupper((unsigned char)ch);
        return s;
    };
    picker_state_line(g, first, line, sizeof line);
    EXPECT_EQ(std::string(line), upper("READY: VERSION " + std::string(g->versions[0].name)));
    picker_state_line(g, two, line, sizeof line);
    EXPECT_EQ(std::string(line), upper("READY: VERSIONS " + std::string(g->versions[0].name) + ", " + g->versions[1].name));
}

// By these cases, card 0 covers x 88 to 231 and card 1 x 408 to 551, both over y 102 to 317. One
// pixel past those edges, and the gap at x 320, hit nothing and give -1.
TEST(PickerLayout, CardsCoverTheirIcons) {
    struct {
        int x, y, card;
    } cases[] = {{88, 102, 0}, {231, 317, 0}, {87, 200, -1}, {232, 200, -1}, {408, 102, 1},
                 {551, 317, 1}, {552, 200, -1}, {160, 101, -1}, {160, 318, -1}, {320, 200, -1}};
    for (const auto& c : cases) EXPECT_EQ(picker_card_at(c.x, c.y), c.card) << c.x << "," << c.y;
}

// The picker in a window of the offscreen driver.
class PickerScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver has to be chosen before SDL_Init reads it; the overwrite flag 1 replaces any
        // value already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // The offscreen window never has the focus SDL wants for pad events.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // The game controller subsystem is needed for the virtual pads; SDL_Init returns 0 on
        // success.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    // Quitting after each test lets the next one start SDL afresh.
    void TearDown() override { SDL_Quit(); }
    // Pushes a synthetic key event into SDL's queue with a state that matches its type. Only the
    // keycode is set; the scancode and modifiers stay zero from SDL_zero.
    static void key(SDL_EventType type, SDL_Keycode sym) {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
    }
    static void tap(SDL_Keycode sym) {
        key(SDL_KEYDOWN, sym);
        key(SDL_KEYUP, sym);
    }
    // remembered is the index of the preselected game in this two-entry list, and installed says
    // which of the two may be chosen.
    static const game_profile_t* choose(bool one, bool two, int remembered) {
        const game_profile_t* const profiles[2] = {&game_sm1, &game_sm2};
        const bool installed[2] = {one, two};
        return picker_choose(profiles, installed, remembered);
    }
};

// All of a case's events are queued before picker_choose runs, so it reads them from the queue. A
// game is chosen only on release of Return, Space, keypad Enter or a digit, while a press of
// Escape quits with nullptr.
TEST_F(PickerScreen, KeysMoveAndConfirmOnRelease) {
    struct {
        const char* name;
        bool one, two;
        int remembered;
        std::vector<std::pair<SDL_EventType, SDL_Keycode>> keys;
        const game_profile_t* chosen;
    } cases[] = {
        {"return chooses the remembered game", true, true, 1, {{SDL_KEYUP, SDLK_RETURN}}, &game_sm2},
        {"left then space", true, true, 1, {{SDL_KEYDOWN, SDLK_LEFT}, {SDL_KEYUP, SDLK_SPACE}}, &game_sm1},
        {"a and d step back and forth", true, true, 0,
         {{SDL_KEYDOWN, SDLK_d}, {SDL_KEYDOWN, SDLK_a}, {SDL_KEYDOWN, SDLK_d}, {SDL_KEYUP, SDLK_KP_ENTER}}, &game_sm2},
        {"1 chooses the first", true, true, 1, {{SDL_KEYUP, SDLK_1}}, &game_sm1},
        {"a key pressed is not a choice", true, true, 1,
         {{SDL_KEYDOWN, SDLK_RETURN}, {SDL_KEYDOWN, SDLK_1}, {SDL_KEYDOWN, SDLK_ESCAPE}}, nullptr},
        {"the remembered game missing starts on the other", true, false, 1, {{SDL_KEYUP, SDLK_RETURN}}, &game_sm1},
        {"right and 2 do nothing with one game", true, false, 0,
         {{SDL_KEYDOWN, SDLK_RIGHT}, {SDL_KEYDOWN, SDLK_d}, {SDL_KEYUP, SDLK_2}, {SDL_KEYUP, SDLK_RETURN}},
         &game_sm1},
        {"escape quits", true, true, 0, {{SDL_KEYDOWN, SDLK_ESCAPE}}, nullptr},
    };
    // Runs in this thread: queue the case's keys, then block in the picker until it returns.
    for (const auto& c : cases) {
        for (const auto& k : c.keys) key(k.first, k.second);
        EXPECT_EQ(choose(c.one, c.two, c.remembered), c.chosen) << c.name;
    }
}

// A virtual controller plugged in while the picker shows, pressed from
// another thread as a player would.
TEST_F(PickerScreen, ControllerMovesAndChooses) {
    // An axis step drives the left stick's horizontal axis; a button step sets the button to
    // value, 1 for down and 0 for up.
    struct step_t {
        int button;  // -1: the left stick's horizontal axis
        int value;
    };
    struct {
        const char* name;
        bool one, two;
        std::vector<step_t> steps;
        const game_profile_t* chosen;
    } cases[] = {
        {"d-pad left then A", true, true,
         {{SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1}, {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0}, {SDL_CONTROLLER_BUTTON_A, 1}},
         &game_sm1},
        // One step per push: held further it does not step again.
        {"stick pushed, held, returned, pushed", true, true,
         {{-1, 30000}, {-1, 32000}, {-1, 0}, {-1, -30000}, {-1, 0}, {-1, 20000}, {SDL_CONTROLLER_BUTTON_START, 1}},
         &game_sm1},
        {"d-pad does nothing with one game", true, false,
         {{SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0}, {SDL_CONTROLLER_BUTTON_A, 1}},
         &game_sm1},
        {"B quits", true, true, {{SDL_CONTROLLER_BUTTON_B, 1}}, nullptr},
    };
    // A fresh virtual controller is attached for each case and detached at its end, so the picker
    // sees it appear while it runs.
    for (const auto& c : cases) {
        const int index = pad_attach_one("picker pad");
        ASSERT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* js = SDL_JoystickOpen(index);
        ASSERT_TRUE(js) << SDL_GetError();
        std::atomic<bool> done{false}, gave_up{false};
        std::thread player([&] {
            // Pressed once the picker has opened the controller, not before.
            const SDL_JoystickID id = SDL_JoystickInstanceID(js);
            // Polls every 10 ms, for up to 5 seconds, until the picker has a game controller for
            // this joystick, then allows 50 ms more.
            for (int waited = 0; waited < 5000 && !SDL_GameControllerFromInstanceID(id); waited += 10) SDL_Delay(10);
            SDL_Delay(50);
            // A reference of the test's own, valid after the picker closes its.
            SDL_GameController* pad = SDL_GameControllerOpen(index);
            for (const auto& s : c.steps) {
                if (s.button < 0)
                    SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTX, (Sint16)s.value);
                else
                    SDL_JoystickSetVirtualButton(js, s.button, (Uint8)s.value);
                // Each state is seen by the picker's loop before the next, as
                // a player's hand is slower than its passes.
                auto seen = [&] {
                    // A step counts as seen when the test's own controller reads back the value
                    // just set. Each step waits at most 2 seconds in 5 ms polls, and no wait
                    // happens if the test's controller failed to open.
                    return s.button < 0 ? SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX) == s.value
                                        : SDL_GameControllerGetButton(pad, (SDL_GameControllerButton)s.button) == s.value;
                };
                for (int waited = 0; pad && waited < 2000 && !seen(); waited += 5) SDL_Delay(5);
            }
            if (pad) SDL_GameControllerClose(pad);
            // A picker deaf to the controller is closed rather than waited on forever.
            for (int waited = 0; waited < 3000 && !done; waited += 10) SDL_Delay(10);
            // After 3 seconds without a choice, the thread pushes SDL_QUIT to end the picker and
            // sets gave_up, which fails the case instead of hanging it.
            if (!done) {
                gave_up = true;
                SDL_Event quit;
                SDL_zero(quit);
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
        });
        // remembered is 1 in every case, so the second game starts selected; "d-pad left then A"
        // therefore ends on the first.
        const game_profile_t* chosen = choose(c.one, c.two, 1);
        // done tells the player thread to stop waiting. It is joined before js is closed, so the
        // thread never touches a closed joystick.
        done = true;
        player.join();
        EXPECT_FALSE(gave_up) << c.name;
        EXPECT_EQ(chosen, c.chosen) << c.name;
        SDL_JoystickClose(js);
        SDL_JoystickDetachVirtual(index);
    }
}

// Only a key press is queued each time, so picker_message must close on the press of each of these
// keys, not on its release, and return true.
TEST_F(PickerScreen, MessageWindowClosesOnItsKeys) {
    for (SDL_Keycode k : {SDLK_RETURN, SDLK_ESCAPE, SDLK_SPACE, SDLK_KP_ENTER}) {
        key(SDL_KEYDOWN, k);
        EXPECT_TRUE(picker_message("Fistwright", "The disk image was not found.\nSee README.md."));
    }
}

}  // namespace
