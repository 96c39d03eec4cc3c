// Directory helpers, boot ROM choice and the known-good check, in process.
// All cases share one data directory: it is decided once per process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/ide.h"
#include "app/main.h"
#include "support/test_util.h"

using namespace test_util;

namespace {

const size_t ROM_BYTES = 512 * 1024;

// One data directory for the whole process, set before anything asks.
const std::string& data() {
    static temp_dir_t* d = [] {
        auto* t = new temp_dir_t("dirs");
        snprintf(data_dir_given, sizeof data_dir_given, "%s", t->path.c_str());
        return t;
    }();
    return d->path;
}

struct DirsTest : ::testing::Test {
    void SetUp() override {
        ASSERT_STREQ(data_dir(), data().c_str());
        game_select(&game_sm1);
        rom_dir[0] = 0;
        version = -1;
    }
};

}  // namespace

TEST_F(DirsTest, FindDataSearchesInOrder) {
    // base_dir() is this test's own directory: use names nobody else uses.
    const std::string name = "find-order-" + std::to_string(getpid()) + ".bin";
    std::string base = base_dir();
    // Relative names are tried from the current directory first: make that
    // a directory of its own, not the test's (which is base_dir()).
    ASSERT_EQ(chdir(data().c_str()), 0);
    char buf[4096];
    EXPECT_STREQ(find_data(name.c_str(), buf, sizeof buf), name.c_str()) << "not found: the name unchanged";

    const std::vector<std::string> places = {data() + "run/" + name, base + "run/" + name, base + name, data() + name};
    // Add the places from last to first: each new one must win.
    for (auto it = places.begin(); it != places.end(); ++it) {
        write_zeros(*it, 1);
        std::string want = *it == data() + name ? name : *it;
        EXPECT_EQ(std::string(find_data(name.c_str(), buf, sizeof buf)), want);
    }
    for (const std::string& p : places) unlink(p.c_str());

    char small[8];
    find_data(name.c_str(), small, sizeof small);
    EXPECT_EQ(strlen(small), sizeof small - 1) << "cut to the caller's buffer";
}

TEST_F(DirsTest, GivenRomIsRecognisedByFileName) {
    write_zeros(data() + "roms/sm-l15d.u98", ROM_BYTES);
    write_zeros(data() + "roms/mine.bin", ROM_BYTES);
    char path[4096];
    main_boot_rom_path((data() + "roms/sm-l15d.u98").c_str(), "", path, sizeof path);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(std::string(rom_dir), data() + "roms/");
    main_boot_rom_path((data() + "roms/mine.bin").c_str(), "1.4", path, sizeof path);
    EXPECT_EQ(version, -1);
    main_boot_rom_path("sm-l14.u98", "", path, sizeof path);
    EXPECT_EQ(version, 1);
    EXPECT_STREQ(rom_dir, "") << "a bare name has no directory";
}

TEST_F(DirsTest, VersionRomPrefersTheRomDirectory) {
    write_zeros(data() + "run/sm-l14.u98", ROM_BYTES);
    write_zeros(data() + "other/sm-l14.u98", ROM_BYTES);
    char path[4096];
    main_boot_rom_path(nullptr, "1.4", path, sizeof path);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(std::string(path), data() + "run/sm-l14.u98");
    snprintf(rom_dir, sizeof rom_dir, "%sother/", data().c_str());
    EXPECT_EQ(std::string(version_rom(1, path, sizeof path)), data() + "other/sm-l14.u98");
    unlink((data() + "run/sm-l14.u98").c_str());
}

TEST_F(DirsTest, SettingsFileIsNamedAfterTheRomInSaves) {
    char buf[4096];
    const std::pair<const char*, const char*> cases[] = {
        {"/x/y/sm2-l14.u98", "saves/sm2-l14.settings"},
        {"C:\\games\\sm-l15d.u98", "saves/sm-l15d.settings"},
        {"plain", "saves/plain.settings"},
        {"dir.v2/rom", "saves/rom.settings"},
    };
    for (auto [rom, want] : cases) EXPECT_EQ(std::string(settings_for(rom, buf, sizeof buf)), data() + want) << rom;
    EXPECT_TRUE(file_exists(data() + "saves"));
}

TEST_F(DirsTest, WritableDirProbesAndCleansUp) {
    EXPECT_TRUE(writable_dir(data().c_str()));
    EXPECT_FALSE(file_exists(data() + ".sm2-write-test"));
    EXPECT_FALSE(writable_dir((data() + "no/such/").c_str()));
}

TEST_F(DirsTest, FilesHelpNamesThePlaceAndTheFiles) {
    game_select(&game_sm2);
    std::string help = files_help();
    EXPECT_EQ(help, "Put the game files in \n    " + data() +
                        "run\n(or set their paths in sm2.ini).\n\nNeeded (Savage Momentum 2):\n"
                        "  sm2-l14.u98  - boot ROM\n"
                        "  svmom2.chd  - hard disk: MAME's CHD as it is (or a raw image, svmom2.raw)\n"
                        "  sm2_l1.u10 - sm2_l1.u13, sm2_l1.u33 - sm2_l1.u36  - sound ROMs");
}

TEST_F(DirsTest, KnownGoodCheckSkipsUnknownDigestsAndListsMismatches) {
    memset(machine_cpu.rom, 0, ROM_BYTES);
    std::string snd = data() + "snd";
    write_zeros(snd + "/u10-l1", ROM_BYTES);
    write_file(snd + "/u11-l1", "short");
    // A raw image of the first game's exact size (sparse: no disk space).
    std::string disk = data() + "svmom.raw";
    uint64_t disk_bytes = uint64_t(game_sm1.cylinders) * game_sm1.heads * game_sm1.sectors * 512;
    FILE* f = fopen(disk.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(ftruncate(fileno(f), (off_t)disk_bytes), 0);
    fclose(f);
    char ide_err[512];
    ASSERT_TRUE(ide_open(disk.c_str(), nullptr, game_sm1.cylinders, game_sm1.heads, game_sm1.sectors,
                         game_sm1.model_word, ide_err, sizeof ide_err))
        << ide_err;
    char list[2048];

    // The shipped profiles know no digests: nothing can be called wrong.
    main_check_dumps("rom.bin", snd.c_str(), list, sizeof list);
    EXPECT_STREQ(list, "");

    game_profile_t known = game_sm1;
    uint32_t zeros_crc = (uint32_t)crc32(0, machine_cpu.rom, ROM_BYTES);
    known.versions[1].crc = zeros_crc;  // the image matches the second version
    for (uint32_t& c : known.sound_crc) c = zeros_crc;
    game_select(&known);
    main_check_dumps("rom.bin", snd.c_str(), list, sizeof list);
    char want[512];
    snprintf(want, sizeof want, "  %s/u11-l1 (CRC32 %08x)\n", snd.c_str(), (unsigned)crc32(0, (const Bytef*)"short", 5));
    EXPECT_STREQ(list, want) << "a short sound ROM is listed, a missing one is not";

    known.versions[1].crc = 0x12345678;
    known.cylinders++;  // the image no longer has the profile's size
    game_select(&known);
    main_check_dumps("rom.bin", snd.c_str(), list, sizeof list);
    char rom_line[64];
    snprintf(rom_line, sizeof rom_line, "  rom.bin (CRC32 %08x)\n", zeros_crc);
    EXPECT_EQ(std::string(list).rfind(rom_line, 0), 0u) << list;
    char size_line[128];
    snprintf(size_line, sizeof size_line, "  the disk image (%llu bytes, not %llu)\n", (unsigned long long)disk_bytes,
             (unsigned long long)(disk_bytes + uint64_t(known.heads) * known.sectors * 512));
    EXPECT_NE(std::string(list).find(size_line), std::string::npos) << list;
}

// A boot ROM that can't be used comes back as one line naming the file and
// why; the caller decides whether to print it.
TEST(LoadFile, RefusalsGiveTheReason) {
    temp_dir_t t("load-file");
    write_file(t.path + "short.bin", std::string(100, 'x'));
    write_file(t.path + "whole.bin", std::string(256, 'y'));
    mkdir((t.path + "folder").c_str(), 0700);
    const struct {
        std::string name;
        std::string reason;  // empty: loads
    } cases[] = {
        {"missing.bin", ": No such file or directory"},
        {"folder", ": is a directory"},
        {"short.bin", ": short read"},
        {"whole.bin", ""},
    };
    for (const auto& c : cases) {
        const std::string path = t.path + c.name;
        uint8_t buf[256];
        char err[512] = "";
        testing::internal::CaptureStderr();
        const bool ok = load_file(path.c_str(), buf, sizeof buf, err, sizeof err);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(ok, c.reason.empty()) << c.name;
        if (!ok) {
            EXPECT_EQ(std::string(err), path + c.reason);
        }
    }
}

// The game's own settings (high scores) are written when the program ends;
// a restart replaces the process without ending it, so it writes them first.
TEST_F(DirsTest, RestartSavesTheDiskSettingsFirst) {
    std::string disk = data() + "restart.raw", settings = data() + "restart.settings";
    FILE* f = fopen(disk.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(ftruncate(fileno(f), (off_t)(uint64_t(game_sm1.cylinders) * game_sm1.heads * game_sm1.sectors * 512)),
              0);
    fclose(f);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char err[512];
        if (!ide_open(disk.c_str(), settings.c_str(), game_sm1.cylinders, game_sm1.heads, game_sm1.sectors,
                      game_sm1.model_word, err, sizeof err))
            _exit(2);
        ide_tracked()[100] = 0xA5;
        ide_tracked_changed();
        // The restarted program is this test program, told to run no test.
        static char* args[] = {(char*)"restart", (char*)"--gtest_filter=-*", nullptr};
        main_argc = 2;
        main_argv = args;
        machine_restart_to_picker();
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string saved = read_file(settings);
    ASSERT_EQ(saved.size(), 32768u);
    EXPECT_EQ((uint8_t)saved[100], 0xA5);
}

TEST(Restart, ArgumentsDropEveryGameChoice) {
    struct restart_case_t {
        std::vector<std::string> args;
        std::vector<std::string> want;
    };
    const restart_case_t cases[] = {
        {{"fw", "--game", "sm1", "--windowed"}, {"fw", "--windowed"}},
        {{"fw", "--windowed", "--game", "sm2", "--game", "sm1"}, {"fw", "--windowed"}},
        {{"fw", "--set", "video.filter=crt", "--game"}, {"fw", "--set", "video.filter=crt", "--game"}},
        {{"--game", "x"}, {"--game", "x"}},  // argument 0 is always kept
    };
    for (const restart_case_t& c : cases) {
        std::vector<char*> argv;
        for (const std::string& a : c.args) argv.push_back((char*)a.c_str());
        char* out[64];
        int n = main_restart_args((int)argv.size(), argv.data(), out, 63);
        std::vector<std::string> got(out, out + n);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(out[n], nullptr);
    }
    std::vector<char*> many(100, (char*)"--windowed");
    char* out[64];
    EXPECT_EQ(main_restart_args(100, many.data(), out, 63), 63);
}
