/*
 * Spawns and supervises the processes of a netplay test. make_side gives each side a temporary
 * directory with the test game linked in as "run". start and start_program spawn a child in that
 * directory with standard error sent to log_path, which log() rereads from disk while the child
 * runs. finish polls waitpid and records the exit status; kill_side and the destructor both end in
 * finish, which resets pid to -1 so a side is reaped once. share_module copies the cache folder of
 * a side that ran build_module into the other sides.
 */
#include "netplay/netplay_run.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

// The test's own environment is the base each child inherits.
extern char** environ;

namespace nprun {

const std::string SCRIPT =
    "1100:coin1,1110:coin1,1125:start1,1135:start2,1140:p1right:40,1140:p2left:10,1190:p1hf,1215:p2lf,"
    "1240:p1up,1243:p2lq,1275:p1lm,1400:p1left:100,1600:p1hq,1900:coin2,2000:p2up,2100:p2right:30,2200:p2hf,"
    "2500:p1lq,2600:p2lm,3000:p1right:200,3400:p1lf,3500:p2hq,3700:p2down:20";

std::string side_t::state_hash() const {
    const std::string l = log();
    // rfind picks the last "state hash " line, so a later report wins; the hash is the 16
    // characters after that 11-character prefix.
    size_t at = l.rfind("state hash ");
    return at == std::string::npos ? "" : l.substr(at + 11, 16);
}

// Destroying a side whose child still runs kills it with SIGKILL and reaps it; a finished side
// (pid -1) is left alone.
side_t::~side_t() { kill_side(*this); }

std::unique_ptr<side_t> make_side(const std::string& tag) {
    auto s = std::make_unique<side_t>();
    s->dir = std::make_unique<test_util::temp_dir_t>("np-" + tag);
    std::filesystem::create_directory_symlink(std::string(TG_FILES) + "/sm2", s->dir->path + "run");
    s->log_path = s->dir->path + "stderr.log";
    return s;
}

void start_program(side_t& side, const std::string& program, std::vector<std::string> full,
                   const std::vector<std::string>& env) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
        std::string v = *e;
        // DISPLAY is always dropped, as is any inherited variable whose name a caller's NAME=value
        // entry repeats, so the caller's value replaces it instead of appearing twice.
        bool drop = v.rfind("DISPLAY=", 0) == 0;
        for (const std::string& x : env)
            if (v.rfind(x.substr(0, x.find('=')) + "=", 0) == 0) drop = true;
        if (!drop) envs.push_back(v);
    }
    envs.push_back("SM2_CONSOLE=1");
    envs.insert(envs.end(), env.begin(), env.end());
    // The program path doubles as argv[0].
    full.insert(full.begin(), program);
    std::vector<char*> argv, envp;
    // These data() pointers stay valid through posix_spawn because full and envs are not changed
    // after this point.
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The truncating opens mean each start discards the previous run's output, so log() shows only
    // this run.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = side.dir->path + "stdout.txt";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, side.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts in the side's directory, so relative paths such as "run" and "cache"
    // resolve there.
    posix_spawn_file_actions_addchdir_np(&fa, side.dir->path.c_str());
    pid_t pid;
    // If the spawn fails, pid stays -1 and a later finish returns the stored status of -1 without
    // waiting.
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) side.pid = pid;
    posix_spawn_file_actions_destroy(&fa);
}

void start(side_t& side, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> full = {"--game", "sm2", "--data-dir", side.dir->path};
    full.insert(full.end(), args.begin(), args.end());
    start_program(side, FW_PROGRAM, full, env);
}

bool wait_for(side_t& side, const std::string& text, int seconds) {
    // Checks every 20 ms: a one-second wait reads the log 50 times.
    for (int ms = 0; ms < seconds * 1000; ms += 20) {
        if (side.log().find(text) != std::string::npos) return true;
        usleep(20000);
    }
    return false;
}

int finish(side_t& side, int seconds) {
    // A side that never started or was already reaped returns its recorded status, so finish can
    // be called again.
    if (side.pid < 0) return side.status;
    int st = 0;
    for (int ms = 0;; ms += 20) {
        if (waitpid((pid_t)side.pid, &st, WNOHANG) == side.pid) break;
        // Past the deadline the child is killed and reaped with a blocking wait, so its status
        // becomes 128 + 9 = 137.
        if (ms >= seconds * 1000) {
            kill((pid_t)side.pid, SIGKILL);
            waitpid((pid_t)side.pid, &st, 0);
            break;
        }
        usleep(20000);
    }
    side.pid = -1;
    // A normal exit gives its code; death by a signal gives 128 plus the signal number.
    side.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return side.status;
}

void kill_side(side_t& side, bool gently) {
    if (side.pid < 0) return;
    kill((pid_t)side.pid, gently ? SIGTERM : SIGKILL);
    // After the signal, finish allows 10 seconds before escalating to SIGKILL.
    finish(side, 10);
}

std::vector<std::string> host_args(int port, int end, int delay) {
    // Both argument lists end with --net-fps 1000; a caller that appends its own --net-fps depends
    // on the later one winning.
    return {"--headless", std::to_string(end), "--script", SCRIPT, "--net-host", std::to_string(port),
            "--net-delay", std::to_string(delay), "--net-fps", "1000"};
}

std::vector<std::string> join_args(const std::string& where, int end, int delay) {
    return {"--headless", std::to_string(end), "--script", SCRIPT, "--net-join", where,
            "--net-delay", std::to_string(delay), "--net-fps", "1000"};
}

int free_port() {
    // Binding to port 0 makes the kernel choose an unused port, which getsockname reads back
    // before the socket is closed.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    bind(s, (sockaddr*)&a, sizeof a);
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

bool build_module(side_t& side) {
    start(side, {"--headless", "10"}, {"SM2_BUILD=1", "SM2_BUILD_WITH=cc"});
    // Success needs both exit status 0 and the build line in the log.
    return finish(side, 600) == 0 && side.log().find("rec: translated code built") != std::string::npos;
}

void share_module(const side_t& from, side_t& to) {
    // overwrite_existing lets a side that already has a cache take the built one instead.
    std::filesystem::copy(from.dir->path + "cache", to.dir->path + "cache",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace nprun
