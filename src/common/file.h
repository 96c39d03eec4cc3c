#pragma once
// Reading a file whole, with a bound so that a huge file given by mistake
// is never read into memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Reads f from where it stands to its end, appending to *out; stops once
// *out holds more than max bytes, so the caller tells a too long file by
// out->size() > max. False when the read fails.
bool file_read_rest(FILE* f, size_t max, std::vector<uint8_t>* out);

// The whole file at path (a regular file: a FIFO or a folder is refused
// without blocking). False with a one-line reason when it cannot be opened
// or read or is longer than max bytes.
bool file_read_all(const char* path, size_t max, std::vector<uint8_t>* out, char* err, size_t errsz);
