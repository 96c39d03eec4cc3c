#pragma once
// The operating-system layer. Everything outside src/frontend and src/platform
// reaches the OS (and SDL) only through these calls.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Creates the directory and any missing parents; true when it exists afterwards.
bool plat_mkdir(const char* path);
bool plat_is_dir(const char* path);
// The executable's directory with a trailing separator, or "" when unknown.
// The text is owned by the layer and stays valid.
const char* plat_base_path();
// The per-user writable directory for the application, created if needed,
// with a trailing separator, or "" when the system has none.
const char* plat_pref_path(const char* app);
// Shows a message box; false when the system cannot show one.
bool plat_message_box(bool error, const char* title, const char* text);
// Replaces the running process with a fresh start of the program's own
// executable and the given arguments (argv[0] first, nullptr-terminated).
// Returns only on failure, with the reason in err.
bool plat_exec_self(char* const argv[], char* err, size_t errsz);
// Makes `from` take the name `to`, replacing `to` in one step.
bool plat_replace_file(const char* from, const char* to);
// Redirects standard error to the file (created or truncated), unbuffered.
bool plat_redirect_stderr(const char* path);
// Moves a stream to a 64-bit offset from its start.
bool plat_seek(FILE* f, uint64_t offset);
// The length of an open stream's file; leaves the position undefined.
bool plat_file_size(FILE* f, uint64_t* size);
// Replaces the file at `path` in one step: writes the data to "<path>.new",
// flushes it to the disk, closes it and renames it over `path`. On failure
// the old file is untouched, the ".new" file removed and the reason in err.
bool plat_write_file_replace(const char* path, const void* data, size_t len, char* err, size_t errsz);
