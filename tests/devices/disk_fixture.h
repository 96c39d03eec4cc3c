#pragma once
// Disk-image fixtures shared by the device tests: generated raw contents,
// files in the build directory and chdman runs.
#include <cstdint>
#include <string>
#include <vector>

// Deterministic contents with a mix that exercises every CHD codec: text
// sectors, random bytes, 16-bit stereo tones in both byte orders, repeated
// hunks, a small alphabet and mostly-zero sectors with stamps.
std::vector<uint8_t> fixture_disk(size_t bytes, uint32_t seed);
// The current test's directory for its files (created), with a trailing slash.
std::string fixture_dir();
bool fixture_write(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> fixture_read(const std::string& path);
// Runs `chdman ARGS` and returns whether it succeeded; its output goes to `out`.
bool fixture_chdman(const std::string& args, std::string* out = nullptr);
