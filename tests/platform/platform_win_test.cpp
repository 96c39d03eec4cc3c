// The Windows implementation of the OS layer, run under Wine: children and
// their command lines, the append-only log, waiting, modules, the reasons
// given for files that cannot be opened, directory listings and UDP.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_util.h"

using namespace test_util;

namespace {

// Starts the child with the arguments, its output going to the log.
long spawn_child(const std::vector<std::string>& args, int log) {
    std::vector<char*> argv{(char*)WIN_CHILD};
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    long pid = 0;
    char err[512] = "";
    EXPECT_TRUE(plat_spawn(argv.data(), log, &pid, err, sizeof err)) << err;
    return pid;
}

}  // namespace

// Each argument reaches the child as it was given, whatever the characters
// the command line's quoting has to protect.
TEST(PlatformWin, ArgumentsArriveUnchanged) {
    const std::vector<std::string> cases = {
        "0",
        "plain",
        "two words",
        "",
        "tab\there",
        "quote\"inside",
        "\"quoted\"",
        "trailing backslash\\",
        "C:\\dir with space\\",
        "back\\\\\"slashes",
        "-I",
        "Z:/work/a b/c.c",
    };
    temp_dir_t d("args");
    std::string log = d.path + "out.log";
    int fd = plat_open_append(log.c_str());
    ASSERT_GE(fd, 0);
    long pid = spawn_child(cases, fd);
    EXPECT_EQ(plat_wait(pid), 0);
    plat_close(fd);
    std::string want;
    for (const std::string& a : cases) want += "[" + a + "]\r\n";
    EXPECT_EQ(read_file(log), want);
}

// The restart replaces the process with a fresh start of the same program,
// whose arguments arrive unchanged (_execv alone would split them at spaces).
TEST(PlatformWin, ExecSelfKeepsArguments) {
    temp_dir_t d("exec");
    std::string log = d.path + "out.log";
    int fd = plat_open_append(log.c_str());
    ASSERT_GE(fd, 0);
    long pid = spawn_child({"exec", "0", "--data-dir", "C:\\My Games\\", "say \"hi\""}, fd);
    plat_wait(pid);
    // The fresh start outlives the process it replaced: wait for its output.
    const std::string want = "[0]\r\n[--data-dir]\r\n[C:\\My Games\\]\r\n[say \"hi\"]\r\n";
    std::string text;
    for (int i = 0; i < 500 && text.size() < want.size(); i++) {
        plat_sleep_ms(10);
        text = read_file(log);
    }
    plat_close(fd);
    EXPECT_EQ(text, want);
}

// Several children write to one log: nothing is overwritten, each exit code
// is reported once with the right index, and a time-out returns 0.
TEST(PlatformWin, WaitAnyReportsEachChildOnce) {
    temp_dir_t d("wait");
    std::string log = d.path + "build.log";
    write_file(log, "before\n");
    int fd = plat_open_append(log.c_str());
    ASSERT_GE(fd, 0);
    std::vector<long> pids;
    for (int code : {3, 0, 7}) pids.push_back(spawn_child({std::to_string(code), "child"}, fd));
    std::set<int> codes;
    while (!pids.empty()) {
        int index = -1, status = -1;
        int r = plat_wait_any(pids.data(), (int)pids.size(), 5000, &index, &status);
        ASSERT_EQ(r, 1);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, (int)pids.size());
        codes.insert(status);
        pids.erase(pids.begin() + index);
    }
    plat_close(fd);
    EXPECT_EQ(codes, (std::set<int>{0, 3, 7}));
    std::string text = read_file(log);
    EXPECT_EQ(text.rfind("before\n", 0), 0u) << text;
    for (const char* line : {"[3]", "[0]", "[7]"}) EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.size(), strlen("before\n") + 3 * strlen("[3]\r\n[child]\r\n")) << text;
}

TEST(PlatformWin, SpawnFailuresAndOddFilesGiveReasons) {
    temp_dir_t d("reasons");
    int fd = plat_open_append((d.path + "log").c_str());
    ASSERT_GE(fd, 0);
    std::string missing = d.path + "no-such-compiler.exe";
    char* argv[] = {(char*)missing.c_str(), nullptr};
    long pid = 0;
    char err[512] = "";
    EXPECT_FALSE(plat_spawn(argv, fd, &pid, err, sizeof err));
    EXPECT_NE(std::string(err).find("no-such-compiler.exe"), std::string::npos) << err;
    plat_close(fd);

    struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {d.path + "absent.bin", strerror(ENOENT)},
        {d.path + "absent-dir/x.bin", strerror(ENOENT)},
        {d.path, "is a directory"},
    };
    for (const auto& c : cases) {
        char why[256] = "";
        EXPECT_EQ(plat_open_input(c.path.c_str(), false, why, sizeof why), nullptr) << c.path;
        EXPECT_STREQ(why, c.reason) << c.path;
        EXPECT_EQ(plat_missing(c.path.c_str()), c.path.back() != '/') << c.path;
    }
    void* lib = plat_lib_open(missing.c_str(), err, sizeof err);
    EXPECT_EQ(lib, nullptr);
    EXPECT_NE(std::string(err).find("Windows error"), std::string::npos) << err;
}

// A module is found by path and its symbols by name; the same path loaded
// twice gives a second, separate module (a rebuilt file is never taken for
// the one already loaded).
TEST(PlatformWin, ModulesLoadByPathAndReload) {
    char err[512] = "";
    void* a = plat_lib_open(WIN_MODULE, err, sizeof err);
    ASSERT_NE(a, nullptr) << err;
    EXPECT_NE(plat_lib_sym(a, "win_module_answer"), nullptr);
    EXPECT_EQ(plat_lib_sym(a, "no_such_symbol"), nullptr);
    void* b = plat_lib_open(WIN_MODULE, err, sizeof err);
    ASSERT_NE(b, nullptr) << err;
    EXPECT_NE(a, b) << "a reload must not hand back the module already loaded";
    auto answer_a = (int (*)())plat_lib_sym(a, "win_module_answer");
    auto answer_b = (int (*)())plat_lib_sym(b, "win_module_answer");
    ASSERT_TRUE(answer_a && answer_b);
    EXPECT_EQ(answer_a(), 42);
    EXPECT_EQ(answer_b(), 42);
    EXPECT_NE((void*)answer_a, (void*)answer_b) << "the reload is a module of its own";
    plat_lib_close(b);
    plat_lib_close(a);
}

TEST(PlatformWin, FindProgramSearchesPathWithSuffix) {
    temp_dir_t a("path-a"), b("path-b");
    write_file(b.path + "gcc.exe", "MZ");
    write_file(a.path + "clang", "not a program name on Windows");
    std::string path = a.path + ";" + b.path;
    ASSERT_TRUE(plat_setenv("PATH", path.c_str()));
    char found[1024];
    EXPECT_TRUE(plat_find_program("gcc", found, sizeof found));
    EXPECT_EQ(std::string(found), b.path + "/gcc.exe");
    EXPECT_FALSE(plat_find_program("clang", found, sizeof found)) << "only clang.exe counts";
    EXPECT_FALSE(plat_find_program("cc", found, sizeof found));
}

TEST(PlatformWin, UdpOnLoopback) {
    int a = plat_udp_open(0), b = plat_udp_open(0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    uint32_t lo = 0;
    ASSERT_TRUE(plat_resolve("127.0.0.1", &lo));
    uint16_t pb = plat_udp_port(b);
    ASSERT_NE(pb, 0);
    // A datagram to a closed port first: the reset it causes must not hide
    // the next one.
    int closed = plat_udp_open(0);
    uint16_t pc = plat_udp_port(closed);
    plat_udp_close(closed);
    EXPECT_TRUE(plat_udp_send(a, lo, pc, "lost", 4));
    EXPECT_TRUE(plat_udp_send(a, lo, pb, "SM2N", 4));
    char buf[16];
    uint32_t from = 0;
    uint16_t port = 0;
    int n = -1;
    for (int i = 0; i < 200 && n < 0; i++) {
        n = plat_udp_recv(b, &from, &port, buf, sizeof buf);
        if (n < 0) plat_sleep_ms(5);
    }
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "SM2N");
    EXPECT_EQ(from, lo);
    EXPECT_EQ(port, plat_udp_port(a));
    EXPECT_EQ(plat_udp_recv(a, &from, &port, buf, sizeof buf), -1) << "nothing waits, and nothing blocks";
    plat_udp_close(a);
    plat_udp_close(b);
}
