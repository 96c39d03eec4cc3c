#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

// A replaced file keeps its links: a symlink (relative, absolute, chained or
// dangling) still points where it did and its target holds the new data.
TEST(Platform, ReplaceWritesThroughSymlinks) {
    temp_dir_t d("replace-links");
    namespace fs = std::filesystem;
    fs::create_directories(d.path + "elsewhere");
    write_file(d.path + "elsewhere/real", "old");
    fs::create_symlink("elsewhere/real", d.path + "rel");
    fs::create_symlink(d.path + "elsewhere/real", d.path + "abs");
    fs::create_symlink("rel", d.path + "chain");
    fs::create_symlink("elsewhere/new-target", d.path + "dangling");
    struct case_t {
        const char* link;
        const char* target;
    } cases[] = {{"rel", "elsewhere/real"}, {"abs", "elsewhere/real"}, {"chain", "elsewhere/real"},
                 {"dangling", "elsewhere/new-target"}};
    for (const case_t& c : cases) {
        std::string data = std::string("via ") + c.link;
        char err[256] = "";
        ASSERT_TRUE(plat_write_file_replace((d.path + c.link).c_str(), data.data(), data.size(), err, sizeof err))
            << c.link << ": " << err;
        EXPECT_TRUE(fs::is_symlink(d.path + c.link)) << c.link;
        EXPECT_EQ(read_file(d.path + c.target), data) << c.link;
        EXPECT_FALSE(replace_left_over(d.path + c.target)) << c.link;
        EXPECT_FALSE(replace_left_over(d.path + c.link)) << c.link;
    }
}

// Two writers replacing one file at once (two programs on one data
// directory) each write a file of their own: whichever finishes last wins
// whole, and neither leaves its temporary file behind.
TEST(Platform, OverlappingReplacementsNeverMix) {
    temp_dir_t d("replace-overlap");
    const std::string path = d.path + "slot1.sm2s";
    const std::string a(100000, 'a'), b(50000, 'b');
    plat_replace_t ra, rb;
    char err[256] = "";
    ASSERT_TRUE(plat_replace_open(&ra, path.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(plat_replace_open(&rb, path.c_str(), err, sizeof err)) << err;
    EXPECT_STRNE(ra.tmp, rb.tmp);
    plat_replace_write(&ra, a.data(), a.size());
    plat_replace_write(&rb, b.data(), b.size());
    ASSERT_TRUE(plat_replace_close(&ra, err, sizeof err)) << err;
    EXPECT_TRUE(read_file(path) == a) << "the first writer's file is whole";
    ASSERT_TRUE(plat_replace_close(&rb, err, sizeof err)) << err;
    EXPECT_TRUE(read_file(path) == b) << "the second writer's file is whole";
    EXPECT_FALSE(replace_left_over(path));
}

// Only a regular file is replaced; a failed write (here: the file size
// limit, as a full disk) leaves the old file and no temporary file behind.
TEST(Platform, ReplaceRefusesOtherKindsAndKeepsTheOldFileOnFailure) {
    temp_dir_t d("replace-refuse");
    std::string fifo = d.path + "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(d.path + "dir");
    std::string data(64 * 1024, 'n');
    struct case_t {
        std::string path;
        const char* why;
    } cases[] = {{d.path + "dir", "is a directory"}, {fifo, "is not a regular file"},
                 {d.path + "missing/x", "No such file or directory"}};
    for (const case_t& c : cases) {
        char err[256] = "";
        EXPECT_FALSE(plat_write_file_replace(c.path.c_str(), data.data(), data.size(), err, sizeof err)) << c.path;
        EXPECT_STREQ(err, c.why) << c.path;
    }
    struct stat st;
    EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));

    write_file(d.path + "big", "old");
    char err[256] = "";
    {
        file_size_limit_t limit(16 * 1024);
        EXPECT_FALSE(plat_write_file_replace((d.path + "big").c_str(), data.data(), data.size(), err, sizeof err));
    }
    EXPECT_STREQ(err, strerror(EFBIG));
    EXPECT_EQ(read_file(d.path + "big"), "old");
    EXPECT_FALSE(replace_left_over(d.path + "big"));
}

TEST(Platform, SameFileSeesThroughLinksAndSpellings) {
    temp_dir_t d("same");
    write_file(d.path + "a", "x");
    write_file(d.path + "b", "x");
    std::filesystem::create_symlink(d.path + "a", d.path + "sym");
    std::filesystem::create_hard_link(d.path + "a", d.path + "hard");
    std::filesystem::create_directories(d.path + "sub");
    std::string a = d.path + "a";
    for (const std::string& other : {a, d.path + "sym", d.path + "hard", d.path + "sub/../a"})
        EXPECT_TRUE(plat_same_file(a.c_str(), other.c_str())) << other;
    for (const std::string& other : {d.path + "b", d.path + "missing"})
        EXPECT_FALSE(plat_same_file(a.c_str(), other.c_str())) << other;
    std::filesystem::create_symlink(d.path + "nowhere", d.path + "dangling");
    EXPECT_TRUE(plat_missing((d.path + "missing").c_str()));
    EXPECT_TRUE(plat_missing((d.path + "dangling").c_str()));
    EXPECT_FALSE(plat_missing(a.c_str()));
    EXPECT_FALSE(plat_missing((d.path + "a/below").c_str())) << "not a directory: something is in the way";
}

// Inputs are read only from regular files: a FIFO with no writer, a
// directory or /dev/zero would block start-up or read forever.
TEST(Platform, OpenInputTakesOnlyRegularFiles) {
    temp_dir_t d("input");
    write_file(d.path + "rom", "data");
    std::string fifo = d.path + "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct case_t {
        std::string path;
        bool allow_block;
        const char* why;  // nullptr: opens
    } cases[] = {
        {d.path + "rom", false, nullptr},
        {d.path, false, "is a directory"},
        {fifo, false, "is not a regular file"},
        {"/dev/zero", true, "is not a regular file"},
        {d.path + "missing", false, "No such file or directory"},
    };
    for (const case_t& c : cases) {
        char err[256] = "";
        FILE* f = plat_open_input(c.path.c_str(), c.allow_block, err, sizeof err);
        if (!c.why) {
            ASSERT_NE(f, nullptr) << c.path << ": " << err;
            char buf[8] = {};
            EXPECT_EQ(fread(buf, 1, sizeof buf, f), 4u);
            EXPECT_STREQ(buf, "data");
            fclose(f);
        } else {
            EXPECT_EQ(f, nullptr) << c.path;
            EXPECT_STREQ(err, c.why) << c.path;
        }
    }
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

// Layers point down only. Each folder under src/ may include its own headers
// and those of the folders listed for it, and that holds for everything a
// file reaches through the headers it includes, not only for its own
// include lines. The headers that translated code compiles against sit in
// rec/ and are open to the CPU and the devices; the front end sees the
// machine through the core calls and the game profiles the program's
// headers carry. A seam is one file's known reach upward, to be closed.
struct layer_include_t {
    std::string name;  // as written between the quotes
    int line;
};
// Every file under src/ (its path from src/) with the project includes it
// makes, in order.
using layer_graph_t = std::map<std::string, std::vector<layer_include_t>>;

static layer_graph_t layer_read_tree(const std::string& src) {
    namespace fs = std::filesystem;
    const std::regex quoted(R"re(#\s*include\s*"([^"]+)")re");
    layer_graph_t g;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        std::vector<layer_include_t>& includes = g[e.path().string().substr(src.size() + 1)];
        std::ifstream f(e.path());
        int n = 0;
        std::smatch m;
        for (std::string line; std::getline(f, line);) {
            n++;
            if (std::regex_search(line, m, quoted)) includes.push_back({m[1].str(), n});
        }
    }
    return g;
}

// The file an include names: a path from src/, else one beside the
// including file; a folder-qualified name outside the tree still counts (as
// a file with no includes), a bare one outside it is not the project's ("").
static std::string layer_resolve(const layer_graph_t& g, const std::string& from, const std::string& name) {
    if (g.count(name)) return name;
    size_t slash = from.rfind('/');
    std::string beside = slash == std::string::npos ? name : from.substr(0, slash + 1) + name;
    if (g.count(beside)) return beside;
    return name.find('/') != std::string::npos ? name : "";
}

// One line per file that includes, directly or through other headers, a
// header its folder may not see; the first chain found is named.
static std::vector<std::string> layer_violations(const layer_graph_t& g) {
    // From the bottom: each folder sees the ones before it.
    const std::vector<std::string> order = {"platform", "common",   "cpu",      "devices", "rec", "translate", "state",
                                            "board",    "netplay",  "settings", "training", "compile", "app"};
    std::map<std::string, std::set<std::string>> may_include;
    for (size_t i = 0; i < order.size(); i++)
        may_include[order[i]] = std::set<std::string>(order.begin(), order.begin() + i);
    may_include["frontend"] = {"platform", "common", "netplay", "settings", "training", "compile", "app"};
    const std::set<std::string> shared = {"rec/rec_abi.h", "rec/rec_fpu.h"};
    const std::map<std::string, std::set<std::string>> also = {
        {"frontend", {"board/core.h", "board/game.h", "devices/dcs.h"}}};
    // The build driver takes the data and program directories from the
    // program's header.
    const std::map<std::string, std::set<std::string>> seams = {{"compile/rec_build.cpp", {"app/main.h"}}};
    auto folder_of = [](const std::string& path) { return path.substr(0, path.find('/')); };
    std::vector<std::string> found;
    for (const auto& [file, includes] : g) {
        std::string folder = folder_of(file);
        auto allowed = may_include.find(folder);
        if (allowed == may_include.end()) {
            found.push_back(file + ": a folder with no place in the layers");
            continue;
        }
        auto extra = also.find(folder);
        auto seam = seams.find(file);
        auto sees = [&](const std::string& header) {
            std::string to = folder_of(header);
            return to == folder || allowed->second.count(to) || shared.count(header) ||
                   (extra != also.end() && extra->second.count(header)) ||
                   (seam != seams.end() && seam->second.count(header));
        };
        // Breadth first from each include line: the shortest chain to each
        // header, every header visited once per file.
        std::set<std::string> seen = {file};
        for (const layer_include_t& first : includes) {
            std::string start = layer_resolve(g, file, first.name);
            if (start.empty() || !seen.insert(start).second) continue;
            std::vector<std::pair<std::string, std::string>> queue = {{start, ""}};  // header, the chain before it
            for (size_t q = 0; q < queue.size(); q++) {
                auto [header, chain] = queue[q];
                if (!sees(header)) {
                    std::string where = file + ":" + std::to_string(first.line) + ": ";
                    found.push_back(where + (chain.empty() ? "includes " : "reaches ") + header +
                                    (chain.empty() ? "" : " through " + chain) + " from a layer above " + folder);
                    continue;
                }
                auto next = g.find(header);
                if (next == g.end()) continue;
                for (const layer_include_t& inc : next->second) {
                    std::string to = layer_resolve(g, header, inc.name);
                    if (to.empty() || !seen.insert(to).second) continue;
                    queue.push_back({to, chain.empty() ? header : chain + " -> " + header});
                }
            }
        }
    }
    return found;
}

TEST(Platform, IncludesPointDownTheLayers) {
    for (const std::string& v : layer_violations(layer_read_tree(std::string(FW_SOURCE_DIR) + "/src")))
        ADD_FAILURE() << v;
}

// The check itself on small graphs: what points down, is shared or is a
// named seam passes; an upward include, one reached only through an allowed
// header, a front end reaching past the core calls and an unknown folder are
// each reported, and a cycle of headers ends.
TEST(Platform, LayerCheckFollowsIncludesThroughHeaders) {
    struct case_t {
        const char* what;
        layer_graph_t graph;
        std::vector<std::string> want;
    } cases[] = {
        {"down and shared",
         {{"cpu/ok.cpp", {{"cpu/cpu.h", 1}, {"common/bytes.h", 2}, {"rec/rec_abi.h", 3}}},
          {"cpu/cpu.h", {{"rec/rec_abi.h", 1}}},
          {"rec/rec_gen.h", {{"rec_abi.h", 1}, {"rec_fpu.h", 2}}},
          {"board/core.cpp", {{"translate/recomp.h", 1}, {"rec/rec_gen.h", 2}}}},
         {}},
        {"upward include",
         {{"cpu/up.cpp", {{"cpu/cpu.h", 1}, {"board/machine.h", 2}}}},
         {"cpu/up.cpp:2: includes board/machine.h from a layer above cpu"}},
        {"upward through headers",
         {{"frontend/f.cpp", {{"app/main.h", 4}}},
          {"app/main.h", {{"board/game.h", 1}, {"app/launch.h", 2}}},
          {"app/launch.h", {{"cpu/cpu.h", 1}}}},
         {"frontend/f.cpp:4: reaches cpu/cpu.h through app/main.h -> app/launch.h from a layer above frontend"}},
        {"beside the including header",
         {{"devices/d.cpp", {{"devices/d.h", 1}}},
          {"devices/d.h", {{"e.h", 1}}},
          {"devices/e.h", {{"state/state.h", 1}}}},
         {"devices/d.cpp:1: reaches state/state.h through devices/d.h -> devices/e.h from a layer above devices",
          "devices/d.h:1: reaches state/state.h through devices/e.h from a layer above devices",
          "devices/e.h:1: includes state/state.h from a layer above devices"}},
        {"a seam is one file's",
         {{"compile/rec_build.cpp", {{"app/main.h", 1}}}, {"compile/other.cpp", {{"app/main.h", 1}}}},
         {"compile/other.cpp:1: includes app/main.h from a layer above compile"}},
        {"front end past the core calls",
         {{"frontend/past.cpp", {{"board/core.h", 1}, {"cpu/cpu.h", 2}}}},
         {"frontend/past.cpp:2: includes cpu/cpu.h from a layer above frontend"}},
        {"cycle",
         {{"state/a.h", {{"state/b.h", 1}}}, {"state/b.h", {{"state/a.h", 1}, {"app/main.h", 2}}}},
         {"state/a.h:1: reaches app/main.h through state/b.h from a layer above state",
          "state/b.h:2: includes app/main.h from a layer above state"}},
        {"unknown folder", {{"extra/x.cpp", {}}}, {"extra/x.cpp: a folder with no place in the layers"}},
    };
    for (const case_t& c : cases) {
        std::vector<std::string> v = layer_violations(c.graph);
        std::sort(v.begin(), v.end());
        EXPECT_EQ(v, c.want) << c.what;
    }
}

// The tree reader on a small tree: the same findings as from the graph.
TEST(Platform, LayerCheckCatchesUpwardIncludes) {
    temp_dir_t d("layers");
    const std::string src = d.path + "src";
    const std::pair<const char*, const char*> files[] = {
        {"cpu/ok.cpp", "#include \"cpu/cpu.h\"\n#include \"common/bytes.h\"\n#include \"rec/rec_abi.h\"\n"},
        {"cpu/up.cpp", "#include <cstdio>\n#include \"board/machine.h\"\n"},
        {"frontend/ok.cpp", "#include \"board/core.h\"\n#include \"settings/config.h\"\n"},
        {"frontend/past.cpp", "#include \"cpu/cpu.h\"\n"},
        {"frontend/through.cpp", "#include \"app/main.h\"\n"},
        {"app/main.h", "#pragma once\n#include \"state/state.h\"\n"},
        {"extra/x.cpp", ""},
    };
    for (auto [name, text] : files) {
        std::filesystem::create_directories(std::filesystem::path(src + "/" + name).parent_path());
        write_file(src + "/" + name, text);
    }
    std::vector<std::string> v = layer_violations(layer_read_tree(src));
    std::sort(v.begin(), v.end());
    const std::vector<std::string> want = {
        "cpu/up.cpp:2: includes board/machine.h from a layer above cpu",
        "extra/x.cpp: a folder with no place in the layers",
        "frontend/past.cpp:1: includes cpu/cpu.h from a layer above frontend",
        "frontend/through.cpp:1: reaches state/state.h through app/main.h from a layer above frontend",
    };
    EXPECT_EQ(v, want);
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

TEST(Platform, SpawnAppendsOutputAndReportsExitStatus) {
    temp_dir_t d("spawn");
    std::string log = d.path + "build.log";
    write_file(log, "before\n");
    int fd = plat_open_append(log.c_str());
    ASSERT_GE(fd, 0);
    struct case_t {
        const char* script;
        int status;
    } cases[] = {{"echo out; echo err >&2; exit 3", 3}, {"exit 0", 0}, {"kill -9 $$", 128 + 9}};
    for (const case_t& c : cases) {
        char* argv[] = {(char*)"/bin/sh", (char*)"-c", (char*)c.script, nullptr};
        long pid;
        char err[256];
        ASSERT_TRUE(plat_spawn(argv, fd, &pid, err, sizeof err)) << err;
        int index = -1, status = -1, r;
        while ((r = plat_wait_any(&pid, 1, 50, &index, &status)) == 0) {
        }
        EXPECT_EQ(r, 1);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(status, c.status) << c.script;
    }
    plat_close(fd);
    EXPECT_EQ(read_file(log), "before\nout\nerr\n");

    char* missing[] = {(char*)"/nonexistent/cc", nullptr};
    long pid;
    char err[256];
    EXPECT_FALSE(plat_spawn(missing, 1, &pid, err, sizeof err));
    EXPECT_NE(std::string(err).find("/nonexistent/cc"), std::string::npos) << err;
}

TEST(Platform, WaitAnyTimesOutWhileAllRunAndFindsTheOneThatEnds) {
    char* slow[] = {(char*)"/bin/sleep", (char*)"5", nullptr};
    char* quick[] = {(char*)"/bin/sleep", (char*)"0.2", nullptr};
    long pids[2];
    char err[256];
    ASSERT_TRUE(plat_spawn(slow, 2, &pids[0], err, sizeof err)) << err;
    ASSERT_TRUE(plat_spawn(quick, 2, &pids[1], err, sizeof err)) << err;
    int index = -1, status = -1;
    EXPECT_EQ(plat_wait_any(pids, 2, 50, &index, &status), 0);
    int r;
    while ((r = plat_wait_any(pids, 2, 50, &index, &status)) == 0) {
    }
    EXPECT_EQ(r, 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(status, 0);
    kill((pid_t)pids[0], SIGKILL);
    EXPECT_EQ(plat_wait(pids[0]), 128 + SIGKILL);
    EXPECT_EQ(plat_wait_any(pids, 1, 0, &index, &status), -1) << "no such child any more";
}

TEST(Platform, FindProgramSearchesPathInOrder) {
    temp_dir_t d("findprog");
    mkdir((d.path + "a").c_str(), 0755);
    mkdir((d.path + "b").c_str(), 0755);
    write_file(d.path + "b/gcc", "");
    write_file(d.path + "a/clang", "");
    write_file(d.path + "b/clang", "");
    const char* saved = getenv("PATH");
    std::string keep = saved ? saved : "";
    char out[4096];
    setenv("PATH", (d.path + "a:" + d.path + "b").c_str(), 1);
    EXPECT_FALSE(plat_find_program("cc", out, sizeof out));
    EXPECT_TRUE(plat_find_program("gcc", out, sizeof out));
    EXPECT_EQ(std::string(out), d.path + "b/gcc");
    EXPECT_TRUE(plat_find_program("clang", out, sizeof out));
    EXPECT_EQ(std::string(out), d.path + "a/clang");
    setenv("PATH", "", 1);
    EXPECT_FALSE(plat_find_program("gcc", out, sizeof out));
    unsetenv("PATH");
    EXPECT_FALSE(plat_find_program("gcc", out, sizeof out));
    setenv("PATH", keep.c_str(), 1);
    EXPECT_GE(plat_cpu_count(), 1);
}

TEST(Platform, LibOpenTakesABareNameFromTheCurrentDirectory) {
    temp_dir_t d("libopen");
    write_file(d.path + "seven.c", "int seven(void) { return 7; }\n");
    ASSERT_EQ(system(("cc -shared -fPIC -o " + d.path + "seven.so " + d.path + "seven.c").c_str()), 0);
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    char err[256] = "";
    void* lib = plat_lib_open("seven.so", err, sizeof err);
    void* missing = plat_lib_open("none.so", err, sizeof err);
    EXPECT_EQ(chdir(cwd), 0);
    ASSERT_NE(lib, nullptr) << err;
    auto seven = (int (*)(void))plat_lib_sym(lib, "seven");
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven(), 7);
    plat_lib_close(lib);
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(std::string(err).find("No such file"), std::string::npos) << err;
}

// The program reads the SM2_* switches once at start-up; the emulated machine
// below it takes them from that record, so nothing in the CPU, the devices,
// the translator, the state or the board reads the environment.
TEST(Platform, OnlyTheProgramReadsTheEnvironment) {
    namespace fs = std::filesystem;
    const std::regex call(R"(getenv\s*\()");
    const std::regex board_file(R"((^|/)(machine|mem|game[^/]*)\.(c|cpp|h)$)");
    std::string src = std::string(FW_SOURCE_DIR) + "/src";
    int checked = 0;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        std::string rel = e.path().string().substr(src.size() + 1);
        bool below = false;
        for (const char* dir : {"cpu/", "devices/", "rec/", "translate/", "state/"}) below |= rel.rfind(dir, 0) == 0;
        if (!below && !std::regex_search(rel, board_file)) continue;
        checked++;
        std::ifstream f(e.path());
        int n = 0;
        for (std::string line; std::getline(f, line);) {
            n++;
            if (std::regex_search(line, call)) ADD_FAILURE() << rel << ":" << n << ": " << line;
        }
    }
    EXPECT_GT(checked, 20) << "the folders were found";
}
