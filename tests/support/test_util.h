#pragma once
// Helpers shared by the test suites: scratch directories, files, and running
// the built program as a child process.
#include <string>
#include <vector>

namespace test_util {

// A fresh empty directory under the build tree, removed at destruction;
// `path` ends in '/'.
struct temp_dir_t {
    std::string path;
    explicit temp_dir_t(const std::string& tag);
    ~temp_dir_t();
};

// This process's id, for names of its own.
int process_id();
// Sets an environment variable of this process, or removes it (value null).
void set_env(const char* name, const char* value);
void write_file(const std::string& path, const std::string& data);
void write_zeros(const std::string& path, size_t size);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// True when a temporary file of a replacement of `path` ("<name>.new...")
// is still beside it.
bool replace_left_over(const std::string& path);
// Where two state files of the same machine differ, as hex byte ranges (the
// first eight), leaving out the translator's bookkeeping (code generation,
// map currency, last rebuild: an interpreted run keeps none) and the closing
// checksum that covers it; "" when the machines are the same.
std::string machine_differences(const std::string& a, const std::string& b);

// While it lives, files written by this process and the children it starts
// cannot grow past `bytes`: writes beyond fail with EFBIG ("File too
// large"), as they would on a full disk (SIGXFSZ is ignored meanwhile).
struct file_size_limit_t {
    explicit file_size_limit_t(unsigned long long bytes);
    ~file_size_limit_t();
    unsigned long long saved;
};

// Special files, for the cases about paths that hold something other than a
// regular file. Windows has no FIFOs and no device nodes: fifos_exist() is
// false there and both makers fail.
bool fifos_exist();
bool make_fifo(const std::string& path);
// A character device node like /dev/null; making one needs the privilege to.
bool make_null_device(const std::string& path);

// Why the host's own tools (GCC, Clang, nm, a POSIX shell) cannot be run
// here, or null where they can: the Windows suites run under Wine, which
// starts Windows programs only.
const char* host_tools_missing();

// Runs a built tool (argv[0] its path, no shell), its standard output and
// error appended to the file `log`; the tool's exit status, or -1 with the
// reason in `why` when it cannot start.
int run_tool(const std::vector<std::string>& argv, const std::string& log, std::string* why = nullptr);

struct run_result_t {
    int status;
    std::string out;
    std::string err;
};

// Runs the program with the arguments and extra environment ("NAME=value",
// or "NAME" alone to unset it) in the given working directory. No window
// system is reachable, so a message box can never block.
run_result_t run_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         const std::string& cwd = "");
// The same for runs that could hang: the program is killed after `seconds`
// (its status is then 128 + SIGKILL).
run_result_t run_program_within(int seconds, const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}, const std::string& cwd = "");
// The same for a copy of the program at another path (whose own folder is
// then the program's folder), or for another program given by its path.
run_result_t run_program_copy_within(const std::string& program, int seconds, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env = {}, const std::string& cwd = "");
// The same with standard error on a terminal (a pseudo-terminal); `err` is
// what the program wrote there.
run_result_t run_program_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                     const std::string& cwd = "");

}  // namespace test_util
