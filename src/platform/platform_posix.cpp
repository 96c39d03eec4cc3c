// POSIX implementation of the OS layer.
#include "platform/platform.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

bool plat_mkdir(const char* path) {
    // Missing parents are made too, so a nested new directory works.
    std::string p = path;
    for (size_t i = 1; i < p.size(); i++)
        if (p[i] == '/') mkdir(p.substr(0, i).c_str(), 0777);
    if (mkdir(path, 0777) == 0) return true;
    return errno == EEXIST && plat_is_dir(path);
}

bool plat_is_dir(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool plat_path_exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

FILE* plat_open_input(const char* path, bool allow_block, char* err, size_t errsz) {
    // O_NONBLOCK so that opening a FIFO with no writer does not wait; the
    // kind is then taken from the open descriptor, not the name, so the file
    // checked is the file read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        snprintf(err, errsz, "%s", strerror(errno));
        return nullptr;
    }
    struct stat st;
    const char* why = nullptr;
    if (fstat(fd, &st) != 0) why = strerror(errno);
    else if (S_ISDIR(st.st_mode)) why = "is a directory";
    else if (!S_ISREG(st.st_mode) && !(allow_block && S_ISBLK(st.st_mode))) why = "is not a regular file";
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) why = strerror(errno);
    FILE* f = why ? nullptr : fdopen(fd, "rb");
    if (!f) {
        snprintf(err, errsz, "%s", why ? why : strerror(errno));
        close(fd);
    }
    return f;
}

bool plat_exec_self(char* const argv[], char* err, size_t errsz) {
    execv("/proc/self/exe", argv);
    snprintf(err, errsz, "%s", strerror(errno));
    return false;
}

bool plat_localtime(long long t, struct tm* out) {
    time_t tt = (time_t)t;
    return localtime_r(&tt, out) != nullptr;
}

bool plat_replace_file(const char* from, const char* to) { return rename(from, to) == 0; }

// The terminal standard error was before it went to the log, or -1.
static int terminal_fd = -1;

bool plat_redirect_stderr(const char* path, char* err, size_t errsz) {
    // Opened on its own first (freopen would close standard error when the
    // file cannot be opened), and without blocking on a FIFO.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        snprintf(err, errsz, "%s", strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    fflush(stderr);
    int terminal = terminal_fd < 0 && isatty(STDERR_FILENO) ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    bool ok = dup2(fd, STDERR_FILENO) >= 0;
    if (ok && terminal >= 0) terminal_fd = terminal;
    else if (terminal >= 0) close(terminal);
    if (!ok) snprintf(err, errsz, "%s", strerror(errno));
    close(fd);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return ok;
}

bool plat_terminal_write(const char* text, size_t len) {
    if (terminal_fd < 0) return false;
    while (len > 0) {
        ssize_t n = write(terminal_fd, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        len -= (size_t)n;
    }
    return true;
}

bool plat_seek(FILE* f, uint64_t offset) {
    return offset <= (uint64_t)INT64_MAX && fseeko(f, (off_t)offset, SEEK_SET) == 0;
}

bool plat_file_size(FILE* f, uint64_t* size) {
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    off_t n = ftello(f);
    if (n < 0) return false;
    *size = (uint64_t)n;
    return true;
}

bool plat_missing(const char* path) {
    struct stat st;
    return stat(path, &st) != 0 && errno == ENOENT;
}

bool plat_same_file(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The name a path finally stands for: symlinks followed (at most 40 deep, as
// the system does) to their target, which need not exist yet.
static std::string link_target(const char* path) {
    std::string p = path;
    for (int depth = 0; depth < 40; depth++) {
        struct stat st;
        char to[4096];
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        ssize_t n = readlink(p.c_str(), to, sizeof to - 1);
        if (n < 0) break;
        to[n] = 0;
        size_t slash = p.rfind('/');
        p = to[0] == '/' || slash == std::string::npos ? std::string(to) : p.substr(0, slash + 1) + to;
    }
    return p;
}

bool plat_replace_open(plat_replace_t* r, const char* path, char* err, size_t errsz) {
    r->f = nullptr;
    r->error = 0;
    std::string target = link_target(path);
    if (target.size() >= sizeof r->target) {
        snprintf(err, errsz, "%s", strerror(ENAMETOOLONG));
        return false;
    }
    snprintf(r->target, sizeof r->target, "%s", target.c_str());
    struct stat st;
    const char* why = nullptr;
    if (stat(r->target, &st) != 0) why = errno == ENOENT ? nullptr : strerror(errno);
    else if (S_ISDIR(st.st_mode)) why = "is a directory";
    else if (!S_ISREG(st.st_mode)) why = "is not a regular file";
    // A name no other writer uses, so two programs replacing one file never
    // write into each other's half of it; one left by a crash whose process
    // id came round again is stepped over.
    static std::atomic<unsigned> serial;
    int fd = -1;
    for (int tries = 0; !why && fd < 0; tries++) {
        snprintf(r->tmp, sizeof r->tmp, "%s.new-%ld-%u", r->target, (long)getpid(), ++serial);
        fd = open(r->tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || tries == 100)) why = strerror(errno);
    }
    if (!why && !(r->f = fdopen(fd, "wb"))) {
        why = strerror(errno);
        close(fd);
        remove(r->tmp);
    }
    if (why) snprintf(err, errsz, "%s", why);
    return !why;
}

bool plat_replace_close(plat_replace_t* r, char* err, size_t errsz) {
    if (!r->error) {
        // A write made straight to r->f that failed shows only in ferror.
        errno = 0;
        if (fflush(r->f) != 0 || ferror(r->f) || fsync(fileno(r->f)) != 0) r->error = errno ? errno : EIO;
    }
    if (fclose(r->f) != 0 && !r->error) r->error = errno;
    r->f = nullptr;
    if (!r->error && rename(r->tmp, r->target) != 0) r->error = errno;
    if (!r->error) return true;
    snprintf(err, errsz, "%s", strerror(r->error));
    remove(r->tmp);
    return false;
}

int plat_lock_try(plat_lock_t* l, const char* path, long* holder, char* err, size_t errsz) {
    *holder = 0;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        snprintf(err, errsz, "%s", strerror(errno));
        return -1;
    }
    // flock belongs to the open file, so the system drops it when the holder
    // dies; the id in the file is only there to be named.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        char text[32] = "";
        ssize_t n = e == EWOULDBLOCK ? pread(fd, text, sizeof text - 1, 0) : -1;
        close(fd);
        if (e != EWOULDBLOCK) {
            snprintf(err, errsz, "%s", strerror(e));
            return -1;
        }
        if (n > 0) *holder = strtol(text, nullptr, 10);
        return 0;
    }
    char text[32];
    const int len = snprintf(text, sizeof text, "%ld\n", (long)getpid());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, (size_t)len, 0) != len) {
        snprintf(err, errsz, "%s", strerror(errno));
        close(fd);
        return -1;
    }
    l->handle = fd;
    return 1;
}

void plat_lock_release(plat_lock_t* l) {
    if (l->handle > 0) close((int)l->handle);
    l->handle = 0;
}

bool plat_list_dir(const char* path, void (*fn)(void* ctx, const char* name, bool is_dir), void* ctx) {
    DIR* d = opendir(path);
    if (!d) return false;
    std::string full = path;
    if (!full.empty() && full.back() != '/') full += '/';
    const size_t base = full.size();
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        full.resize(base);
        full += e->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0) continue;  // a dangling link
        fn(ctx, e->d_name, S_ISDIR(st.st_mode));
    }
    closedir(d);
    return true;
}
