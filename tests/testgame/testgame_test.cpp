// End to end: the program boots the test game headless from its raw image
// and its CHD and plays a scripted match; pictures and state hashes are
// compared with recorded values (FW_UPDATE_HASHES=1 ctest -R testgame -j1
// records intended changes), the game's own state bytes with what the
// match's rules give, and runs with rewind, run-ahead and save states with
// a plain run.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "common/bytes.h"
#include "testgame/testgame_run.h"

using namespace tg;

namespace {

class TestGame : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(TestGame, MatchFromRawAndChdGivesTheRecordedPicturesAndState) {
    std::string first_hash;
    for (const char* disk : {"raw", "chd"}) {
        run_t how = match(GetParam(), disk);
        how.args = {"--shot-every", "150"};
        result_t res = run(how);
        ASSERT_EQ(res.r.status, 0) << res.r.err;
        ASSERT_EQ(res.state_hash.size(), 16u) << res.r.err;
        // The disk's form changes nothing the game can see.
        if (first_hash.empty()) first_hash = res.state_hash;
        EXPECT_EQ(res.state_hash, first_hash) << disk;
        std::string id = GetParam();
        expect_recorded(id + ".state_hash.300", res.state_hash);
        for (const char* shot : {"frame_00150.ppm", "frame_00300.ppm"}) {
            std::string ppm = res.file(shot);
            ASSERT_EQ(ppm.size(), 15u + 320 * 240 * 3) << shot;
            expect_recorded(id + "." + shot, fnv_hex(ppm));
        }
    }
}

TEST_P(TestGame, ScriptedMatchReachesTheHealthTheRulesGive) {
    const game_t& g = game(GetParam());
    run_t how = match(GetParam());
    how.dump_at = MATCH_FRAMES;
    result_t res = run(how);
    ASSERT_EQ(res.r.status, 0) << res.r.err;
    ASSERT_EQ(res.ram2.size(), 8u << 20);
    const uint32_t sh = SHARED_OFF;
    EXPECT_EQ(res.u32(sh + SH_MAGIC), 0x48534754u);
    EXPECT_EQ(res.u32(sh + SH_SELFTEST), 0x1Fu) << "64-bit, unaligned, jump table, TLB, FPU checks";
    EXPECT_EQ(res.u32(sh + SH_BAD_EXC), 0u);
    EXPECT_EQ(res.u32(sh + SH_DIFFICULTY), 2u) << "from the disk's settings block";
    EXPECT_EQ(res.u32(sh + SH_STATE), 1u) << "fighting";
    EXPECT_EQ(res.u8(g.health_off), 110) << "player 1: 120 - 10";
    EXPECT_EQ(res.u8(g.health_off + 0x100), 102) << "player 2: 120 - 12 - 6";
    EXPECT_EQ(res.u8(g.breaker_off), 2 * g.breaker_step);
    EXPECT_EQ(res.u8(g.breaker_off + 0x100), g.breaker_step);
    EXPECT_EQ(res.u8(g.timer_off), 97) << "two seconds of the fight gone";
    EXPECT_EQ(res.u32(g.credits_off), 2 - g.credits_to_start);
    EXPECT_EQ(res.u8(g.timer_off + 1), 0) << "fight check 1: fighting";
    EXPECT_EQ(res.u8(g.timer_off + 2), 0) << "fight check 2: fighting";
    for (uint32_t p = 0; p < 2; p++) {
        EXPECT_EQ(res.u8(g.control_off + 0x100 * p + 1), 0x80) << "player " << p + 1 << " is human";
        EXPECT_EQ(res.u8(g.control_off + 0x100 * p + 3), 0) << "player " << p + 1 << " is human";
        EXPECT_EQ(res.u8(g.bars_off + 0x100 * p), 1);
    }
    // One game frame per board frame once booted: the log of player 1's
    // buttons 0-7 shows the two attacks at their frames.
    uint32_t frame = res.u32(sh + SH_FRAME);
    ASSERT_GT(frame, 200u);
    auto logged = [&](int board_frame) { return res.u8(sh + SH_INPUT_LOG + ((frame - (MATCH_FRAMES - board_frame)) & 255)); };
    EXPECT_EQ(logged(190), 0x04);
    EXPECT_EQ(logged(275), 0x10);
    EXPECT_EQ(logged(280), 0x10);
    EXPECT_EQ(logged(281), 0x00);
    EXPECT_EQ(res.u32(sh + SH_SOUNDS), 6u) << "2 coins, start, 3 hits";
    EXPECT_EQ(res.u32(sh + SH_VBLANKS), frame) << "one vertical-blank interrupt per game frame";
    EXPECT_GT(res.u32(sh + SH_TIMER_TICKS), 2 * frame) << "the Count/Compare timer runs";
}

// The sound driver's tones (31250 * step / 256 Hz, volume level / 256 of the
// waveform's 20000) as the game sends its commands: coin on the first voice,
// start replacing it, a hit on the second voice.
const double COIN_HZ = 31250.0 * 8 / 256, START_HZ = 31250.0 * 12 / 256, HIT_HZ = 31250.0 * 5 / 256,
             ROUND_END_HZ = 31250.0 * 4 / 256;
const double TONE_LEVEL = 20000.0 * 0x50 / 256, HIT_LEVEL = 20000.0 * 0x60 / 256;

TEST_P(TestGame, SoundCommandsPlayTheirTones) {
    run_t how = match(GetParam());
    how.frames = 200;
    how.env = {"SM2_WAV=match.wav"};
    result_t res = run(how);
    ASSERT_EQ(res.r.status, 0) << res.r.err;
    wav_t wav;
    ASSERT_TRUE(wav_parse(res.file("match.wav"), &wav));
    EXPECT_EQ(wav.rate, 31250u);
    EXPECT_NEAR((double)wav.samples.size(), 200 * 31250 / 58.9634, 600);
    EXPECT_NE(res.r.err.find("wrote " + std::to_string(wav.samples.size()) + " samples at 31250 Hz"), std::string::npos);
    EXPECT_EQ(peak(wav, 10, 99), 0) << "silent before the first coin";
    struct {
        int first, last;
        double hz, level;
        const char* what;
    } tones[] = {
        {102, 109, COIN_HZ, TONE_LEVEL, "coin"},
        {128, 150, START_HZ, TONE_LEVEL, "start"},
        {192, 195, HIT_HZ, HIT_LEVEL, "hit"},
    };
    for (auto& t : tones) {
        EXPECT_NEAR(tone_level(wav, t.hz, t.first, t.last), t.level, 0.12 * t.level) << t.what;
        for (double other : {COIN_HZ, START_HZ, HIT_HZ, ROUND_END_HZ}) {
            if (other != t.hz) {
                EXPECT_LT(tone_level(wav, other, t.first, t.last), 0.1 * t.level) << t.what << " " << other;
            }
        }
    }
    EXPECT_EQ(peak(wav, 170, 189), 0) << "the start tone has ended";
}

// DIP switch 1 off gives 30-second rounds; the game reads the switches
// every frame.
TEST_P(TestGame, DipSwitchesAreRead) {
    run_t how = match(GetParam());
    how.frames = 200;
    how.dump_at = 200;
    how.env = {"SM2_DSW=fffffffe"};
    result_t res = run(how);
    ASSERT_EQ(res.r.status, 0) << res.r.err;
    EXPECT_EQ(res.u32(SHARED_OFF + SH_DSW), 0xFFFFFFFEu);
    EXPECT_EQ(res.u8(game(GetParam()).timer_off), 29) << "30, less one second of the fight";
}

TEST_P(TestGame, SameRunTwiceAndRewindRunAheadAndSaveStatesAgree) {
    expect_runs_agree(GetParam(), nullptr, "");
}

TEST_P(TestGame, BootsWithOriginalAndInstantDiskTiming) {
    uint32_t frames[2];
    int i = 0;
    for (const char* mode : {"original", "instant"}) {
        run_t how;
        how.game = GetParam();
        how.frames = 120;
        how.env = {std::string("SM2_DISK=") + mode};
        how.dump_at = 120;
        result_t res = run(how);
        ASSERT_EQ(res.r.status, 0) << res.r.err;
        EXPECT_EQ(res.u32(SHARED_OFF + SH_MAGIC), 0x48534754u) << mode;
        EXPECT_EQ(res.u32(SHARED_OFF + SH_SELFTEST), 0x1Fu) << mode;
        EXPECT_EQ(res.u32(SHARED_OFF + SH_DIFFICULTY), 2u) << mode;
        frames[i++] = res.u32(SHARED_OFF + SH_FRAME);
    }
    // The cabinet's seek and sector times make the boot take longer.
    EXPECT_LT(frames[0], frames[1]);
    EXPECT_GT(frames[0], 60u);
}

// A round won: player 2's health poked low, one hit ends the round, and the
// game writes its high-score sector into the disk's settings area, which the
// program saves to the settings file of the boot ROM in use at exit.
TEST_P(TestGame, RoundEndHighScoreReachesTheSettingsFile) {
    const game_t& g = game(GetParam());
    run_t how = match(GetParam());
    char poke[64];
    snprintf(poke, sizeof poke, "SM2_POKE=185:%x:05", g.health_off + 0x100);
    how.env = {poke, "SM2_WAV=round.wav"};
    how.frames = 200;
    how.dump_at = 200;
    result_t res = run(how);
    ASSERT_EQ(res.r.status, 0) << res.r.err;
    // The last hit and the round's end sound together on the two voices.
    wav_t wav;
    ASSERT_TRUE(wav_parse(res.file("round.wav"), &wav));
    EXPECT_NEAR(tone_level(wav, HIT_HZ, 192, 195), HIT_LEVEL, 0.12 * HIT_LEVEL);
    EXPECT_NEAR(tone_level(wav, ROUND_END_HZ, 192, 195), TONE_LEVEL, 0.12 * TONE_LEVEL);
    EXPECT_EQ(res.u32(SHARED_OFF + SH_ROUNDS), 1u);
    EXPECT_EQ(res.u32(SHARED_OFF + SH_STATE), 2u) << "round over";
    const uint32_t score = 12 * 100 + 120 * 1000;  // hit points plus the winner's health
    EXPECT_EQ(res.u32(SHARED_OFF + SH_HISCORE), score);
    std::string settings = res.file(std::string("saves/") + g.settings_name);
    ASSERT_EQ(settings.size(), 32768u);
    const uint8_t* hs = (const uint8_t*)settings.data() + 60 * 512;
    auto u32 = [&](int o) { return get32(hs + o); };
    EXPECT_EQ(u32(0), 0x53484754u);
    EXPECT_EQ(u32(4), score);
    EXPECT_EQ(u32(8), 1u);
    EXPECT_EQ(hs[13], 0x52) << "the round record behind its tag";
    EXPECT_EQ(u32(14), 0u) << "player 1 won";
    EXPECT_EQ(u32(18), score);

    // The next start reads the high score back from the settings file.
    run_t again;
    again.game = GetParam();
    again.frames = 60;
    again.dump_at = 60;
    result_t next = run(again, &res);
    ASSERT_EQ(next.r.status, 0) << next.r.err;
    EXPECT_EQ(next.u32(SHARED_OFF + SH_HISCORE), score);
}

INSTANTIATE_TEST_SUITE_P(Games, TestGame, ::testing::Values("sm1", "sm2"));

// The first game has two boot ROM versions; switching runs the other one
// with its own settings file.
TEST(TestGameVersions, SwitchTestUsesTheOtherVersionsSettingsFile) {
    const game_t& g = game("sm1");
    run_t how = match("sm1");
    char poke[64];
    snprintf(poke, sizeof poke, "SM2_POKE=185:%x:05", g.health_off + 0x100);
    how.env = {poke, "SM2_SWITCH_TEST=30:1", "SM2_DISK=original"};
    how.frames = 200;
    how.args = {"--shot-every", "2"};
    result_t res = run(how);
    ASSERT_EQ(res.r.status, 0) << res.r.err;
    std::string other = res.file("saves/sm-l14.settings");
    ASSERT_EQ(other.size(), 32768u) << res.r.err;
    EXPECT_EQ(other.substr(60 * 512, 4), "TGHS");
    std::string first = res.file("saves/sm-l15d.settings");
    EXPECT_TRUE(first.empty() || first.substr(60 * 512, 4) != "TGHS");
    // The boot screen (still up with the cabinet's disk timing) shows the
    // version in its top band: orange for 1, cyan for 2.
    std::string shot = res.file("frame_00002.ppm");
    ASSERT_EQ(shot.size(), 15u + 320 * 240 * 3);
    EXPECT_EQ((uint8_t)shot[15 + 3 * (320 * 2 + 300) + 0], 0) << "no red in version 2's band";
    EXPECT_GT((uint8_t)shot[15 + 3 * (320 * 2 + 300) + 2], 200);
}

// The game's waits for vertical blank and for the disk have the shapes the
// run loop skips: with the cabinet's disk timing (a seek alone is over a
// frame of waiting) none of their instructions is interpreted often.
TEST(TestGameWaits, VblankAndDiskWaitsAreSkipped) {
    std::string image = test_util::read_file(std::string(FW_BINARY_DIR) + "/testgame/obj-sm2/game.bin");
    ASSERT_GT(image.size(), 1024u);
    auto word = [&](size_t i) { return get32((const uint8_t*)image.data() + 4 * i); };
    std::vector<uint32_t> disk_waits, vblank_waits;
    for (size_t i = 0; i + 4 < image.size() / 4; i++) {
        bool mfc0_cause = (word(i + 1) & 0xFFE0FFFFu) == 0x40006800u;
        if ((word(i) & 0xFC1F0000u) == 0x8C000000u && mfc0_cause) disk_waits.push_back(0x88000000u + 4 * (uint32_t)i);
        if ((word(i) & 0xFFE0FFFFu) == 0x40006800u && word(i + 1) == 0 && (word(i + 2) & 0xFC00FFFFu) == 0x30000400u)
            vblank_waits.push_back(0x88000000u + 4 * (uint32_t)i);
    }
    ASSERT_EQ(disk_waits.size(), 1u) << "one inlined disk wait: the settings read";
    ASSERT_EQ(vblank_waits.size(), 2u) << "the blank's end and its start";

    run_t how;
    how.frames = 60;
    how.env = {"SM2_DISK=original", "SM2_INTERP_HIST=hist.txt"};
    result_t res = run(how);
    ASSERT_EQ(res.r.status, 0) << res.r.err;
    std::map<uint32_t, uint32_t> counts;
    std::istringstream hist(res.file("hist.txt"));
    for (std::string a, c; hist >> a >> c;) counts[(uint32_t)std::stoul(a, nullptr, 16)] = (uint32_t)std::stoul(c);
    ASSERT_FALSE(counts.empty()) << "the drawing loops run interpreted";
    // Skipped slice by slice, the disk wait turns about once every 256
    // cycles; unskipped it would turn about 280000 times for the seek alone.
    for (uint32_t k = 0; k < 6; k++) EXPECT_LT(counts[disk_waits[0] + 4 * k], 40000u) << std::hex << disk_waits[0];
    // A vertical-blank wait turns once a scan line (the rest of the line is
    // skipped), under 261 times a frame; unskipped it would turn about
    // 250000 times.
    for (uint32_t a : vblank_waits)
        for (uint32_t k = 0; k < 5; k++) EXPECT_LT(counts[a + 4 * k], 261u * 60) << std::hex << a;
}

// A minute of play, twice, for each game: the same hash both times. Long, so
// only under the CTest label "manual" (testgame_long), which sets FW_TG_LONG.
TEST(TestGameLong, MinuteOfPlayIsDeterministic) {
    if (!getenv("FW_TG_LONG")) GTEST_SKIP() << "set FW_TG_LONG=1 (ctest -L manual -R testgame_long)";
    for (const char* id : {"sm1", "sm2"}) {
        run_t how = match(id);
        how.frames = 3600;
        how.scripts.push_back(MINUTE_SCRIPT);
        result_t a = run(how), b = run(how);
        ASSERT_EQ(a.r.status, 0) << a.r.err;
        ASSERT_EQ(a.state_hash.size(), 16u);
        EXPECT_EQ(a.state_hash, b.state_hash) << id;
    }
}
