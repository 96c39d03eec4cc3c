#pragma once
// The header texts translated modules are compiled against, embedded in the
// program at build time and written beside every build's sources.
#include <cstddef>

struct rec_header_t {
    const char* name;  // file name: rec_abi.h, rec_gen.h, adsp_core.h
    const char* text;
};

constexpr int REC_HEADERS = 3;
extern const rec_header_t rec_headers[REC_HEADERS];

// Writes the three headers into dir; false with "cannot write <path>: <reason>".
bool rec_headers_write(const char* dir, char* err, size_t errsz);
