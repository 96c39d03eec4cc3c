// The whole game on translated code: the test game's module is built with cc
// once, then a minute of scripted play runs translated and interpreted; every
// picture, the sound and the machine's state must be the same, and the
// translated run must really run translated code. Rewind, run-ahead and
// save states work on translated code as they do interpreted.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "testgame/testgame_run.h"

using namespace tg;

namespace {

const int FRAMES = 3600, SHOT_EVERY = 60;
// The translator's part of a state file: after the header and the CPU's.

// What a run left: its pictures, its sound and its state file.
std::map<std::string, std::string> outputs(const result_t& res) {
    std::map<std::string, std::string> out;
    for (int f = SHOT_EVERY; f <= FRAMES; f += SHOT_EVERY) {
        char name[32];
        snprintf(name, sizeof name, "frame_%05d.ppm", f);
        out[name] = res.file(name);
    }
    for (const char* name : {"frame_last.ppm", "minute.wav"}) out[name] = res.file(name);
    return out;
}

run_t minute(const std::vector<std::string>& env) {
    run_t how = match("sm2");
    how.frames = FRAMES;
    how.scripts.push_back(MINUTE_SCRIPT);
    how.args = {"--shot-every", std::to_string(SHOT_EVERY), "--save-at", std::to_string(FRAMES), "end.state"};
    how.env = env;
    how.env.push_back("SM2_WAV=minute.wav");
    how.env.push_back("SM2_SPEED=1");
    return how;
}

// The "frame N pc=..." lines of the pictures: where the CPU stood.
std::string shot_lines(const std::string& log) {
    std::string lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("frame ", 0) == 0 && line.find(" pc=") != std::string::npos) lines += line + "\n";
    return lines;
}

// The "% interpreted" figures of the SM2_SPEED lines.
std::vector<double> interpreted_shares(const std::string& log) {
    std::vector<double> shares;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("% interpreted");
        if (line.rfind("frames ", 0) != 0 || at == std::string::npos) continue;
        size_t from = line.rfind(' ', at);
        shares.push_back(std::stod(line.substr(from + 1, at - from - 1)));
    }
    return shares;
}

// A short first run that builds the game's module with cc into its data
// directory, which the later runs take over.
void build_module(const std::string& game, result_t* built) {
    run_t build = match(game);
    build.frames = 10;
    build.env = {"SM2_BUILD=1"};
    *built = run(build);
    ASSERT_EQ(built->r.status, 0) << built->r.err;
    ASSERT_NE(built->r.err.find("rec: translated code built with cc"), std::string::npos) << built->r.err;
}

}  // namespace

TEST(TestGameRec, MinuteOfPlayTranslatedMatchesInterpreted) {
    result_t built;
    ASSERT_NO_FATAL_FAILURE(build_module("sm2", &built));

    result_t translated = run(minute({}), &built);
    ASSERT_EQ(translated.r.status, 0) << translated.r.err;
    ASSERT_NE(translated.r.err.find("rec: translated code loaded"), std::string::npos) << translated.r.err;
    ASSERT_EQ(translated.state_hash.size(), 16u);
    const std::map<std::string, std::string> t = outputs(translated);
    const std::vector<double> t_shares = interpreted_shares(translated.r.err);
    const std::string t_state = translated.file("end.state");

    result_t again = run(minute({}), &translated);
    ASSERT_EQ(again.r.status, 0) << again.r.err;
    EXPECT_EQ(again.state_hash, translated.state_hash) << "translated runs are not deterministic";

    result_t interp = run(minute({"SM2_NOREC=1"}));
    ASSERT_EQ(interp.r.status, 0) << interp.r.err;
    EXPECT_EQ(interp.r.err.find("rec: translated"), std::string::npos) << interp.r.err;
    const std::map<std::string, std::string> i = outputs(interp);

    // Translated code ran: after the first second almost nothing is left to
    // the interpreter, while the interpreted run keeps a clear share.
    ASSERT_EQ(t_shares.size(), (size_t)FRAMES / 60) << translated.r.err;
    for (size_t k = 1; k < t_shares.size(); k++) EXPECT_LE(t_shares[k], 1.0) << "frames " << 60 * k + 1;
    std::vector<double> i_shares = interpreted_shares(interp.r.err);
    ASSERT_EQ(i_shares.size(), t_shares.size());
    EXPECT_GE(i_shares.back(), 5.0) << "the shares do not tell the two runs apart";

    // The first differing picture names the frame where the runs part.
    for (auto& [name, data] : t) {
        ASSERT_GT(data.size(), 44u) << name;
        ASSERT_EQ(data.size(), i.at(name).size()) << name;
        ASSERT_TRUE(data == i.at(name)) << name << " differs translated and interpreted";
    }

    // The machine itself is the same to the cycle: RAM, the disk's settings
    // area and every device's state. Only the translator's own bookkeeping
    // (code generation, map currency, last rebuild) differs, since the
    // interpreted run keeps none, and so does the file's closing checksum
    // (the last 8 bytes), which covers that bookkeeping too.
    EXPECT_EQ(test_util::machine_differences(t_state, interp.file("end.state")), "") << "state file bytes, hex";
    EXPECT_EQ(shot_lines(translated.r.err), shot_lines(interp.r.err));
}

TEST(TestGameRec, RewindRunAheadAndSaveStatesAgreeTranslated) {
    result_t built;
    ASSERT_NO_FATAL_FAILURE(build_module("sm1", &built));
    expect_runs_agree("sm1", &built, "rec: translated code loaded");
}

namespace {

// The share of DSP cycles the log says ran translated, or -1 without the
// line (no translated sound code was in use).
double dsp_translated_share(const std::string& log) {
    const std::string key = "dcs: ";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        size_t end = log.find("% of DSP cycles ran translated", at);
        if (end != std::string::npos && log.find('\n', at) > end)
            return std::stod(log.substr(at + key.size(), end - at - key.size()));
    }
    return -1;
}

}  // namespace

// The match with the sound programs translated, interpreted (SM2_NOADSP)
// and in a TinyCC module (which carries none): the same state every 60
// frames and the same sound.
TEST(TestGameRec, SoundCodeTranslatedMatchesInterpreted) {
    result_t cc, tcc;
    ASSERT_NO_FATAL_FAILURE(build_module("sm2", &cc));
    run_t build = match("sm2");
    build.frames = 10;
    build.env = {"SM2_BUILD=1", "SM2_BUILD_WITH=tcc"};
    tcc = run(build);
    ASSERT_EQ(tcc.r.status, 0) << tcc.r.err;
    ASSERT_NE(tcc.r.err.find("rec: translated code built with TinyCC"), std::string::npos) << tcc.r.err;

    struct config_t {
        const char* name;
        result_t* dir;
        std::vector<std::string> env;
        bool dsp_translated;
    } configs[] = {
        {"cc", &cc, {}, true},
        {"cc with SM2_NOADSP", &cc, {"SM2_NOADSP=1"}, false},
        {"TinyCC", &tcc, {}, false},
    };
    std::map<int, std::string> hashes;  // frame -> state hash of the first configuration
    std::string wav;
    for (config_t& c : configs) {
        SCOPED_TRACE(c.name);
        for (int frames = 60; frames <= MATCH_FRAMES; frames += 60) {
            run_t how = match("sm2");
            how.frames = frames;
            how.env = c.env;
            how.env.insert(how.env.end(), {"SM2_LOG_SOUND=1", "SM2_WAV=match.wav"});
            result_t res = run(how, c.dir);
            ASSERT_EQ(res.r.status, 0) << res.r.err;
            *c.dir = std::move(res);  // the next run takes the data directory over
            const std::string& log = c.dir->r.err;
            ASSERT_NE(log.find("rec: translated code"), std::string::npos) << log;
            double share = dsp_translated_share(log);
            if (c.dsp_translated)
                EXPECT_GT(share, 90.0) << "frame " << frames;
            else
                EXPECT_EQ(share, -1) << "frame " << frames;
            ASSERT_EQ(c.dir->state_hash.size(), 16u) << log;
            if (!hashes.count(frames)) hashes[frames] = c.dir->state_hash;
            EXPECT_EQ(c.dir->state_hash, hashes[frames]) << "state at frame " << frames;
        }
        std::string w = c.dir->file("match.wav");
        wav_t parsed;
        ASSERT_TRUE(wav_parse(w, &parsed));
        ASSERT_GT(peak(parsed, 100, MATCH_FRAMES), 1000) << "the match made no sound";
        if (wav.empty()) wav = w;
        EXPECT_TRUE(w == wav) << "the sound differs";
    }
}
