#pragma once
// Running the program headless on the test game, and reading what it left:
// frame hashes, the state hash line, the game's shared record and state
// bytes from a RAM dump, the settings files and the WAV.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace tg {

struct game_t {
    const char* id;
    const char* raw;
    const char* chd;
    uint32_t health_off, timer_off, breaker_off, credits_off, control_off, bars_off;
    uint32_t breaker_step, credits_to_start;
    const char* settings_name;  // settings file of the first version
};
extern const game_t GAMES[2];
const game_t& game(const std::string& id);

struct run_t {
    std::string game = "sm2";
    std::string disk = "raw";  // "raw", "chd", or a path
    int frames = 200;
    std::vector<std::string> scripts;
    std::vector<std::string> env;
    std::vector<std::string> args;
    int dump_at = 0;  // frame of the RAM dump (0: none)
};

struct result_t {
    std::unique_ptr<test_util::temp_dir_t> dir;
    test_util::run_result_t r;
    std::string state_hash;  // from "state hash %016llx at frame %llu"
    std::string ram2;        // the RAM2 dump when asked for
    std::string file(const std::string& name) const { return test_util::read_file(dir->path + name); }
    uint32_t u32(uint32_t off) const;
    uint8_t u8(uint32_t off) const { return (uint8_t)ram2.at(off); }
};

// A match: two coins, start, player 2 joins, both walk in; player 1 lands a
// high fierce (12) and later a low medium (6); player 2 lands a low fierce
// (10) and misses a low quick under player 1's jump.
extern const std::vector<std::string> MATCH;
const int MATCH_FRAMES = 300;
// More play after the match for a minute's run (3600 frames).
extern const std::string MINUTE_SCRIPT;
run_t match(const std::string& game, const std::string& disk = "raw");

// Runs in a fresh data directory, or in the one of an earlier run.
result_t run(const run_t& how, result_t* earlier = nullptr);

// The game's shared record in RAM2 (see testgame/game.c).
const uint32_t SHARED_OFF = 0x70000;
enum { SH_MAGIC = 0, SH_FRAME = 4, SH_VBLANKS = 8, SH_TIMER_TICKS = 12, SH_DISK_IRQS = 16, SH_STATE = 20,
       SH_DIFFICULTY = 24, SH_HISCORE = 28, SH_DSW = 32, SH_BAD_EXC = 36, SH_SELFTEST = 40, SH_SOUNDS = 44,
       SH_LAST_SOUND = 48, SH_ROUNDS = 52, SH_HISCORE_WRITES = 56, SH_INPUTS = 60, SH_INPUT_LOG = 64 };

// The match run twice, with the rewind test, with run-ahead, and from a
// state saved at frame 200 in a fresh process must end in the same state.
// With an earlier run every run uses its data directory (and so its
// translated module), and each run's log must contain must_log.
void expect_runs_agree(const std::string& game, result_t* earlier, const std::string& must_log);

std::string fnv_hex(const std::string& data);

// A WAV file as SM2_WAV writes it (16-bit mono PCM).
struct wav_t {
    unsigned rate = 0;
    std::vector<int16_t> samples;
};
bool wav_parse(const std::string& file, wav_t* out);
// The amplitude of the tone of frequency hz in board frames first..last
// (inclusive, counted from 1 as the headless run counts them).
double tone_level(const wav_t& wav, double hz, int first, int last);
int peak(const wav_t& wav, int first, int last);

// Recorded hashes: expect_recorded(key, value) compares with the file of
// recorded values; with FW_UPDATE_HASHES=1 it records the value instead.
void expect_recorded(const std::string& key, const std::string& value);

}  // namespace tg
