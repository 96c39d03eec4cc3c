#pragma once
// Controllers: opening them as they appear, which one is each player's,
// the two players' input words from keys and pads, and button names in the
// labels the player's controller carries.
#include <cstddef>
#include <cstdint>

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;
union SDL_Event;

constexpr int PAD_SLOTS = 8;
constexpr int PAD_TRIGGER_ON = 12000;  // a trigger above this counts as pressed
enum { PAD_LABEL_AUTO, PAD_LABEL_XBOX, PAD_LABEL_PLAYSTATION, PAD_LABEL_SWITCH, PAD_LABEL_POSITIONS };

constexpr int PAD_LOGGED_MAX = 32;

// Which controller the prompts name: the one used last, while controller
// prompts are on.
struct pad_prompt_t {
    int32_t instance;
    bool active;
};

// The controllers of a run.
struct pad_set_t {
    SDL_GameController* open[PAD_SLOTS];  // null = empty slot
    SDL_GameController* players[2];       // each player's
    int32_t pinned[2];                    // chosen in the menu during this run (instance ids, -1 none)
    pad_prompt_t prompt;
    int32_t logged[PAD_LOGGED_MAX];  // joysticks already logged (instance ids)
    int nlogged;
};

// Forgets every controller (start of a run).
void pad_reset(pad_set_t* ps);
// Adds SDL mappings from gamecontrollerdb.txt and attaches the virtual pads
// SM2_VIRTUAL_PADS names (comma separated; "?name" a plain joystick).
void pad_add_mappings();
void pad_attach_virtual();
// One virtual pad: a game controller with 6 axes and 21 buttons, or for
// "?name" a plain joystick with 2 axes and 4 buttons; its device index, or
// -1 (logged).
int pad_attach_one(const char* name);
void pad_added(pad_set_t* ps, int device_index);
void pad_log_joystick(pad_set_t* ps, int device_index);
// A controller removed: announced when it was a player's, closed, and the
// players reassigned.
void pad_removed(pad_set_t* ps, int32_t instance);
void pad_assign(pad_set_t* ps);
void pad_choose(pad_set_t* ps, int player, SDL_GameController* controller);
// The two players' words (bits in game-button order) from the keyboard and
// their controllers, with the buttons latched since the last frame added
// and the deadzone and SOCD cleaning applied.
void pad_read_players(const pad_set_t* ps, uint32_t words[2], const uint32_t latched[2]);
// Latches the game button a key press, a pad button or a trigger pulled
// past PAD_TRIGGER_ON gives (the player's bit in latched), so that a press
// released before the next frame still counts for that frame.
void pad_latch(const pad_set_t* ps, uint32_t latched[2], const SDL_Event* e);
// The pure part of pad_read_players for one player: keys and pad buttons held
// as a word, the left stick, the settings' deadzone and SOCD cleaning.
uint32_t pad_clean(uint32_t held, int stick_x, int stick_y, int deadzone, bool socd);
// Whether a button (or 21/22, a trigger) is held on the controller / on any.
bool pad_button_down(SDL_GameController* c, int button);
bool pad_held(const pad_set_t* ps, int button);

int pad_label_family(SDL_GameController* controller, int setting);
const char* pad_family_name(int family);
const char* pad_button_name(SDL_GameController* controller, int family, int button);

void pad_prompt_init(pad_prompt_t* prompt);
void pad_prompt_event(pad_prompt_t* prompt, const SDL_Event* event);
void pad_prompt_footer(const pad_prompt_t* prompt, int family, const char* select_word, const char* back_word,
                       char* out, size_t size);
void pad_prompt_adjust_footer(const pad_prompt_t* prompt, int family, char* out, size_t size);
// The label setting of the player whose controller the prompts name (0 none).
int pad_prompt_override(const pad_set_t* ps);
