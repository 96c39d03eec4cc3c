// The parts of the test helpers that start and limit processes, for POSIX
// systems.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "support/test_util.h"

// The parent's environment, filtered below to build the child's.
extern char** environ;

namespace test_util {

int process_id() { return (int)getpid(); }

void set_env(const char* name, const char* value) {
    // Overwrite flag 1 replaces an existing value.
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

const char* host_tools_missing() { return nullptr; }

bool fifos_exist() { return true; }

bool make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// Major 1, minor 3 is the Linux numbering of /dev/null.
bool make_null_device(const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }

file_size_limit_t::file_size_limit_t(unsigned long long bytes) {
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    saved = r.rlim_cur;
    r.rlim_cur = bytes;
    // Ignored before the limit applies, so an oversized write returns EFBIG instead of killing the
    // process. An ignored disposition and the limit both carry over to spawned children.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &r);
}

file_size_limit_t::~file_size_limit_t() {
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = saved;
    // The limit is restored before SIGXFSZ goes back to its default, so no write can exceed a
    // limit while the signal would kill.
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
    // Removed on return, after out and err have been read.
    temp_dir_t io("run");
    std::string out = io.path + "out", err = io.path + "err";
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
        std::string v = *e;
        bool drop = v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0;
        for (const std::string& x : env) {
            std::string name = x.substr(0, x.find('='));
            // "NAME" alone has no '=', so the whole string becomes the name, and an inherited
            // "NAME=..." is dropped; with a value it is added back below.
            if (v.rfind(name + "=", 0) == 0) drop = true;
        }
        if (!drop) envs.push_back(v);
    }
    // No window system unless the caller names a driver (offscreen has no window to block on).
    bool driver_given = false;
    for (const std::string& x : env) driver_given |= x.rfind("SDL_VIDEODRIVER=", 0) == 0;
    // Default so that no window system is reachable unless the caller picks a driver.
    if (!driver_given) envs.push_back("SDL_VIDEODRIVER=dummy");
    for (const std::string& x : env)
        if (x.find('=') != std::string::npos) envs.push_back(x);

    std::vector<char*> argv{(char*)program}, envp;
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    // Pointers into envs, which lives until the spawn is done.
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input from /dev/null, so a read by the program never waits.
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
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) return {-1, "", std::string("spawn failed: ") + strerror(rc)};
    int status = 0;
    std::string terminal;
    // The master is non-blocking, so read returns -1 once nothing is pending and the loop ends.
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while (terminal_master >= 0 && (n = read(terminal_master, buf, sizeof buf)) > 0) terminal.append(buf, (size_t)n);
    };
    // Without a timeout or terminal, waitpid blocks once; otherwise it polls every 10 ms.
    bool poll = seconds > 0 || terminal_master >= 0;
    // waited_ms counts sleeps only, e.g. seconds=2 kills after about 200 polls.
    for (int waited_ms = 0; waitpid(pid, &status, poll ? WNOHANG : 0) == 0; waited_ms += 10) {
        // Read while it runs, so a full terminal never stops the program.
        drain();
        if (seconds > 0 && waited_ms >= seconds * 1000) {
            kill(pid, SIGKILL);
            // Reaped after the kill so status holds the SIGKILL termination.
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    // Catches output written between the last poll and the exit.
    drain();
    // A signal death maps to 128 + signal, e.g. SIGKILL gives 137.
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
    // Non-blocking so drain never stalls on an empty terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {-1, "", "no terminal"};
    std::string name = ptsname(master);
    // Held open here too, so what the program wrote stays readable after it ended.
    int slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    struct termios raw;
    // Set on the slave before the spawn, so the child's first write already sees raw mode.
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // no newline translation
    tcsetattr(slave, TCSANOW, &raw);
    run_result_t r = spawn_program(0, args, env, cwd, master, name);
    // Closed only after spawn_program has drained the master.
    close(slave);
    close(master);
    return r;
}

}  // namespace test_util
