// Windows implementation of the OS layer: files, directories, standard
// error and the restart of the program.
#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "platform/platform_win.h"

void win_error_text(unsigned long code, char* err, size_t errsz) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) n--;
    if (n == 0) snprintf(err, errsz, "Windows error %lu", code);
    else snprintf(err, errsz, "%.*s (Windows error %lu)", (int)n, text, code);
}

static bool is_sep(char c) { return c == '/' || c == '\\'; }

bool plat_mkdir(const char* path) {
    // Missing parents are made too; a drive ("C:") or the root of a UNC
    // name only fails to be made, which is harmless.
    std::string p = path;
    for (size_t i = 1; i < p.size(); i++)
        if (is_sep(p[i])) _mkdir(p.substr(0, i).c_str());
    if (_mkdir(path) == 0) return true;
    return errno == EEXIST && plat_is_dir(path);
}

bool plat_is_dir(const char* path) {
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool plat_path_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

FILE* plat_open_input(const char* path, bool allow_block, char* err, size_t errsz) {
    (void)allow_block;  // raw devices are not opened by name here
    if (plat_is_dir(path)) {
        snprintf(err, errsz, "is a directory");
        return nullptr;
    }
    // The kind is taken from the open handle, so the file checked is the
    // file read; a pipe or console never blocks the open.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The C library's texts for the common cases, as on other systems,
        // so that callers can tell a missing file from the rest.
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) snprintf(err, errsz, "%s", strerror(ENOENT));
        else if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) snprintf(err, errsz, "%s", strerror(EACCES));
        else win_error_text(e, err, errsz);
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        snprintf(err, errsz, "is not a regular file");
        return nullptr;
    }
    int fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
    FILE* f = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
    if (!f) {
        snprintf(err, errsz, "%s", strerror(errno));
        if (fd >= 0) _close(fd);
        else CloseHandle(h);
    }
    return f;
}

std::string win_quote_arg(const char* arg) {
    // The quoting that the C runtime's command-line parser undoes exactly:
    // backslashes are literal unless they precede a quote.
    if (*arg && !strpbrk(arg, " \t\n\v\"")) return arg;
    std::string q = "\"";
    for (const char* p = arg;; p++) {
        size_t slashes = 0;
        while (*p == '\\') {
            p++;
            slashes++;
        }
        if (!*p) {
            q.append(slashes * 2, '\\');
            break;
        }
        if (*p == '"') q.append(slashes * 2 + 1, '\\');
        else q.append(slashes, '\\');
        q += *p;
    }
    return q + "\"";
}

bool plat_exec_self(char* const argv[], char* err, size_t errsz) {
    char self[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self) {
        win_error_text(GetLastError(), err, errsz);
        return false;
    }
    // _execv joins the arguments with spaces as they are, so each is quoted
    // first: a path with a space stays one argument.
    std::string quoted[64];
    const char* args[65];
    int n_args = 0;
    for (; argv[n_args] && n_args < 64; n_args++) {
        quoted[n_args] = win_quote_arg(argv[n_args]);
        args[n_args] = quoted[n_args].c_str();
    }
    args[n_args] = nullptr;
    fflush(nullptr);
    _execv(self, args);
    snprintf(err, errsz, "%s", strerror(errno));
    return false;
}

bool plat_localtime(long long t, struct tm* out) {
    __time64_t tt = (__time64_t)t;
    return _localtime64_s(out, &tt) == 0;
}

bool plat_replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The console standard error was before it went to the log, or -1.
static int terminal_fd = -1;

bool plat_redirect_stderr(const char* path, char* err, size_t errsz) {
    // Opened on its own first, so that standard error stays as it was when
    // the file cannot be opened.
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        snprintf(err, errsz, "%s", strerror(errno));
        return false;
    }
    fflush(stderr);
    int terminal = terminal_fd < 0 && _isatty(2) ? _dup(2) : -1;
    bool ok = _dup2(fd, 2) == 0;
    if (ok && terminal >= 0) terminal_fd = terminal;
    else if (terminal >= 0) _close(terminal);
    if (!ok) snprintf(err, errsz, "%s", strerror(errno));
    _close(fd);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return ok;
}

bool plat_terminal_write(const char* text, size_t len) {
    if (terminal_fd < 0) return false;
    while (len > 0) {
        int n = _write(terminal_fd, text, len > 65536 ? 65536u : (unsigned)len);
        if (n <= 0) return false;
        text += n;
        len -= (size_t)n;
    }
    return true;
}

bool plat_seek(FILE* f, uint64_t offset) {
    return offset <= (uint64_t)INT64_MAX && _fseeki64(f, (__int64)offset, SEEK_SET) == 0;
}

bool plat_file_size(FILE* f, uint64_t* size) {
    if (_fseeki64(f, 0, SEEK_END) != 0) return false;
    __int64 n = _ftelli64(f);
    if (n < 0) return false;
    *size = (uint64_t)n;
    return true;
}

bool plat_missing(const char* path) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return false;
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

// The volume and index naming a file, whatever path reaches it.
static bool file_id(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

bool plat_same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return file_id(a, &ia) && file_id(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool plat_replace_open(plat_replace_t* r, const char* path, char* err, size_t errsz) {
    r->f = nullptr;
    r->error = 0;
    if (strlen(path) >= sizeof r->target) {
        snprintf(err, errsz, "%s", strerror(ENAMETOOLONG));
        return false;
    }
    snprintf(r->target, sizeof r->target, "%s", path);
    const char* why = nullptr;
    char sys[256];
    DWORD a = GetFileAttributesA(r->target);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) why = "is a directory";
    else if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DEVICE)) why = "is not a regular file";
    else if (a == INVALID_FILE_ATTRIBUTES && !plat_missing(r->target)) {
        win_error_text(GetLastError(), sys, sizeof sys);
        why = sys;
    }
    // A name no other writer uses (see the POSIX side).
    static std::atomic<unsigned> serial;
    int fd = -1;
    for (int tries = 0; !why && fd < 0; tries++) {
        snprintf(r->tmp, sizeof r->tmp, "%s.new-%ld-%u", r->target, (long)_getpid(), ++serial);
        fd = _open(r->tmp, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        if (fd < 0 && (errno != EEXIST || tries == 100)) why = strerror(errno);
    }
    if (!why && !(r->f = _fdopen(fd, "wb"))) {
        why = strerror(errno);
        _close(fd);
        remove(r->tmp);
    }
    if (why) snprintf(err, errsz, "%s", why);
    return !why;
}

bool plat_replace_close(plat_replace_t* r, char* err, size_t errsz) {
    if (!r->error) {
        // A write made straight to r->f that failed shows only in ferror.
        errno = 0;
        if (fflush(r->f) != 0 || ferror(r->f) || _commit(_fileno(r->f)) != 0) r->error = errno ? errno : EIO;
    }
    if (fclose(r->f) != 0 && !r->error) r->error = errno;
    r->f = nullptr;
    if (!r->error && !plat_replace_file(r->tmp, r->target)) {
        win_error_text(GetLastError(), err, errsz);
        remove(r->tmp);
        return false;
    }
    if (!r->error) return true;
    snprintf(err, errsz, "%s", strerror(r->error));
    remove(r->tmp);
    return false;
}

int plat_lock_try(plat_lock_t* l, const char* path, long* holder, char* err, size_t errsz) {
    *holder = 0;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        win_error_text(GetLastError(), err, errsz);
        return -1;
    }
    // The locked byte lies far past the id, which others then can still read;
    // the system drops the lock when the holder dies.
    OVERLAPPED at = {};
    at.Offset = 0x40000000;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD e = GetLastError();
        char text[32] = "";
        DWORD n = 0;
        const bool held = e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING;
        if (held && ReadFile(h, text, sizeof text - 1, &n, nullptr)) text[n] = 0;
        CloseHandle(h);
        if (!held) {
            win_error_text(e, err, errsz);
            return -1;
        }
        *holder = strtol(text, nullptr, 10);
        return 0;
    }
    char text[32];
    const int len = snprintf(text, sizeof text, "%ld\r\n", (long)GetCurrentProcessId());
    DWORD wrote = 0;
    if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h) ||
        !WriteFile(h, text, (DWORD)len, &wrote, nullptr) || wrote != (DWORD)len) {
        win_error_text(GetLastError(), err, errsz);
        CloseHandle(h);
        return -1;
    }
    l->handle = (intptr_t)h;
    return 1;
}

void plat_lock_release(plat_lock_t* l) {
    if (l->handle) CloseHandle((HANDLE)l->handle);
    l->handle = 0;
}

bool plat_list_dir(const char* path, void (*fn)(void* ctx, const char* name, bool is_dir), void* ctx) {
    std::string pattern = path;
    if (!pattern.empty() && !is_sep(pattern.back())) pattern += '/';
    pattern += '*';
    WIN32_FIND_DATAA e;
    HANDLE h = FindFirstFileA(pattern.c_str(), &e);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (strcmp(e.cFileName, ".") == 0 || strcmp(e.cFileName, "..") == 0) continue;
        fn(ctx, e.cFileName, (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(h, &e));
    FindClose(h);
    return true;
}
