// The cost of one board frame (run_frame) for a game that only waits for
// vertical blank or for the disk in the shapes the run loop skips, and for
// one that never waits; then the sequential read rate of a disk image
// through the drive's registers and block cache, raw and as a CHD of each
// codec. Prints figures.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/disk_fixture.h"
#include "devices/ide.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void load_code(const std::vector<uint32_t>& words) {
    machine_reset();
    memcpy(machine_cpu.ram + RAM0_SIZE, words.data(), words.size() * 4);
    machine_cpu.cpu.pc = 0x88000000;
    machine_cpu.cpu.npc = machine_cpu.cpu.pc + 4;
}

// Runs frames for about a second; prints frames per second.
void frames(const char* what, const std::vector<uint32_t>& code) {
    load_code(code);
    uint64_t i0 = machine_cpu.diag.interp_count;
    int n = 0;
    double t0 = now(), t;
    do {
        for (int k = 0; k < 10; k++) run_frame();
        n += 10;
    } while ((t = now() - t0) < 1.0);
    printf("  %-34s %10.0f frames/s  %8.2f ms/frame  %9.0f instructions/frame\n", what, n / t, 1000 * t / n,
           (double)(machine_cpu.diag.interp_count - i0) / n);
}

// Reads the whole image through the data port, 256 sectors a command, with
// instant timing (no waiting is modelled); returns MB/s.
double read_rate(const std::string& path, size_t bytes) {
    char err[512];
    if (!ide_open(path.c_str(), nullptr, 512, 4, 16, 27, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return 0;
    }
    machine_reset();
    uint64_t sum = 0;
    double t0 = now();
    for (uint32_t lba = 0; lba < bytes / 512; lba += 256) {
        ide_write(2, 0);
        ide_write(3, lba & 0xFF);
        ide_write(4, lba >> 8 & 0xFF);
        ide_write(5, lba >> 16 & 0xFF);
        ide_write(6, 0xE0);
        ide_write(7, 0x20);
        for (int w = 0; w < 256 * 256; w++) sum += (uint32_t)ide_read(0);
    }
    double t = now() - t0;
    if (sum == 0) printf("  (the image read as zeros)\n");
    return bytes / t / 1e6;
}

}  // namespace

int main() {
    game_select(&game_sm2);
    std::string dir = std::string(FW_BINARY_DIR) + "/bench/";
    const size_t bytes = 16u << 20;
    std::string raw = dir + "bench_frame.raw";
    if (!fixture_write(raw, fixture_disk(bytes, 0xF4A3E))) {
        fprintf(stderr, "bench_frame: can't write %s\n", raw.c_str());
        return 1;
    }
    char err[512];
    if (!ide_open(raw.c_str(), nullptr, 512, 4, 16, 27, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }

    printf("bench_frame: run_frame (%d cycles a frame, interpreter)\n", FRAME_LINES * LINE_CYCLES);
    frames("waiting for vertical blank", {
                                             0x40086800,  // mfc0 t0, Cause
                                             0x00000000,  // nop
                                             0x31080400,  // andi t0, t0, 0x400
                                             0x1100FFFC,  // beq t0, zero, back to the mfc0
                                             0x00000000,  // nop
                                             0x25290001,  // addiu t1, t1, 1
                                             0x0A000000,  // j 0x88000000
                                             0x00000000,  // nop
                                         });
    // Skipped a step at a time, so that the drive sees time pass; the disk
    // never answers here and the timeout is far away.
    frames("waiting for the disk", {
                                       0x3C097FFF,  // lui t1, 0x7FFF     (timeout)
                                       0x3C0A8800,  // lui t2, 0x8800
                                       0x8D400100,  // lw zero, 0x100(t2)
                                       0x40086800,  // mfc0 t0, Cause
                                       0x11200003,  // beq t1, zero, out
                                       0x31080800,  // andi t0, t0, 0x800
                                       0x1100FFFB,  // beq t0, zero, back to the lw
                                       0x2529FFFF,  // addiu t1, t1, -1
                                       0x0A000008,  // out: j out
                                       0x00000000,  // nop
                                   });
    frames("busy (counting loop)", {0x25080001, 0x0A000000, 0x00000000});

    printf("bench_frame: sequential reads of a 16 MiB image through the drive (instant timing)\n");
    hw.instant_disk = 1;
    printf("  %-20s %8.1f MB/s\n", "raw", read_rate(raw, bytes));
    std::string chd = dir + "bench_frame.chd";
    for (const char* codec : {"none", "zlib", "lzma", "huff", "flac", "lzma,zlib,huff,flac"}) {
        std::string out;
        if (!fixture_chdman(std::string("createhd -f -chs 512,4,16 -c ") + codec + " -i " + raw + " -o " + chd, &out)) {
            fprintf(stderr, "bench_frame: chdman failed for %s\n", codec);
            return 1;
        }
        printf("  %-20s %8.1f MB/s\n", codec, read_rate(chd, bytes));
    }
    return 0;
}
