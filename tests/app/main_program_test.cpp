// The start-up sequence seen from outside: the built program run as a child
// process in scratch data directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/test_util.h"

using namespace test_util;

namespace {

// Size written for boot ROM files of zeros: 512 * 1024 = 524288 bytes, against the 1000-byte file
// that fails as a short read.
const size_t ROM_BYTES = 512 * 1024;

// Splits text at each '\n' with getline, so a final newline adds no empty element and empty text
// gives an empty vector; a '\r' stays on its line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

// The version goes to stdout, while the usage text goes to stderr and must be identical for both
// help flags.
TEST(Program, VersionAndHelp) {
    run_result_t v = run_program({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Fistwright 1.2.8\n");

    for (const char* flag : {"--help", "-h"}) {
        run_result_t h = run_program({flag});
        EXPECT_EQ(h.status, 0) << flag;
        std::vector<std::string> u = lines(h.err);
        // ASSERT rather than EXPECT, so a usage of another length stops the case before u[33] is
        // indexed out of range.
        ASSERT_EQ(u.size(), 34u) << h.err;
        // The placeholders name the first game, which is current when the usage is printed.
        EXPECT_EQ(u[0], "usage: fistwright [options]");
        EXPECT_EQ(u[3], "                  when both are installed); the options below are for Savage Momentum");
        EXPECT_EQ(u[8], "  --set SECTION.KEY=VALUE  any setting of sm1.ini, e.g. --set video.filter=crt");
        EXPECT_EQ(u[11], "  --rom PATH      boot ROM (sm-l15d.u98)");
        EXPECT_EQ(u[12], "  --disk PATH     disk image: MAME's svmom.chd, or a raw image extracted from it");
        EXPECT_EQ(u[16], "  --sound DIR     directory holding the 8 sound ROMs (u10-l1...)");
        EXPECT_EQ(u[19], "  --script S      headless input, e.g. \"3600:coin1:6,3700:start1:6\"");
        EXPECT_EQ(u[27], "  --host [PORT]   host a netplay game (default port from sm1.ini, 7845)");
        EXPECT_EQ(u[31], "  --net-delay N, --net-fps F, --net-sim LATENCY:JITTER:LOSS%  (testing)");
        EXPECT_EQ(u[32], "Settings, key bindings and hotkeys are in sm1.ini beside the executable");
        EXPECT_EQ(u[33], "(written with defaults on first run). See README.md.");
    }
}

// An unknown --game name ends the run with status 0, and the choice is not written to
// last_game.txt.
TEST(Program, UnknownGameExitsZero) {
    temp_dir_t d("unknown-game");
    run_result_t r = run_program({"--game", "sm3", "--data-dir", d.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "--game sm3: unknown (sm1 or sm2)\n");
    EXPECT_FALSE(file_exists(d.path + "last_game.txt"));
}

TEST(Program, BadCommandLinesPrintUsageAndExitOne) {
    temp_dir_t d("bad-args");
    const std::vector<std::vector<std::string>> cases = {
        {"--rom"},                        // value missing at the end
        {"--game", "sm2", "--bogus"},     // unknown option
        {"--save-at", "5"},               // two values, one given
        {"--version", "--game", "sm2"},   // --version only works alone
        {"--recomp", "a", "b"},           // three values, two given
    };
    // args is a copy, so the insert and rotate below leave the case table unchanged for later
    // iterations.
    for (auto args : cases) {
        args.insert(args.end(), {"--data-dir", d.path});
        // "--data-dir DIR" at the end would make the missing value appear present.
        std::rotate(args.begin(), args.end() - 2, args.end());
        run_result_t r = run_program(args, {"SM2_CONSOLE=1"});
        EXPECT_EQ(r.status, 1) << args[2];
        EXPECT_NE(r.err.find("usage: fistwright [options]"), std::string::npos) << args[2];
    }
}

TEST(Program, MissingOrShortBootRomStopsWithItsMessage) {
    temp_dir_t d("rom");
    run_result_t missing = run_program({"--game", "sm2", "--data-dir", d.path});
    EXPECT_EQ(missing.status, 1);
    std::string log = read_file(d.path + "sm2.log");
    // rfind with position 0 only matches at the start, so the version line must be the log's first
    // line.
    EXPECT_EQ(log.rfind("Fistwright 1.2.8\n", 0), 0u) << log;
    EXPECT_NE(log.find("Fistwright 2 can't start: the boot ROM sm2-l14.u98 was not found or is incomplete.\n\n"
                       "Put the game files in \n    " + d.path + "run\n(or set their paths in sm2.ini)."),
              std::string::npos)
        << log;

    // 1000 bytes is far below ROM_BYTES, so the read comes up short and is logged before the
    // start-up error.
    write_zeros(d.path + "short.bin", 1000);
    run_result_t shortr = run_program({"--game", "sm2", "--data-dir", d.path, "--rom", d.path + "short.bin"});
    EXPECT_EQ(shortr.status, 1);
    log = read_file(d.path + "sm2.log");
    std::string shortmsg = d.path + "short.bin: short read\nFistwright 2 can't start: the boot ROM " + d.path +
                           "short.bin was not found or is incomplete.";
    EXPECT_NE(log.find(shortmsg), std::string::npos) << log;
}

TEST(Program, DataDirIsCreatedAndHoldsLogSettingsAndSaves) {
    temp_dir_t d("datadir");
    // Two levels that don't exist yet, so the run must create the whole chain.
    std::string dir = d.path + "new/nested";
    write_zeros(d.path + "sm-l14.u98", ROM_BYTES);
    run_result_t r = run_program({"--game", "sm1", "--data-dir", dir, "--rom", d.path + "sm-l14.u98"});
    // The run stops where the board would start; everything before it has happened.
    EXPECT_EQ(r.status, 1);
    // "/saves" is checked the same way as the files, by existence only.
    for (const char* f : {"/sm1.log", "/sm1.ini", "/last_game.txt", "/saves"})
        EXPECT_TRUE(file_exists(dir + f)) << f;
    EXPECT_EQ(read_file(dir + "/last_game.txt"), "sm1\n");
    // No sm1.ini existed in the new directory, so the log records writing the defaults.
    EXPECT_NE(read_file(dir + "/sm1.log").find("config: wrote defaults to " + dir + "/sm1.ini\n"), std::string::npos);
}

TEST(Program, GameChoiceFollowsOptionInstallationAndLastGame) {
    struct choice_case_t {
        const char* name;
        std::vector<std::string> args;
        const char* last_game;  // content before the run; nullptr = no file
        const char* installed;  // boot ROM placed in DATA/run, or nullptr
        const char* expect_game;
        const char* expect_last_game;  // after the run; nullptr = no file
    };
    const choice_case_t cases[] = {
        // Nothing installed and no display for the welcome screen: the
        // remembered game starts, and is remembered again.
        {"nothing installed, no memory", {}, nullptr, nullptr, "sm2", "sm2\n"},
        {"nothing installed, remembers sm1", {}, "sm1\r\n", nullptr, "sm1", "sm1\n"},
        {"remembered text other than sm1", {}, "SM1\n", nullptr, "sm2", "sm2\n"},
        {"only sm1 installed", {}, "sm2\n", "sm-l14.u98", "sm1", "sm1\n"},
        {"only sm2 installed", {}, nullptr, "sm2-l14.u98", "sm2", "sm2\n"},
        {"--game wins and is remembered", {"--game", "sm1"}, "sm2\n", "sm2-l14.u98", "sm1", "sm1\n"},
        {"quiet runs remember nothing", {"--game", "sm1", "--headless", "1"}, "sm2\n", nullptr, "sm1", "sm2\n"},
    };
    // A fresh directory per case keeps one case's last_game.txt, ROM or settings from deciding the
    // next.
    for (const choice_case_t& c : cases) {
        temp_dir_t d("choice");
        // Written verbatim: "sm1\r\n" shows the trailing CR is tolerated, while "SM1\n" shows the
        // match is case-sensitive and falls back to sm2.
        if (c.last_game) write_file(d.path + "last_game.txt", c.last_game);
        // The run/ subdirectory is where the missing-ROM message tells the user to put the game
        // files.
        if (c.installed) write_zeros(d.path + "run/" + c.installed, ROM_BYTES);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--data-dir", d.path});
        // The exit status is not checked; the chosen game shows only through which .log and .ini
        // pair exists.
        run_program(args);
        EXPECT_TRUE(file_exists(d.path + c.expect_game + ".log")) << c.name;
        EXPECT_TRUE(file_exists(d.path + c.expect_game + ".ini")) << c.name;
        if (c.expect_last_game)
            EXPECT_EQ(read_file(d.path + "last_game.txt"), c.expect_last_game) << c.name;
        else
            EXPECT_FALSE(file_exists(d.path + "last_game.txt")) << c.name;
    }
}

TEST(Program, VersionChoiceMessages) {
    temp_dir_t d("versions");
    // Only the second version of the first game is installed.
    write_zeros(d.path + "run/sm-l14.u98", ROM_BYTES);
    // Only sm-l14.u98 is present, so the default 1.5d falls back to 1.4 and start-up gets past the
    // boot ROM check.
    run_result_t r = run_program({"--game", "sm1", "--data-dir", d.path}, {"SM2_CONSOLE=1"});
    EXPECT_NE(r.err.find("version 1.5d: sm-l15d.u98 not found, using 1.4\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("the boot ROM"), std::string::npos) << r.err;

    // An unknown version falls to the default first, so two lines appear in order: 9.9 to 1.5d,
    // then 1.5d to 1.4.
    r = run_program({"--game", "sm1", "--data-dir", d.path, "--game-version", "9.9"}, {"SM2_CONSOLE=1"});
    EXPECT_NE(r.err.find("version 9.9: unknown, using 1.5d\nversion 1.5d: sm-l15d.u98 not found, using 1.4\n"),
              std::string::npos)
        << r.err;

    // The version setting of the file is the default; the option overrides it.
    r = run_program({"--game", "sm1", "--data-dir", d.path, "--set", "game.version=1.4"}, {"SM2_CONSOLE=1"});
    // With game.version=1.4 given directly, the installed ROM matches and no version message is
    // printed.
    EXPECT_EQ(r.err.find("version "), std::string::npos) << r.err;
}

TEST(Program, SetOverridesStayOutOfTheSavedFile) {
    temp_dir_t d("set");
    run_result_t r = run_program({"--game", "sm2", "--data-dir", d.path, "--set", "video.filter=crt", "--fullscreen",
                                  "--set", "video.nonsense=1"},
                                 {"SM2_CONSOLE=1"});
    // The unknown key is reported on stderr, while the two valid overrides leave no trace in the
    // file.
    EXPECT_NE(r.err.find("--set video.nonsense=1: unknown setting\n"), std::string::npos) << r.err;
    std::string ini = read_file(d.path + "sm2.ini");
    // The leading "\n" anchors each key to the start of a line in sm2.ini, where the written
    // defaults are sharp and no.
    EXPECT_NE(ini.find("\nfilter = sharp\n"), std::string::npos);
    EXPECT_NE(ini.find("\nfullscreen = no\n"), std::string::npos);
}

TEST(Program, LauncherPathIsReportedAsUnavailable) {
    temp_dir_t d("path");
    // The last argument is a bare path with no option before it.
    run_result_t r = run_program({"--data-dir", d.path, "--headless", "1", d.path + "svmom2.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("svmom2.zip: "), std::string::npos) << r.err;
}

TEST(Program, UnusableDiskImageStopsWithItsMessage) {
    temp_dir_t d("nodisk");
    write_zeros(d.path + "run/sm2-l14.u98", ROM_BYTES);
    write_zeros(d.path + "small.raw", 1000);
    // A CHD header tag followed by filler bytes, so the file is taken as a CHD whose version the
    // reader rejects.
    write_file(d.path + "bad.chd", std::string("MComprHD") + std::string(200, '\x7f'));
    const struct {
        // With disk empty no --disk is passed, and the message names the searched file instead of
        // a path.
        std::string disk;  // "" = none given: the profile's names are searched
        std::string shown;
        const char* why;
    } cases[] = {
        {"", "svmom2.chd", nullptr},
        {d.path + "small.raw", d.path + "small.raw", ": too small\n"},
        {d.path + "bad.chd", d.path + "bad.chd", ": unsupported CHD version"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--game", "sm2", "--data-dir", d.path};
        if (!c.disk.empty()) args.insert(args.end(), {"--disk", c.disk});
        run_result_t r = run_program(args, {"SM2_CONSOLE=1"});
        EXPECT_EQ(r.status, 1) << c.shown;
        EXPECT_NE(r.err.find("Fistwright 2 can't start: the disk image " + c.shown +
                             " was not found or can't be read.\n\nPut the game files in"),
                  std::string::npos)
            << r.err;
        // Cases with a reason also print the path followed by that specific reason; the searched
        // case has none.
        if (c.why) {
            EXPECT_NE(r.err.find(c.shown + c.why), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(file_exists(d.path + "saves")) << "the settings file's folder is made before the disk opens";
}

// A 3 MB raw image of varied bytes, "disk.raw" in dir, and the CHD chdman
// makes of it with the given compression, "disk.chd"; returns the raw bytes
// ("" when chdman failed).
static std::string make_disk_pair(const std::string& dir, const std::string& compression) {
    // 3 MiB plus 4096 bytes, i.e. 3149824 bytes in all.
    std::string raw(3 * 1024 * 1024 + 4096, '\0');
    // Byte i is the low 8 bits of (i * 2654435761u) >> 13, so the content varies across the whole
    // image.
    for (size_t i = 0; i < raw.size(); i++) raw[i] = (char)((i * 2654435761u) >> 13);
    write_file(dir + "disk.raw", raw);
    // -f lets the command overwrite an existing disk.chd, its output is discarded, and an empty
    // compression leaves out -c so the tool's default is used.
    std::string cmd = "chdman createhd -i " + dir + "disk.raw -o " + dir + "disk.chd" +
                      (compression.empty() ? "" : " -c " + compression) + " -f >/dev/null 2>&1";
    // Any nonzero status from system() yields "", which each caller asserts against.
    return system(cmd.c_str()) == 0 ? raw : "";
}

// A disk made by chdman from a raw image is written back out byte for byte.
TEST(Program, WriteRawReproducesTheImageInsideACompressedDisk) {
    temp_dir_t d("writeraw");
    const std::string raw = make_disk_pair(d.path, "zlib,huff");
    ASSERT_FALSE(raw.empty()) << "chdman failed";
    run_result_t r = run_program({"--game", "sm2", "--data-dir", d.path, "--disk", d.path + "disk.chd", "--write-raw",
                                  d.path + "out.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + d.path + "out.raw\n");
    // Comparing with == inside EXPECT_TRUE makes a mismatch report only false instead of printing
    // both multi-megabyte strings.
    EXPECT_TRUE(read_file(d.path + "out.raw") == raw);

    // A disk that doesn't exist yields status 1 and the same stdout line form as the
    // refused-output cases below.
    r = run_program({"--game", "sm2", "--data-dir", d.path, "--disk", d.path + "none.chd", "--write-raw",
                     d.path + "out2.raw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "could not write " + d.path + "out2.raw\n");
}

// The raw copy never goes over the image it reads, whatever name the image
// is given (the same path, a symlink, a hard link, another spelling), and a
// copy that fails part-way leaves the file that had the name.
TEST(Program, WriteRawNeverReplacesItsOwnImageOrLeavesAHalfFile) {
    temp_dir_t d("writeraw-self");
    const std::string raw = make_disk_pair(d.path, "");
    ASSERT_FALSE(raw.empty()) << "chdman failed";
    const std::string chd = read_file(d.path + "disk.chd");
    // Each image is tried both as a raw file and as a CHD, and each must survive all four output
    // names.
    for (const char* image : {"disk.raw", "disk.chd"}) {
        const std::string in = d.path + image, before = read_file(in);
        std::filesystem::create_directories(d.path + "sub");
        // Removed first because create_symlink and create_hard_link throw if the name exists, as
        // it does on the second image.
        std::filesystem::remove(d.path + "sym");
        std::filesystem::remove(d.path + "hard");
        std::filesystem::create_symlink(in, d.path + "sym");
        std::filesystem::create_hard_link(in, d.path + "hard");
        // The same path, the symlink, the hard link, and a spelling through sub/.. all name the
        // input file.
        for (const std::string& out : {in, d.path + "sym", d.path + "hard", d.path + "sub/../" + image}) {
            run_result_t r = run_program({"--game", "sm2", "--data-dir", d.path, "--disk", in, "--write-raw", out},
                                         {"SM2_CONSOLE=1"});
            EXPECT_EQ(r.status, 1) << image << " as " << out;
            EXPECT_EQ(r.out, "could not write " + out + "\n");
            EXPECT_NE(r.err.find(out + ": is the disk image being read\n"), std::string::npos) << r.err;
            // ASSERT stops at the first damaged input, since every later case would read the
            // damaged file.
            ASSERT_TRUE(read_file(in) == before) << image << " as " << out;
        }
    }

    // Out of room part-way: the old file keeps its name and nothing else is left.
    write_file(d.path + "out.raw", "old");
    run_result_t r;
    {
        // The limit is scoped to this block around the one run; 1 MiB is below the image size, so
        // the copy fails part-way.
        file_size_limit_t limit(1024 * 1024);
        r = run_program({"--game", "sm2", "--data-dir", d.path, "--disk", d.path + "disk.chd", "--write-raw",
                         d.path + "out.raw"},
                        {"SM2_CONSOLE=1"});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "could not write " + d.path + "out.raw\n");
    // The path is followed by the system's message for exceeding the file size limit.
    EXPECT_NE(r.err.find(d.path + "out.raw: File too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(d.path + "out.raw"), "old");
    // The helper must find nothing left over beside out.raw from the failed replacement.
    EXPECT_FALSE(replace_left_over(d.path + "out.raw"));
}

TEST(Program, DisassemblyListingOfTheBootRom) {
    temp_dir_t d("dis");
    // Zeros apart from the first word, and full size so the ROM load doesn't fail as a short read.
    std::string image(ROM_BYTES, '\0');
    const unsigned char words[] = {0x01, 0x00, 0x08, 0x25};  // addiu t0, t0, 1 (little-endian)
    // The bytes 01 00 08 25, read little-endian, form the word 0x25080001 that the listing must
    // show.
    image.replace(0, 4, (const char*)words, 4);
    write_file(d.path + "rom.bin", image);
    // --dis takes a hexadecimal start address and an instruction count; bfc00000 is where offset 0
    // of the ROM is listed.
    run_result_t r = run_program({"--game", "sm2", "--data-dir", d.path, "--rom", d.path + "rom.bin", "--dis",
                                  "bfc00000", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = lines(r.out);
    // A count of 2 gives exactly two lines; only the first is checked, for its address, word and
    // mnemonic.
    ASSERT_EQ(l.size(), 2u) << r.out;
    EXPECT_EQ(l[0].rfind("bfc00000", 0), 0u) << l[0];
    EXPECT_NE(l[0].find("25080001"), std::string::npos) << l[0];
    EXPECT_NE(l[0].find("addiu"), std::string::npos) << l[0];
}
