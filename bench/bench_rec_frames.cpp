// Translated-code speed as a player's board runs it: the three workloads of
// bench_rec (integer work, a game-shaped mix, floating point), linked into a
// build of the sm1 test game that runs one on request from its frame loop,
// with the devices ticking and the game taking its vertical-blank and timer
// interrupts. The whole board runs frames in its 256-cycle steps,
// interpreted and with translated code built and loaded by the program's
// own build path (cc, then TinyCC). Prints each run's median processor
// time, the frames it took, emulated instructions/s and its speed as a
// fraction of the same C compiled for the host. The instructions are the
// CPU's cycles over the run's frames, which include the waits for the blank
// that the run loop skips in the frame the request arrives in and the one
// it ends in: runs of few frames (interpreted, at small scales) read a
// little high and a little less interpreted.
//
//   bench_rec_frames [--scale F] [--only NAME]
//
// --scale multiplies every run's rounds (native runs take about a second at
// 1); --only keeps the runs whose name contains NAME ("native", "cc",
// "tcc", "interpreted", "mix", "fpu"...).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/core.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "app/main.h"
#include "compile/rec_build.h"
#include "platform/diag.h"
#include "rec/rec.h"
#include "rec/workloads.h"
#include "state/real_machine.h"
#include "support/test_util.h"
#include "tg_profile.h"

namespace {

// The game's record of a request (RAM2 offset TG_BENCH_OFF), and where its
// frame counter sits in the shared record.
constexpr uint32_t REQ_FLAG = TG_BENCH_OFF, REQ_WORKLOAD = TG_BENCH_OFF + 4, REQ_ROUNDS = TG_BENCH_OFF + 8,
                   REQ_DONE = TG_BENCH_OFF + 12, REQ_RESULT = TG_BENCH_OFF + 16;
constexpr uint32_t SHARED_FRAME = TG_SHARED_OFF + 4, SHARED_VBLANKS = TG_SHARED_OFF + 8,
                   SHARED_TIMER_TICKS = TG_SHARED_OFF + 12;
// Frames from reset to the game's first frame at most (its image comes
// from the disk at the disk's own speed), and the most one run may take.
constexpr int BOOT_FRAMES_MAX = 3000;
constexpr uint64_t RUN_FRAMES_MAX = 1000000;

double scale = 1;
const char* only = "";

uint32_t ram2_word(uint32_t off) {
    const uint8_t* p = core_ram() + CORE_RAM0_SIZE + off;
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

void poke_word(uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) core_poke_ram2(off + i, (uint8_t)(v >> (8 * i)));
}

// From reset until the game runs its frame loop; false when it never does.
bool boot(char* why, size_t size) {
    core_reset();
    uint32_t last = 0;
    for (int f = 0; f < BOOT_FRAMES_MAX && !core_stopped(); f++) {
        core_run_frame();
        uint32_t now = ram2_word(SHARED_FRAME);
        if (last && now != last) return true;
        last = now;
    }
    snprintf(why, size, "the game did not reach its frame loop in %d frames", BOOT_FRAMES_MAX);
    return false;
}

// One run: the frames the game took to answer the request, the interrupts
// it took meanwhile, and what it answered.
struct run_t {
    double seconds;
    uint64_t frames, cycles, interpreted, result;
    uint32_t vblanks, timer_ticks;
};

// Its own function so that callgrind can count it alone.
__attribute__((noinline)) uint64_t bench_measured_frames() {
    uint64_t frames = 0;
    while (!ram2_word(REQ_DONE) && frames < RUN_FRAMES_MAX && !core_stopped()) {
        core_run_frame();
        frames++;
    }
    return frames;
}

// Asks the game for a workload and runs frames until it is done; false when
// it never is.
bool request(int workload, int rounds, run_t* r) {
    poke_word(REQ_DONE, 0);
    poke_word(REQ_WORKLOAD, (uint32_t)workload);
    poke_word(REQ_ROUNDS, (uint32_t)rounds);
    poke_word(REQ_FLAG, 1);
    core_stats_t s0 = core_stats();
    const uint32_t v0 = ram2_word(SHARED_VBLANKS), k0 = ram2_word(SHARED_TIMER_TICKS);
    double t0 = rec_bench_now();
    r->frames = bench_measured_frames();
    r->seconds = rec_bench_now() - t0;
    core_stats_t s1 = core_stats();
    r->cycles = s1.cycles - s0.cycles;
    r->interpreted = s1.interpreted - s0.interpreted;
    r->vblanks = ram2_word(SHARED_VBLANKS) - v0;
    r->timer_ticks = ram2_word(SHARED_TIMER_TICKS) - k0;
    r->result = ram2_word(REQ_RESULT) | (uint64_t)ram2_word(REQ_RESULT + 4) << 32;
    return ram2_word(REQ_DONE) != 0;
}

// One mode's runs of a workload from a fresh start of the game; false when
// a result is wrong or missing.
bool emulated(const std::string& what, int wi, int rounds, uint64_t expect, double native_per_round) {
    char why[256];
    if (!boot(why, sizeof why)) {
        fprintf(stderr, "bench_rec_frames: %s: %s\n", what.c_str(), why);
        return false;
    }
    std::vector<run_t> runs;
    std::vector<double> t;
    for (int i = 0; i < REC_BENCH_REPEATS; i++) {
        run_t r;
        if (!request(wi, rounds, &r)) {
            fprintf(stderr, "bench_rec_frames: %s: no answer after %llu frames\n", what.c_str(),
                    (unsigned long long)r.frames);
            return false;
        }
        if (r.result != expect) {
            fprintf(stderr, "bench_rec_frames: %s result %016llx differs from native %016llx\n", what.c_str(),
                    (unsigned long long)r.result, (unsigned long long)expect);
            return false;
        }
        runs.push_back(r);
        t.push_back(r.seconds);
    }
    const double m = rec_bench_median(t);
    const run_t* med = &runs[0];
    for (const run_t& r : runs)
        if (r.seconds == m) med = &r;
    printf("bench_rec_frames: %-28s %7.3f s (%6d rounds, %5llu frames, %5u blank and %5u timer interrupts), %7.1f M "
           "emulated instructions/s, %.3f of native, %.2f%% interpreted\n",
           what.c_str(), m, rounds, (unsigned long long)med->frames, med->vblanks, med->timer_ticks,
           med->cycles / m / 1e6, native_per_round * rounds / m, 100.0 * med->interpreted / med->cycles);
    return true;
}

// Builds the game's module with one compiler as a first start of the
// program does, in a data folder of its own, and sets it aside.
bool build(const std::string& data_dir, const char* compiler) {
    snprintf(data_dir_given, sizeof data_dir_given, "%s", data_dir.c_str());
    diag.build_with = compiler;
    char msg[512];
    bool ok = rec_build(nullptr, msg, sizeof msg);
    if (!ok) fprintf(stderr, "bench_rec_frames: no module from %s: %s\n", compiler, msg);
    rec_unload(&machine_cpu);
    return ok;
}

// Takes the module built in data_dir into use as a later start of the
// program finds it in its cache.
bool load(const std::string& data_dir) {
    snprintf(data_dir_given, sizeof data_dir_given, "%s", data_dir.c_str());
    char msg[512];
    if (rec_build_load_cached(msg, sizeof msg)) return true;
    fprintf(stderr, "bench_rec_frames: %s: %s\n", data_dir.c_str(), msg);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!rec_bench_options(argc, argv, "bench_rec_frames", &scale, &only)) return 1;
    test_util::temp_dir_t dir("bench-rec-frames");
    std::string why;
    if (!real_machine_start("sm1", FRAMES_GAME, dir.path + "sm1.settings", &why)) {
        fprintf(stderr, "bench_rec_frames: %s\n", why.c_str());
        return 1;
    }

    struct mode_t {
        const char* label;
        const char* compiler;  // null: the interpreter
        int divisor;           // fewer rounds for the slow ones
    };
    const mode_t modes[] = {{"translated (cc)", "cc", 1}, {"translated (tcc)", "tcc", 10}, {"interpreted", nullptr, 50}};
    double per_round[REC_WORKLOAD_COUNT];
    for (int wi = 0; wi < REC_WORKLOAD_COUNT; wi++) {
        const rec_workload_t& w = REC_WORKLOADS[wi];
        if (rec_bench_skips(only, w)) continue;
        uint64_t result;
        const int rounds = rec_bench_rounds(w, scale, 1);
        per_round[wi] = rec_bench_native(w, rounds, &result);
        if (rec_bench_wanted(only, std::string(w.name) + " native"))
            printf("bench_rec_frames: %-28s %7.3f s (%6d rounds)\n", (std::string(w.name) + " native").c_str(),
                   per_round[wi] * rounds, rounds);
    }
    // Each compiler's module serves every workload.
    for (const mode_t& mode : modes) {
        bool any = false;
        for (const rec_workload_t& w : REC_WORKLOADS)
            any |= !rec_bench_skips(only, w) && rec_bench_wanted(only, std::string(w.name) + " " + mode.label);
        if (!any) continue;
        rec_unload(&machine_cpu);
        if (mode.compiler) {
            const std::string data_dir = dir.path + mode.compiler + "/";
            if (!build(data_dir, mode.compiler) || !load(data_dir)) return 1;
        }
        for (int wi = 0; wi < REC_WORKLOAD_COUNT; wi++) {
            const rec_workload_t& w = REC_WORKLOADS[wi];
            const std::string what = std::string(w.name) + " " + mode.label;
            if (rec_bench_skips(only, w) || !rec_bench_wanted(only, what)) continue;
            // The result depends on the rounds: the native run gives it for
            // these, the longer one above the time per round.
            uint64_t expect;
            const int rounds = rec_bench_rounds(w, scale, mode.divisor);
            rec_bench_native(w, rounds, &expect);
            if (!emulated(what, wi, rounds, expect, per_round[wi])) return 1;
        }
    }
    return 0;
}
