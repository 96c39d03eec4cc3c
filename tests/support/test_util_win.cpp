// The parts of the test helpers that start and limit processes, for
// Windows: the suites built for Windows run the program's own code in
// process; starting the program is left to the suites of the Linux build,
// which run the Windows program under Wine.
#include <process.h>
#include <stdlib.h>

#include "support/test_util.h"

namespace test_util {

int process_id() { return _getpid(); }

// An empty value removes the variable.
void set_env(const char* name, const char* value) { _putenv_s(name, value ? value : ""); }

static run_result_t not_here() { return {-1, "", "starting the program is not part of the Windows suites"}; }

const char* host_tools_missing() { return "the Linux compilers and tools cannot be started under Wine"; }

bool fifos_exist() { return false; }
bool make_fifo(const std::string&) { return false; }
bool make_null_device(const std::string&) { return false; }

// No per-process file size limit exists on Windows: the limit is not set,
// and the suites that need it are not among the Windows ones.
file_size_limit_t::file_size_limit_t(unsigned long long bytes) : saved(bytes) {}
file_size_limit_t::~file_size_limit_t() {}

run_result_t run_program(const std::vector<std::string>&, const std::vector<std::string>&, const std::string&) {
    return not_here();
}

run_result_t run_program_within(int, const std::vector<std::string>&, const std::vector<std::string>&,
                                const std::string&) {
    return not_here();
}

run_result_t run_program_copy_within(const std::string&, int, const std::vector<std::string>&,
                                     const std::vector<std::string>&, const std::string&) {
    return not_here();
}

run_result_t run_program_on_terminal(const std::vector<std::string>&, const std::vector<std::string>&,
                                     const std::string&) {
    return not_here();
}

}  // namespace test_util
