// What the Makefile's commands build, read from the build's own graph: the
// `cmake --build` lines that `make -n` prints for a command, and the commands
// ninja would run for their targets. Playing needs the program and the test
// game only; the test suites and benchmarks are for `make test`.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

using test_util::run_result_t;

namespace {

const std::string SOURCE = FW_SOURCE_DIR;
const std::string BUILD = FW_BINARY_DIR;

// Every command ninja runs to build what `make GOAL` builds in this build
// tree; "" with a failure when make or ninja cannot tell.
std::string commands_of_goal(const std::string& goal) {
    run_result_t r = test_util::run_program_copy_within(FW_MAKE, 60, {"-n", "-C", SOURCE, goal, "BUILD=" + BUILD});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> targets;
    int builds = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("cmake --build ", 0) != 0) continue;
        builds++;
        std::istringstream words(line);
        bool in_targets = false;
        for (std::string w; words >> w;) {
            if (w == "--target") in_targets = true;
            else if (w[0] == '-') in_targets = false;
            else if (in_targets) targets.push_back(w);
        }
        // A build without targets is the build of everything.
        if (line.find(" --target ") == std::string::npos) targets.push_back("all");
    }
    EXPECT_GT(builds, 0) << "make " << goal << " builds nothing:\n" << r.out;
    std::vector<std::string> args = {"-C", BUILD, "-t", "commands"};
    args.insert(args.end(), targets.begin(), targets.end());
    r = test_util::run_program_copy_within(FW_NINJA, 60, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(MakeTargets, DemoAndRunBuildWhatTheyPlayAndTestBuildsTheSuites) {
    const std::string tests = SOURCE + "/tests/", bench = SOURCE + "/bench/";
    const std::string program = " -o fistwright ", test_game = "chdman createhd";
    struct case_t {
        const char* goal;
        std::vector<std::string> builds;
        std::vector<std::string> leaves_out;
    };
    const case_t cases[] = {
        {"demo", {program, test_game}, {tests, bench}},
        {"run", {program}, {tests, bench}},
        {"test", {program, test_game, tests}, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string("make ") + c.goal);
        const std::string commands = commands_of_goal(c.goal);
        for (const std::string& s : c.builds) EXPECT_NE(commands.find(s), std::string::npos) << "does not build " << s;
        for (const std::string& s : c.leaves_out) {
            size_t at = commands.find(s);
            EXPECT_EQ(at, std::string::npos)
                << "builds " << s << ": " << commands.substr(commands.rfind('\n', at) + 1, 200);
        }
    }
}

}  // namespace
