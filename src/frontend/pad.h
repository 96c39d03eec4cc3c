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

// The open controllers (null = empty slot) and each player's.
extern SDL_GameController* open_pads[PAD_SLOTS];
extern SDL_GameController* pads[2];
// Controllers chosen in the menu during this run (instance ids, -1 none).
extern int32_t pinned[2];

// Forgets every controller (start of a run).
void pad_reset();
// Adds SDL mappings from gamecontrollerdb.txt and attaches the virtual pads
// SM2_VIRTUAL_PADS names (comma separated; "?name" a plain joystick).
void pad_add_mappings();
void pad_attach_virtual();
// One virtual pad: a game controller with 6 axes and 21 buttons, or for
// "?name" a plain joystick with 2 axes and 4 buttons; its device index, or
// -1 (logged).
int pad_attach_one(const char* name);
void pad_added(int device_index);
void pad_log_joystick(int device_index);
// A controller removed: announced when it was a player's, closed, and the
// players reassigned.
void pad_removed(int32_t instance);
void pad_assign();
void pad_choose(int player, SDL_GameController* controller);
// The two players' words (bits in game-button order) from the keyboard and
// their controllers, with the buttons latched since the last frame added
// and the deadzone and SOCD cleaning applied.
void pad_read_players(uint32_t words[2], const uint32_t latched[2]);
// Latches the game button a key press, a pad button or a trigger pulled
// past PAD_TRIGGER_ON gives (the player's bit in latched), so that a press
// released before the next frame still counts for that frame.
void pad_latch(uint32_t latched[2], const SDL_Event* e);
// The pure part of pad_read_players for one player: keys and pad buttons held
// as a word, the left stick, the settings' deadzone and SOCD cleaning.
uint32_t pad_clean(uint32_t held, int stick_x, int stick_y, int deadzone, bool socd);
// Whether a button (or 21/22, a trigger) is held on the controller / on any.
bool pad_button_down(SDL_GameController* c, int button);
bool pad_held(int button);

int pad_label_family(SDL_GameController* controller, int setting);
const char* pad_family_name(int family);
const char* pad_button_name(SDL_GameController* controller, int family, int button);

// Which controller the prompts name: the one used last, while controller
// prompts are on.
struct pad_prompt_t {
    int32_t instance;
    bool active;
};
extern pad_prompt_t pad_prompt;
void pad_prompt_init(pad_prompt_t* prompt);
void pad_prompt_event(pad_prompt_t* prompt, const SDL_Event* event);
void pad_prompt_footer(const pad_prompt_t* prompt, int family, const char* select_word, const char* back_word,
                       char* out, size_t size);
void pad_prompt_adjust_footer(const pad_prompt_t* prompt, int family, char* out, size_t size);
int pad_prompt_override();
