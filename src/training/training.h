#pragma once
// Training mode: between combos both players' health comes back, the fight
// timer stands still, player 2 can be kept on their last bar or low, and the
// combo-breaker reward can be kept full. A dummy records the local controls
// driving player 2 and plays them back on player 2 in a loop. Everything
// works on the game's RAM2 bytes at the offsets of the game profile in use;
// a profile without a health offset has no training support. The settings
// come from `cfg` (training, training_refill, training_p2_health,
// training_power).
#include <cstdint>

constexpr int TRAINING_REC_MAX = 600;      // frames a dummy recording holds
constexpr int TRAINING_CONTROLS = 0x3ff;   // the bits of a word that move and attack
constexpr int TRAINING_REFILL_FRAMES = 45; // unchanged counted frames that end a combo

// Before every emulated frame; counted is false for run-ahead's predicted
// frames, which hold the timer and refill but do not advance the trackers.
void training_apply(bool counted);
// Before every normal frame, on player 1's and player 2's input words (set
// bits pressed): records the dummy from player 1's controls, or plays it.
void training_inputs(uint32_t words[2]);
void training_record_toggle();
void training_play_toggle();
// The status line: "REC DUMMY", "TRAINING  DUMMY", "DUMMY", "TRAINING", or
// nullptr when there is nothing to show.
const char* training_status();

// The player's (0 or 1) health byte while a fight is on, else -1.
int game_health(int player);
// Whether the game has the player under human control.
bool game_player_is_human(int player);

// Where the dummy's messages go (the on-screen message line); without one
// they are written to standard error.
void training_set_notify(void (*show)(const char* text));
// Forgets the dummy and the refill trackers, as at start-up.
void training_reset();
