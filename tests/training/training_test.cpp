// Training mode on the second game's profile with the game's bytes written
// straight into RAM2: refills, the held timer, player 2's last bar, the
// breaker reward, the dummy's recording and playback, and the read-outs
// rumble uses.
#include "training/training.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/core.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "board/game.h"
#include "cpu/cpu.h"
#include "settings/config.h"

namespace {

// Every text the notify callback receives, in order; the tests read the last one with
// shown.back(), and SetUp empties it after installing the callback.
std::vector<std::string> shown;

// Reads RAM2 through the core's RAM array, past the CORE_RAM0_SIZE bytes of RAM0, while writes go
// through core_poke_ram2, so each check reads what training wrote by its own path.
uint8_t peek(uint32_t off) { return core_ram()[CORE_RAM0_SIZE + off]; }
void poke(uint32_t off, uint8_t v) { core_poke_ram2(off, v); }
// Player p's byte lies player_stride bytes after player 0's; with p = 1 that is health_off +
// player_stride.
uint32_t health_at(int p) { return game.health_off + game.player_stride * (uint32_t)p; }
uint32_t bars_at(int p) { return game.bars_off + game.player_stride * (uint32_t)p; }
uint32_t reward_at(int p) { return game.breaker_off + game.player_stride * (uint32_t)p; }

class Training : public ::testing::Test {
protected:
    // Test cases call this again for each case, so training_reset also drops the health trackers
    // and any recording, and every case starts on the same fight with training on, refill on,
    // player 2's health choice 0 and the breaker setting off.
    void SetUp() override {
        game_select(&game_sm2);
        training_reset();
        training_set_notify([](const char* text) { shown.push_back(text); });
        shown.clear();
        cfg.training = 1;
        cfg.training_refill = 1;
        cfg.training_p2_health = 0;
        cfg.training_power = 0;
        // A fight in progress: both players full on their last bar.
        poke(game.fight_check1, 0);
        poke(game.fight_check2, 0);
        poke(game.timer_off, 0x40);
        for (int p = 0; p < 2; p++) {
            poke(health_at(p), 120);
            // The byte below health is 0 here; a refill is expected to write it back to 0 after a
            // hit changes it.
            poke(health_at(p) - 1, 0);
            poke(bars_at(p), 1);
            poke(reward_at(p), 0);
        }
    }
    // Counted frames until the trackers have seen the current health for long.
    void settle() {
        // 60 counted frames, more than the 45 a refill waits, so no tracker still counts from the
        // values SetUp wrote.
        for (int i = 0; i < 60; i++) training_apply(true);
    }
};

// The frame that sees the hit is counted frame 0; frames 1 to 44 leave the health at 100, and
// frame 45 writes 120 and 0 back. Uncounted frames in between must not move that count.
TEST_F(Training, RefillsInThe45thCountedFrameAfterTheLastChange) {
    struct case_t {
        const char* what;
        int player;
        int uncounted_between;  // run-ahead frames before every counted one
    } cases[] = {
        {"player 1", 0, 0},
        {"player 2", 1, 0},
        {"player 1 with run-ahead frames", 0, 2},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fight per case, so a refill from one case cannot carry into the next.
        SetUp();
        settle();
        poke(health_at(c.player), 100);
        poke(health_at(c.player) - 1, 7);
        training_apply(true);  // the frame in which the health changed
        for (int i = 1; i <= 44; i++) {
            for (int r = 0; r < c.uncounted_between; r++) training_apply(false);
            training_apply(true);
            ASSERT_EQ(peek(health_at(c.player)), 100) << "counted frame " << i;
        }
        // Cleared just before the refill frame, so a set page flag can only come from the refill
        // itself.
        memset(machine_cpu.ram_dirty, 0, RAM_PAGES);
        training_apply(true);
        EXPECT_EQ(peek(health_at(c.player)), 120);
        EXPECT_EQ(peek(health_at(c.player) - 1), 0);
        // The dirty flags cover 4 KB pages of the combined RAM, hence RAM0_SIZE plus the RAM2
        // offset, shifted by 12.
        EXPECT_TRUE(machine_cpu.ram_dirty[(RAM0_SIZE + health_at(c.player)) >> 12]) << "the refill marks its page";
        // The player who was not hit keeps 120 throughout.
        EXPECT_EQ(peek(health_at(!c.player)), 120);
    }
}

TEST_F(Training, RunAheadFramesHoldTheTimerAndRefillButDoNotCount) {
    settle();
    // A hit that predicted frames see before any counted frame has: no
    // refill, however many of them run.
    poke(health_at(0), 90);
    // Only predicted frames have seen the hit, so no count has started and even 200 of them leave
    // the health at 90.
    for (int i = 0; i < 200; i++) training_apply(false);
    EXPECT_EQ(peek(health_at(0)), 90);
    poke(game.timer_off, 0x21);
    memset(machine_cpu.ram_dirty, 0, RAM_PAGES);
    // The timer hold works in a predicted frame too: 0x21 goes back to 0x40, and the page is
    // marked.
    training_apply(false);
    EXPECT_EQ(peek(game.timer_off), 0x40);
    EXPECT_TRUE(machine_cpu.ram_dirty[(RAM0_SIZE + game.timer_off) >> 12]);
    // The counted frames: the change, then 43 more; the predicted frames in
    // between leave the count alone.
    training_apply(true);
    for (int i = 0; i < 43; i++) {
        training_apply(true);
        training_apply(false);
        training_apply(false);
    }
    EXPECT_EQ(peek(health_at(0)), 90);
    // The change frame plus 43 plus this one makes counted frame 44, one short of the refill.
    training_apply(true);  // the 44th
    EXPECT_EQ(peek(health_at(0)), 90);
    // A predicted frame now shows what the 45th counted frame will do.
    training_apply(false);
    EXPECT_EQ(peek(health_at(0)), 120);
    // The poke undoes the predicted frame's write; the real 45th frame must still refill.
    poke(health_at(0), 90);  // rolled back
    training_apply(true);
    EXPECT_EQ(peek(health_at(0)), 120);
}

// In these cases both checks at 0, or both at 9, mean a fight: a timer at or below 0x4f (0x21,
// 0x00, 0x4f) is set to 0x40, while 0x50 and 0x99 stay. With checks 10,0 or 0,0xff there is no
// fight, so the timer stays and game_health(0) is -1.
TEST_F(Training, TimerHeldOnlyDuringAFight) {
    struct case_t {
        uint8_t check1, check2, timer, after;
        int health;  // game_health(0)
    } cases[] = {
        {0, 0, 0x21, 0x40, 120},  {9, 9, 0x00, 0x40, 120},  {0, 0, 0x4f, 0x40, 120},
        {0, 0, 0x50, 0x50, 120},  {0, 0, 0x99, 0x99, 120},  {10, 0, 0x21, 0x21, -1},
        {0, 0xff, 0x21, 0x21, -1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << "checks " << (int)c.check1 << "," << (int)c.check2 << " timer "
                                        << (int)c.timer);
        poke(game.fight_check1, c.check1);
        poke(game.fight_check2, c.check2);
        poke(game.timer_off, c.timer);
        training_apply(true);
        EXPECT_EQ(peek(game.timer_off), c.after);
        EXPECT_EQ(game_health(0), c.health);
    }
    cfg.training = 0;
    poke(game.fight_check1, 0);
    poke(game.fight_check2, 0);
    poke(game.timer_off, 0x21);
    training_apply(true);
    EXPECT_EQ(peek(game.timer_off), 0x21) << "training off leaves the game alone";
}

// Choice 0 treats player 2 like player 1. Choice 1 keeps player 2 on the last bar, giving a bar
// back when none is left. Choice 2 holds player 2 at 20 on the last bar but does nothing with two
// bars. Without refill a lower health stays and a higher one drops to 20. A knocked-out player
// stays at 0.
TEST_F(Training, Player2LastBarAndLow) {
    struct case_t {
        const char* what;
        int choice;      // training_p2_health
        bool refill;
        uint8_t bars;    // player 2's bars byte
        uint8_t hit_to;  // player 2's health after a hit
        uint8_t after;   // after the combo is over
        uint8_t bars_after;
    } cases[] = {
        {"low with two bars left", 2, true, 2, 120, 120, 2},
        {"low with two bars left, hit", 2, true, 2, 90, 90, 2},
        {"low on the last bar", 2, true, 1, 120, 20, 1},
        {"low, hit below the target", 2, true, 1, 10, 20, 1},
        {"low without refill keeps a lower health", 2, false, 1, 10, 10, 1},
        {"low without refill lowers to the target", 2, false, 1, 90, 20, 1},
        {"last bar, hit", 1, true, 1, 70, 120, 1},
        {"last bar without refill stays down", 1, false, 1, 70, 70, 1},
        {"no bars left: given the last one back", 1, true, 0, 70, 120, 1},
        {"knocked out", 2, true, 1, 0, 0, 1},
        {"full: player 2 refills as player 1", 0, true, 2, 70, 120, 2},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        cfg.training_p2_health = c.choice;
        cfg.training_refill = c.refill;
        poke(bars_at(1), c.bars);
        poke(health_at(1), c.hit_to);
        // These 44 counted frames include the one that sees the hit, so the combo is still running
        // and a hit health must still show.
        for (int i = 0; i < 44; i++) training_apply(true);
        if (c.hit_to != 120) {
            EXPECT_EQ(peek(health_at(1)), c.hit_to) << "during the combo";
        }
        // 100 more frames take the count well past 45, so this reads the health after the combo.
        for (int i = 0; i < 100; i++) training_apply(true);
        EXPECT_EQ(peek(health_at(1)), c.after);
        EXPECT_EQ(peek(bars_at(1)), c.bars_after);
    }
}

// With the setting on, a reward below 0xC0 is raised to 0xC0 and a higher one is kept. A player at
// health 0 is left alone. A single predicted frame is enough to do this.
TEST_F(Training, BreakerReward) {
    struct case_t {
        const char* what;
        bool power;
        uint8_t reward, health, after;
    } cases[] = {
        {"raised to full", true, 0x40, 120, 0xC0},
        {"full stays", true, 0xC0, 120, 0xC0},
        {"above full stays", true, 0xC5, 120, 0xC5},
        {"knocked out: left alone", true, 0x40, 0, 0x40},
        {"setting off", false, 0x40, 120, 0x40},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        cfg.training_power = c.power;
        for (int p = 0; p < 2; p++) {
            poke(reward_at(p), c.reward);
            poke(health_at(p), c.health);
        }
        training_apply(false);
        EXPECT_EQ(peek(reward_at(0)), c.after);
        EXPECT_EQ(peek(reward_at(1)), c.after);
    }
}

TEST_F(Training, HealthAboveFullIsLeftAlone) {
    cfg.training_power = 1;
    // A health of 0xff is not taken as a fight: no refill, no breaker reward, and game_health
    // reports -1.
    poke(health_at(0), 0xff);
    poke(health_at(1), 0xff);
    for (int i = 0; i < 100; i++) training_apply(true);
    EXPECT_EQ(peek(health_at(0)), 0xff);
    EXPECT_EQ(peek(reward_at(0)), 0);
    EXPECT_EQ(peek(reward_at(1)), 0);
    EXPECT_EQ(game_health(0), -1);
    EXPECT_EQ(game_health(1), -1);
}

TEST_F(Training, ProfileWithoutHealthHasNoTraining) {
    game_profile_t none = game_sm2;
    // A profile with a health offset of 0 has no training at all: the timer is not held and health
    // reads -1.
    none.health_off = 0;
    game_select(&none);
    // The offset comes from game_sm2 because none shares it, and game is now none.
    poke(game_sm2.timer_off, 0x21);
    training_apply(true);
    EXPECT_EQ(peek(game_sm2.timer_off), 0x21);
    EXPECT_EQ(game_health(0), -1);
}

TEST_F(Training, RecordingStopsAt600) {
    training_record_toggle();
    ASSERT_EQ(shown.back(), "Recording: you control player 2 (F8 stops)");
    EXPECT_STREQ(training_status(), "REC DUMMY");
    for (int i = 0; i < 600; i++) {
        // i % 1024 keeps the recorded value inside the ten moved bits.
        uint32_t words[2] = {(uint32_t)(i % 1024) | 0x400, 0x800 | 0x3ff};
        training_inputs(words);
        ASSERT_EQ(words[0], 0x400u) << "player 1's controls went to player 2";
        ASSERT_EQ(words[1], 0x800u | (uint32_t)(i % 1024));
    }
    EXPECT_EQ(shown.back(), "Dummy recorded: 10.0 s (F9 plays it)");
    EXPECT_STREQ(training_status(), "TRAINING");
    uint32_t words[2] = {0x3, 0};
    training_inputs(words);
    EXPECT_EQ(words[0], 0x3u) << "recording has stopped";
    EXPECT_EQ(words[1], 0u);
}

// Playback puts the recorded low bits into player 2's word, keeping its upper bits, and wraps
// every 90 frames; player 1's word passes through. The status reads "TRAINING  DUMMY" while both
// are on, "DUMMY" with training off, and null once both are off.
TEST_F(Training, A90FrameRecordingRepeatsEvery90Frames) {
    training_record_toggle();
    for (int i = 0; i < 90; i++) {
        uint32_t words[2] = {(uint32_t)(i * 7 % 1024), 0};
        training_inputs(words);
    }
    training_record_toggle();
    EXPECT_EQ(shown.back(), "Dummy recorded: 1.5 s (F9 plays it)");
    training_play_toggle();
    EXPECT_EQ(shown.back(), "Dummy playing (F9 stops)");
    EXPECT_STREQ(training_status(), "TRAINING  DUMMY");
    for (int i = 0; i < 270; i++) {
        uint32_t words[2] = {0x5, 0x400};
        training_inputs(words);
        ASSERT_EQ(words[0], 0x5u) << "frame " << i;
        ASSERT_EQ(words[1], 0x400u | (uint32_t)(i % 90 * 7 % 1024)) << "frame " << i;
    }
    cfg.training = 0;
    EXPECT_STREQ(training_status(), "DUMMY");
    training_play_toggle();
    EXPECT_EQ(shown.back(), "Dummy stopped");
    EXPECT_EQ(training_status(), nullptr);
    // The recording survives: playing again starts from its beginning.
    training_play_toggle();
    uint32_t words[2] = {0, 0};
    training_inputs(words);
    // Playing again starts from recorded frame 0 (value 0), then frame 1 (value 7).
    EXPECT_EQ(words[1], 0u);
    training_inputs(words);
    EXPECT_EQ(words[1], 7u);
}

// With nothing recorded, playback is refused with a message and the inputs pass through unchanged;
// a recording of zero frames counts as nothing.
TEST_F(Training, PlayingWithoutARecording) {
    training_play_toggle();
    EXPECT_EQ(shown.back(), "Nothing recorded yet (F8)");
    EXPECT_STREQ(training_status(), "TRAINING");
    uint32_t words[2] = {0x1, 0x2};
    training_inputs(words);
    EXPECT_EQ(words[0], 0x1u);
    EXPECT_EQ(words[1], 0x2u);
    // A recording stopped before its first frame leaves nothing to play.
    training_record_toggle();
    training_record_toggle();
    EXPECT_EQ(shown.back(), "Dummy recorded: 0.0 s (F9 plays it)");
    training_play_toggle();
    EXPECT_EQ(shown.back(), "Nothing recorded yet (F8)");
}

// In these cases a player is human when bit 0x80 of the byte at control_off + 1 is set and the
// byte at control_off + 3 is 0. A profile without a control offset reports both players as human.
TEST_F(Training, PlayerIsHuman) {
    struct case_t {
        uint8_t flags, byte3;
        bool human;
    } cases[] = {{0x80, 0, true}, {0xff, 0, true}, {0x7f, 0, false}, {0x80, 1, false}, {0, 0, false}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << (int)c.flags << " byte 3 " << (int)c.byte3);
        for (int p = 0; p < 2; p++) {
            const uint32_t rec = game.control_off + game.player_stride * (uint32_t)p;
            poke(rec + 1, c.flags);
            poke(rec + 3, c.byte3);
            EXPECT_EQ(game_player_is_human(p), c.human);
        }
    }
    game_profile_t none = game_sm2;
    none.control_off = 0;
    game_select(&none);
    EXPECT_TRUE(game_player_is_human(0));
    EXPECT_TRUE(game_player_is_human(1));
}

}  // namespace
