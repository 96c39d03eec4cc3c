#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/test_util.h"

using namespace test_util;

TEST(Platform, MkdirMakesParentsAndAcceptsExisting) {
    temp_dir_t d("mkdir");
    std::string deep = d.path + "a/b/c";
    EXPECT_TRUE(plat_mkdir(deep.c_str()));
    EXPECT_TRUE(plat_is_dir(deep.c_str()));
    EXPECT_TRUE(plat_mkdir(deep.c_str())) << "an existing directory is fine";
    write_file(d.path + "file", "x");
    EXPECT_FALSE(plat_mkdir((d.path + "file").c_str())) << "a file in the way is not a directory";
}

TEST(Platform, ReplaceFileSwapsContentInOneStep) {
    temp_dir_t d("replace");
    write_file(d.path + "s.ini", "old");
    write_file(d.path + "s.ini.new", "new");
    EXPECT_TRUE(plat_replace_file((d.path + "s.ini.new").c_str(), (d.path + "s.ini").c_str()));
    EXPECT_EQ(read_file(d.path + "s.ini"), "new");
    EXPECT_FALSE(file_exists(d.path + "s.ini.new"));
    EXPECT_FALSE(plat_replace_file((d.path + "none").c_str(), (d.path + "s.ini").c_str()));
    EXPECT_EQ(read_file(d.path + "s.ini"), "new");
}

// The emulated board reaches the OS and SDL only through src/platform.
TEST(Platform, OnlyFrontendAndPlatformIncludeSystemHeaders) {
    namespace fs = std::filesystem;
    const std::regex banned(R"(#\s*include\s*[<"](SDL[^>"]*|unistd\.h|windows\.h|dlfcn\.h|spawn\.h|sys/[^>"]*|sys\\[^>"]*|arpa/[^>"]*|netinet/[^>"]*|dirent\.h|fcntl\.h)[>"])");
    std::string src = std::string(FW_SOURCE_DIR) + "/src";
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        std::string rel = e.path().string().substr(src.size() + 1);
        if (rel.rfind("frontend/", 0) == 0 || rel.rfind("platform/", 0) == 0) continue;
        std::ifstream f(e.path());
        int n = 0;
        for (std::string line; std::getline(f, line);) {
            n++;
            if (std::regex_search(line, banned)) found.push_back(rel + ":" + std::to_string(n) + ": " + line);
        }
    }
    for (const std::string& f : found) ADD_FAILURE() << f;
}

// The restart replaces the process with the same executable: run this test
// program again, asking it to list no tests, and see it exit normally.
TEST(Platform, ExecSelfStartsTheSameProgram) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char* argv[] = {(char*)"again", (char*)"--gtest_filter=NoSuchTest", nullptr};
        char err[256];
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        plat_exec_self(argv, err, sizeof err);
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
