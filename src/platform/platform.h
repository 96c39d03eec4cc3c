#pragma once
// The operating-system layer. Everything outside src/frontend and src/platform
// reaches the OS (and SDL) only through these calls.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Creates the directory and any missing parents; true when it exists afterwards.
bool plat_mkdir(const char* path);
bool plat_is_dir(const char* path);
// True when anything has this name, a dangling symbolic link included.
bool plat_path_exists(const char* path);
// Opens an existing file for reading ("rb") only when it is a regular file,
// or a block device when allow_block is set. Directories, FIFOs, sockets and
// character devices (/dev/zero) are refused without blocking on them. Null
// with the reason in err ("is a directory", "is not a regular file", or the
// system's reason).
FILE* plat_open_input(const char* path, bool allow_block, char* err, size_t errsz);
// The executable's directory with a trailing separator, or "" when unknown.
// The text is owned by the layer and stays valid.
const char* plat_base_path();
// The per-user writable directory for the application, created if needed,
// with a trailing separator, or "" when the system has none.
const char* plat_pref_path(const char* app);
// Shows a message box; false when the system cannot show one.
bool plat_message_box(bool error, const char* title, const char* text);
// Keys and controller buttons by the names the settings file stores: a
// key's scancode (0 when the name is unknown) and a scancode's name ("" for
// none); a button's number (-1 when unknown) and a number's name (null).
int plat_key_from_name(const char* name);
const char* plat_key_name(int code);
int plat_pad_button_from_name(const char* name);
const char* plat_pad_button_name(int button);
// Replaces the running process with a fresh start of the program's own
// executable and the given arguments (argv[0] first, nullptr-terminated).
// Returns only on failure, with the reason in err.
bool plat_exec_self(char* const argv[], char* err, size_t errsz);
// Makes `from` take the name `to`, replacing `to` in one step.
bool plat_replace_file(const char* from, const char* to);
// Redirects standard error to the file (created or truncated), unbuffered.
// When the file cannot be opened standard error stays as it was and the
// reason is in err. When standard error was a terminal, that terminal stays
// reachable through plat_terminal_write.
bool plat_redirect_stderr(const char* path, char* err, size_t errsz);
// Writes to the terminal standard error was before plat_redirect_stderr;
// false when it was not a terminal (or was not redirected).
bool plat_terminal_write(const char* text, size_t len);
// Moves a stream to a 64-bit offset from its start.
bool plat_seek(FILE* f, uint64_t offset);
// The length of an open stream's file; leaves the position undefined.
bool plat_file_size(FILE* f, uint64_t* size);
// True when nothing at all exists at the path (a dangling symlink counts as
// missing: its target would be created).
bool plat_missing(const char* path);
// True when both paths name one existing file, whatever the names (links,
// other spellings of the path).
bool plat_same_file(const char* a, const char* b);

// A file being replaced: the data goes to "<target>.new-<pid>-<n>", a name
// of this write's own, which takes the target's name only once all of it is
// written and flushed to the disk, so a failed write never leaves a half file
// under the name and two programs replacing one file never mix their data. The target is the
// file a symlink points to, so a link stays a link. Only a regular file (or
// nothing) is replaced: a directory or device at the name is refused.
struct plat_replace_t {
    FILE* f;
    int error;  // the first failed write's reason (errno), 0 while all went well
    char target[4096];
    char tmp[4128];
};
// Creates the temporary file; false with the reason in err.
bool plat_replace_open(plat_replace_t* r, const char* path, char* err, size_t errsz);
// Appends data; a failure is kept for plat_replace_close. (Writing to r->f
// directly works too; a failure then shows without its reason.)
void plat_replace_write(plat_replace_t* r, const void* data, size_t len);
// Completes the replacement. When any write, the flush, the close or the
// rename failed, the temporary file is removed, the old file is untouched and
// the reason is in err.
bool plat_replace_close(plat_replace_t* r, char* err, size_t errsz);
// The three steps above for data in memory.
bool plat_write_file_replace(const char* path, const void* data, size_t len, char* err, size_t errsz);

// A lock file, held until plat_lock_release or the end of the process
// (however it ends: a lock left by a process that died is free again).
struct plat_lock_t {
    intptr_t handle;
};
// Takes the lock without waiting: 1 when taken (the file then holds this
// process's id), 0 when another process holds it (its id in *holder, 0 when
// unreadable), -1 when the file cannot be used, with the reason in err.
int plat_lock_try(plat_lock_t* l, const char* path, long* holder, char* err, size_t errsz);
void plat_lock_release(plat_lock_t* l);

// Child processes, for the compilers that build translated code.
// Opens a file for appending (created when missing) to collect children's
// output; -1 on failure.
int plat_open_append(const char* path);
void plat_close(int fd);
// Starts the program at argv[0] with the argument vector (nullptr-terminated),
// without a shell, standard output and error going to out_fd and standard
// input inherited. False with the reason in err when it cannot start.
bool plat_spawn(char* const argv[], int out_fd, long* pid, char* err, size_t errsz);
// Waits up to timeout_ms for any of the n processes: 1 when one ended (its
// index and exit status, nonzero when killed by a signal, are returned and
// the process is gone), 0 on time-out, -1 when waiting failed.
int plat_wait_any(const long* pids, int n, int timeout_ms, int* index, int* status);
// Waits for one process without limit; its exit status, or -1.
int plat_wait(long pid);
// Opens the folder in the system's file manager (xdg-open with the path as
// its argument, no shell). False with the reason in err when the opener is
// missing or reports failure within a second; one still running then is
// taken as opening it.
bool plat_open_folder(const char* path, char* err, size_t errsz);
// Asks a running child to end (it still has to be waited for).
void plat_kill(long pid);
// The number of processors online (at least 1).
int plat_cpu_count();
// Sets an environment variable for this process and its children.
bool plat_setenv(const char* name, const char* value);
// The first "DIR/name" (with PLAT_EXE_SUFFIX when the name has none) for DIR
// in PATH that opens for reading; false when PATH is unset or empty or
// nothing is found.
bool plat_find_program(const char* name, char* out, size_t size);

// Loadable modules. A bare file name is taken from the current directory.
// The file is loaded under a fresh name when one of the same path is already
// loaded, so a rebuilt module replacing it is never confused with the old
// one. Null with the reason in err on failure.
void* plat_lib_open(const char* path, char* err, size_t errsz);
void* plat_lib_sym(void* lib, const char* name);
void plat_lib_close(void* lib);
// The file name suffix of loadable modules (".so", ".dll").
extern const char* const PLAT_LIB_SUFFIX;
// The file name suffix of programs ("", ".exe").
extern const char* const PLAT_EXE_SUFFIX;
// The target a cross-capable compiler (Zig's "cc") is given to build a
// module for this system.
extern const char* const PLAT_ZIG_TARGET;
// The system's own version number where it has one that programs check
// (Windows); false elsewhere or when it cannot be asked.
bool plat_os_version(unsigned long* major, unsigned long* minor);

// Calls fn for each entry of the directory but "." and "..", with whether it
// is a directory (links followed; dangling links are left out); false when
// the directory cannot be opened.
bool plat_list_dir(const char* path, void (*fn)(void* ctx, const char* name, bool is_dir), void* ctx);
// UDP over IPv4, never blocking. An address is the four bytes a.b.c.d in
// memory order (network byte order); ports are in host order.
// Opens a socket bound to any local address and the port (0: any free one);
// -1 when it cannot be bound.
int plat_udp_open(uint16_t port);
void plat_udp_close(int sock);
// The local port the socket is bound to (0 when unknown).
uint16_t plat_udp_port(int sock);
// Sends one datagram; errors are ignored by the callers (false).
bool plat_udp_send(int sock, uint32_t addr, uint16_t port, const void* data, size_t len);
// One waiting datagram: its length and sender, or -1 when none is waiting.
int plat_udp_recv(int sock, uint32_t* addr, uint16_t* port, void* buf, size_t cap);
// The first IPv4 address of a host name or dotted address; false when none.
bool plat_resolve(const char* host, uint32_t* addr);
// The local time of a calendar time; false when it cannot be converted.
bool plat_localtime(long long t, struct tm* out);
// A steady clock in milliseconds (any origin), and a sleep.
double plat_clock_ms();
void plat_sleep_ms(double ms);
