// The build driver with real compilers (cc, gcc, TinyCC in memory) and fake
// ones on PATH, against the stand-in translator of rec_build_standin.cpp.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "devices/ide.h"
#include "app/main.h"
#include "compile/rec_build.h"
#include "platform/diag.h"
#include "platform/platform.h"
#include "rec/rec.h"
#include "compile/rec_build_standin.h"
#include "state/state.h"
#include "support/test_util.h"

using namespace test_util;

namespace {

// One progress report handed to record: the step's text and how far the build is, from 0.0 to 1.0.
struct step_t {
    std::string text;
    double fraction;
};
// Every report of the running test, in order; SetUp clears it.
std::vector<step_t> steps;
void record(const char* text, double fraction) { steps.push_back({text, fraction}); }

// PATH as the process started, or /usr/bin:/bin when it is unset; tests replace PATH with folders
// of fake compilers, so it is restored before and after each test.
const std::string original_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";

// An executable script in dir.
void script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    // Mode 0755 makes the script executable, so the build driver can start it as a compiler found
    // on PATH.
    chmod(path.c_str(), 0755);
}

// data is one data directory for the whole suite, because the data directory is decided once per
// process. tools is a fresh directory per test for disks, fake-compiler folders and notes.
class RecBuild : public ::testing::Test {
protected:
    static temp_dir_t* data;
    temp_dir_t tools{"rec_build_tools"};
    // module and src receive the paths derived from the build key; msg receives the driver's
    // message.
    char module[4096], src[4096], msg[512];

    static void SetUpTestSuite() {
        data = new temp_dir_t("rec_build_data");
        // This must be set before anything asks for data_dir, which the check in SetUp relies on.
        snprintf(data_dir_given, sizeof data_dir_given, "%s", data->path.c_str());
    }
    static void TearDownTestSuite() { delete data; }

    void SetUp() override {
        ASSERT_STREQ(data_dir(), data->path.c_str()) << "the data directory is decided once";
        // Removing the cache means each test starts with no module, record or sources left by the
        // one before.
        system(("rm -rf '" + data->path + "cache'").c_str());
        setenv("PATH", original_path.c_str(), 1);
        diag.build_with = nullptr;
        // Back to the defaults: two game-code files, matching hashes, game sm2 and no failure.
        standin = standin_t();
        steps.clear();
        rec_unload(&machine_cpu);
        game_select(&game_sm2);
        // Two boot frames keep the capture short; tests that watch capture progress or need a
        // booted program raise it.
        game.boot_frames = 2;
        write_zeros(tools.path + "disk.raw", 4 << 20);
        char ide_err[512];
        // A blank 4 MB disk is opened for every test, because the disk is part of the build key.
        ASSERT_TRUE(ide_open((tools.path + "disk.raw").c_str(), nullptr, game.cylinders, game.heads, game.sectors,
                             game.model_word, ide_err, sizeof ide_err))
            << ide_err;
        // A zeroed ROM, so the key depends only on what each test puts there.
        memset(machine_cpu.rom, 0, ROM_SIZE);
        // The module and source paths follow from the key of the ROM, disk and sound programs just
        // set up.
        rec_build_paths(module, src, sizeof module);
    }
    void TearDown() override {
        rec_unload(&machine_cpu);
        setenv("PATH", original_path.c_str(), 1);
        diag.build_with = nullptr;
    }
    // A directory on PATH holding the given fake compilers and, by name,
    // links to real programs.
    std::string bin(const std::vector<std::pair<std::string, std::string>>& fakes,
                    const std::vector<std::pair<std::string, std::string>>& links = {}) {
        // Each call makes a new numbered folder, so fakes from an earlier call never show up in a
        // later PATH.
        std::string dir = tools.path + "bin" + std::to_string(nbin++);
        mkdir(dir.c_str(), 0755);
        for (auto& [name, body] : fakes) script(dir + "/" + name, body);
        // The links let a PATH without the system folders still reach chosen real programs, such
        // as gcc's assembler and linker.
        for (auto& [name, target] : links) symlink(target.c_str(), (dir + "/" + name).c_str());
        return dir;
    }
    int nbin = 0;
    // The compiler output gathered in the source directory, or an empty string when no build wrote
    // one.
    std::string log() { return file_exists(std::string(src) + "/build.log") ? read_file(std::string(src) + "/build.log") : ""; }
};
temp_dir_t* RecBuild::data;

TEST_F(RecBuild, KeyNamesThePathsAndChangesWithRomDiskAndSoundPrograms) {
    const uint64_t key = rec_build_key();
    EXPECT_EQ(rec_build_key(), key) << "the same game files give the same key";
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", (unsigned long long)key);
    EXPECT_EQ(std::string(module), data->path + "cache/rec-" + hex + ".so");
    EXPECT_EQ(std::string(src), data->path + "cache/src-" + hex);

    // Each game file that shapes the code gives another key, and another
    // set of sound programs another again.
    std::vector<uint64_t> keys = {key};
    // Flipping one bit of the ROM must change the key, and flipping it back must restore it.
    machine_cpu.rom[12345] ^= 1;
    keys.push_back(rec_build_key());
    machine_cpu.rom[12345] ^= 1;
    EXPECT_EQ(rec_build_key(), key);
    char err[512];
    // A disk 512 bytes longer than the first, also all zeros, must still give another key.
    write_zeros(tools.path + "disk2.raw", (4 << 20) + 512);
    ASSERT_TRUE(ide_open((tools.path + "disk2.raw").c_str(), nullptr, game.cylinders, game.heads, game.sectors,
                         game.model_word, err, sizeof err))
        << err;
    keys.push_back(rec_build_key());
    ASSERT_TRUE(ide_open((tools.path + "disk.raw").c_str(), nullptr, game.cylinders, game.heads, game.sectors,
                         game.model_word, err, sizeof err))
        << err;
    EXPECT_EQ(rec_build_key(), key);
    const std::string roms = tools.path + "roms";
    mkdir(roms.c_str(), 0755);
    for (char fill : {'\x11', '\x22'}) {
        // Each sound ROM is 0x80000 bytes of one repeated byte; the two fills give two different
        // sets of sound programs.
        for (const char* name : game.sound_roms) write_file(roms + "/" + name, std::string(0x80000, fill));
        ASSERT_TRUE(sound_init(roms.c_str()));
        keys.push_back(rec_build_key());
    }
    // stderr is captured and dropped while the sound ROMs are taken away again.
    testing::internal::CaptureStderr();
    sound_init(tools.path.c_str());  // back to no sound ROMs
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rec_build_key(), key);
    // Labels for the five keys in the order they were pushed, so a failing pair names the two
    // inputs that collided.
    const char* what[] = {"as given", "another boot ROM", "another disk", "sound programs", "other sound programs"};
    for (size_t i = 0; i < keys.size(); i++)
        for (size_t j = i + 1; j < keys.size(); j++) EXPECT_NE(keys[i], keys[j]) << what[i] << " and " << what[j];
}

TEST_F(RecBuild, FirstWorkingCompilerBuildsThenTheCacheLoadsWithoutOne) {
    // A cc that fails falls through to gcc; its output lands in the log.
    std::string fake = bin({{"cc", "echo fake cc was here; exit 1"}});
    // The fake folder comes first, so its cc hides the real one; gcc is then found in the original
    // PATH.
    setenv("PATH", (fake + ":" + original_path).c_str(), 1);
    EXPECT_TRUE(rec_build(record, msg, sizeof msg)) << msg;
    EXPECT_STREQ(msg, "translated code built with gcc");
    EXPECT_TRUE(machine_cpu.rec.enabled);
    EXPECT_EQ(machine_cpu.rec.mod->image_hash, standin.image_hash);
    // The first failure stops further starts; those already running finish.
    size_t ran = 0;
    // Counts how often the fake cc ran by counting its line in build.log.
    for (size_t p = 0; (p = log().find("fake cc was here", p)) != std::string::npos; p++) ran++;
    // Processors online, clamped to 1..16, and capped by the nfiles + 8 = 10 jobs: 4 processors
    // give 4 runs, and 32 give 10.
    int cpus = std::min(16, std::max(1, (int)sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(ran, (size_t)std::min(cpus, standin.nfiles + 8)) << log();
    EXPECT_TRUE(file_exists(module));
    EXPECT_FALSE(file_exists(std::string(src) + "/use-tinycc"));
    // Each source leaves its object file beside it in the source directory.
    for (const char* o : {"/rec_000.c.o", "/rec_001.c.o", "/rec_tab.c.o", "/rec_dsp.c.o", "/rec_dsp_5.c.o"})
        EXPECT_TRUE(file_exists(std::string(src) + o)) << o;

    // The next start: no compiler at all, no capture, the module loads.
    rec_unload(&machine_cpu);
    // An empty folder as the whole PATH, so no compiler can be found.
    setenv("PATH", bin({}).c_str(), 1);
    standin.generated = 0;
    EXPECT_TRUE(rec_build_load_cached(msg, sizeof msg));
    EXPECT_STREQ(msg, "translated code loaded");
    EXPECT_TRUE(machine_cpu.rec.enabled);
    EXPECT_EQ(standin.generated, 0);
}

TEST_F(RecBuild, ProgressRunsFromCaptureThroughCompilingToDone) {
    // With 31 frames the capture reports at frames 0, 15 and 30, as checked below.
    game.boot_frames = 31;
    ASSERT_TRUE(rec_build(record, msg, sizeof msg)) << msg;
    ASSERT_GE(steps.size(), 6u);
    // Capture at frames 0, 15, 30 of 31.
    EXPECT_EQ(steps[0].text, "Reading the game's code");
    EXPECT_DOUBLE_EQ(steps[0].fraction, 0.0);
    // Capture takes the first 30% of the bar, scaled by frame: 0.3 * 15 / 31 is about 0.145.
    EXPECT_DOUBLE_EQ(steps[1].fraction, 0.3 * 15 / 31);
    EXPECT_DOUBLE_EQ(steps[2].fraction, 0.3 * 30 / 31);
    EXPECT_EQ(steps[3].text, "Translating the game's code");
    EXPECT_DOUBLE_EQ(steps[3].fraction, 0.3);
    EXPECT_EQ(steps[4].text, "Compiling the game code");
    // Compiling runs from 0.35 to 0.9, rising as jobs finish; linking follows at 0.92.
    EXPECT_DOUBLE_EQ(steps[4].fraction, 0.35);
    double last = 0.35;
    size_t i = 5;
    for (; i < steps.size() && steps[i].text == "Compiling the game code"; i++) {
        EXPECT_GE(steps[i].fraction, last);
        last = steps[i].fraction;
    }
    EXPECT_DOUBLE_EQ(last, 0.9) << "the last tick is all jobs finished";
    // After the compile ticks exactly two reports remain: Linking and Done.
    ASSERT_EQ(steps.size(), i + 2);
    EXPECT_EQ(steps[i].text, "Linking");
    EXPECT_DOUBLE_EQ(steps[i].fraction, 0.92);
    EXPECT_EQ(steps[i + 1].text, "Done");
    EXPECT_DOUBLE_EQ(steps[i + 1].fraction, 1.0);
}

TEST_F(RecBuild, CompileJobsRunInParallelUpToTheProcessorCount) {
    // Each fake compiler notes how many are running while it sleeps.
    std::string runs = tools.path + "runs";
    mkdir(runs.c_str(), 0755);
    // Each run adds a file named by its pid and sleeps so that runs overlap. It then appends the
    // number of files present, removes its own file and compiles with the real gcc.
    std::string body = "touch " + runs + "/$$; sleep 0.3; ls " + runs + " | wc -l >> " + tools.path +
                       "seen; rm " + runs + "/$$; exec /usr/bin/gcc \"$@\"";
    setenv("PATH", (bin({{"cc", body}}) + ":" + original_path).c_str(), 1);
    standin.nfiles = 4;
    ASSERT_TRUE(rec_build(nullptr, msg, sizeof msg)) << msg;
    EXPECT_STREQ(msg, "translated code built with cc");
    std::string seen = read_file(tools.path + "seen");
    int most = 0, runs_seen = 0;
    // Each line of seen holds one run's count; most keeps the largest overlap.
    for (size_t p = 0; p < seen.size();) {
        most = std::max(most, atoi(seen.c_str() + p));
        runs_seen++;
        p = seen.find('\n', p) + 1;
    }
    // Four game-code files and eight fixed sources, plus one run for the link.
    EXPECT_EQ(runs_seen, 4 + 8 + 1) << "every source and the link";
    int cpus = std::min(16, std::max(1, (int)sysconf(_SC_NPROCESSORS_ONLN)));
    // There are 12 compile jobs, so at most min(processors, 12) of them can overlap.
    EXPECT_EQ(most, std::min(cpus, 12)) << seen;
}

TEST_F(RecBuild, GccIsChosenWhenPathHasNoCc) {
    // Both real: gcc comes before clang. gcc finds its assembler and linker
    // through PATH, so they are linked in too.
    std::string dir = bin({}, {{"gcc", "/usr/bin/gcc"}, {"clang", "/usr/bin/clang"}, {"as", "/usr/bin/as"},
                               {"ld", "/usr/bin/ld"}});
    // PATH holds only these links, so neither cc nor the system folders can be reached.
    setenv("PATH", dir.c_str(), 1);
    EXPECT_TRUE(rec_build(nullptr, msg, sizeof msg)) << msg << log();
    EXPECT_STREQ(msg, "translated code built with gcc");
}

TEST_F(RecBuild, TinyCcInMemoryWhenNothingElseWorksAndAgainAtTheNextStart) {
    // Each fake fails in its own way: exit statuses 1 and 2, and clang killed by a signal.
    setenv("PATH", bin({{"cc", "exit 1"}, {"gcc", "exit 2"}, {"clang", "kill -9 $$"}}).c_str(), 1);
    EXPECT_TRUE(rec_build(record, msg, sizeof msg)) << msg;
    EXPECT_STREQ(msg, "translated code built with TinyCC (slower; see README)");
    EXPECT_TRUE(machine_cpu.rec.enabled);
    // A TinyCC build leaves no module file, only the marker that makes later starts compile the
    // cached sources in memory again.
    EXPECT_FALSE(file_exists(module));
    EXPECT_EQ(read_file(std::string(src) + "/use-tinycc"), "TinyCC was the only compiler that worked\n");
    int tcc_steps = 0;
    for (const step_t& s : steps) tcc_steps += s.text == "Compiling the game code (TinyCC)";
    // One TinyCC progress report per source, which is nfiles + 8.
    EXPECT_EQ(tcc_steps, standin.nfiles + 8);

    rec_unload(&machine_cpu);
    standin.generated = 0;
    EXPECT_TRUE(rec_build_load_cached(msg, sizeof msg));
    // At the later start the message lacks the note about being slower that the first build gave.
    EXPECT_STREQ(msg, "translated code built with TinyCC");
    EXPECT_TRUE(machine_cpu.rec.enabled);
    EXPECT_EQ(standin.generated, 0);
}

TEST_F(RecBuild, BuildWithNamesTheOnlyCompilersTried) {
    struct case_t {
        const char* with;
        const char* msg;
    } cases[] = {
        {"tcc", "translated code built with TinyCC (slower; see README)"},
        {"cc", "translated code built with cc"},
        {"zig", "no compiler worked (); running on the interpreter"},  // no Zig beside the program
        {"gcc", "no compiler worked (); running on the interpreter"},
    };
    // A cc that notes it ran and then compiles for real.
    std::string mark = tools.path + "cc-ran";
    // The fake cc leaves a mark, so each case can tell whether cc actually ran, and then it
    // compiles for real.
    std::string dir = bin({{"cc", "touch " + mark + "; exec /usr/bin/gcc \"$@\""}});
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.with);
        system(("rm -rf '" + data->path + "cache' '" + mark + "'").c_str());
        rec_unload(&machine_cpu);
        setenv("PATH", (dir + ":" + original_path).c_str(), 1);
        diag.build_with = c.with;
        bool ok = rec_build(nullptr, msg, sizeof msg);
        // Only the cases whose message begins with "no" are expected to fail.
        EXPECT_EQ(ok, strncmp(c.msg, "no", 2) != 0);
        EXPECT_STREQ(msg, c.msg);
        EXPECT_EQ(file_exists(mark), !strcmp(c.with, "cc"));
        EXPECT_EQ(file_exists(std::string(src) + "/use-tinycc"), !strcmp(c.with, "tcc"));
    }
    // With "cc" and a failing cc, TinyCC is not tried.
    system(("rm -rf '" + data->path + "cache'").c_str());
    rec_unload(&machine_cpu);
    // PATH holds nothing but the failing cc.
    std::string failing = bin({{"cc", "exit 1"}});
    setenv("PATH", failing.c_str(), 1);
    diag.build_with = "cc";
    EXPECT_FALSE(rec_build(nullptr, msg, sizeof msg));
    // The failure names the compiler by its full path, with its exit status.
    EXPECT_EQ(std::string(msg), "no compiler worked (" + failing + "/cc: exit status 1); running on the interpreter");
    EXPECT_FALSE(machine_cpu.rec.enabled);
}

// When nothing worked the message says why: the compiler's own words from
// the log, or the system's reason when it could not even start.
TEST_F(RecBuild, FailedBuildsGiveTheReason) {
    // Each case sets the cc on PATH, an object path to block, the compiler choice, and a piece of
    // text the message must contain.
    struct case_t {
        const char* what;
        const char* cc;        // the cc on PATH, or null for the real one
        const char* full_obj;  // an object file that lands on a full disk
        const char* with;
        const char* reason;
    } cases[] = {
        {"compile error", "echo 'In file included:'; echo 'rec_000.c:3:1: error: boom' >&2; exit 1", nullptr, "cc",
         "/cc: exit status 1: rec_000.c:3:1: error: boom"},
        {"full disk", nullptr, "/rec_tab.c.o", "cc", "No space left on device"},
        {"cannot start", "", nullptr, "cc", "/cc: Permission denied"},
        {"TinyCC refuses the module", nullptr, nullptr, "tcc", "TinyCC build is not usable: it is for sm1"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        system(("rm -rf '" + data->path + "cache'").c_str());
        rec_unload(&machine_cpu);
        // A module for sm1 is refused while sm2 is selected; only the TinyCC case wants that
        // reason.
        standin.game = strcmp(c.with, "tcc") ? "sm2" : "sm1";
        // The only C compiler on PATH: the fake, or the real one as cc.
        std::string dir = c.cc ? bin({{"cc", c.cc}})
                               : bin({}, {{"cc", "/usr/bin/gcc"}, {"as", "/usr/bin/as"}, {"ld", "/usr/bin/ld"}});
        // An empty script body marks the case where cc is left without execute permission, so it
        // cannot be started.
        if (c.cc && !*c.cc) chmod((dir + "/cc").c_str(), 0644);
        setenv("PATH", dir.c_str(), 1);
        diag.build_with = c.with;
        if (c.full_obj) {
            ASSERT_TRUE(plat_mkdir(src));
            // Linking an object path to /dev/full makes writing that object fail with no space
            // left on device.
            ASSERT_EQ(symlink("/dev/full", (std::string(src) + c.full_obj).c_str()), 0);
        }
        EXPECT_FALSE(rec_build(nullptr, msg, sizeof msg));
        std::string m = msg;
        const std::string tail = "); running on the interpreter";
        ASSERT_GT(m.size(), tail.size());
        // rfind at position 0 checks that the message starts with the prefix.
        EXPECT_EQ(m.rfind("no compiler worked (", 0), 0u) << m;
        EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
        EXPECT_NE(m.find(c.reason), std::string::npos) << m;
        EXPECT_FALSE(machine_cpu.rec.enabled);
    }
}

// Writes a file under a new inode, as a build does: a module this process
// has loaded stays mapped from the old one, which must not change under it.
void replace_file(const std::string& path, const std::string& data) {
    // rename puts the new file in place under a new inode.
    write_file(path + ".tmp", data);
    ASSERT_EQ(rename((path + ".tmp").c_str(), path.c_str()), 0);
}

// A cached module is loaded only while it is the file its build recorded;
// anything else is refused with the reason, never loaded, and a build
// replaces it.
TEST_F(RecBuild, DamagedCachedModulesAreRefusedAndRebuilt) {
    diag.build_with = "cc";
    ASSERT_TRUE(rec_build(nullptr, msg, sizeof msg)) << msg;
    // good is the built module and record is its .sum file; each case starts again from these two.
    const std::string good = read_file(module), record = read_file(std::string(module) + ".sum");
    struct case_t {
        const char* what;
        void (*spoil)(const std::string& module, const std::string& good);
        const char* reason;
    } cases[] = {
        {"truncated", [](const std::string& m, const std::string& g) { replace_file(m, g.substr(0, g.size() / 2)); },
         ": damaged: "},
        {"bytes changed",
         [](const std::string& m, const std::string& g) {
             std::string b = g;
             // Flips bytes at seven spread offsets from 0x40 on, so the size stays the same but
             // the contents differ.
             for (size_t i = 0x40; i < b.size(); i += b.size() / 7) b[i] ^= 0x5a;
             replace_file(m, b);
         },
         ": damaged: its contents changed after it was built"},
        {"no record", [](const std::string& m, const std::string&) { remove((m + ".sum").c_str()); },
         ": no record of its build, not loaded"},
        {"record of another file", [](const std::string& m, const std::string&) { write_file(m + ".sum", "12 0\n"); },
         ": damaged: "},
        {"FIFO", [](const std::string& m, const std::string&) { remove(m.c_str()), mkfifo(m.c_str(), 0644); },
         ": is not a regular file"},
        {"directory", [](const std::string& m, const std::string&) { remove(m.c_str()), mkdir(m.c_str(), 0755); },
         ": is a directory"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        rec_unload(&machine_cpu);
        // Restores the good module and proves that it loads before it is spoiled.
        replace_file(module, good);
        write_file(std::string(module) + ".sum", record);
        ASSERT_TRUE(rec_build_load_cached(msg, sizeof msg)) << msg;
        rec_unload(&machine_cpu);
        c.spoil(module, good);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rec_build_load_cached(msg, sizeof msg));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string(msg).rfind(std::string(module) + c.reason, 0), 0u) << msg;
        // The refusal is also written to stderr, prefixed with "rec: ".
        EXPECT_EQ(err, "rec: " + std::string(msg) + "\n");
        EXPECT_FALSE(machine_cpu.rec.enabled);
        // The directory must be removed before a build can write the module at that path.
        if (!strcmp(c.what, "directory")) rmdir(module);
        // A build puts a good module and its record back.
        ASSERT_TRUE(rec_build(nullptr, msg, sizeof msg)) << msg;
        rec_unload(&machine_cpu);
        ASSERT_TRUE(rec_build_load_cached(msg, sizeof msg)) << msg;
    }
}

TEST_F(RecBuild, ARebuiltModuleReplacingALoadedOneIsLoadedAfresh) {
    ASSERT_TRUE(rec_build(nullptr, msg, sizeof msg)) << msg;
    rec_unload(&machine_cpu);
    // With the file removed, the next build makes a new module at the same path that reports other
    // hashes.
    remove(module);
    standin.image_hash = standin.module_hash = 0xabcdef;
    ASSERT_TRUE(rec_build(nullptr, msg, sizeof msg)) << msg;
    EXPECT_EQ(machine_cpu.rec.mod->image_hash, 0xabcdefull) << "not the module loaded before from the same path";
    rec_unload(&machine_cpu);
    ASSERT_TRUE(rec_build_load_cached(msg, sizeof msg)) << msg;
    EXPECT_EQ(machine_cpu.rec.mod->image_hash, 0xabcdefull);
}

TEST_F(RecBuild, BrokenOrForeignModuleFilesAreRefused) {
    ASSERT_TRUE(plat_mkdir((data->path + "cache").c_str()));
    write_file(module, "not a module");
    write_file(std::string(module) + ".sum", "12 d46cea2dab8089b3\n");  // the file's own size and digest
    EXPECT_FALSE(rec_build_load_cached(msg, sizeof msg));
    EXPECT_EQ(std::string(msg).rfind(std::string(module) + ": ", 0), 0u) << msg;
    EXPECT_GT(strlen(msg), strlen(module) + 2) << "the loader's reason follows";
    EXPECT_FALSE(machine_cpu.rec.enabled);

    // A shared library without the entry point.
    std::string c = tools.path + "other.c";
    write_file(c, "int other(void) { return 1; }\n");
    // A real shared library that has no rec_module_init.
    ASSERT_EQ(system(("cc -shared -fPIC -o '" + std::string(module) + "' '" + c + "'").c_str()), 0);
    EXPECT_FALSE(rec_build_load_file(module, msg, sizeof msg));
    EXPECT_EQ(std::string(msg), std::string(module) + ": not a usable module: it has no entry point");

    // A module for the other game is refused by the adoption; with cc alone
    // the reason is the module's.
    standin.game = "sm1";
    diag.build_with = "cc";
    EXPECT_FALSE(rec_build(nullptr, msg, sizeof msg));
    EXPECT_EQ(std::string(msg), "no compiler worked (" + std::string(module) +
                                    ": not a usable module: it is for sm1); running on the interpreter");
}

TEST_F(RecBuild, CaptureLeavesTheSettingsAreaAndDipSwitchesAsTheyWere) {
    // The disk program writes into the settings area while it boots.
    std::string code = read_file(DISK_ROM);
    ASSERT_GT(code.size(), 0u);
    memcpy(machine_cpu.rom, code.data(), code.size());
    game.boot_frames = 150;
    const std::vector<uint8_t> before(ide_tracked(), ide_tracked() + IDE_SETTINGS_BYTES);
    machine_reset();
    for (uint32_t i = 0; i < game.boot_frames; i++) run_frame();
    ASSERT_FALSE(std::equal(before.begin(), before.end(), ide_tracked())) << "the program wrote the settings area";
    // RAM from RAM0_SIZE to RAM_SIZE after the boot frames; the build's snapshot must match it.
    const std::vector<uint8_t> booted(machine_cpu.ram + RAM0_SIZE, machine_cpu.ram + RAM_SIZE);
    // The settings are put back and the change is reported, so the build starts from the same
    // settings the boot did.
    memcpy(ide_tracked(), before.data(), IDE_SETTINGS_BYTES);
    ide_tracked_changed();

    // A DIP word the capture must leave untouched.
    hw.dsw = 0xA5A5;
    ASSERT_TRUE(rec_build(nullptr, msg, sizeof msg)) << msg;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ide_tracked()));
    EXPECT_EQ(hw.dsw, 0xA5A5u);
    EXPECT_EQ(machine_frame(), 0u) << "the board is reset after the capture";
    EXPECT_EQ(standin.generated, 1);
    EXPECT_TRUE(standin.ram2 == booted) << "the snapshot is RAM after the boot frames";
}

TEST_F(RecBuild, HashMismatchReleasesTheModule) {
    // The module reports a hash other than the translator's image_hash, so the driver refuses to
    // keep it.
    standin.module_hash = 1;
    EXPECT_FALSE(rec_build(record, msg, sizeof msg));
    EXPECT_STREQ(msg, "the built code does not match the game; running on the interpreter");
    EXPECT_FALSE(machine_cpu.rec.enabled);
    // Progress still ends at Done after a refused module.
    EXPECT_EQ(steps.back().text, "Done");
}

TEST_F(RecBuild, TranslationFailureCompilesNothing) {
    standin.fail = true;
    EXPECT_FALSE(rec_build(record, msg, sizeof msg));
    EXPECT_EQ(std::string(msg), "translation failed: cannot write " + std::string(src) + "/rec_000.c");
    // Nothing was compiled, so no build log exists.
    EXPECT_EQ(log(), "");
    // A failed translation stops before the last step.
    EXPECT_NE(steps.back().text, "Done");
}

}  // namespace
