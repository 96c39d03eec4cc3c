// POSIX implementation of the OS layer.
#include "platform/platform.h"

#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

static std::string sdl_path(char* p) {
    std::string s = p ? p : "";
    SDL_free(p);
    return s;
}

const char* plat_base_path() {
    static std::string base = sdl_path(SDL_GetBasePath());
    return base.c_str();
}

const char* plat_pref_path(const char* app) {
    static std::string pref = sdl_path(SDL_GetPrefPath("", app));
    return pref.c_str();
}

bool plat_message_box(bool error, const char* title, const char* text) {
    Uint32 flags = error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING;
    return SDL_ShowSimpleMessageBox(flags, title, text, nullptr) == 0;
}

bool plat_exec_self(char* const argv[], char* err, size_t errsz) {
    execv("/proc/self/exe", argv);
    snprintf(err, errsz, "%s", strerror(errno));
    return false;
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

bool plat_write_file_replace(const char* path, const void* data, size_t len, char* err, size_t errsz) {
    std::string tmp = std::string(path) + ".new";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) {
        snprintf(err, errsz, "%s", strerror(errno));
        return false;
    }
    bool ok = fwrite(data, 1, len, f) == len && fflush(f) == 0 && fsync(fileno(f)) == 0;
    int saved = errno;
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp.c_str(), path) == 0) return true;
    snprintf(err, errsz, "%s", strerror(ok ? errno : saved));
    remove(tmp.c_str());
    return false;
}
