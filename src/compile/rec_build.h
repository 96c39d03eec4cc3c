#pragma once
// Builds the translated-code module for the loaded game and keeps it in a
// cache under the data directory: captures the game's code by running the
// board, has the translators write C sources, compiles them with the first
// compiler that works and takes the result into use.
#include <cstddef>
#include <cstdint>

#include "rec/rec_abi.h"

// Progress of a long build: a text for the user and a fraction 0..1.
typedef void (*rec_progress_fn)(const char* text, double fraction);

// Captures, translates, compiles and loads. True when a module built from
// freshly translated code is in use; msg gets one line about the outcome.
bool rec_build(rec_progress_fn progress, char* msg, size_t size);
// The same build with its compiling in the background, so that the game can
// play on the interpreter meanwhile. The capture run and the translation
// use the machine and run here, before the call returns (false with the
// outcome in msg: nothing more happens); the compilers then run from a
// worker thread that touches nothing of the machine's.
bool rec_build_start(rec_progress_fn progress, char* msg, size_t size);
// Whether a background build is under way (finished but not yet adopted
// counts).
bool rec_build_running();
// The build's progress; true once the worker has finished.
bool rec_build_poll(char* text, size_t size, double* fraction);
// Once finished: takes the module into use on the caller's thread (between
// frames) and ends the build. True when translated code is now in use; msg
// gets the outcome's line.
bool rec_build_adopt(char* msg, size_t size);
// Ends a background build now: its compilers are stopped and waited for,
// and no half-built module is left in the cache.
void rec_build_stop();
// The cached module of the current key, or the cached sources compiled with
// TinyCC when that was the only compiler that worked.
bool rec_build_load_cached(char* msg, size_t size);
// Loads a module file and takes it into use.
bool rec_build_load_file(const char* path, char* msg, size_t size);

// The cache key of the loaded boot ROM, disk and sound programs.
uint64_t rec_build_key();
// "<data dir>cache/rec-<key>.so" and "<data dir>cache/src-<key>".
void rec_build_paths(char* module, char* src_dir, size_t size);
