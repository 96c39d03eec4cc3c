// The files a headless run is asked to write, and the settings file it is
// given, when they are not what the run expects: failures are told and end
// in a non-zero exit, replaced files keep their links, and what is not the
// program's to replace is left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <signal.h>

#include "testgame/testgame_run.h"

using namespace tg;
namespace fs = std::filesystem;

namespace {

// How a run with these extra options must end.
struct outcome_case_t {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;  // a line of the log
};

}  // namespace

TEST(TestGameFiles, SaveAtFailuresEndTheRunWithAMessage) {
    const outcome_case_t cases[] = {
        {"saved", {"--save-at", "20", "s.state"}, 0, "saved s.state at frame 20\n"},
        {"unwritable", {"--save-at", "20", "no/such/dir.state"}, 1, "no/such/dir.state: save failed: No such file or directory\n"},
        {"after the end", {"--save-at", "31", "s.state"}, 1,
         "--save-at 31: the run ends at frame 30, so nothing would be saved\n"},
        {"before the start", {"--save-at", "0", "s.state"}, 1,
         "--save-at 0: the run starts at frame 1, so nothing would be saved\n"},
        {"not a number", {"--save-at", "2O", "s.state"}, 1, "--save-at 2O s.state: the frame is not a number\n"},
        {"no number", {"--save-at", "", "s.state"}, 1, "--save-at  s.state: the frame is not a number\n"},
    };
    for (const outcome_case_t& c : cases) {
        run_t how;
        how.frames = 30;
        how.args = c.args;
        result_t res = run(how);
        EXPECT_EQ(res.r.status, c.status) << c.name << "\n" << res.r.err;
        EXPECT_NE(res.r.err.find(c.message), std::string::npos) << c.name << "\n" << res.r.err;
    }
}

// A state file or picture named through a symlink is written to the link's
// target; a picture that cannot be written whole is told, leaves the old
// file in place and fails the run.
TEST(TestGameFiles, ReplacedOutputsKeepLinksAndFailWhole) {
    test_util::temp_dir_t elsewhere("tg-files-target");
    run_t how;
    how.frames = 20;
    how.args = {"--save-at", "10", "link.state"};
    result_t res;
    res.dir = std::make_unique<test_util::temp_dir_t>("tg-files-links");
    fs::create_directory_symlink(std::string(TG_FILES) + "/sm2", res.dir->path + "run");
    fs::create_symlink(elsewhere.path + "real.state", res.dir->path + "link.state");
    fs::create_symlink(elsewhere.path + "real.ppm", res.dir->path + "frame_last.ppm");
    res = run(how, &res);
    ASSERT_EQ(res.r.status, 0) << res.r.err;
    EXPECT_TRUE(fs::is_symlink(res.dir->path + "link.state"));
    EXPECT_TRUE(fs::is_symlink(res.dir->path + "frame_last.ppm"));
    EXPECT_EQ(test_util::read_file(elsewhere.path + "real.state").substr(0, 8), "SM2STATE");
    EXPECT_EQ(test_util::read_file(elsewhere.path + "real.ppm").size(), 15u + 320 * 240 * 3);

    test_util::write_file(res.dir->path + "frame_00010.ppm", "old picture");
    how.args = {"--shot-every", "10"};
    {
        test_util::file_size_limit_t limit(64 * 1024);
        res = run(how, &res);
    }
    EXPECT_EQ(res.r.status, 1) << res.r.err;
    for (const char* name : {"frame_00010.ppm", "frame_00020.ppm", "frame_last.ppm"}) {
        EXPECT_NE(res.r.err.find(std::string("can't write ") + name + ": File too large\n"), std::string::npos)
            << name << "\n" << res.r.err;
        EXPECT_FALSE(test_util::replace_left_over(res.dir->path + name)) << name;
    }
    EXPECT_EQ(res.file("frame_00010.ppm"), "old picture");
    EXPECT_FALSE(fs::exists(res.dir->path + "frame_00020.ppm"));
    EXPECT_EQ(test_util::read_file(elsewhere.path + "real.ppm").size(), 15u + 320 * 240 * 3);
}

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
    EXPECT_FALSE(test_util::replace_left_over(image));
}

// Two programs on one data directory: the second is told which process uses
// it; the lock of a program that was killed is taken over without a word.
TEST(TestGameFiles, SecondProgramOnADataDirectoryIsWarned) {
    result_t res;
    res.dir = std::make_unique<test_util::temp_dir_t>("tg-files-lock");
    fs::create_directory_symlink(std::string(TG_FILES) + "/sm2", res.dir->path + "run");
    const std::string lock = res.dir->path + "fistwright.lock";
    run_t how;
    how.frames = 10;
    test_util::run_result_t first;
    std::thread holder([&] {
        first = test_util::run_program_within(120, {"--game", "sm2", "--data-dir", res.dir->path, "--headless", "10000000"},
                                              {"SM2_CONSOLE=1"}, res.dir->path);
    });
    std::string pid;
    for (int i = 0; i < 600 && pid.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string text = test_util::read_file(lock);
        if (!text.empty() && text.back() == '\n') pid = text.substr(0, text.size() - 1);
    }
    ASSERT_FALSE(pid.empty()) << "the first program never took the lock";
    res = run(how, &res);
    kill(std::stoi(pid), SIGKILL);
    holder.join();
    EXPECT_EQ(res.r.status, 0) << res.r.err;
    EXPECT_NE(res.r.err.find("data: " + res.dir->path + " is in use by another Fistwright (process " + pid +
                             "); settings, saves and states may be overwritten by it\n"),
              std::string::npos)
        << res.r.err;
    EXPECT_EQ(first.status, 128 + SIGKILL) << first.err;

    res = run(how, &res);
    EXPECT_EQ(res.r.status, 0) << res.r.err;
    EXPECT_EQ(res.r.err.find("data: "), std::string::npos) << res.r.err;
    EXPECT_NE(test_util::read_file(lock), pid + "\n") << "the killed program's lock is taken over";
}
