// Translated-code speed: the CPU benchmark's workload, linked to run from
// RAM2, runs translated (modules built with cc -O1 and with TinyCC) and
// interpreted; prints emulated instructions per second and each run's speed
// as a fraction of the same C compiled for the host.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/test_board.h"
#include "cpu/work.h"
#include "rec/rec.h"
#include "rec/rec_fixture.h"

// Processor time, so that other processes on the machine do not skew the figures.
static double now() { return (double)clock() / CLOCKS_PER_SEC; }

static std::vector<uint8_t> image;

static void load() {
    rec_unload();
    std::string err;
    tb_boot("", &err);
    rec_reset();
    memcpy(ram + RAM0_SIZE, image.data(), image.size());
    cpu.pc = 0x88000000;
    cpu.npc = 0x88000004;
}

// Runs the workload in slices of the given length; false when its result
// is wrong. The board's frame runs the CPU in 256-cycle steps, and
// translated code stops exactly at each step's end.
static bool run(const char* what, const std::string& expect, double native, uint64_t slice = 1 << 20) {
    uint64_t c0 = cpu.cycles, i0 = cpu_interp_count;
    double t0 = now();
    while (!tb.done) cpu_run(slice);
    double t = now() - t0;
    uint64_t insns = cpu.cycles - c0, interp = cpu_interp_count - i0;
    if (tb.console != expect) {
        fprintf(stderr, "bench_rec: %s result %s differs from native %s", what, tb.console.c_str(), expect.c_str());
        return false;
    }
    printf("bench_rec: %-22s %6.3f s, %7.1f M emulated instructions/s, %.3f of native speed, %.2f%% interpreted\n",
           what, t, insns / t / 1e6, native / t, 100.0 * interp / insns);
    return true;
}

int main() {
    rec_set_game("sm2");
    FILE* f = fopen(BENCH_RAM2, "rb");
    if (!f) {
        fprintf(stderr, "bench_rec: cannot read %s\n", BENCH_RAM2);
        return 1;
    }
    image.resize(RAM2_SIZE);
    image.resize(fread(image.data(), 1, image.size(), f));
    fclose(f);

    double native = 1e9;
    uint64_t result = 0;
    for (int i = 0; i < 5; i++) {
        double t = now();
        result = bench_work(BENCH_ROUNDS);
        native = std::min(native, now() - t);
    }
    char expect[32];
    snprintf(expect, sizeof expect, "%016" PRIx64 "\n", result);
    printf("bench_rec: native                 %6.3f s\n", native);

    for (const char* cc : {"cc", "tcc"}) {
        load();
        std::string err;
        rec_module_init_fn init = rf_build(cc, nullptr, &err);
        if (!init || !rec_use_module(init)) {
            fprintf(stderr, "bench_rec: no module from %s: %s\n", cc, err.c_str());
            return 1;
        }
        std::string what = std::string("translated (") + cc + (std::string(cc) == "tcc" ? ")" : " -O1)");
        if (!run(what.c_str(), expect, native)) return 1;
        load();
        rec_use_module(init);
        if (!run((what + ", 256 steps").c_str(), expect, native, 256)) return 1;
    }
    load();
    return run("interpreted", expect, native) ? 0 : 1;
}
