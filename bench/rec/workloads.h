#pragma once
// What the translated-code benchmarks share: the three workloads with the
// rounds that take about a second natively, the command-line filter, and
// the native runs every emulated run is compared with.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cpu/work.h"

constexpr int REC_BENCH_REPEATS = 3;

struct rec_workload_t {
    const char* name;
    uint64_t (*native)(int rounds);
    int rounds;  // about a second natively
};
// In the order of bench_workload's numbers.
inline const rec_workload_t REC_WORKLOADS[] = {
    {"work", bench_work, 22000},
    {"mix", bench_mix, 25000},
    {"fpu", bench_fpu, 400000},
};
constexpr int REC_WORKLOAD_COUNT = sizeof REC_WORKLOADS / sizeof REC_WORKLOADS[0];

// Processor time, so that other processes on the machine skew the figures
// less (they still share its caches).
inline double rec_bench_now() { return (double)clock() / CLOCKS_PER_SEC; }

inline double rec_bench_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A workload's rounds at the given scale, fewer by divisor for slow runs.
inline int rec_bench_rounds(const rec_workload_t& w, double scale, int divisor) {
    return std::max(1, (int)(w.rounds * scale / divisor));
}

// --only NAME keeps the runs whose name contains NAME; a NAME that names
// another workload skips this one, its native run too.
inline bool rec_bench_wanted(const char* only, const std::string& name) { return strstr(name.c_str(), only) != nullptr; }
inline bool rec_bench_skips(const char* only, const rec_workload_t& w) {
    bool names_one = false;
    for (const rec_workload_t& o : REC_WORKLOADS) names_one |= strstr(only, o.name) != nullptr;
    return names_one && !strstr(only, w.name);
}

// Its own function so that callgrind can count it alone.
__attribute__((noinline)) inline uint64_t bench_measured_native(const rec_workload_t& w, int rounds) {
    return w.native(rounds);
}

// Seconds per round of the host-compiled workload (the median of
// REC_BENCH_REPEATS runs), and its result.
inline double rec_bench_native(const rec_workload_t& w, int rounds, uint64_t* result) {
    std::vector<double> t;
    for (int i = 0; i < REC_BENCH_REPEATS; i++) {
        double t0 = rec_bench_now();
        *result = bench_measured_native(w, rounds);
        t.push_back(rec_bench_now() - t0);
    }
    return rec_bench_median(t) / rounds;
}

// "--scale F" (rounds multiplied by F; 1 when missing or not above 0) and
// "--only NAME"; false after printing the usage line for anything else.
inline bool rec_bench_options(int argc, char** argv, const char* prog, double* scale, const char** only) {
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--scale") && i + 1 < argc) *scale = atof(argv[++i]);
        else if (!strcmp(argv[i], "--only") && i + 1 < argc) *only = argv[++i];
        else {
            fprintf(stderr, "usage: %s [--scale F] [--only NAME]\n", prog);
            return false;
        }
    }
    if (!(*scale > 0)) *scale = 1;
    return true;
}
