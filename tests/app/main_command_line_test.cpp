// Values on the command line and in the environment that the program cannot
// use, and where its start-up messages are seen: the built program run on
// the test game's files.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_util.h"

using namespace test_util;

namespace {

// TG_FILES comes from outside this file. The trailing slash lets each file name be appended
// directly, as game_args does.
const std::string FILES = std::string(TG_FILES) + "/sm2/";

// A headless start of the second test game that succeeds as it stands;
// `more` is added at the end.
std::vector<std::string> game_args(const temp_dir_t& d, const std::vector<std::string>& more = {}) {
    // Options in `more` come after --headless 2. A bad --headless value in a case therefore
    // follows a good one, and the run is still expected to be refused.
    std::vector<std::string> args = {"--game",  "sm2", "--data-dir", d.path, "--rom", FILES + "sm2-l14.u98",
                                     "--disk",  FILES + "svmom2.raw", "--sound", FILES, "--headless", "2"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::vector<std::string> QUICK = {"SM2_CONSOLE=1", "SM2_NOREC=1"};

}  // namespace

TEST(CommandLine, UnusableValuesAreABadCommandLine) {
    temp_dir_t d("cmdline");
    struct bad_case_t {
        std::vector<std::string> args;
        std::string message;  // the one line that says what is wrong
    };
    // Each entry of a comma-separated --script list is checked on its own, and the message quotes
    // only the failing entry, as 20:Start1:4 shows. Button names are case-sensitive, since start1
    // is accepted below. The too-large 99999999999 is refused like 0.
    const bad_case_t cases[] = {
        {{"--set", "filter=crt"}, "--set filter=crt: expected section.key=value\n"},
        {{"--set", "video.nonsense=1"}, "--set video.nonsense=1: unknown setting\n"},
        {{"--set", "audio.volume=loud"}, "--set audio.volume=loud: bad value, keeping \"100\"\n"},
        {{"--headless", "abc"}, "--headless abc: expected a number of frames above 0\n"},
        {{"--headless", "-5"}, "--headless -5: expected a number of frames above 0\n"},
        {{"--headless", "0"}, "--headless 0: expected a number of frames above 0\n"},
        {{"--headless", "12x"}, "--headless 12x: expected a number of frames above 0\n"},
        {{"--headless", "99999999999"}, "--headless 99999999999: expected a number of frames above 0\n"},
        {{"--script", "10:coin3"}, "--script 10:coin3: unknown button coin3\n"},
        {{"--script", "10:coin1,20:Start1:4"}, "--script 20:Start1:4: unknown button Start1\n"},
        {{"--script", "10:coin1:x"}, "--script 10:coin1:x: expected FRAME:BUTTON or FRAME:BUTTON:HOLD\n"},
        {{"--script", "10:coin1:0"}, "--script 10:coin1:0: expected FRAME:BUTTON or FRAME:BUTTON:HOLD\n"},
        {{"--script", "x:coin1"}, "--script x:coin1: expected FRAME:BUTTON or FRAME:BUTTON:HOLD\n"},
        {{"--script", "-10:coin1"}, "--script -10:coin1: expected FRAME:BUTTON or FRAME:BUTTON:HOLD\n"},
        {{"--script", "10"}, "--script 10: expected FRAME:BUTTON or FRAME:BUTTON:HOLD\n"},
        {{"--script", "10:coin1:5:5"}, "--script 10:coin1:5:5: expected FRAME:BUTTON or FRAME:BUTTON:HOLD\n"},
    };
    for (const bad_case_t& c : cases) {
        run_result_t r = run_program(game_args(d, c.args), QUICK, d.path);
        EXPECT_EQ(r.status, 1) << c.message << r.err;
        // Prefixing a newline means the message must start a line that follows earlier output; a
        // message at the very start of err would not be found.
        EXPECT_NE(r.err.find("\n" + c.message), std::string::npos) << r.err;
        // The state hash appears only after a run, as the good case below shows, so its absence
        // means nothing ran.
        EXPECT_EQ(r.err.find("state hash"), std::string::npos) << c.message << "nothing may run";
    }
    // The same options with values that can be used.
    run_result_t good = run_program(
        game_args(d, {"--set", "audio.volume=50", "--script", "1:coin1,2:start1:3,", "--script", "1:p2hq:1"}), QUICK,
        d.path);
    // A trailing comma, two separate --script options and holds of 3 and 1 are all accepted.
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.err.find("state hash"), std::string::npos) << good.err;
}

TEST(CommandLine, SoundFileThatCannotBeWrittenFailsTheRun) {
    temp_dir_t d("wav");
    // A missing directory fails when the file is opened and quotes the system's reason. /dev/full
    // opens but refuses the writes, so its message gives no reason.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {d.path + "no/such/dir/out.wav", "SM2_WAV: cannot write " + d.path + "no/such/dir/out.wav: No such file or directory\n"},
        {"/dev/full", "SM2_WAV: could not write /dev/full\n"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh copy, so the SM2_WAV of an earlier case is not passed along with
        // this one.
        std::vector<std::string> env = QUICK;
        env.push_back("SM2_WAV=" + c.path);
        run_result_t r = run_program(game_args(d), env, d.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" samples at "), std::string::npos) << r.err;
    }
    std::vector<std::string> env = QUICK;
    env.push_back("SM2_WAV=" + d.path + "out.wav");
    run_result_t r = run_program(game_args(d), env, d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 only checks whether the file begins with RIFF, the header of a WAV
    // file.
    EXPECT_EQ(read_file(d.path + "out.wav").rfind("RIFF", 0), 0u);
}

// Messages go to the log; someone who started the program from a terminal
// also sees there why it did not start.
TEST(CommandLine, StartUpFailuresAreShownOnTheTerminalToo) {
    temp_dir_t d("terminal");
    // Each case lacks something start-up needs: a boot ROM in the empty data directory, a usable
    // --set value, a known option, or an existing disk image.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {"missing boot ROM", {"--game", "sm2", "--data-dir", d.path},
         "Fistwright 2 can't start: the boot ROM sm2-l14.u98 was not found or is incomplete.\n"},
        {"bad --set", game_args(d, {"--set", "video.filter=blurry"}),
         "--set video.filter=blurry: bad value, keeping \"sharp\"\n"},
        {"unknown option", game_args(d, {"--bogus"}), "usage: fistwright [options]\n"},
        {"unreadable disk", {"--game", "sm2", "--data-dir", d.path, "--rom", FILES + "sm2-l14.u98", "--disk",
                             d.path + "none.raw"},
         "Fistwright 2 can't start: the disk image " + d.path + "none.raw was not found or can't be read.\n"},
    };
    for (const auto& c : cases) {
        run_result_t r = run_program_on_terminal(c.args, {"SM2_NOREC=1"}, d.path);
        EXPECT_EQ(r.status, 1) << c.name;
        // Each reason must reach both the terminal's error stream and sm2.log in the data
        // directory.
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(read_file(d.path + "sm2.log").find(c.shown), std::string::npos) << c.name;
    }
    // A start that succeeds leaves the terminal to the program's output alone.
    run_result_t ok = run_program_on_terminal(game_args(d), {"SM2_NOREC=1"}, d.path);
    EXPECT_EQ(ok.status, 0) << ok.err;
    // An empty err together with a state hash in the log shows that a successful run writes only
    // to the log.
    EXPECT_EQ(ok.err, "");
    EXPECT_NE(read_file(d.path + "sm2.log").find("state hash"), std::string::npos);
}

TEST(CommandLine, LogThatCannotBeOpenedLeavesMessagesOnStandardError) {
    temp_dir_t d("nolog");
    // A directory at the log's path makes opening the log fail with the system's reason.
    std::filesystem::create_directories(d.path + "sm2.log");  // a folder where the log would be
    // No --rom is given, so start-up also fails on the boot ROM. That message must still reach
    // standard error after the log could not be opened.
    run_result_t r = run_program({"--game", "sm2", "--data-dir", d.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("log: cannot open " + d.path + "sm2.log: Is a directory\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Fistwright 2 can't start: the boot ROM sm2-l14.u98 was not found"), std::string::npos)
        << r.err;
}
