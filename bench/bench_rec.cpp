// Translated-code speed: three workloads (the CPU benchmark's integer work, a
// game-shaped mix of a switch-driven state machine, linked lists, small
// matrices and CRC-16, and floating point: transforms, particles, springs),
// linked to run from RAM2, run translated (modules built with cc -O1 and with
// TinyCC, in unlimited slices and in the board's 256-cycle steps) and
// interpreted. Prints each run's median time and its
// speed as a fraction of the same C compiled for the host.
//
//   bench_rec [--scale F] [--only NAME]
//
// --scale multiplies every run's rounds (native runs take about a second at
// 1); --only keeps the runs whose name contains NAME ("native", "cc", "tcc",
// "interpreted", "256", "mix", "fpu"...). Under callgrind, collect only the runs:
// --toggle-collect='*bench_measured*'.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/test_board.h"
#include "rec/rec.h"
#include "translate/rec_fixture.h"
#include "rec/workloads.h"

namespace {

// Where the emulated program reads its workload number and rounds.
constexpr uint32_t CELLS_OFFSET = 0x300000;

std::vector<uint8_t> image;
double scale = 1;
const char* only = "";

void load(int workload, int rounds) {
    rec_unload(&tb_cpu);
    std::string err;
    tb_boot("", &err);
    rec_reset(&tb_cpu);
    memcpy(tb_cpu.ram + RAM0_SIZE, image.data(), image.size());
    uint32_t cells[2] = {(uint32_t)workload, (uint32_t)rounds};
    memcpy(tb_cpu.ram + RAM0_SIZE + CELLS_OFFSET, cells, sizeof cells);
    tb_cpu.cpu.pc = 0x88000000;
    tb_cpu.cpu.npc = 0x88000004;
}

// Its own function so that callgrind can count it alone.
__attribute__((noinline)) void bench_measured_emulated(uint64_t slice) {
    while (!tb.done) cpu_run(&tb_cpu, slice);
}

// Seconds per round of the host-compiled workload, and its result as the
// emulated program prints it.
double native_time(const rec_workload_t& w, int rounds, std::string* expect) {
    uint64_t result = 0;
    double per_round = rec_bench_native(w, rounds, &result);
    char text[32];
    snprintf(text, sizeof text, "%016" PRIx64 "\n", result);
    *expect = text;
    return per_round;
}

// Runs one emulated configuration REC_BENCH_REPEATS times; false when a
// result is wrong. init: the module to use, or null for the interpreter.
bool emulated(const std::string& what, int wi, int rounds, rec_module_init_fn init, uint64_t slice,
              const std::string& expect, double native_per_round) {
    std::vector<double> t;
    uint64_t insns = 0, interp = 0;
    for (int i = 0; i < REC_BENCH_REPEATS; i++) {
        load(wi, rounds);
        if (init && !rec_use_module(&tb_cpu, init)) {
            fprintf(stderr, "bench_rec: the module was refused\n");
            return false;
        }
        uint64_t c0 = tb_cpu.cpu.cycles, i0 = tb_cpu.diag.interp_count;
        double t0 = rec_bench_now();
        bench_measured_emulated(slice);
        t.push_back(rec_bench_now() - t0);
        insns = tb_cpu.cpu.cycles - c0, interp = tb_cpu.diag.interp_count - i0;
        if (tb.console != expect) {
            fprintf(stderr, "bench_rec: %s result %s differs from native %s", what.c_str(), tb.console.c_str(),
                    expect.c_str());
            return false;
        }
    }
    double m = rec_bench_median(t);
    printf("bench_rec: %-34s %7.3f s (%6d rounds), %7.1f M emulated instructions/s, %.3f of native, %.2f%% interpreted\n",
           what.c_str(), m, rounds, insns / m / 1e6, native_per_round * rounds / m, 100.0 * interp / insns);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!rec_bench_options(argc, argv, "bench_rec", &scale, &only)) return 1;
    rec_set_game("sm2");
    FILE* f = fopen(BENCH_RAM2, "rb");
    if (!f) {
        fprintf(stderr, "bench_rec: cannot read %s\n", BENCH_RAM2);
        return 1;
    }
    image.resize(RAM2_SIZE);
    image.resize(fread(image.data(), 1, image.size(), f));
    fclose(f);
    if (image.size() > CELLS_OFFSET) {
        fprintf(stderr, "bench_rec: the program overlaps its parameter words\n");
        return 1;
    }

    // One module per compiler serves every run (translation does not
    // depend on the parameter words), built when first needed.
    rec_module_init_fn modules[2] = {};
    const char* const compilers[2] = {"cc", "tcc"};
    for (int wi = 0; wi < REC_WORKLOAD_COUNT; wi++) {
        const rec_workload_t& w = REC_WORKLOADS[wi];
        if (rec_bench_skips(only, w)) continue;
        std::string expect;
        int nr = rec_bench_rounds(w, scale, 1);
        double per_round = native_time(w, nr, &expect);
        if (rec_bench_wanted(only, std::string(w.name) + " native"))
            printf("bench_rec: %-34s %7.3f s (%6d rounds)\n", (std::string(w.name) + " native").c_str(),
                   per_round * nr, nr);
        struct run_t {
            const char* label;
            int module;  // -1: interpreter
            uint64_t slice;
            int divisor;  // fewer rounds for the slow ones
        };
        const run_t runs[] = {
            {"translated (cc -O1), unlimited", 0, 1 << 20, 1}, {"translated (cc -O1), 256 steps", 0, 256, 1},
            {"translated (tcc), unlimited", 1, 1 << 20, 10},   {"translated (tcc), 256 steps", 1, 256, 10},
            {"interpreted", -1, 1 << 20, 50},
        };
        for (const run_t& r : runs) {
            std::string what = std::string(w.name) + " " + r.label;
            if (!rec_bench_wanted(only, what)) continue;
            int rounds = rec_bench_rounds(w, scale, r.divisor);
            if (rounds != nr) native_time(w, rounds, &expect);
            if (r.module >= 0 && !modules[r.module]) {
                load(wi, rounds);
                std::string err;
                modules[r.module] = rf_build(compilers[r.module], nullptr, &err);
                if (!modules[r.module]) {
                    fprintf(stderr, "bench_rec: no module from %s: %s\n", compilers[r.module], err.c_str());
                    return 1;
                }
            }
            if (!emulated(what, wi, rounds, r.module < 0 ? nullptr : modules[r.module], r.slice, expect, per_round))
                return 1;
        }
    }
    return 0;
}
