#pragma once
// The whole board with its real disk and sound board, running the test
// game in this process: for save-state tests and the state-file fuzz target.
#include <string>

// Loads the game's boot ROM, disk image and sound ROMs from files_dir (the
// test game's folder for that game), powers the board on and keeps the
// disk's settings at settings_path. False with a line in *why when a file
// is missing.
bool real_machine_start(const std::string& id, const std::string& files_dir, const std::string& settings_path,
                        std::string* why);
// Plays frames with a coin and start pressed early on, so that the game
// plays sounds and the DSP is busy when a state is saved.
void real_machine_play(int frames);
