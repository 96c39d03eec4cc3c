// Zig from the tools folder beside the program, with a fake "zig" that
// checks how it is called and hands the compile to gcc. This test program
// lives in a directory of its own, so its tools folder concerns it alone.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/ide.h"
#include "app/main.h"
#include "compile/rec_build.h"
#include "platform/diag.h"
#include "platform/platform.h"
#include "rec/rec.h"
#include "compile/rec_build_standin.h"
#include "support/test_util.h"

using namespace test_util;

TEST(RecBuildZig, ZigComesFirstAndWithItsNameNothingElseIsTried) {
    temp_dir_t data("rec_build_zig");
    snprintf(data_dir_given, sizeof data_dir_given, "%s", data.path.c_str());
    std::string tools = std::string(base_dir()) + "tools";
    ASSERT_TRUE(plat_mkdir((tools + "/zig").c_str()));
    std::string calls = data.path + "zig-calls";
    write_file(tools + "/zig/zig",
               "#!/bin/sh\n"
               "echo \"$1 $2 $3 $ZIG_GLOBAL_CACHE_DIR $ZIG_LOCAL_CACHE_DIR\" >> " + calls + "\n"
               "[ -n \"$FAKE_ZIG_FAIL\" ] && exit 1\n"
               "[ \"$1 $2 $3\" = \"cc -target x86_64-linux-gnu\" ] || exit 2\n"
               "shift 3\nexec /usr/bin/gcc \"$@\"\n");
    chmod((tools + "/zig/zig").c_str(), 0755);

    game_select(&game_sm2);
    game.boot_frames = 1;
    write_zeros(data.path + "disk.raw", 1 << 20);
    char ide_err[512];
    ASSERT_TRUE(ide_open((data.path + "disk.raw").c_str(), nullptr, game.cylinders, game.heads, game.sectors,
                         game.model_word, ide_err, sizeof ide_err))
        << ide_err;
    char module[4096], src[4096], msg[512];
    rec_build_paths(module, src, sizeof module);

    EXPECT_TRUE(rec_build(nullptr, msg, sizeof msg)) << msg;
    EXPECT_STREQ(msg, "translated code built with Zig");
    std::string cache = data.path + "cache/zig";
    std::string line = "cc -target x86_64-linux-gnu " + cache + " " + cache + "\n";
    std::string seen = read_file(calls);
    EXPECT_EQ(seen.find(line), 0u) << seen;
    EXPECT_EQ(seen.size(), line.size() * (standin.nfiles + 8 + 1)) << "every source and the link";

    // A failing Zig named by SM2_BUILD_WITH: nothing else is tried.
    rec_unload(&machine_cpu);
    remove(module);
    setenv("FAKE_ZIG_FAIL", "1", 1);
    diag.build_with = "zig";
    EXPECT_FALSE(rec_build(nullptr, msg, sizeof msg));
    EXPECT_EQ(std::string(msg), "no compiler worked (" + tools + "/zig/zig: exit status 1); running on the interpreter");
    // Unset, the C compilers on PATH come next.
    diag.build_with = nullptr;
    EXPECT_TRUE(rec_build(nullptr, msg, sizeof msg)) << msg;
    EXPECT_STREQ(msg, "translated code built with cc");
    rec_unload(&machine_cpu);
    system(("rm -rf '" + tools + "'").c_str());
}
