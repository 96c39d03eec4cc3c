// Interpreter speed: a clang-built MIPS workload runs from a boot ROM on the
// CPU; prints emulated instructions per second and how much slower that is
// than the same C compiled for the host.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cpu/cpu.h"
#include "cpu/work.h"

static std::string console;
static bool done;

static cpu_ctx_t bench_cpu;

static uint32_t bench_read(void*, uint32_t, int) { return 0; }

static void bench_write(void*, uint32_t pa, uint32_t value, int) {
    if (pa == 0x1F000000) console += (char)value;
    else if (pa == 0x1F000004 || pa == 0x1F000008) done = true, bench_cpu.idle.idle = true;
}

// Processor time, so that other processes on the machine do not skew the figures.
static double now() { return (double)clock() / CLOCKS_PER_SEC; }

int main() {
    FILE* f = fopen(BENCH_ROM, "rb");
    if (!f || !fread(bench_cpu.rom, 1, ROM_SIZE, f)) {
        fprintf(stderr, "bench_cpu: cannot read %s\n", BENCH_ROM);
        return 1;
    }
    fclose(f);
    cpu_set_bus(&bench_cpu, {nullptr, bench_read, bench_write});
    cpu_reset(&bench_cpu);
    double t0 = now();
    while (!done) cpu_run(&bench_cpu, 1 << 20);
    double emu = now() - t0;
    uint64_t insns = bench_cpu.diag.interp_count;

    double best = 1e9;
    uint64_t native = 0;
    for (int i = 0; i < 5; i++) {
        double t = now();
        native = bench_work(BENCH_ROUNDS);
        best = std::min(best, now() - t);
    }
    char expect[32];
    snprintf(expect, sizeof expect, "%016" PRIx64 "\n", native);
    if (console != expect) {
        fprintf(stderr, "bench_cpu: emulated result %s differs from native %s", console.c_str(), expect);
        return 1;
    }
    printf("bench_cpu: %" PRIu64 " instructions in %.3f s of CPU time: %.1f M emulated instructions/s\n", insns, emu,
           insns / emu / 1e6);
    printf("bench_cpu: native %.4f s; interpreter is %.1fx slower than native\n", best, emu / best);
    return 0;
}
