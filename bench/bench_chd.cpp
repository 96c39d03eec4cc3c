// Decoding speed of the CHD reader per codec: chdman makes a 16 MiB disk
// image for each codec, then every hunk is read once. Prints MB/s.
#include "devices/chd.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Writes a 16 MiB test file, then for each codec list has chdman build a CHD from it. Each CHD is
// opened and read hunk by hunk into one buffer sized from its header. Only the reads are timed.
// Any failed write, chdman run, open or read ends the program with status 1.
int main() {
    const size_t bytes = 16u << 20;
    std::string dir = std::string(FW_BINARY_DIR) + "/bench/";
    std::string raw = dir + "bench_chd.raw";
    // Text, noise, a stereo tone and zeros: something for every codec.
    std::vector<uint8_t> d(bytes);
    uint32_t r = 1;
    for (size_t i = 0; i < bytes; i++) {
        r = r * 1103515245 + 12345;
        // Four kinds of data take turns in 4096-byte blocks. Byte 5000 is in block 1 (noise), and
        // byte 12288 is in block 3 (zeros).
        switch (i / 4096 % 4) {
        case 0: d[i] = (uint8_t)("the quick brown fox jumps over the lazy dog "[i % 44]); break;
        case 1: d[i] = (uint8_t)(r >> 24); break;
        // One sine value for every 4 bytes. Even bytes take its low byte and odd bytes its high
        // byte, so each 16-bit value appears twice, as two channels.
        case 2: d[i] = (uint8_t)((int)(8000 * std::sin((double)(i / 4) / 30)) >> (i % 2 ? 8 : 0)); break;
        default: d[i] = 0; break;
        }
    }
    FILE* f = fopen(raw.c_str(), "wb");
    if (!f || fwrite(d.data(), 1, bytes, f) != bytes || fclose(f) != 0) {
        fprintf(stderr, "bench_chd: can't write %s\n", raw.c_str());
        return 1;
    }
    printf("bench_chd: reading every hunk of a 16 MiB disk image\n");
    for (const char* codec : {"none", "zlib", "lzma", "huff", "flac", "lzma,zlib,huff,flac"}) {
        std::string chd = dir + "bench_chd.chd";
        // 512 × 4 × 16 sectors of 512 bytes is exactly the 16 MiB of the file.
        std::string cmd = std::string("chdman createhd -f -chs 512,4,16 -c ") + codec + " -i " + raw + " -o " + chd +
                          " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            fprintf(stderr, "bench_chd: chdman failed for %s\n", codec);
            return 1;
        }
        chd_t* c = nullptr;
        if (chd_open(chd.c_str(), CHD_OPEN_READ, nullptr, &c) != CHDERR_NONE) return 1;
        const chd_header_t* h = chd_get_header(c);
        std::vector<uint8_t> hunk(h->hunkbytes);
        auto t0 = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < h->hunkcount; i++)
            if (chd_read(c, i, hunk.data()) != CHDERR_NONE) return 1;
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The rate counts the 16 MiB of decoded data, not the size of the compressed file.
        printf("  %-20s %8.1f MB/s  (%u hunks of %u bytes)\n", codec, bytes / s / 1e6, h->hunkcount, h->hunkbytes);
        chd_close(c);
    }
    return 0;
}
