#pragma once
// Two real processes playing netplay on the test game: each side runs in a
// data directory of its own (the test game's files linked in as "run"),
// started as a child whose standard error goes to a file the test can read
// while it runs (standard output to "stdout.txt" in its directory).
#include <memory>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace nprun {

// The scripted match for both sides: coins, starts and a fight from frame
// 1100 on (netplay frames start at 1000).
extern const std::string SCRIPT;

struct side_t {
    std::unique_ptr<test_util::temp_dir_t> dir;
    long pid = -1;
    int status = -1;
    std::string log_path;
    std::string log() const { return test_util::read_file(log_path); }
    // The hash of the "state hash %016llx at frame %llu" line ("" when none).
    std::string state_hash() const;
    ~side_t();
};

// A fresh data directory for a side of game sm2.
std::unique_ptr<side_t> make_side(const std::string& tag);
// Starts the program in the side's directory (SM2_CONSOLE=1 is added).
void start(side_t& side, const std::vector<std::string>& args, const std::vector<std::string>& env);
// Starts another program (a test tool) the same way.
void start_program(side_t& side, const std::string& program, std::vector<std::string> args,
                   const std::vector<std::string>& env);
// Waits up to `seconds` for text to appear in the side's log.
bool wait_for(side_t& side, const std::string& text, int seconds);
// Waits up to `seconds` for the side to end (killed after); its exit status.
int finish(side_t& side, int seconds);
// Ends the side: SIGKILL, or SIGTERM when gently.
void kill_side(side_t& side, bool gently = false);
// The arguments of a headless netplay side ending at frame `end`.
std::vector<std::string> host_args(int port, int end, int delay);
std::vector<std::string> join_args(const std::string& where, int end, int delay);
// A UDP port free at the moment.
int free_port();
// Builds the test game's module with cc in the side's directory; false when
// that fails (the log says why).
bool build_module(side_t& side);
// Copies another side's built code (its cache folder) into this side's.
void share_module(const side_t& from, side_t& to);

}  // namespace nprun
