/*
 * Builds reproducible disk contents and handles the test files around them. fixture_disk draws its
 * bytes from a seeded xorshift generator through a fixed per-block pattern, so the same size and
 * seed give the same image; fixture_dir gives each test its own folder, where the other functions
 * write, read and run chdman on files.
 */
#include "devices/disk_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/file.h"

// Xorshift with shifts 13, 17 and 5; a zero state stays zero forever.
static uint32_t next_rand(uint32_t* s) {
    *s ^= *s << 13;
    *s ^= *s >> 17;
    *s ^= *s << 5;
    return *s;
}

std::vector<uint8_t> fixture_disk(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> d(bytes, 0);
    // Or-ing in 1 keeps the state nonzero, so seed 0 still gives varied bytes.
    uint32_t rng = seed | 1;
    std::vector<uint8_t> repeated(4096);
    for (auto& b : repeated) b = (uint8_t)next_rand(&rng);
    for (size_t base = 0; base < bytes; base += 4096) {
        size_t n = bytes - base < 4096 ? bytes - base : 4096;
        uint8_t* p = d.data() + base;
        // The pattern repeats every 16 blocks of 4096 bytes: base 0x7000 is block 7, a big-endian
        // tone; base 0xC000 is block 12, stamped zeros.
        switch (base / 4096 % 16) {
        case 0: case 1:  // text
            // snprintf's limit cuts each line at 64 bytes or at a short last block, leaving the
            // bytes after its NUL zero.
            for (size_t i = 0; i < n; i += 64)
                snprintf((char*)p + i, n - i < 64 ? n - i : 64, "sector %zu: the quick brown fox %u\n",
                         (base + i) / 512, next_rand(&rng) % 100);
            break;
        case 2: case 3:  // incompressible
            for (size_t i = 0; i < n; i++) p[i] = (uint8_t)next_rand(&rng);
            break;
        case 4: case 5: case 6: case 7: {  // stereo tones, little then big endian
            bool big = base / 4096 % 16 >= 6;
            for (size_t i = 0; i + 4 <= n; i += 4) {
                // t counts stereo frames across the whole disk, so the tones carry on from block
                // to block.
                double t = (double)(base + i) / 4;
                int16_t v[2] = {(int16_t)(9000 * std::sin(t / 23.0)), (int16_t)(5000 * std::sin(t / 57.0))};
                for (int c = 0; c < 2; c++) {
                    uint16_t u = (uint16_t)v[c];
                    p[i + 2 * c + (big ? 0 : 1)] = (uint8_t)(u >> 8);
                    p[i + 2 * c + (big ? 1 : 0)] = (uint8_t)u;
                }
            }
            break;
        }
        case 8: case 9:  // the same hunk again and again
            memcpy(p, repeated.data(), n);
            break;
        case 10: case 11:  // a skewed small alphabet
            for (size_t i = 0; i < n; i++) {
                uint32_t r = next_rand(&rng) % 16;
                p[i] = (uint8_t)("aaaaaaabbbbccdef"[r]);
            }
            break;
        default:  // zeros with a stamp in some sectors
            for (size_t i = 0; i < n; i += 512)
                if ((base + i) / 512 % 37 == 0) snprintf((char*)p + i, 32, "stamp %zu", (base + i) / 512);
            break;
        }
    }
    return d;
}

std::string fixture_dir() {
    // One folder per test: CTest runs tests in parallel processes.
    std::string dir = std::string(FW_BINARY_DIR) + "/tests/devices/fixtures/";
    // With no running test, the shared fixtures folder itself is returned.
    if (const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info()) {
        std::string name = std::string(t->test_suite_name()) + "." + t->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir += name + "/";
    }
    std::filesystem::create_directories(dir);
    return dir;
}

bool fixture_write(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose is checked as well, since buffered data is written out there.
    return fclose(f) == 0 && ok;
}

std::vector<uint8_t> fixture_read(const std::string& path) {
    std::vector<uint8_t> d;
    char err[256];
    file_read_all(path.c_str(), SIZE_MAX, &d, err, sizeof err);
    return d;
}

bool fixture_chdman(const std::string& args, std::string* out) {
    // 2>&1 folds chdman's error output into the returned text.
    std::string cmd = "chdman " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int rc = pclose(p);
    if (out) *out = text;
    return rc == 0;
}
