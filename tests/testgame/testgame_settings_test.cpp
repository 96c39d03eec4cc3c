// The test game's settings block against the program's own difficulty
// setting: the disk image's block is valid by the program's checksum, a level
// the program writes reaches the game, and a damaged block is refused by both.
#include <gtest/gtest.h>

#include "board/game.h"
#include "devices/adjust.h"
#include "devices/ide.h"
#include "testgame/testgame_run.h"

namespace {

class TestGameSettings : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(TestGameSettings, DifficultyWrittenByTheProgramReachesTheGame) {
    const std::string id = GetParam();
    const tg::game_t& g = tg::game(id);
    game_select(game_find(id.c_str()));
    test_util::temp_dir_t dir("tg-settings-" + id);
    const std::string image = std::string(TG_FILES) + "/" + id + "/" + g.raw;
    const std::string settings = dir.path + "changed.settings";
    char ide_err[512];
    ASSERT_TRUE(ide_open(image.c_str(), settings.c_str(), game.cylinders, game.heads, game.sectors, game.model_word,
                         ide_err, sizeof ide_err))
        << ide_err;
    EXPECT_EQ(adjust_difficulty(), 3) << "the image holds level 3 (byte 2) under a valid checksum";
    ASSERT_TRUE(adjust_set_difficulty(5));
    ide_flush();
    std::string area = test_util::read_file(settings);
    ASSERT_EQ(area.size(), 32768u);

    tg::run_t how;
    how.game = id;
    how.frames = 30;
    how.dump_at = 30;
    how.args = {"--settings", settings};
    tg::result_t res = tg::run(how);
    ASSERT_EQ(res.r.status, 0) << res.r.err;
    EXPECT_EQ(res.u32(tg::SHARED_OFF + tg::SH_DIFFICULTY), 4u) << "level 5";

    // One byte of the block changed behind the checksum's back.
    area[game.settings_start + 8] ^= 0x40;
    test_util::write_file(settings, area);
    ASSERT_TRUE(ide_open(image.c_str(), settings.c_str(), game.cylinders, game.heads, game.sectors, game.model_word,
                         ide_err, sizeof ide_err))
        << ide_err;
    EXPECT_EQ(adjust_difficulty(), -1);
    res = tg::run(how);
    ASSERT_EQ(res.r.status, 0) << res.r.err;
    EXPECT_EQ(res.u32(tg::SHARED_OFF + tg::SH_DIFFICULTY), 0xFFu) << "the game refuses the block too";
}

INSTANTIATE_TEST_SUITE_P(Games, TestGameSettings, ::testing::Values("sm1", "sm2"));
