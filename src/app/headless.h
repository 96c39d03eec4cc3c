#pragma once
// Runs without a window: the headless frame loop with scripted inputs,
// screenshots, state files and hashes, the rewind and run-ahead self-tests,
// the snapshot-to-source generation and the self-tests
// selected by the environment. Command-line values come from `opt`.
#include <cstddef>
#include <cstdint>

struct headless_button_t {
    const char* name;
    int player;     // 0: player 1's input word, 1: player 2's
    uint32_t bit;
};
constexpr int HEADLESS_BUTTONS = 25;
extern const headless_button_t headless_buttons[HEADLESS_BUTTONS];

constexpr int SCRIPT_MAX = 256;
// Checks one --script value: comma-separated pieces "FRAME:BUTTON" or
// "FRAME:BUTTON:HOLD" naming buttons of the table. False with the first bad
// piece and what is wrong with it in err.
bool headless_check_script(const char* value, char* err, size_t errsz);
// Reads every --script value of `opt` into the script (called by the run;
// exposed for tests). Entries beyond SCRIPT_MAX are dropped.
void headless_load_script();
// Nothing pressed, then every script entry active at the frame pressed.
void apply_script(int frame);
// The buttons the script holds at the frame: player 1's and player 2's words.
void headless_script_inputs(int frame, uint32_t pressed[2]);

// When a fault stopped the CPU (cpu_stopped, SM2_DUMP_ON_EXC): writes RAM0
// and RAM2 to "ram0.bin" and "ram2.bin", prints the registers and ends the
// program with status 2. Called after everything that runs frames.
void headless_check_stopped();
// The run until frame opt.headless; returns the exit status.
int headless_run();
// SM2_RESET_TEST and SM2_SWITCH_TEST. *handled is set when the program is to
// exit with the returned status; otherwise it carries on.
int headless_self_tests(bool* handled);
// "--recomp": the translated sources from a RAM snapshot.
int headless_recomp();
