// Training mode in a headless run of the test game (SM2_TRAINING): the
// scripted match, where player 2 hits player 1 and player 1 hits player 2,
// with the health the combos took coming back, the fight timer held and the
// breaker reward kept full.
#include <gtest/gtest.h>

#include <cstdio>

#include "testgame/testgame_run.h"

using namespace tg;

namespace {

class TestGameTraining : public ::testing::TestWithParam<const char*> {};

std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%x", v);
    return b;
}

TEST_P(TestGameTraining, HealthComesBackAfterACombo) {
    const game_t& g = game(GetParam());
    // Player 2's low fierce lands at frame 215 (10 off player 1), player 1's
    // high fierce at 190 (12 off player 2) and low medium at 275 (6 off).
    // Training holds a timer from 0x4f down: the test game's starts at 99,
    // so the run sets it lower mid-fight.
    const std::string poke = "SM2_POKE=250:" + hex(g.timer_off) + ":1e";
    run_t plain = match(GetParam());
    plain.dump_at = MATCH_FRAMES;
    plain.env = {poke};
    result_t without = run(plain);
    ASSERT_EQ(without.r.status, 0) << without.r.err;
    EXPECT_EQ(without.u8(g.health_off), 110);
    EXPECT_EQ(without.u8(g.health_off + 0x100), 102);
    EXPECT_LE(without.u8(g.timer_off), 0x1e) << "the game counts the poked timer down";

    run_t how = plain;
    how.env = {poke, "SM2_TRAINING=1"};
    how.args = {"--set", "system.training_power=yes"};
    result_t with = run(how);
    ASSERT_EQ(with.r.status, 0) << with.r.err;
    EXPECT_EQ(with.u8(g.health_off), 120) << "player 1 refilled 45 frames after the hit";
    EXPECT_EQ(with.u8(g.health_off + 0x100), 114) << "the first hit refilled; the last one's combo is not over";
    EXPECT_EQ(with.u8(g.timer_off), 0x40) << "the timer is held";
    EXPECT_EQ(with.u8(g.breaker_off), 3 * g.breaker_step) << "breaker reward kept full";
    EXPECT_EQ(with.u8(g.breaker_off + 0x100), 3 * g.breaker_step);
    EXPECT_NE(with.state_hash, without.state_hash);

    // Training switched on late leaves the frames before as they were: a
    // refill 45 counted frames after the hit at 215 is not there at 240.
    run_t early = how;
    early.frames = early.dump_at = 240;
    result_t mid = run(early);
    ASSERT_EQ(mid.r.status, 0) << mid.r.err;
    EXPECT_EQ(mid.u8(g.health_off), 110) << "player 1 still down during the combo";

    run_t bad = plain;
    bad.dump_at = 0;
    bad.env = {"SM2_TRAINING=soon"};
    result_t err = run(bad);
    EXPECT_EQ(err.r.status, 1);
    EXPECT_NE(err.r.err.find("SM2_TRAINING: soon is not a frame number"), std::string::npos) << err.r.err;
}

INSTANTIATE_TEST_SUITE_P(Games, TestGameTraining, ::testing::Values("sm1", "sm2"));

}  // namespace
