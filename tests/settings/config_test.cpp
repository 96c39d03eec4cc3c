// The settings file of the first game: reading, writing, overrides, DIP word.
#include <gtest/gtest.h>

#include <SDL.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "board/game.h"
#include "settings/config.h"
#include "support/test_util.h"

using namespace test_util;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Each test gets its own temporary folder and selects the first game before running, so the rows
// loaded and written are that game's.
struct ConfigTest : ::testing::Test {
    temp_dir_t dir{"config"};
    std::string ini = dir.path + "sm1.ini";
    void SetUp() override { game_select(&game_sm1); }
    // Loads the file with the given content; returns what was logged.
    std::string load(const std::string& content) {
        // The file is rewritten on every call, so a test can load several contents in turn; only
        // what config_load writes to stderr is returned.
        write_file(ini, content);
        CaptureStderr();
        config_load(ini.c_str());
        return GetCapturedStderr();
    }
};

// Counts occurrences, overlapping ones included, since each search resumes one character after the
// last hit.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// Runs f in a child process; false when it has not finished within seconds
// (the child is then killed), so a load that blocks fails the test instead
// of hanging it.
bool finishes(const std::function<void()>& f, int seconds = 10) {
    // The child runs f and leaves with _exit, which skips exit handlers and stdio flushing, so
    // nothing the parent set up runs twice. A true result only says the child ended in time,
    // whatever its status.
    pid_t pid = fork();
    if (pid == 0) {
        f();
        _exit(0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status;
    // Polls every 20 ms without blocking; past the deadline the child is killed and then reaped,
    // so no zombie is left.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

TEST_F(ConfigTest, LinesAndTheirEffects) {
    // A file's content, a check on cfg after loading it, and the exact log expected.
    struct line_case_t {
        const char* file;
        std::function<bool()> check;
        const char* log;  // with %s for the path
    };
    const line_case_t cases[] = {
        {"[Video]\nFULLSCREEN = YES\n", [] { return cfg.fullscreen == 1; }, ""},
        {"[video]\nfullscreen = 2\n", [] { return cfg.fullscreen == 0; }, ""},
        {"[video]\nfullscreen = 1\n", [] { return cfg.fullscreen == 1; }, ""},
        {"[video]\nfullscreen = On\n", [] { return cfg.fullscreen == 1; }, ""},
        {"[video]\nfilter = blurry\n", [] { return cfg.filter == 0; },
         "%s:2: bad value \"blurry\" for filter, using \"sharp\"\n"},
        {"[video]\nfilter = CRT\n", [] { return cfg.filter == 3; }, ""},
        {"[keyboard]\np1_up = Keypad 8\n", [] { return cfg.keys[0][6] == SDL_SCANCODE_KP_8; }, ""},
        {"[keyboard]\np1_up = Nonsense\n", [] { return cfg.keys[0][6] == SDL_SCANCODE_UP; },
         "%s:2: bad value \"Nonsense\" for p1_up, using \"Up\"\n"},
        {"[keyboard]\np1_up =\n", [] { return cfg.keys[0][6] == 0; }, ""},
        {"[gamepad]\nmenu = lefttrigger\n", [] { return cfg.pad_hotkeys[0] == PAD_LEFT_TRIGGER; }, ""},
        {"[gamepad]\ncoin = RightTrigger\n", [] { return cfg.pad_buttons[11] == PAD_RIGHT_TRIGGER; }, ""},
        {"[gamepad]\nstart = nope\n", [] { return cfg.pad_buttons[10] == SDL_CONTROLLER_BUTTON_START; },
         "%s:2: bad value \"nope\" for start, using \"start\"\n"},
        {"[gamepad]\nrewind =\n", [] { return cfg.pad_hotkeys[1] == -1; }, ""},
        {"[video]\nsmooth = yes\n", [] { return true; }, ""},
        {"[system]\nsmooth = yes\n", [] { return true; }, "%s:2: unknown setting [system] smooth\n"},
        {"fullscreen = yes\n", [] { return cfg.fullscreen == 0; }, "%s:1: unknown setting [] fullscreen\n"},
        {"[video]\n[audio\nvolume = 5\n", [] { return cfg.volume == 100; },
         "%s:3: unknown setting [video] volume\n"},
        {"# c\n; c\n\n[audio]\nno equals sign\n  volume =   42  \n", [] { return cfg.volume == 42; }, ""},
        // Values the program cannot use are reported and replaced by the default.
        {"[audio]\nvolume = 5x\nlatency_ms = -3\n", [] { return cfg.volume == 100 && cfg.latency_ms == 70; },
         "%1$s:2: bad value \"5x\" for volume, using \"100\"\n%1$s:3: bad value \"-3\" for latency_ms, using \"70\"\n"},
        {"[audio]\nvolume = loud\n", [] { return cfg.volume == 100; },
         "%s:2: bad value \"loud\" for volume, using \"100\"\n"},
        {"[audio]\nvolume = 99999999999999\n", [] { return cfg.volume == 100; },
         "%s:2: bad value \"99999999999999\" for volume, using \"100\"\n"},
        {"[video]\nwindow_scale = abc\n", [] { return cfg.window_scale == 3; },
         "%s:2: bad value \"abc\" for window_scale, using \"3\"\n"},
        {"[system]\nrewind_mb = -1\n", [] { return cfg.rewind_mb == 256; },
         "%s:2: bad value \"-1\" for rewind_mb, using \"256\"\n"},
        {"[system]\nrewind = perhaps\n", [] { return cfg.rewind == 1; },
         "%s:2: bad value \"perhaps\" for rewind, using \"yes\"\n"},
        {"[system]\nrewind =\n", [] { return cfg.rewind == 1; }, "%s:2: bad value \"\" for rewind, using \"yes\"\n"},
        {"[system]\nrewind = OFF\ntraining = true\n", [] { return cfg.rewind == 0 && cfg.training == 1; }, ""},
        {"[video]\nwindow_x = -40\nwindow_y = +7\nwindow_scale = 0\n",
         [] { return cfg.window_x == -40 && cfg.window_y == 7 && cfg.window_scale == 0; }, ""},
        {"[audio]\nvolume = 2147483647\n", [] { return cfg.volume == 2147483647; }, ""},
        {"[game]\nversion = 123456789012345678\n", [] { return std::string(cfg.version) == "123456789012345"; },
         ""},
        // Cut to size, the text keeps no white space at its end: the file could not hold it.
        {"[game]\nversion = 1.4 5678901234 xyz\n", [] { return std::string(cfg.version) == "1.4 5678901234"; },
         ""},
        {"[paths]\nrom = \"C:\\roms\\x.u98\" ; mine\n",
         [] { return std::string(cfg.rom) == "\"C:\\roms\\x.u98\" ; mine"; }, ""},
        {"[system]\nstate_slot = 4\n[video]\nscale = integer\n[system]\nrewind = no\n",
         [] { return cfg.state_slot == 4 && cfg.scale == 1 && cfg.rewind == 0; }, ""},
        // Netplay's port and input delay: only what hosting and the peer can use.
        {"[netplay]\nport = 70000\ninput_delay = 300\n", [] { return cfg.port == 7845 && cfg.input_delay == 2; },
         "%1$s:2: bad value \"70000\" for port, using \"7845\"\n%1$s:3: bad value \"300\" for input_delay, using "
         "\"2\"\n"},
        {"[netplay]\nport = 0\ninput_delay = 5\n", [] { return cfg.port == 7845 && cfg.input_delay == 2; },
         "%1$s:2: bad value \"0\" for port, using \"7845\"\n%1$s:3: bad value \"5\" for input_delay, using \"2\"\n"},
        {"[netplay]\nport = 65535\ninput_delay = 4\n", [] { return cfg.port == 65535 && cfg.input_delay == 4; }, ""},
        {"[netplay]\nport = 1\ninput_delay = 0\n", [] { return cfg.port == 1 && cfg.input_delay == 0; }, ""},
        // The second game's rows do not exist for the first game.
        {"[system]\nauto_coin = no\n", [] { return true; }, "%s:2: unknown setting [system] auto_coin\n"},
    };
    for (const line_case_t& c : cases) {
        std::string log = load(c.file);
        char want[1024];
        // The path fills every %s. Formats with %1$s use it on each of two lines, and an empty
        // format gives an empty want.
        snprintf(want, sizeof want, c.log, ini.c_str());
        EXPECT_EQ(log, want) << c.file;
        EXPECT_TRUE(c.check()) << c.file;
    }
}

TEST_F(ConfigTest, MissingFileIsWrittenWithDefaultsAndReadsBackSilently) {
    CaptureStderr();
    config_load(ini.c_str());
    // A missing file is written with the defaults, and that is the only line logged.
    EXPECT_EQ(GetCapturedStderr(), "config: wrote defaults to " + ini + "\n");
    std::string text = read_file(ini);
    EXPECT_EQ(text.rfind("; Fistwright settings. Delete this file to get the defaults back.\n\n[paths]\n"
                         "; boot ROM; empty = sm-l15d.u98 here or in run/\nrom = \n",
                         0),
              0u);
    // The defaults hold two [system] sections, the second one after [netplay] and holding
    // state_slot.
    EXPECT_EQ(count(text, "\n[system]\n"), 2);
    for (const char* line :
         {"; directory with u10-l1..u36-l1; empty = beside the ROM\nsound = \n",
          "; 0-2: emulate ahead to show input sooner; this game has no input lag of its own, so 0 is as the arcade "
          "played\nrun_ahead = 0\n",
          "; game version: 1.5d, 1.4\nversion = 1.5d\n", "; red or white\nblood_colour = red\n",
          "\n[netplay]\n", "input_delay = 2\n\n[system]\n; save state slot used by the hotkeys, 1-9\nstate_slot = 1\n\n"
                           "[keyboard]\n; SDL key names, e.g. A, Left Shift, Keypad 4, Space; empty = unbound\n"
                           "p1_high_quick = A\n",
          "p2_coin = 6\n", "\n[hotkeys]\n; settings menu", "frame_advance = .\n", "rewind = Backspace\n",
          "game_volume_up = PageUp\n", "; quit at once, e.g. for launchers that close the game with a key\nquit = \n",
          "\n[gamepad]\n; a b x y back", "high_fierce = rightshoulder\n", "low_fierce = righttrigger\n",
          "coin = back\n", "menu = guide\n", "screenshot = \n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("auto_coin"), std::string::npos) << "the first game has no credits address";

    // A reload of the written defaults must log nothing and leave cfg byte for byte as it was.
    config_t first = cfg;
    CaptureStderr();
    config_load(ini.c_str());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(memcmp(&first, &cfg, sizeof cfg), 0) << "the written defaults read back unchanged";
    EXPECT_FALSE(replace_left_over(ini));
}

TEST_F(ConfigTest, SaveWritesCurrentValuesAndKeepsTriggerNames) {
    // menu holds a trigger name and window_x a negative number; both must be written back in the
    // form they were read.
    load("[gamepad]\nmenu = lefttrigger\n[video]\nwindow_x = -40\n");
    cfg.volume = 55;
    EXPECT_TRUE(config_save(nullptr, 0));
    std::string text = read_file(ini);
    for (const char* line : {"\nmenu = lefttrigger\n", "\nwindow_x = -40\n", "\nvolume = 55\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The saved text loads again without a complaint and brings back volume 55.
    EXPECT_EQ(load(text), "");
    EXPECT_EQ(cfg.volume, 55);
}

TEST_F(ConfigTest, OverridesApplyForTheRunButNotToTheFile) {
    // scanlines is the value the file must still hold after the overrides below.
    load("[video]\nfilter = scanlines\n");
    struct override_case_t {
        const char* text;
        bool ok;
        const char* log;
    };
    // Section and key match without regard to case and may be joined by a slash. A refused value
    // leaves the last accepted one, here smooth, in place.
    const override_case_t cases[] = {
        {"video.filter=crt", true, ""},
        {"VIDEO/Filter=smooth", true, ""},
        {"filter=crt", false, "--set filter=crt: expected section.key=value\n"},
        {"video.filter", false, "--set video.filter: expected section.key=value\n"},
        {"a=b.c", false, "--set a=b.c: expected section.key=value\n"},
        {"video.filt=crt", false, "--set video.filt=crt: unknown setting\n"},
        {"video.filter=blurry", false, "--set video.filter=blurry: bad value, keeping \"smooth\"\n"},
        {"netplay.port=70000", false, "--set netplay.port=70000: bad value, keeping \"7845\"\n"},
    };
    for (const override_case_t& c : cases) {
        CaptureStderr();
        EXPECT_EQ(config_override(c.text), c.ok) << c.text;
        EXPECT_EQ(GetCapturedStderr(), c.log) << c.text;
    }
    EXPECT_EQ(cfg.filter, 1) << "the last accepted override holds";
    EXPECT_TRUE(config_save(nullptr, 0));
    EXPECT_NE(read_file(ini).find("\nfilter = scanlines\n"), std::string::npos) << "the file keeps its value";

    cfg.filter = 3;  // changed in the menu to something else: that is saved
    // Now that cfg.filter differs from the overridden value, the save writes crt, the name the
    // cases give to filter 3.
    EXPECT_TRUE(config_save(nullptr, 0));
    EXPECT_NE(read_file(ini).find("\nfilter = crt\n"), std::string::npos);
}

TEST_F(ConfigTest, OverrideListHoldsThirtyTwoSettings) {
    load("");
    int accepted = 0;
    for (int i = 0; i < 33; i++) {
        // i from 0 to 11 gives p1 and from 12 to 23 gives p2, each with the twelve button names;
        // 24 to 32 give the first nine hotkeys, 33 settings in all.
        std::string text = i < 24 ? "keyboard.p" + std::to_string(1 + i / 12) + "_" + config_button_names[i % 12] + "=F1"
                                  : std::string("hotkeys.") + config_hotkey_names[i - 24] + "=F1";
        CaptureStderr();
        if (config_override(text.c_str())) accepted++;
        std::string log = GetCapturedStderr();
        // The 33rd is refused as unknown, because the list is full at 32.
        if (i == 32) {
            EXPECT_EQ(log, "--set " + text + ": unknown setting\n");
        }
    }
    EXPECT_EQ(accepted, 32);
    EXPECT_TRUE(config_override("keyboard.p1_high_quick=F2")) << "a setting that has a record can change again";
}

TEST_F(ConfigTest, DipSwitchWordFromGameSettings) {
    struct dsw_case_t {
        const char* file;
        uint32_t dsw;
    };
    // The empty file gives 0xFFFFF1FF, and free_play = no alone sets the three bits in 0xE00.
    // blood_colour = white clears 0x20 and medium clears 0x01, as 0xFFFFF1DE shows.
    const dsw_case_t cases[] = {
        {"", 0xFFFFF1FFu},
        {"[game]\nfree_play = no\n", 0xFFFFFFFFu},
        {"[game]\nblood = none\ndemo_sounds = no\nfinishing_moves = no\nfree_play = no\nblood_colour = white\n",
         0xFFFFFFD0u},
        {"[game]\nblood = medium\nblood_colour = white\n", 0xFFFFF1DEu},
        {"[game]\nblood = low\ndemo_sounds = no\n", 0xFFFFF1F9u},
    };
    for (const dsw_case_t& c : cases) {
        load(c.file);
        EXPECT_EQ(config_dsw(), c.dsw) << c.file;
    }
}

// A save that fails (a missing folder, a full disk) is logged with its
// reason and gives it to the caller; the old file stays whole.
TEST_F(ConfigTest, SaveWithoutPathOrWritableFileFails) {
    load("[audio]\nvolume = 7\n");
    // A first save that succeeds leaves a known good file to compare with after the failing one.
    ASSERT_TRUE(config_save(nullptr, 0));
    const std::string saved = read_file(ini);
    cfg.volume = 30;
    // err starts non-empty, so the check below shows that the failed save wrote its own reason.
    char err[512] = "x";
    CaptureStderr();
    {
        file_size_limit_t full(1024);  // room for the log line, not the file
        EXPECT_FALSE(config_save(err, sizeof err));
    }
    // The log line and err carry the same reason; the log adds its prefix.
    EXPECT_EQ(GetCapturedStderr(), "config: can't write " + ini + ": File too large\n");
    EXPECT_EQ(std::string(err), ini + ": File too large");
    EXPECT_EQ(read_file(ini), saved);

    std::string blocked = dir.path + "blocked/sm1.ini";
    CaptureStderr();
    config_load(blocked.c_str());  // the folder does not exist: nothing can be written
    EXPECT_EQ(GetCapturedStderr(), "config: can't write " + blocked + ": No such file or directory\n");
    // The later save fails for the same reason that the write during the load did.
    EXPECT_FALSE(config_save(err, sizeof err));
    EXPECT_EQ(std::string(err), blocked + ": No such file or directory");
}

// A line longer than the reader's buffer is one bad line: its tail is not
// read as a setting of its own and the lines after it keep their numbers.
TEST_F(ConfigTest, OverlongLineIsRefusedWhole) {
    std::string tail = "disk_speed = instant";
    std::string overlong = "version = " + std::string(2047 - 10, 'x') + tail;  // the tail starts past 2047
    std::string exact = "rom = " + std::string(2047 - 6, 'r');                   // fits the buffer
    // The long line is the file's second, and the log gives blood = lots as the third and volume =
    // x as the seventh, so the long line counts as one.
    std::string log = load("[game]\n" + overlong + "\nblood = lots\n[paths]\n" + exact + "\n[audio]\nvolume = x\n");
    EXPECT_EQ(log, ini + ":2: line longer than 2047 characters, ignored\n" + ini +
                       ":3: bad value \"lots\" for blood, using \"high\"\n" + ini +
                       ":7: bad value \"x\" for volume, using \"100\"\n");
    EXPECT_EQ(cfg.disk_speed, 0) << "the tail of the long line was read as a setting";
    // The long line is ignored whole, so version keeps its default 1.5d.
    EXPECT_EQ(std::string(cfg.version), "1.5d");
    // rom holds at most 1023 characters, even though the whole line fits the buffer.
    EXPECT_EQ(std::string(cfg.rom), std::string(1023, 'r')) << "a line of 2047 characters is read whole";

    // 100,000 semicolons, which would be a comment if read at all, still count as one long line
    // and are reported; the tail after it is read and sets disk_speed to 1.
    EXPECT_EQ(load("[game]\n" + std::string(100000, ';') + "\n" + tail + "\n"),
              ini + ":2: line longer than 2047 characters, ignored\n");
    EXPECT_EQ(cfg.disk_speed, 1) << "the line after a long one is read as it stands";
}

// A settings file that is there but cannot be read keeps the user's
// settings: it is reported once, the defaults are used for this run, and it
// is neither replaced by the defaults nor by a later save. Special files are
// refused without blocking on them.
TEST_F(ConfigTest, UnreadableFileIsReportedAndKept) {
    namespace fs = std::filesystem;
    struct unreadable_case_t {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;
    };
    // Each kind of path comes with the reason its load must give; the fifo and the device links
    // are refused as files that are not regular.
    std::vector<unreadable_case_t> cases = {
        {"dangling link", [](const std::string& p) { fs::create_symlink("gone/sm1.ini", p); },
         "No such file or directory"},
        {"directory", [](const std::string& p) { fs::create_directory(p); }, "is a directory"},
        {"fifo", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, "is not a regular file"},
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         "is not a regular file"},
        {"link to /dev/urandom", [](const std::string& p) { fs::create_symlink("/dev/urandom", p); },
         "is not a regular file"},
    };
    if (geteuid() != 0)  // permissions do not stop root
        cases.push_back({"no permission",
                         [](const std::string& p) {
                             write_file(p, "[audio]\nvolume = 7\n");
                             chmod(p.c_str(), 0);
                         },
                         "Permission denied"});
    for (const unreadable_case_t& c : cases) {
        temp_dir_t d("config-unreadable");
        std::string path = d.path + "sm1.ini";
        c.make(path);
        // symlink_status does not follow links, so a link is checked as a link and not as what it
        // points to.
        auto kind = [&] { return fs::symlink_status(path).type(); };
        fs::file_type before = kind();
        // A first load runs in a child, so a fifo or device that would block fails the test
        // instead of hanging it; only then is the load repeated here.
        ASSERT_TRUE(finishes([&] { config_load(path.c_str()); })) << c.name << ": the load blocked";
        // volume is set away from its default so that the check below shows the load put the
        // defaults in place.
        cfg.volume = 1;
        CaptureStderr();
        config_load(path.c_str());
        EXPECT_EQ(GetCapturedStderr(), "config: cannot read " + path + ": " + c.why +
                                           "; using the defaults, the file is left as it is\n")
            << c.name;
        EXPECT_EQ(cfg.volume, 100) << c.name;
        // A changed value must still not be saved over the unreadable file.
        cfg.volume = 50;
        EXPECT_FALSE(config_save(nullptr, 0)) << c.name;
        // The path keeps its kind: a link stays a link and a fifo stays a fifo.
        EXPECT_EQ(kind(), before) << c.name;
        EXPECT_FALSE(replace_left_over(path)) << c.name;
        if (c.name == std::string("dangling link")) {
            // The dangling link still points where it did.
            EXPECT_EQ(fs::read_symlink(path), "gone/sm1.ini");
        }
        // Gives read permission back to the file of the permission case.
        chmod(path.c_str(), 0644);
    }
    // Once the file can be read again, saving works again.
    load("[audio]\nvolume = 7\n");
    // The unreadable cases left no state that stops a normal load or save.
    EXPECT_EQ(cfg.volume, 7);
    EXPECT_TRUE(config_save(nullptr, 0));
}
