// Game files a careless or hostile user might hand the program: folders,
// FIFOs, devices, huge sparse images and short sound ROMs. Each must stop
// the start with its message, or start with a warning that names the file,
// and never hang.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_util.h"

using namespace test_util;

namespace {

const std::string FILES = std::string(TG_FILES) + "/sm2/";
const char* const SOUND[8] = {"sm2_l1.u10", "sm2_l1.u11", "sm2_l1.u12", "sm2_l1.u13",
                              "sm2_l1.u33", "sm2_l1.u34", "sm2_l1.u35", "sm2_l1.u36"};
// A start that hangs is killed after this long and fails its case.
const int LIMIT_S = 30;

// A data directory whose run/ folder holds links to each of the test game's
// files, so a case can put something else in the place of one of them.
struct game_dir_t {
    temp_dir_t d{"gamefiles"};
    game_dir_t() {
        std::filesystem::create_directory(d.path + "run");
        for (const auto& f : std::filesystem::directory_iterator(FILES))
            std::filesystem::create_symlink(f.path(), run(f.path().filename().string()));
    }
    std::string run(const std::string& name) const { return d.path + "run/" + name; }
    // Replaces run/NAME with a FIFO that nobody writes to.
    std::string fifo(const std::string& name) const {
        std::filesystem::remove(run(name));
        EXPECT_EQ(mkfifo(run(name).c_str(), 0644), 0) << name;
        return run(name);
    }
    run_result_t start(std::vector<std::string> args, std::vector<std::string> env = {}) const {
        args.insert(args.begin(), {"--game", "sm2", "--data-dir", d.path, "--headless", "1"});
        // Translated code stays on: its cache key takes the disk identity.
        env.push_back("SM2_CONSOLE=1");
        return run_program_within(LIMIT_S, args, env, d.path);
    }
};

std::string disk_message(const std::string& shown) {
    return "Fistwright 2 can't start: the disk image " + shown + " was not found or can't be read.\n\nPut the game files in";
}

std::string rom_message(const std::string& shown) {
    return "Fistwright 2 can't start: the boot ROM " + shown + " was not found or is incomplete.\n\nPut the game files in";
}

}  // namespace

// The drive reads at most 2^28 sectors (LBA28); a bigger image is refused
// before anything (the disk identity above all) walks its size.
const uint64_t LARGEST_IMAGE = (1ull << 28) * 512;

TEST(GameFiles, DiskImagesTheDriveCannotUseStopTheStart) {
    game_dir_t g;
    std::string folder = g.d.path + "folder";
    std::filesystem::create_directory(folder);
    std::string fifo = g.fifo("disk.fifo");
    std::string huge = g.d.path + "huge.raw";
    write_zeros(huge, 0);
    std::filesystem::resize_file(huge, 1ull << 40);  // sparse: 1 TiB that takes no space
    std::string over = g.d.path + "over.raw";
    write_zeros(over, 0);
    std::filesystem::resize_file(over, LARGEST_IMAGE + 512);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string shown;
        std::string why;  // the line before the message
    } cases[] = {
        {"a folder", {"--disk", folder}, folder, folder + ": is a directory\n"},
        {"a folder from the settings", {"--set", "paths.disk=" + folder}, folder, folder + ": is a directory\n"},
        {"an empty name", {"--disk", ""}, "", ": No such file or directory\n"},
        {"a FIFO", {"--disk", fifo}, fifo, fifo + ": is not a regular file\n"},
        {"a character device", {"--disk", "/dev/zero"}, "/dev/zero", "/dev/zero: is not a regular file\n"},
        {"a sparse 1 TiB image", {"--disk", huge}, huge, huge + ": too large for the drive (1099511627776 bytes)\n"},
        {"one sector past the largest", {"--disk", over}, over, over + ": too large for the drive (137438953984 bytes)\n"},
    };
    for (const auto& c : cases) {
        run_result_t r = g.start(c.args);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.why + disk_message(c.shown)), std::string::npos) << c.name << "\n" << r.err;
    }
}

TEST(GameFiles, LargestUsableDiskImageStarts) {
    game_dir_t g;
    std::string big = g.d.path + "big.raw";
    write_zeros(big, 0);
    std::filesystem::resize_file(big, LARGEST_IMAGE);
    // With translated code on, the disk identity is taken for the cache key.
    run_result_t r = run_program_within(LIMIT_S, {"--game", "sm2", "--data-dir", g.d.path, "--headless", "1", "--disk", big},
                                        {"SM2_CONSOLE=1"}, g.d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the disk image (137438953472 bytes, not 457673216)"), std::string::npos) << r.err;
}

TEST(GameFiles, SpecialFilesAsRomsAreRefusedWithoutWaiting) {
    const struct {
        const char* name;
        const char* fifo_in_run;  // run/NAME becomes a FIFO
        const char* dir_in_run;   // run/NAME becomes a folder
        bool rom_option;          // --rom names it (else the search finds it)
        const char* rom;          // --rom value when not the FIFO
        int status;
        const char* expect;  // with "RUN/" standing for the run folder
    } cases[] = {
        {"a FIFO named as the boot ROM", "sm2-l14.u98", nullptr, true, nullptr, 1,
         "RUN/sm2-l14.u98: is not a regular file\n"},
        {"a FIFO found as the boot ROM", "sm2-l14.u98", nullptr, false, nullptr, 1,
         "sm2-l14.u98: No such file or directory\n"},
        {"a character device as the boot ROM", nullptr, nullptr, true, "/dev/zero", 1, "/dev/zero: is not a regular file\n"},
        {"a FIFO found as the first sound ROM", "sm2_l1.u10", nullptr, false, nullptr, 0,
         "/run can't be used (sm2_l1.u10: is not a regular file), so the game will run without sound."},
        {"a FIFO among the sound ROMs", "sm2_l1.u33", nullptr, false, nullptr, 0,
         "RUN/sm2_l1.u33: is not a regular file\n"},
        {"a folder among the sound ROMs", nullptr, "sm2_l1.u34", false, nullptr, 0, "RUN/sm2_l1.u34: is a directory\n"},
    };
    for (const auto& c : cases) {
        game_dir_t g;
        std::string fifo = c.fifo_in_run ? g.fifo(c.fifo_in_run) : "";
        if (c.dir_in_run) {
            std::filesystem::remove(g.run(c.dir_in_run));
            std::filesystem::create_directory(g.run(c.dir_in_run));
        }
        std::vector<std::string> args = {"--disk", g.run("svmom2.raw")};
        if (c.rom_option) args.insert(args.end(), {"--rom", c.rom ? c.rom : fifo});
        run_result_t r = g.start(args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        std::string expect = c.expect;
        if (expect.rfind("RUN/", 0) == 0) expect = g.run(expect.substr(4));
        EXPECT_NE(r.err.find(expect), std::string::npos) << c.name << "\n" << r.err;
        if (c.status == 1) {
            std::string shown = c.rom ? c.rom : c.rom_option ? fifo : "sm2-l14.u98";
            EXPECT_NE(r.err.find(rom_message(shown)), std::string::npos) << c.name << "\n" << r.err;
        }
    }
}

TEST(GameFiles, UnusableSoundRomsAreNamedWithWhatIsWrong) {
    struct sound_case_t {
        const char* name;
        std::vector<int> absent;     // indexes into SOUND
        std::vector<int> short_one;  // these get 1000 bytes
        std::vector<std::string> expect, refuse;  // "DIR" stands for the sound folder
    };
    const sound_case_t cases[] = {
        {"one short, one missing",
         {7},
         {6},
         {"dcs: DIR/sm2_l1.u35 has 1000 bytes, not 524288\n",
          "DIR/sm2_l1.u36: No such file or directory\n",
          "dcs: sound ROMs incomplete, sounds may be missing or wrong\n",
          "Some sound ROMs in DIR can't be used (sm2_l1.u35: 1000 bytes, not 524288; sm2_l1.u36: No such file or "
          "directory), so the game's sounds may be missing or wrong.\n\nPut the game files in"},
         {"not found", "running silent", "without sound"}},
        {"the boot ROM of the sound board short",
         {},
         {0},
         {"dcs: DIR/sm2_l1.u10 has 1000 bytes, not 524288\n",
          "Some sound ROMs in DIR can't be used (sm2_l1.u10: 1000 bytes, not 524288), so the game's sounds may be "
          "missing or wrong."},
         {"not found", "running silent"}},
        {"the boot ROM of the sound board missing",
         {0},
         {},
         {"DIR/sm2_l1.u10: No such file or directory\ndcs: sound ROMs missing, running silent\n",
          "Some sound ROMs in DIR can't be used (sm2_l1.u10: No such file or directory), so the game will run "
          "without sound.\n\nPut the game files in"},
         {"not found in"}},
        {"all missing",
         {0, 1, 2, 3, 4, 5, 6, 7},
         {},
         {"DIR/sm2_l1.u36: No such file or directory\ndcs: sound ROMs missing, running silent\n",
          "Some sound ROMs were not found in DIR, so the game will run without sound.\n\nPut the game files in"},
         {"can't be used"}},
    };
    for (const sound_case_t& c : cases) {
        game_dir_t g;
        std::string dir = g.d.path + "sound";
        std::filesystem::create_directory(dir);
        for (int i = 0; i < 8; i++) std::filesystem::copy_file(FILES + SOUND[i], dir + "/" + SOUND[i]);
        for (int i : c.absent) std::filesystem::remove(dir + "/" + SOUND[i]);
        for (int i : c.short_one) std::filesystem::resize_file(dir + "/" + SOUND[i], 1000);
        run_result_t r = g.start({"--disk", g.run("svmom2.raw"), "--sound", dir});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        auto fill = [&](std::string s) {
            for (size_t at; (at = s.find("DIR")) != std::string::npos;) s.replace(at, 3, dir);
            return s;
        };
        for (const std::string& e : c.expect)
            EXPECT_NE(r.err.find(fill(e)), std::string::npos) << c.name << ": " << fill(e) << "\n" << r.err;
        for (const std::string& e : c.refuse)
            EXPECT_EQ(r.err.find(e), std::string::npos) << c.name << ": " << e << "\n" << r.err;
    }
}
