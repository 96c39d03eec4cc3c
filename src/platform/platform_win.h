#pragma once
// Helpers shared by the Windows files of the OS layer.
#include <cstddef>
#include <string>

// The system's text for a Windows error code, with the code.
void win_error_text(unsigned long code, char* err, size_t errsz);
// One argument quoted so that the C runtime's parser reads it back as it is.
std::string win_quote_arg(const char* arg);
