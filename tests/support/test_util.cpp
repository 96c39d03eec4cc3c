#include "support/test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/file.h"

extern char** environ;

namespace test_util {

temp_dir_t::temp_dir_t(const std::string& tag) {
    static std::atomic<int> n;
    path = std::string(FW_BINARY_DIR) + "/tmp/" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    path += "/";
}

temp_dir_t::~temp_dir_t() { std::filesystem::remove_all(path); }

void write_file(const std::string& path, const std::string& data) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream(path, std::ios::binary) << data;
}

void write_zeros(const std::string& path, size_t size) { write_file(path, std::string(size, '\0')); }

std::string read_file(const std::string& path) {
    std::vector<uint8_t> data;
    char err[256];
    file_read_all(path.c_str(), SIZE_MAX, &data, err, sizeof err);
    return std::string(data.begin(), data.end());
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// The stretches of [from, to) where a and b differ.
void add_differences(const std::string& a, const std::string& b, size_t from, size_t to, std::string* out,
                     int* shown) {
    for (size_t k = from; k < to && *shown < 8; k++) {
        if (a[k] == b[k]) continue;
        size_t e = k;
        while (e + 1 < to && a[e + 1] != b[e + 1]) e++;
        char text[48];
        snprintf(text, sizeof text, "%s%zx-%zx", out->empty() ? "" : " ", k, e);
        *out += text;
        ++*shown;
        k = e;
    }
}

}  // namespace

std::string machine_differences(const std::string& a, const std::string& b) {
    const size_t REC_BLOB = 40 + 2384;  // after the header and the CPU's part
    if (a.size() != b.size() || a.size() < REC_BLOB + 32) return "sizes differ or files too short";
    std::string out;
    int shown = 0;
    add_differences(a, b, 0, REC_BLOB, &out, &shown);
    add_differences(a, b, REC_BLOB + 16, a.size() - 8, &out, &shown);
    return out;
}

file_size_limit_t::file_size_limit_t(unsigned long long bytes) {
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    saved = r.rlim_cur;
    r.rlim_cur = bytes;
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &r);
}

file_size_limit_t::~file_size_limit_t() {
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = saved;
    setrlimit(RLIMIT_FSIZE, &r);
    signal(SIGXFSZ, SIG_DFL);
}

// Runs the program with standard error on the terminal terminal_name when
// terminal_master is not -1, else on a file; the terminal's output is read
// while it runs. A run longer than `seconds` (when above 0) is killed.
static run_result_t spawn_program(int seconds, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env, const std::string& cwd,
                                  int terminal_master, const std::string& terminal_name,
                                  const char* program = FW_PROGRAM) {
    temp_dir_t io("run");
    std::string out = io.path + "out", err = io.path + "err";
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
        std::string v = *e;
        bool drop = v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0;
        for (const std::string& x : env) {
            std::string name = x.substr(0, x.find('='));
            if (v.rfind(name + "=", 0) == 0) drop = true;
        }
        if (!drop) envs.push_back(v);
    }
    // No window system unless the caller names a driver (offscreen has no window to block on).
    bool driver_given = false;
    for (const std::string& x : env) driver_given |= x.rfind("SDL_VIDEODRIVER=", 0) == 0;
    if (!driver_given) envs.push_back("SDL_VIDEODRIVER=dummy");
    for (const std::string& x : env)
        if (x.find('=') != std::string::npos) envs.push_back(x);

    std::vector<char*> argv{(char*)program}, envp;
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (terminal_master >= 0)
        posix_spawn_file_actions_addopen(&fa, 2, terminal_name.c_str(), O_RDWR | O_NOCTTY, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, program, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {-1, "", std::string("spawn failed: ") + strerror(rc)};
    int status = 0;
    std::string terminal;
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while (terminal_master >= 0 && (n = read(terminal_master, buf, sizeof buf)) > 0) terminal.append(buf, (size_t)n);
    };
    bool poll = seconds > 0 || terminal_master >= 0;
    for (int waited_ms = 0; waitpid(pid, &status, poll ? WNOHANG : 0) == 0; waited_ms += 10) {
        // Read while it runs, so a full terminal never stops the program.
        drain();
        if (seconds > 0 && waited_ms >= seconds * 1000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    drain();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out),
            terminal_master >= 0 ? terminal : read_file(err)};
}

run_result_t run_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& cwd) {
    return spawn_program(0, args, env, cwd, -1, "");
}

run_result_t run_program_within(int seconds, const std::vector<std::string>& args,
                                const std::vector<std::string>& env, const std::string& cwd) {
    return spawn_program(seconds, args, env, cwd, -1, "");
}

run_result_t run_program_copy_within(const std::string& program, int seconds, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env, const std::string& cwd) {
    return spawn_program(seconds, args, env, cwd, -1, "", program.c_str());
}

run_result_t run_program_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                     const std::string& cwd) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {-1, "", "no terminal"};
    std::string name = ptsname(master);
    // Held open here too, so what the program wrote stays readable after it ended.
    int slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // no newline translation
    tcsetattr(slave, TCSANOW, &raw);
    run_result_t r = spawn_program(0, args, env, cwd, master, name);
    close(slave);
    close(master);
    return r;
}

}  // namespace test_util
