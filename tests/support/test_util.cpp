#include "support/test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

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

run_result_t run_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& cwd) {
    return run_program_within(0, args, env, cwd);
}

run_result_t run_program_within(int seconds, const std::vector<std::string>& args,
                                const std::vector<std::string>& env, const std::string& cwd) {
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
    envs.push_back("SDL_VIDEODRIVER=dummy");
    for (const std::string& x : env)
        if (x.find('=') != std::string::npos) envs.push_back(x);

    std::vector<char*> argv{(char*)FW_PROGRAM}, envp;
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, FW_PROGRAM, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {-1, "", std::string("spawn failed: ") + strerror(rc)};
    int status = 0;
    for (int waited_ms = 0; waitpid(pid, &status, seconds > 0 ? WNOHANG : 0) == 0; waited_ms += 10) {
        if (waited_ms >= seconds * 1000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out), read_file(err)};
}

}  // namespace test_util
