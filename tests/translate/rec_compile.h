#pragma once
// Compiling a translated module's sources in tests and finding one of its
// symbols: with the host's compilers on POSIX systems, with the TinyCC
// library linked into the program (in memory) on Windows, the one compiler
// a Windows program has under Wine.
#include <string>
#include <vector>

struct rc_module_t {
    std::string compiler;               // "cc", "clang-14", "tcc"
    std::string dir;                    // the sources' headers; the log
    std::vector<std::string> srcs;
    std::vector<std::string> commands;  // shell commands making `lib` (POSIX)
    std::string lib;
};

// Builds and loads the module and returns the address of `symbol`; null with
// the reason (the compiler's output included) in `err`. The module stays
// loaded.
void* rc_build(const rc_module_t& m, const char* symbol, std::string* err);
