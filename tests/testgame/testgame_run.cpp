/*
 * Helpers for the test game's end-to-end tests. run turns a run_t into the program's arguments and
 * environment, starts it headless in a data directory, and reads back the last state hash and, if
 * asked for, the RAM2 dump. The data directory is either fresh, with a "run" link to the game's
 * files, or moved over from an earlier result, which lets runs be chained. expect_runs_agree
 * chains such runs. The WAV helpers and expect_recorded judge what the runs left.
 */
#include "testgame/testgame_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/bytes.h"
#include "common/fnv.h"

namespace tg {

const game_t GAMES[2] = {
    {"sm1", "svmom.raw", "svmom.chd", 0x8BC55, 0x884F8, 0x8BCBB, 0x8BE00, 0x8BC00, 0x8BC8F, 1, 1, "sm-l15d.settings"},
    {"sm2", "svmom2.raw", "svmom2.chd", 0x7FC105, 0x7F7A10, 0x7FBEB5, 0x7FF124, 0x7FC0B0, 0x7FC13F, 0x40, 2, "sm2-l14.settings"},
};

// Any id other than "sm1", even an unknown one, selects the second game.
const game_t& game(const std::string& id) { return id == "sm1" ? GAMES[0] : GAMES[1]; }

const std::vector<std::string> MATCH = {
    "100:coin1,110:coin1,125:start1,135:start2",
    "140:p1right:40,140:p2left:10,190:p1hf,215:p2lf,240:p1up,243:p2lq,275:p1lm"};
const std::string MINUTE_SCRIPT = "400:p1left:100,600:p1hq,900:coin2,1000:p2up,1500:p1lq,2000:p1right:200,2400:p1lf";

run_t match(const std::string& game, const std::string& disk) {
    run_t how;
    how.game = game;
    how.disk = disk;
    how.frames = MATCH_FRAMES;
    how.scripts = MATCH;
    return how;
}

// With no dump, ram2 is empty, so every offset returns the marker 0xDEADBEEF instead of throwing.
uint32_t result_t::u32(uint32_t off) const {
    if (off + 4 > ram2.size()) return 0xDEADBEEF;
    return get32((const uint8_t*)ram2.data() + off);
}

result_t run(const run_t& how, result_t* earlier) {
    result_t res;
    const std::string files = std::string(TG_FILES) + "/" + how.game;
    if (earlier) {
        // The move leaves earlier without a directory, so callers must read earlier's files before
        // this call.
        res.dir = std::move(earlier->dir);
    } else {
        res.dir = std::make_unique<test_util::temp_dir_t>("tg-" + how.game);
        std::filesystem::create_directory_symlink(files, res.dir->path + "run");
    }
    const game_t& g = game(how.game);
    // "raw" and "chd" pick the game's own images under TG_FILES; any other value is passed on as a
    // path.
    std::string disk = how.disk == "raw" ? files + "/" + g.raw : how.disk == "chd" ? files + "/" + g.chd : how.disk;
    std::vector<std::string> args = {"--game", how.game, "--data-dir", res.dir->path, "--disk", disk,
                                     "--headless", std::to_string(how.frames)};
    for (const std::string& s : how.scripts) args.insert(args.end(), {"--script", s});
    args.insert(args.end(), how.args.begin(), how.args.end());
    std::vector<std::string> env = {"SM2_CONSOLE=1"};
    env.insert(env.end(), how.env.begin(), how.env.end());
    if (how.dump_at) env.push_back("SM2_DUMP_AT=" + std::to_string(how.dump_at));
    res.r = test_util::run_program(args, env, res.dir->path);
    // The last "state hash " line wins. 11 is the length of that prefix, and the next 16
    // characters are the hex hash. A cut-off line yields a shorter string, which the callers catch
    // by checking for size 16.
    size_t at = res.r.err.rfind("state hash ");
    if (at != std::string::npos) res.state_hash = res.r.err.substr(at + 11, 16);
    if (how.dump_at) res.ram2 = test_util::read_file(res.dir->path + "ram2.bin");
    return res;
}

void expect_runs_agree(const std::string& game, result_t* earlier, const std::string& must_log) {
    result_t last;
    bool first = true;
    // Each run takes over the data directory of the one before.
    auto go = [&](const std::vector<std::string>& args) {
        run_t how = match(game);
        how.args = args;
        // The first run takes earlier's directory, or a fresh one when earlier is null. Each later
        // run takes the directory of the previous run.
        result_t res = run(how, first ? earlier : &last);
        first = false;
        EXPECT_EQ(res.r.status, 0) << res.r.err;
        EXPECT_NE(res.r.err.find(must_log), std::string::npos) << res.r.err;
        // last keeps the log for the checks that follow each go, and the directory for the next
        // run.
        last = std::move(res);
        return last.state_hash;
    };
    const std::string plain = go({});
    ASSERT_EQ(plain.size(), 16u);
    EXPECT_EQ(go({}), plain) << "not deterministic";

    EXPECT_EQ(go({"--rewind-test", "60"}), plain);
    EXPECT_NE(last.r.err.find("rewind test frame 240: back 60, match"), std::string::npos) << last.r.err;
    EXPECT_EQ(last.r.err.find("MISMATCH"), std::string::npos) << last.r.err;

    EXPECT_EQ(go({"--runahead", "2"}), plain) << "run-ahead frames must leave no trace";

    // A state saved mid-fight and loaded in a fresh process continues the same.
    EXPECT_EQ(go({"--save-at", "200", "mid.state"}), plain);
    ASSERT_NE(last.r.err.find("saved mid.state at frame 200"), std::string::npos) << last.r.err;
    // The load path is built from last.dir before go moves that directory into the new run.
    EXPECT_EQ(go({"--load", last.dir->path + "mid.state"}), plain) << last.r.err;
}

std::string fnv_hex(const std::string& data) {
    uint64_t h = fnv1a(FNV_BASIS, data.data(), data.size());
    char buf[17];
    // Zero-padded to 16 hex digits, so the result always has 16 characters.
    snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
    return buf;
}

bool wav_parse(const std::string& file, wav_t* out) {
    // Only the plain 44-byte header is accepted: RIFF, WAVE, then "fmt " directly followed by
    // "data" at 36.
    if (file.size() < 44 || file.compare(0, 4, "RIFF") || file.compare(8, 8, "WAVEfmt ") || file.compare(36, 4, "data"))
        return false;
    const uint8_t* p = (const uint8_t*)file.data();
    out->rate = get32(p + 24);
    uint32_t bytes = get32(p + 40);
    // Byte 22 is the channel count, which must be 1 (mono), and byte 34 the bits per sample, which
    // must be 16. The data size must match the rest of the file exactly.
    if (p[22] != 1 || p[34] != 16 || bytes != file.size() - 44) return false;
    out->samples.resize(bytes / 2);
    for (size_t i = 0; i < out->samples.size(); i++) out->samples[i] = (int16_t)(p[44 + 2 * i] | p[45 + 2 * i] << 8);
    return true;
}

namespace {

// Board frames to sample indices: 58.9634 frames a second.
size_t frame_sample(const wav_t& wav, int frame) {
    // Frame 1 starts at sample 0. At 31250 Hz, frame 60 starts at 59 * 529.99 ≈ sample 31269. The
    // result is clamped to the sample count, so ranges past the end come out empty.
    size_t i = (size_t)((frame - 1) * (wav.rate / 58.9634));
    return std::min(i, wav.samples.size());
}

}  // namespace

double tone_level(const wav_t& wav, double hz, int first, int last) {
    size_t a = frame_sample(wav, first), b = frame_sample(wav, last + 1);
    // This is a single-frequency Fourier sum. A sine of amplitude A over many cycles gives
    // 2|sum|/N ≈ A, and an empty range gives 0.
    double re = 0, im = 0, w = 2 * M_PI * hz / wav.rate;
    for (size_t i = a; i < b; i++) re += wav.samples[i] * cos(w * i), im += wav.samples[i] * sin(w * i);
    return b > a ? 2 * sqrt(re * re + im * im) / (double)(b - a) : 0;
}

int peak(const wav_t& wav, int first, int last) {
    int m = 0;
    for (size_t i = frame_sample(wav, first); i < frame_sample(wav, last + 1); i++) m = std::max(m, abs(wav.samples[i]));
    return m;
}

namespace {

std::mutex recorded_lock;

// A missing file reads as an empty map, so every key is then unrecorded.
std::map<std::string, std::string> load_recorded() {
    std::map<std::string, std::string> m;
    std::ifstream f(TG_EXPECTED);
    for (std::string k, v; f >> k >> v;) m[k] = v;
    return m;
}

}  // namespace

void expect_recorded(const std::string& key, const std::string& value) {
    // The whole read, change and write happens under the lock, so two tests in one process cannot
    // drop each other's keys.
    std::lock_guard<std::mutex> hold(recorded_lock);
    std::map<std::string, std::string> m = load_recorded();
    const char* update = getenv("FW_UPDATE_HASHES");
    // In update mode the value is stored and nothing is compared. The map writes the keys back in
    // sorted order.
    if (update && *update == '1') {
        m[key] = value;
        std::ofstream f(TG_EXPECTED);
        for (auto& [k, v] : m) f << k << " " << v << "\n";
        return;
    }
    auto it = m.find(key);
    ASSERT_NE(it, m.end()) << key << " is not recorded; run with FW_UPDATE_HASHES=1 to record " << value;
    EXPECT_EQ(it->second, value) << key << " changed; if intended, re-record with FW_UPDATE_HASHES=1";
}

}  // namespace tg
