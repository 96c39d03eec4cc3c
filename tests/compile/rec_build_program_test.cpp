// The translated-code steps of the start-up seen from outside: the program
// run headless as a child process with a blank disk and an idle boot ROM.
#include <gtest/gtest.h>

#include <string.h>

#include <thread>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/ide.h"
#include "app/main.h"
#include "compile/rec_build.h"
#include "platform/platform.h"
#include "compile/ram2_loader.h"
#include "support/test_util.h"

using namespace test_util;

namespace {

struct board_files_t {
    temp_dir_t dir{"rec_build_program"};
    std::string rom = dir.path + "rom.bin", disk = dir.path + "disk.raw", data = dir.path + "data/";
    board_files_t() {
        std::string image(ROM_SIZE, '\0');
        const unsigned char loop[] = {0xff, 0xff, 0x00, 0x10};  // b . (the delay slot is a nop)
        image.replace(0, 4, (const char*)loop, 4);
        write_file(rom, image);
        write_zeros(disk, 4 << 20);
    }
    run_result_t run(const std::vector<std::string>& env) {
        std::vector<std::string> e = env;
        e.push_back("SM2_CONSOLE=1");
        return run_program({"--game", "sm2", "--data-dir", data, "--rom", rom, "--disk", disk, "--headless", "1"}, e,
                           dir.path);
    }
    // The module path the program will look for: the key of the same files.
    std::string module(std::string* src = nullptr) {
        game_select(&game_sm2);
        std::string image = read_file(rom);
        memcpy(machine_cpu.rom, image.data(), ROM_SIZE);
        char ide_err[512];
        EXPECT_TRUE(ide_open(disk.c_str(), nullptr, game.cylinders, game.heads, game.sectors, game.model_word, ide_err,
                             sizeof ide_err))
            << ide_err;
        snprintf(data_dir_given, sizeof data_dir_given, "%s", data.c_str());
        char m[4096], s[4096];
        rec_build_paths(m, s, sizeof m);
        if (src) *src = s;
        return m;
    }
};

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(RecBuildProgram, LoadModuleOverrideAndBrokenCacheAreReportedAndTheRunGoesOn) {
    board_files_t b;
    std::string broken = b.dir.path + "broken.so";
    write_file(broken, "not a module");
    run_result_t r = b.run({"SM2_LOAD_MODULE=" + broken});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\n" + broken + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("state hash "), std::string::npos) << "the run continues interpreted";

    // A damaged cached module is not used; without SM2_BUILD nothing is built.
    std::string module = b.module();
    write_file(module, "damaged");
    r = b.run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nrec: " + module + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("translated code"), std::string::npos) << r.err;

    // SM2_NOREC: the cache is not even looked at.
    r = b.run({"SM2_NOREC=1", "SM2_BUILD=1"});
    EXPECT_EQ(r.err.find("rec: "), std::string::npos) << r.err;
}

// The first start captures, translates, compiles with cc and caches; the
// second loads the cached module without building.
TEST(RecBuildProgram, FirstStartBuildsAndCachesTheSecondLoads) {
    board_files_t b;
    uint8_t image[ROM_SIZE];
    ASSERT_TRUE(ram2_loader_rom(read_file(REC_FIXTURE_BIN "/crc32.ram2"), image, sizeof image));
    write_file(b.rom, std::string((const char*)image, sizeof image));
    std::string src, module = b.module(&src);

    run_result_t r = b.run({"SM2_BUILD=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, "rec: translated code built with cc")) << r.err;
    EXPECT_NE(r.err.find("\nrecomp: "), std::string::npos) << "the translator's summary";
    EXPECT_TRUE(file_exists(module));
    EXPECT_TRUE(file_exists(src + "/rec_000.c"));
    EXPECT_TRUE(file_exists(src + "/rec_gen.h"));

    r = b.run({"SM2_BUILD=1", "PATH=/nonexistent"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, "rec: translated code loaded")) << r.err;
    EXPECT_EQ(r.err.find("recomp: "), std::string::npos) << "nothing is translated again";

    // Where TinyCC was the only compiler that worked, the cached sources are
    // compiled in memory at every start.
    remove(module.c_str());
    write_file(src + "/use-tinycc", "TinyCC was the only compiler that worked\n");
    r = b.run({"PATH=/nonexistent"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, "rec: translated code built with TinyCC")) << r.err;
    EXPECT_EQ(r.err.find("recomp: "), std::string::npos);
}

// Two programs started at once on one fresh data directory: one builds the
// module, the other waits for it and takes what it built; the state both
// end in is the same.
TEST(RecBuildProgram, TwoProgramsBuildOneModuleOnce) {
    board_files_t b;
    uint8_t image[ROM_SIZE];
    ASSERT_TRUE(ram2_loader_rom(read_file(REC_FIXTURE_BIN "/crc32.ram2"), image, sizeof image));
    write_file(b.rom, std::string((const char*)image, sizeof image));
    std::string module = b.module();
    run_result_t r[2];
    std::thread second([&] { r[1] = b.run({"SM2_BUILD=1", "SM2_BUILD_WITH=cc"}); });
    r[0] = b.run({"SM2_BUILD=1", "SM2_BUILD_WITH=cc"});
    second.join();
    int built = 0;
    for (const run_result_t& x : r) {
        EXPECT_EQ(x.status, 0) << x.err;
        built += has_line(x.err, "rec: translated code built with cc");
    }
    EXPECT_EQ(built, 1) << r[0].err << "\n----\n" << r[1].err;
    const run_result_t& waiter = has_line(r[0].err, "rec: translated code built with cc") ? r[1] : r[0];
    EXPECT_TRUE(has_line(waiter.err, "rec: translated code loaded, built by another program") ||
                has_line(waiter.err, "rec: translated code loaded"))
        << waiter.err;
    EXPECT_EQ(r[0].err.substr(r[0].err.rfind("state hash ")), r[1].err.substr(r[1].err.rfind("state hash ")));
    EXPECT_TRUE(file_exists(module));
}

// A truncated cached module used to crash every start inside the loader.
// Now the start refuses it and runs on; SM2_BUILD builds it again.
TEST(RecBuildProgram, DamagedCachedModuleIsRefusedAndRebuilt) {
    board_files_t b;
    uint8_t image[ROM_SIZE];
    ASSERT_TRUE(ram2_loader_rom(read_file(REC_FIXTURE_BIN "/crc32.ram2"), image, sizeof image));
    write_file(b.rom, std::string((const char*)image, sizeof image));
    std::string module = b.module();
    run_result_t r = b.run({"SM2_BUILD=1"});
    ASSERT_TRUE(has_line(r.err, "rec: translated code built with cc")) << r.err;
    std::string good = read_file(module);
    write_file(module, good.substr(0, good.size() / 2));

    r = b.run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nrec: " + module + ": damaged: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("state hash "), std::string::npos) << "the run goes on interpreted";

    r = b.run({"SM2_BUILD=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, "rec: translated code built with cc")) << r.err;
    r = b.run({});
    EXPECT_TRUE(has_line(r.err, "rec: translated code loaded")) << r.err;
}

// A boot ROM whose program runs from ROM and only keeps data in RAM2 (a
// word that looks like a RAM2 address): the build translates the few words before
// the zeros, not all of RAM2, and the module is taken into use.
TEST(RecBuildProgram, DataOnlyRam2BuildsASmallModule) {
    board_files_t b;
    std::string data(0x44, '\0');
    memcpy(&data[0x40], "\x00\x01\x00\x88", 4);  // 0x88000100 at 0x88000040
    uint8_t image[ROM_SIZE];
    ASSERT_TRUE(ram2_loader_rom(data, image, sizeof image));
    write_file(b.rom, std::string((const char*)image, sizeof image));
    std::string module = b.module();
    run_result_t r = b.run({"SM2_BUILD=1", "SM2_BUILD_WITH=cc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nrecomp: 0 KB of code at 88000000-88000044, 1 functions, 1 entry points"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(has_line(r.err, "rec: translated code built with cc")) << r.err;
    EXPECT_LT(read_file(module).size(), 100000u);
}
