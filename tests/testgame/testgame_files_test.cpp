// The files a headless run is asked to write, and the settings file it is
// given, when they are not what the run expects: failures are told and end
// in a non-zero exit, replaced files keep their links, and what is not the
// program's to replace is left alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "testgame/testgame_run.h"

using namespace tg;
namespace fs = std::filesystem;

// The disk image given as the settings file: the game saves a high score
// during the run, and the image must come through untouched.
TEST(TestGameFiles, SettingsFileThatIsTheDiskImageIsLeftAlone) {
    const game_t& g = game("sm2");
    test_util::temp_dir_t scratch("tg-files-settings");
    const std::string image = scratch.path + g.chd;
    fs::copy_file(std::string(TG_FILES) + "/sm2/" + g.chd, image);
    const std::string before = test_util::read_file(image);
    run_t how = match("sm2", image);
    char poke[64];
    snprintf(poke, sizeof poke, "SM2_POKE=185:%x:05", g.health_off + 0x100);
    how.env = {poke};
    how.frames = 200;
    how.dump_at = 200;
    how.args = {"--settings", image};
    result_t res = run(how);
    ASSERT_EQ(res.r.status, 0) << res.r.err;
    EXPECT_NE(res.r.err.find("ide: " + image + ": " + std::to_string(before.size()) +
                             " bytes, not 32768; it is left alone and the game's settings are kept in memory only\n"),
              std::string::npos)
        << res.r.err;
    EXPECT_EQ(res.u32(SHARED_OFF + SH_ROUNDS), 1u) << "the game played on and saved its high score";
    EXPECT_TRUE(test_util::read_file(image) == before);
    EXPECT_FALSE(fs::exists(image + ".new"));
}
