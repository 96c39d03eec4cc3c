// Controllers through SDL's own game-controller layer, with virtual pads:
// which pad each player gets, the words their buttons and sticks give,
// button names by the pad's type, the disconnect notice and rumble when a
// fighter is hit.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "board/core.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "board/game.h"
#include "cpu/cpu.h"
#include "frontend/frontend.h"
#include "frontend/input/input.h"
#include "frontend/osd.h"
#include "frontend/input/pad.h"
#include "frontend/video/video.h"
#include "settings/config.h"
#include "app/main.h"
#include "platform/diag.h"
#include "state/real_machine.h"
#include "support/test_util.h"

namespace {

// The front end's record the cases drive, made as frontend_run makes it.
frontend_t* const fe = [] {
    frontend_t* f = new frontend_t();
    frontend_init(f);
    return f;
}();

struct rumble_t {
    int calls;
    Uint16 low, high;
};
rumble_t rumbles[4];

int SDLCALL on_rumble(void* user, Uint16 low, Uint16 high) {
    auto* r = (rumble_t*)user;
    r->calls++;
    r->low = low;
    r->high = high;
    return 0;
}

class Pads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test_util::temp_dir_t dir("pad_test");
        snprintf(data_dir_given, sizeof data_dir_given, "%s", dir.path.c_str());
        std::string why;
        ASSERT_TRUE(real_machine_start("sm1", std::string(TG_FILES) + "/sm1", dir.path + "sm1.settings", &why)) << why;
    }
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        pad_reset(&fe->pads);
        cfg.pad_names[0][0] = cfg.pad_names[1][0] = 0;
        cfg.deadzone = 8000;
        cfg.socd_cleaning = 1;
        for (int i = 0; i < 4; i++) rumbles[i] = {};
    }
    void TearDown() override {
        for (auto*& p : fe->pads.open)
            if (p) SDL_GameControllerClose(p), p = nullptr;
        SDL_Quit();
    }
    // A virtual game controller (6 axes, 21 buttons) with a USB id that
    // decides the type SDL reports; its device index.
    static int attach(const char* name, Uint16 vendor = 0, Uint16 product = 0, rumble_t* rumble = nullptr) {
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = 6;
        d.nbuttons = 21;
        d.vendor_id = vendor;
        d.product_id = product;
        d.name = name;
        d.userdata = rumble;
        if (rumble) d.Rumble = on_rumble;
        const int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        return index;
    }
    // Hands every pending event to the program's handling, as the loop does.
    static void pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) frontend_event(fe, &e);
    }
    static std::string name_of(SDL_GameController* c) { return c ? SDL_GameControllerName(c) : "none"; }
    static void press(SDL_GameController* c, int button, bool down) {
        SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(c), button, down);
        SDL_GameControllerUpdate();
    }
    // A stick as given; a trigger from 0 (released) to 32767, which SDL
    // maps from the whole raw range.
    static void tilt(SDL_GameController* c, SDL_GameControllerAxis axis, int value) {
        const bool trigger = axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(c), axis, (Sint16)(trigger ? value * 2 - 32768 : value));
        SDL_GameControllerUpdate();
    }
};

// The passes: a pin, then the saved name, then the pad a player had, then
// any; two pads with the same saved name go to the players in slot order.
TEST_F(Pads, AssignmentPasses) {
    attach("Pad A");
    attach("Pad B");
    pump();
    EXPECT_EQ(name_of(fe->pads.players[0]), "Pad A");
    EXPECT_EQ(name_of(fe->pads.players[1]), "Pad B");

    struct {
        const char* names[2];
        const char* want[2];
    } cases[] = {
        {{"", "Pad A"}, {"Pad B", "Pad A"}},      // player 2's saved name wins over player 1's first come
        {{"Pad B", ""}, {"Pad B", "Pad A"}},
        {{"Pad C", "Pad C"}, {"Pad B", "Pad A"}},  // no match: each keeps the pad they had
    };
    for (auto& c : cases) {
        snprintf(cfg.pad_names[0], sizeof cfg.pad_names[0], "%s", c.names[0]);
        snprintf(cfg.pad_names[1], sizeof cfg.pad_names[1], "%s", c.names[1]);
        pad_assign(&fe->pads);
        EXPECT_EQ(name_of(fe->pads.players[0]), c.want[0]) << c.names[0] << "/" << c.names[1];
        EXPECT_EQ(name_of(fe->pads.players[1]), c.want[1]) << c.names[0] << "/" << c.names[1];
    }

    // Choosing player 2's pad for player 1 swaps them and remembers both.
    cfg.pad_names[0][0] = cfg.pad_names[1][0] = 0;
    pad_assign(&fe->pads);
    SDL_GameController* p1 = fe->pads.players[0], *p2 = fe->pads.players[1];
    pad_choose(&fe->pads, 0, p2);
    EXPECT_EQ(fe->pads.players[0], p2);
    EXPECT_EQ(fe->pads.players[1], p1);
    EXPECT_EQ(std::string(cfg.pad_names[0]), name_of(p2));
    EXPECT_EQ(std::string(cfg.pad_names[1]), name_of(p1));
}

TEST_F(Pads, IdenticalPadsGoInSlotOrder) {
    attach("Same Pad");
    attach("Same Pad");
    pump();
    snprintf(cfg.pad_names[0], sizeof cfg.pad_names[0], "Same Pad");
    snprintf(cfg.pad_names[1], sizeof cfg.pad_names[1], "Same Pad");
    pad_assign(&fe->pads);
    EXPECT_EQ(fe->pads.players[0], fe->pads.open[0]);
    EXPECT_EQ(fe->pads.players[1], fe->pads.open[1]);
}

// The message drawn on the overlay now is exactly the text.
void expect_message(const char* text) {
    std::vector<uint32_t> shown(OSD_W * OSD_H, 0), want(OSD_W * OSD_H, 0);
    osd_draw(shown.data(), "");
    osd_box(want.data(), 4, 225, 6 * (int)strlen(text) + 8 - 4 + 1, 11, 0xC0000000u);
    osd_text(want.data(), 7, 227, text, 0xFFFFFF);
    EXPECT_EQ(shown, want) << text;
}

// Unplugging player 1's pad says so; a pad nobody had then becomes player 1's.
TEST_F(Pads, DisconnectIsAnnounced) {
    const int a = attach("Pad A");
    pump();
    SDL_JoystickDetachVirtual(a);
    pump();
    EXPECT_EQ(fe->pads.players[0], nullptr);
    expect_message("Player 1 controller disconnected");

    const int b = attach("Pad B");
    attach("Pad C");
    attach("Pad D");
    pump();
    EXPECT_EQ(name_of(fe->pads.players[0]), "Pad B");
    EXPECT_EQ(name_of(fe->pads.players[1]), "Pad C");
    SDL_JoystickDetachVirtual(b);
    pump();
    EXPECT_EQ(name_of(fe->pads.players[0]), "Pad D");
    EXPECT_EQ(name_of(fe->pads.players[1]), "Pad C");
    expect_message("Player 1: Pad D");
}

TEST_F(Pads, ButtonsSticksAndTriggersMakeTheWord) {
    attach("Pad A");
    pump();
    SDL_GameController* c = fe->pads.players[0];
    ASSERT_NE(c, nullptr);
    for (int b = 0; b < CFG_BUTTONS; b++) cfg.keys[0][b] = cfg.keys[1][b] = 0;
    const int defaults[CFG_BUTTONS] = {2, 3, 10, 0, 1, PAD_RIGHT_TRIGGER, 11, 12, 13, 14, 6, 4};
    for (int b = 0; b < CFG_BUTTONS; b++) cfg.pad_buttons[b] = defaults[b];
    tilt(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    tilt(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    struct {
        int button;  // -1: none
        SDL_GameControllerAxis axis;
        int value;
        uint32_t want;
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_AXIS_LEFTX, 0, 1u << 0},
        {SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_AXIS_LEFTX, 0, 1u << 10},
        {-1, SDL_CONTROLLER_AXIS_LEFTX, 8000, 0},           // at the deadzone
        {-1, SDL_CONTROLLER_AXIS_LEFTX, 8001, 1u << 9},     // past it: right
        {-1, SDL_CONTROLLER_AXIS_LEFTY, -8001, 1u << 6},    // up
        // A trigger counts above 12000 (SDL's scaling of the raw value may
        // round a step either way).
        {-1, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 11990, 0},
        {-1, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 12010, 1u << 5},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_AXIS_LEFTX, 20000, 0},  // left and right: neither
    };
    for (auto& k : cases) {
        if (k.button >= 0) press(c, k.button, true);
        tilt(c, k.axis, k.value);
        uint32_t words[2];
        pad_read_players(&fe->pads, words, fe->play.latched);
        EXPECT_EQ(words[0], k.want) << k.button << " " << k.axis << " " << k.value;
        EXPECT_EQ(words[1], 0u);
        if (k.button >= 0) press(c, k.button, false);
        tilt(c, k.axis, 0);
    }
}

TEST_F(Pads, ButtonNamesFollowThePadsType) {
    struct {
        Uint16 vendor, product;
        int family, button;
        const char* name;
    } cases[] = {
        {0x054c, 0x0ce6, PAD_LABEL_AUTO, 4, "Create"},   // a PS5 pad under auto labels
        {0x054c, 0x0ce6, PAD_LABEL_AUTO, 0, "Cross"},
        {0x054c, 0x0ce6, PAD_LABEL_XBOX, 4, "Back"},
        {0x054c, 0x09cc, PAD_LABEL_AUTO, 4, "Share"},    // PS4
        {0x045e, 0x02ea, PAD_LABEL_XBOX, 4, "View"},     // Xbox One
        {0x045e, 0x02ea, PAD_LABEL_XBOX, 6, "Menu"},
        {0x045e, 0x02ea, PAD_LABEL_POSITIONS, 6, "Start"},
        {0x057e, 0x2009, PAD_LABEL_AUTO, 0, "A"},        // Switch Pro: south is labelled B, flipped back to A's place
        {0x057e, 0x2009, PAD_LABEL_AUTO, 2, "X"},
        {0x057e, 0x2009, PAD_LABEL_POSITIONS, 0, "East"},
        {0x057e, 0x2009, PAD_LABEL_AUTO, 21, "ZL"},
    };
    for (auto& c : cases) {
        const int index = attach("Typed Pad", c.vendor, c.product);
        SDL_GameController* pad = SDL_GameControllerOpen(index);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        EXPECT_STREQ(pad_button_name(pad, c.family, c.button), c.name)
            << std::hex << c.vendor << ":" << c.product << " type " << SDL_GameControllerGetType(pad);
        SDL_GameControllerClose(pad);
        SDL_JoystickDetachVirtual(index);
    }
}

// A hit on player 1's fighter rumbles player 1's pad, harder for more damage.
TEST_F(Pads, RumbleWhenAFighterIsHit) {
    attach("Pad A", 0, 0, &rumbles[0]);
    attach("Pad B", 0, 0, &rumbles[1]);
    pump();
    cfg.rumble = 1;
    real_machine_play(400);  // a fight under way
    core_watch_t w = core_watch();
    ASSERT_EQ(w.fight_check[0] | w.fight_check[1], 0) << "no fight";
    input_rumble_check(&fe->input, &fe->pads);
    ASSERT_GT(w.health[0], 10);
    core_poke_ram2(game.health_off, (uint8_t)(w.health[0] - 10));
    input_rumble_check(&fe->input, &fe->pads);
    EXPECT_EQ(rumbles[0].calls, 1);
    EXPECT_EQ(rumbles[0].low, 20480 + 672 * 10);
    EXPECT_EQ(rumbles[0].high, (20480 + 672 * 10) / 2);
    EXPECT_EQ(rumbles[1].calls, 0);
}

// The game's own fighter shakes no pad; once player 2 has joined, a hit on
// them shakes theirs; outside a fight nothing does.
TEST_F(Pads, RumbleOnlyForAFighterSomeonePlays) {
    attach("Pad A", 0, 0, &rumbles[0]);
    attach("Pad B", 0, 0, &rumbles[1]);
    pump();
    cfg.rumble = 1;
    // The game's bytes as in a fight with player 2 in the game's hands.
    const uint32_t health2 = game.health_off + game.player_stride;
    const uint32_t control2 = game.control_off + game.player_stride;
    core_poke_ram2(game.fight_check1, 0);
    core_poke_ram2(game.fight_check2, 0);
    core_poke_ram2(control2 + 1, 0);
    core_poke_ram2(control2 + 3, 1);
    const uint8_t h = 100;
    core_poke_ram2(health2, h);
    input_rumble_check(&fe->input, &fe->pads);
    core_poke_ram2(health2, (uint8_t)(h - 10));
    input_rumble_check(&fe->input, &fe->pads);
    EXPECT_EQ(rumbles[1].calls, 0) << "the game's fighter";
    core_poke_ram2(control2 + 1, 0x80);
    core_poke_ram2(control2 + 3, 0);
    input_rumble_check(&fe->input, &fe->pads);
    core_poke_ram2(health2, (uint8_t)(h - 20));
    input_rumble_check(&fe->input, &fe->pads);
    EXPECT_EQ(rumbles[1].calls, 1) << "player 2 joined";
    EXPECT_EQ(rumbles[1].low, 20480 + 672 * 10);
    core_poke_ram2(game.fight_check1, 0xff);
    core_poke_ram2(health2, (uint8_t)(h - 25));
    input_rumble_check(&fe->input, &fe->pads);
    EXPECT_EQ(rumbles[1].calls, 1) << "no fight";
    EXPECT_EQ(rumbles[0].calls, 0);
}

// What the test game took as player 1's buttons in its last frame (its
// shared record in RAM2).
uint32_t game_shared(uint32_t off) {
    uint32_t v;
    memcpy(&v, &machine_cpu.ram[CORE_RAM0_SIZE + 0x70000 + off], 4);
    return v;
}
uint32_t game_saw() { return game_shared(60) & 0xFFF; }

// A tap whose press and release come in one batch of events (a quick tap,
// or any tap while the loop runs late) still reaches the game for one
// frame, and for that frame only: from the keyboard, a pad button and a
// trigger.
TEST_F(Pads, TapsBetweenTwoPassesReachTheGame) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(video_open("taps", 320, 240), nullptr) << SDL_GetError();
    attach("Pad A");
    pump();
    ASSERT_NE(fe->pads.players[0], nullptr);
    for (int b = 0; b < CFG_BUTTONS; b++) cfg.keys[0][b] = cfg.keys[1][b] = 0;
    cfg.keys[0][1] = SDL_SCANCODE_S;
    const int buttons[CFG_BUTTONS] = {2, 3, 10, 0, 1, PAD_RIGHT_TRIGGER, 11, 12, 13, 14, 6, 4};
    for (int b = 0; b < CFG_BUTTONS; b++) cfg.pad_buttons[b] = buttons[b];
    cfg.run_ahead = 0;
    // Past the boot, into the game's own loop (its frame count at 4).
    for (int i = 0; i < 600 && game_shared(4) < 2; i++) frontend_frame(fe);
    ASSERT_GE(game_shared(4), 2u) << "the game's loop runs";
    struct {
        const char* what;
        void (*tap)(SDL_GameController* c);
        uint32_t bit;
    } cases[] = {
        {"key", [](SDL_GameController*) {
             SDL_Event e = {};
             e.type = SDL_KEYDOWN;
             e.key.keysym.scancode = SDL_SCANCODE_S;
             e.key.state = SDL_PRESSED;
             SDL_PushEvent(&e);
             e.type = SDL_KEYUP;
             e.key.state = SDL_RELEASED;
             SDL_PushEvent(&e);
         }, 1u << 1},
        {"button", [](SDL_GameController* c) {
             press(c, SDL_CONTROLLER_BUTTON_X, true);
             press(c, SDL_CONTROLLER_BUTTON_X, false);
         }, 1u << 0},
        {"trigger", [](SDL_GameController* c) {
             tilt(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
             tilt(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
         }, 1u << 5},
    };
    for (auto& k : cases) {
        frontend_frame(fe);
        ASSERT_EQ(game_saw(), 0u) << k.what;
        k.tap(fe->pads.players[0]);
        pump();
        frontend_frame(fe);
        EXPECT_EQ(game_saw(), k.bit) << k.what;
        frontend_frame(fe);
        EXPECT_EQ(game_saw(), 0u) << k.what << ": one frame only";
    }
    video_close();
}

}  // namespace
