// The whole game on translated code: the test game's module is built with cc
// once, then a minute of scripted play runs translated and interpreted; every
// picture, the sound and the game's memory must be the same, and the
// translated run must really run translated code.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "testgame/testgame_run.h"

using namespace tg;

namespace {

const int FRAMES = 3600, SHOT_EVERY = 60;
// The game's stack grows down from the top of this RAM2 page.
const size_t STACK_PAGE = 0x6FF000;

// What a run left: its pictures, its sound and its state file.
std::map<std::string, std::string> outputs(const result_t& res) {
    std::map<std::string, std::string> out;
    for (int f = SHOT_EVERY; f <= FRAMES; f += SHOT_EVERY) {
        char name[32];
        snprintf(name, sizeof name, "frame_%05d.ppm", f);
        out[name] = res.file(name);
    }
    for (const char* name : {"frame_last.ppm", "minute.wav", "ram0.bin", "ram2.bin"}) out[name] = res.file(name);
    return out;
}

run_t minute(const std::vector<std::string>& env) {
    run_t how = match("sm2");
    how.frames = FRAMES;
    how.scripts.push_back(MINUTE_SCRIPT);
    how.args = {"--shot-every", std::to_string(SHOT_EVERY)};
    how.dump_at = FRAMES;
    how.env = env;
    how.env.push_back("SM2_WAV=minute.wav");
    how.env.push_back("SM2_SPEED=1");
    return how;
}

// The offset of the first byte in [from, to) where a and b differ, in hex;
// -1 when there is none.
std::string first_difference(const std::string& a, const std::string& b, size_t from, size_t to) {
    for (size_t k = from; k < to; k++)
        if (a[k] != b[k]) {
            char hex[32];
            snprintf(hex, sizeof hex, "%zx", k);
            return hex;
        }
    return "-1";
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

}  // namespace

TEST(TestGameRec, MinuteOfPlayTranslatedMatchesInterpreted) {
    run_t build = match("sm2");
    build.frames = 10;
    build.env = {"SM2_BUILD=1"};
    result_t built = run(build);
    ASSERT_EQ(built.r.status, 0) << built.r.err;
    ASSERT_NE(built.r.err.find("rec: translated code built with cc"), std::string::npos) << built.r.err;

    result_t translated = run(minute({}), &built);
    ASSERT_EQ(translated.r.status, 0) << translated.r.err;
    ASSERT_NE(translated.r.err.find("rec: translated code loaded"), std::string::npos) << translated.r.err;
    ASSERT_EQ(translated.state_hash.size(), 16u);
    const std::map<std::string, std::string> t = outputs(translated);
    const std::vector<double> t_shares = interpreted_shares(translated.r.err);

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
        if (name.rfind("ram", 0) == 0) continue;
        ASSERT_GT(data.size(), 44u) << name;
        ASSERT_EQ(data.size(), i.at(name).size()) << name;
        ASSERT_TRUE(data == i.at(name)) << name << " differs translated and interpreted";
    }

    // Translated code runs a branch with its delay slot at once and takes
    // an interrupt at its next exit, so slices end and interrupts enter an
    // instruction or so apart from the interpreter's: the CPU's registers and
    // the interrupt frames on the stack differ, and the state hash with them
    // (it also covers the translator's own counters). Everything the game
    // keeps outside the stack's top page must be the same.
    const std::string ram0 = "ram0.bin", ram2 = "ram2.bin";
    ASSERT_EQ(t.at(ram0).size(), i.at(ram0).size());
    EXPECT_EQ(first_difference(t.at(ram0), i.at(ram0), 0, t.at(ram0).size()), "-1") << "RAM0 byte, hex";
    ASSERT_EQ(t.at(ram2).size(), 8u << 20);
    ASSERT_EQ(i.at(ram2).size(), 8u << 20);
    EXPECT_EQ(first_difference(t.at(ram2), i.at(ram2), 0, STACK_PAGE), "-1") << "RAM2 byte, hex";
    EXPECT_EQ(first_difference(t.at(ram2), i.at(ram2), STACK_PAGE + 4096, 8u << 20), "-1") << "RAM2 byte, hex";
}
