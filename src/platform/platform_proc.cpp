// POSIX child processes and loadable modules for building translated code.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

extern char** environ;

const char* const PLAT_LIB_SUFFIX = ".so";
const char* const PLAT_EXE_SUFFIX = "";
const char* const PLAT_ZIG_TARGET = "x86_64-linux-gnu";

bool plat_os_version(unsigned long*, unsigned long*) { return false; }

int plat_open_append(const char* path) { return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }

void plat_close(int fd) {
    if (fd >= 0) close(fd);
}

bool plat_spawn(char* const argv[], int out_fd, long* pid, char* err, size_t errsz) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
    pid_t p;
    int rc = posix_spawn(&p, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        snprintf(err, errsz, "%s: %s", argv[0], strerror(rc));
        return false;
    }
    *pid = p;
    return true;
}

static int exit_status(int ws) {
    if (WIFEXITED(ws)) return WEXITSTATUS(ws);
    return 128 + (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
}

// 1 with the status when pid has ended, 0 while it runs, -1 on failure.
static int reap(long pid, int* status) {
    int ws;
    pid_t r = waitpid((pid_t)pid, &ws, WNOHANG);
    if (r < 0 && errno == EINTR) return 0;
    if (r < 0) return -1;
    if (r == 0) return 0;
    *status = exit_status(ws);
    return 1;
}

int plat_wait_any(const long* pids, int n, int timeout_ms, int* index, int* status) {
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < n; i++) {
            int r = reap(pids[i], status);
            if (r < 0) return -1;
            if (r > 0) {
                *index = i;
                return 1;
            }
        }
        if (pass == 0) {
            struct timespec ts = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000L};
            while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
        }
    }
    return 0;
}

int plat_wait(long pid) {
    int ws;
    pid_t r;
    while ((r = waitpid((pid_t)pid, &ws, 0)) < 0 && errno == EINTR) {
    }
    return r < 0 ? -1 : exit_status(ws);
}

bool plat_open_folder(const char* path, char* err, size_t errsz) {
    // An opener that outlived its second last time is collected now.
    static long running = 0;
    int status;
    if (running && reap(running, &status) != 0) running = 0;
    char* argv[] = {(char*)"xdg-open", (char*)path, nullptr};
    pid_t p;
    int rc = posix_spawnp(&p, argv[0], nullptr, nullptr, argv, environ);
    if (rc != 0) {
        snprintf(err, errsz, "xdg-open: %s", strerror(rc));
        return false;
    }
    for (int waited = 0; waited < 1000; waited += 20) {
        int r = reap(p, &status);
        if (r < 0) break;
        if (r > 0) {
            if (status == 0) return true;
            snprintf(err, errsz, "xdg-open %s: exit status %d", path, status);
            return false;
        }
        struct timespec ts = {0, 20 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    running = p;
    return true;
}
// SIGTERM rather than SIGKILL: a compiler driver then removes its own
// temporary files and ends the passes it started.
void plat_kill(long pid) { kill((pid_t)pid, SIGTERM); }

int plat_cpu_count() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > 4096 ? 4096 : (int)n;
}

bool plat_setenv(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

bool plat_find_program(const char* name, char* out, size_t size) {
    const char* env = getenv("PATH");
    if (!env || !*env) return false;
    char path[8192];
    snprintf(path, sizeof path, "%s", env);
    for (char *dir = path, *next; dir; dir = next) {
        next = strchr(dir, ':');
        if (next) *next++ = 0;
        int n = snprintf(out, size, "%s/%s", dir, name);
        if (n < 0 || (size_t)n >= size) continue;
        if (FILE* f = fopen(out, "rb")) {
            fclose(f);
            return true;
        }
    }
    return false;
}

// The loader's message without the path it usually starts with.
static void lib_error(const char* path, char* err, size_t errsz) {
    const char* e = dlerror();
    if (!e) e = "cannot be loaded";
    size_t n = strlen(path);
    if (!strncmp(e, path, n) && !strncmp(e + n, ": ", 2)) e += n + 2;
    snprintf(err, errsz, "%s", e);
}

static bool copy_file(const char* from, const char* to) {
    FILE* in = fopen(from, "rb");
    if (!in) return false;
    FILE* out = fopen(to, "wb");
    bool ok = out != nullptr;
    char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, out) == n;
    ok = !ferror(in) && ok;
    fclose(in);
    if (out) ok = fclose(out) == 0 && ok;
    return ok;
}

void* plat_lib_open(const char* given, char* err, size_t errsz) {
    // A bare file name means the one in the current directory, not a search
    // of the system's library directories.
    std::string named = strchr(given, '/') ? given : std::string("./") + given;
    const char* path = named.c_str();
    // The loader hands back the module already loaded under a path even when
    // the file has been rebuilt since, so a second load goes through a copy
    // under a name of its own; the mapping survives the copy's removal.
    if (void* old = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        dlclose(old);
        static unsigned serial;
        std::string copy = std::string(path) + "." + std::to_string(getpid()) + "-" + std::to_string(++serial);
        if (!copy_file(path, copy.c_str())) {
            remove(copy.c_str());
            snprintf(err, errsz, "cannot copy the module to %s", copy.c_str());
            return nullptr;
        }
        void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib_error(copy.c_str(), err, errsz);
        remove(copy.c_str());
        return lib;
    }
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib_error(path, err, errsz);
    return lib;
}

void* plat_lib_sym(void* lib, const char* name) { return dlsym(lib, name); }

void plat_lib_close(void* lib) {
    if (lib) dlclose(lib);
}
