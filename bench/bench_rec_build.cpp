// A first-run build of translated code: the capture of the profile's boot
// frames, the translation, and compiling with cc and with TinyCC, timed by
// the progress reports, and the module's size. The "game" is a generated C
// program of many small functions, built for the board's CPU, that a small
// boot ROM copies into RAM2 where a game's code would lie (the loader of the
// translation tests).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "board/game.h"
#include "board/machine.h"
#include "common/file.h"
#include "cpu/cpu.h"
#include "devices/ide.h"
#include "app/main.h"
#include "compile/rec_build.h"
#include "platform/diag.h"
#include "platform/platform.h"
#include "compile/ram2_loader.h"
#include "rec/rec.h"

namespace {

using clock_type = std::chrono::steady_clock;
clock_type::time_point t0;
struct mark_t {
    std::string text;
    double seconds;
};
std::vector<mark_t> marks;

void on_progress(const char* text, double) {
    if (marks.empty() || marks.back().text != text)
        marks.push_back({text, std::chrono::duration<double>(clock_type::now() - t0).count()});
}

size_t make_rom(const char* path) {
    std::vector<uint8_t> data;
    char err[256];
    if (!file_read_all(path, SIZE_MAX, &data, err, sizeof err)) return 0;
    std::string image(data.begin(), data.end());
    return ram2_loader_rom(image, machine_cpu.rom, ROM_SIZE) ? image.size() : 0;
}

void run(const char* with, const std::string& data) {
    system(("rm -rf '" + data + "cache'").c_str());
    // The program reads SM2_BUILD_WITH once at start; the build reads this.
    diag.build_with = with;
    rec_unload(&machine_cpu);
    marks.clear();
    char msg[512];
    t0 = clock_type::now();
    bool ok = rec_build(on_progress, msg, sizeof msg);
    double total = std::chrono::duration<double>(clock_type::now() - t0).count();
    printf("bench_rec_build %s: %s (%s)\n", with, ok ? "built" : "failed", msg);
    for (size_t i = 0; i < marks.size(); i++) {
        double end = i + 1 < marks.size() ? marks[i + 1].seconds : total;
        printf("  %-34s %7.2f s\n", marks[i].text.c_str(), end - marks[i].seconds);
    }
    printf("  %-34s %7.2f s\n", "total", total);
    char module[4096], src[4096];
    rec_build_paths(module, src, sizeof module);
    struct stat st;
    if (stat(module, &st) == 0) printf("  module %s: %lld KB\n", module, (long long)st.st_size >> 10);
}

}  // namespace

int main() {
    size_t image = make_rom(BENCH_WORK);
    if (!image) {
        fprintf(stderr, "bench_rec_build: cannot read %s or it does not fit the boot ROM\n", BENCH_WORK);
        return 1;
    }
    std::string data = std::string(BENCH_DIR) + "/rec_build_data/";
    snprintf(data_dir_given, sizeof data_dir_given, "%s", data.c_str());
    mkdir(data.c_str(), 0755);
    std::string disk = data + "disk.raw";
    FILE* f = fopen(disk.c_str(), "wb");
    if (!f) return 1;
    static const char zero[4096] = {};
    for (int i = 0; i < 1024; i++) fwrite(zero, 1, sizeof zero, f);
    fclose(f);
    game_select(&game_sm2);
    char err[512];
    if (!ide_open(disk.c_str(), nullptr, game.cylinders, game.heads, game.sectors, game.model_word, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    // The loader must have put the code in place well within the boot frames.
    machine_reset();
    for (int i = 0; i < 30; i++) run_frame();
    if (memcmp(machine_cpu.ram + RAM0_SIZE, machine_cpu.rom + RAM2_LOADER_IMAGE, image) != 0) {
        fprintf(stderr, "bench_rec_build: the boot ROM did not copy the code into RAM2\n");
        return 1;
    }
    printf("bench_rec_build: %u boot frames, %zu KB of MIPS code and data, %d processors\n", game.boot_frames,
           image >> 10, plat_cpu_count());
    run("cc", data);
    run("tcc", data);
    rec_unload(&machine_cpu);
    return 0;
}
