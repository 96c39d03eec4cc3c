// The settings rows that depend on the second game's profile.
#include <gtest/gtest.h>

#include "board/game.h"
#include "settings/config.h"
#include "support/test_util.h"

using namespace test_util;

TEST(ConfigSecondGame, RowsAndCommentsFollowTheProfile) {
    temp_dir_t dir("config-sm2");
    game_select(&game_sm2);
    std::string ini = dir.path + "sm2.ini";
    // The load writes the defaults and logs that; the capture keeps the log out of the test
    // output.
    testing::internal::CaptureStderr();
    config_load(ini.c_str());
    testing::internal::GetCapturedStderr();
    std::string text = read_file(ini);
    // The written file opens with the second game's own title line.
    EXPECT_EQ(text.rfind("; Fistwright 2 settings.", 0), 0u);
    for (const char* line :
         {"; Start inserts coins when there are not enough credits\nauto_coin = yes\n",
          "; 0-2: hide the game's built-in input lag (1 frame) by emulating ahead; 1 is enough, more needs a fast "
          "CPU\nrun_ahead = 0\n",
          "; game version: 1.4\nversion = 1.4\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The first game's blood_colour row is left out for this profile.
    EXPECT_EQ(text.find("blood_colour"), std::string::npos);

    // Without the switch a white setting cannot clear the blood colour bit.
    cfg.blood_colour = 1;
    EXPECT_EQ(config_dsw() & 0x20u, 0x20u);
    // auto_coin is a row for this game, so the override is accepted, unlike for the first game.
    EXPECT_TRUE(config_override("system.auto_coin=no"));
    EXPECT_EQ(cfg.auto_coin, 0);
}
