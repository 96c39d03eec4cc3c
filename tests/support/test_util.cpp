/*
 * Provides the portable half of the test helpers: scratch directories, whole-file reads and
 * writes, a check for leftover replacement files, running a built tool with its output appended to
 * a log, and a byte-range comparison of two machine state files. Process ids, environment changes
 * and starting the program itself live in the POSIX and Windows files. Tools are started through
 * the platform layer's plat_open_append, plat_spawn and plat_wait. Reads go through the program's
 * own file_read_all.
 */
#include "support/test_util.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/file.h"
#include "platform/platform.h"

namespace test_util {

temp_dir_t::temp_dir_t(const std::string& tag) {
    // Shared by every instance in this process, so two directories with the same tag still get
    // distinct names, while the process id keeps concurrently running test processes apart.
    static std::atomic<int> n;
    path = std::string(FW_BINARY_DIR) + "/tmp/" + tag + "-" + std::to_string(process_id()) + "-" + std::to_string(n++);
    // Clears whatever an earlier process with the same id and counter left, since the destructor
    // may leave a directory behind.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    // Added after creation so callers can append file names directly.
    path += "/";
}

// Never throws: a file still held open (Wine lets a child's handles outlive
// its exit for a moment) leaves the directory behind instead of ending the
// test run.
temp_dir_t::~temp_dir_t() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& data) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // Skipped for a bare file name, whose parent path is empty.
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream(path, std::ios::binary) << data;
}

void write_zeros(const std::string& path, size_t size) { write_file(path, std::string(size, '\0')); }

std::string read_file(const std::string& path) {
    std::vector<uint8_t> data;
    char err[256];
    // SIZE_MAX puts no cap on the size, and the error text is dropped: the result is whatever
    // file_read_all left in data.
    file_read_all(path.c_str(), SIZE_MAX, &data, err, sizeof err);
    return std::string(data.begin(), data.end());
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

bool replace_left_over(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    // For "a/b.ppm" the prefix is "b.ppm.new", which matches any sibling starting with it, such as
    // "b.ppm.new123".
    const std::string prefix = p.filename().string() + ".new";
    std::error_code ec;
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    // An error opening or stepping through the directory ends the loop and gives false.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

int run_tool(const std::vector<std::string>& argv, const std::string& log, std::string* why) {
    std::vector<char*> args;
    // The pointers stay valid because argv outlives the spawn; the cast only fits the char**
    // parameter.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fd = plat_open_append(log.c_str());
    if (fd < 0) {
        if (why) *why = "can't open " + log;
        return -1;
    }
    long pid;
    char err[256];
    bool started = plat_spawn(args.data(), fd, &pid, err, sizeof err);
    // Closed before the outcome is checked, so it is released on both paths.
    plat_close(fd);
    if (!started) {
        if (why) *why = err;
        return -1;
    }
    return plat_wait(pid);
}

namespace {

// The stretches of [from, to) where a and b differ.
void add_differences(const std::string& a, const std::string& b, size_t from, size_t to, std::string* out,
                     int* shown) {
    // shown is shared across calls, so all ranges together stop at eight.
    for (size_t k = from; k < to && *shown < 8; k++) {
        if (a[k] == b[k]) continue;
        // e moves to the last byte of the differing run, e.g. bytes 3, 4 and 5 differ: k=3, e=5,
        // printed "3-5".
        size_t e = k;
        while (e + 1 < to && a[e + 1] != b[e + 1]) e++;
        char text[48];
        snprintf(text, sizeof text, "%s%zx-%zx", out->empty() ? "" : " ", k, e);
        *out += text;
        ++*shown;
        // The loop's k++ then resumes just past the run.
        k = e;
    }
}

}  // namespace

std::string machine_differences(const std::string& a, const std::string& b) {
    const size_t REC_BLOB = 40 + 2384;  // after the header and the CPU's part
    // Needs at least 24 bytes past REC_BLOB so the second range is valid; at exactly REC_BLOB + 32
    // it covers 8 bytes.
    if (a.size() != b.size() || a.size() < REC_BLOB + 32) return "sizes differ or files too short";
    std::string out;
    int shown = 0;
    add_differences(a, b, 0, REC_BLOB, &out, &shown);
    // The 16 bytes at REC_BLOB and the last 8 bytes are the parts left out.
    add_differences(a, b, REC_BLOB + 16, a.size() - 8, &out, &shown);
    return out;
}

}  // namespace test_util
