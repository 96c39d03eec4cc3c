// Windows child processes and loadable modules for building translated code.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_win.h"

const char* const PLAT_LIB_SUFFIX = ".dll";
const char* const PLAT_EXE_SUFFIX = ".exe";
const char* const PLAT_ZIG_TARGET = "x86_64-windows-gnu";

// Children are known to callers by process id; their handles stay here
// until they are waited for. The background build starts compilers from a
// worker thread, hence the lock.
namespace {
struct child_t {
    long pid;
    HANDLE process;
};
std::mutex children_lock;
std::vector<child_t> children;

HANDLE child_handle(long pid) {
    std::lock_guard<std::mutex> hold(children_lock);
    for (const child_t& c : children)
        if (c.pid == pid) return c.process;
    return nullptr;
}

void forget_child(long pid) {
    std::lock_guard<std::mutex> hold(children_lock);
    for (size_t i = 0; i < children.size(); i++)
        if (children[i].pid == pid) {
            CloseHandle(children[i].process);
            children.erase(children.begin() + (long)i);
            return;
        }
}

// The exit code of an ended child, which is then forgotten.
int collect(long pid, HANDLE h) {
    DWORD code = 1;
    if (!GetExitCodeProcess(h, &code)) code = 1;
    forget_child(pid);
    return (int)code;
}

// A failing compiler (or a module missing a library) must not stop the
// program with a system dialog; children inherit the mode.
void quiet_error_dialogs() {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}
}  // namespace

int plat_open_append(const char* path) {
    // Opened for appending only, so that every child's writes land at the
    // end of the file whatever the others wrote; shared so that the children
    // and a reader can open it too.
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int fd = _open_osfhandle((intptr_t)h, _O_APPEND | _O_WRONLY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

void plat_close(int fd) {
    if (fd >= 0) _close(fd);
}

bool plat_spawn(char* const argv[], int out_fd, long* pid, char* err, size_t errsz) {
    quiet_error_dialogs();
    std::string line;
    for (int i = 0; argv[i]; i++) line += (i ? " " : "") + win_quote_arg(argv[i]);
    if (line.size() >= 32767) {
        snprintf(err, errsz, "%s: the command line is too long", argv[0]);
        return false;
    }
    // Inheritable copies of the log (for output and errors) and of the
    // program's own standard input, made for this child alone.
    HANDLE self = GetCurrentProcess(), out = nullptr, in = nullptr;
    HANDLE log = (HANDLE)_get_osfhandle(out_fd);
    HANDLE own_in = GetStdHandle(STD_INPUT_HANDLE);
    if (log == INVALID_HANDLE_VALUE || !DuplicateHandle(self, log, self, &out, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        win_error_text(GetLastError(), err, errsz);
        return false;
    }
    if (own_in && own_in != INVALID_HANDLE_VALUE) DuplicateHandle(self, own_in, self, &in, 0, TRUE, DUPLICATE_SAME_ACCESS);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back(0);
    BOOL ok = CreateProcessA(argv[0], cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    DWORD why = GetLastError();
    CloseHandle(out);
    if (in) CloseHandle(in);
    if (!ok) {
        char text[256];
        win_error_text(why, text, sizeof text);
        snprintf(err, errsz, "%s: %s", argv[0], text);
        return false;
    }
    CloseHandle(pi.hThread);
    *pid = (long)pi.dwProcessId;
    std::lock_guard<std::mutex> hold(children_lock);
    children.push_back({*pid, pi.hProcess});
    return true;
}

int plat_wait_any(const long* pids, int n, int timeout_ms, int* index, int* status) {
    // One wait covers at most 64 handles; more children than that are never
    // run at once by the callers.
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    int count = n < MAXIMUM_WAIT_OBJECTS ? n : MAXIMUM_WAIT_OBJECTS;
    for (int i = 0; i < count; i++)
        if (!(handles[i] = child_handle(pids[i]))) return -1;
    if (count == 0) {
        Sleep((DWORD)timeout_ms);
        return 0;
    }
    DWORD r = WaitForMultipleObjects((DWORD)count, handles, FALSE, (DWORD)timeout_ms);
    if (r == WAIT_TIMEOUT) return 0;
    if (r >= WAIT_OBJECT_0 + (DWORD)count) return -1;
    *index = (int)(r - WAIT_OBJECT_0);
    *status = collect(pids[*index], handles[*index]);
    return 1;
}

int plat_wait(long pid) {
    HANDLE h = child_handle(pid);
    if (!h || WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return -1;
    return collect(pid, h);
}

bool plat_open_folder(const char* path, char* err, size_t errsz) {
    // The shell's own opener; its result above 32 means success.
    INT_PTR r = (INT_PTR)ShellExecuteA(nullptr, "open", path, nullptr, nullptr, SW_SHOWNORMAL);
    if (r > 32) return true;
    snprintf(err, errsz, "%s: the shell could not open it (code %d)", path, (int)r);
    return false;
}

void plat_kill(long pid) {
    if (HANDLE h = child_handle(pid)) TerminateProcess(h, 1);
}

int plat_cpu_count() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    int n = (int)si.dwNumberOfProcessors;
    return n < 1 ? 1 : n > 4096 ? 4096 : n;
}

bool plat_setenv(const char* name, const char* value) { return _putenv_s(name, value) == 0; }

bool plat_find_program(const char* name, char* out, size_t size) {
    const char* env = getenv("PATH");
    if (!env || !*env) return false;
    // A bare name is looked for as a program file, with its suffix.
    const char* suffix = strchr(name, '.') ? "" : PLAT_EXE_SUFFIX;
    char path[8192];
    snprintf(path, sizeof path, "%s", env);
    for (char *dir = path, *next; dir; dir = next) {
        next = strchr(dir, ';');
        if (next) *next++ = 0;
        if (!*dir) continue;
        int n = snprintf(out, size, "%s/%s%s", dir, name, suffix);
        if (n < 0 || (size_t)n >= size) continue;
        if (FILE* f = fopen(out, "rb")) {
            fclose(f);
            return true;
        }
    }
    return false;
}

bool plat_os_version(unsigned long* major, unsigned long* minor) {
    // GetVersionEx answers what the program's manifest allows it to know;
    // ntdll's call answers the truth.
    typedef LONG(WINAPI * get_version_fn)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto get = ntdll ? (get_version_fn)(void*)GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    if (!get || get(&v) != 0) return false;
    *major = v.dwMajorVersion;
    *minor = v.dwMinorVersion;
    return true;
}

// Copies of modules loaded under a name of their own, removed once the
// copy is released (a loaded module's file cannot be removed on Windows).
static std::mutex copies_lock;
static std::vector<std::pair<void*, std::string>> copies;

void* plat_lib_open(const char* given, char* err, size_t errsz) {
    quiet_error_dialogs();
    // A bare file name means the one in the current directory, not a search
    // of the system's library directories.
    std::string path = strpbrk(given, "/\\") ? given : std::string(".\\") + given;
    for (char& c : path)
        if (c == '/') c = '\\';
    // The loader hands back the module already loaded under a path even when
    // the file has been rebuilt since, so a second load goes through a copy.
    std::string copy;
    if (GetModuleHandleA(path.c_str())) {
        static unsigned serial;
        copy = path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial) + PLAT_LIB_SUFFIX;
        if (!CopyFileA(path.c_str(), copy.c_str(), FALSE)) {
            snprintf(err, errsz, "cannot copy the module to %s", copy.c_str());
            return nullptr;
        }
    }
    const std::string& load = copy.empty() ? path : copy;
    HMODULE lib = LoadLibraryExA(load.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib) {
        win_error_text(GetLastError(), err, errsz);
        if (!copy.empty()) DeleteFileA(copy.c_str());
        return nullptr;
    }
    if (!copy.empty()) {
        std::lock_guard<std::mutex> hold(copies_lock);
        copies.push_back({(void*)lib, copy});
    }
    return (void*)lib;
}

void* plat_lib_sym(void* lib, const char* name) { return (void*)GetProcAddress((HMODULE)lib, name); }

void plat_lib_close(void* lib) {
    if (!lib) return;
    FreeLibrary((HMODULE)lib);
    std::lock_guard<std::mutex> hold(copies_lock);
    for (size_t i = 0; i < copies.size(); i++)
        if (copies[i].first == lib) {
            DeleteFileA(copies[i].second.c_str());
            copies.erase(copies.begin() + (long)i);
            return;
        }
}
