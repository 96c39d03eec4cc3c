// DSP interpreter speed: a busy filter loop (every cycle interpreted) and a
// sound loop that fills the autobuffer and waits in a poll loop (skipped).
// Prints emulated MHz and the share of one emulated frame's DSP time.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/adsp.h"
#include "dspasm.h"

namespace {

// Assembles each DSP program, loads its program words into the core's internal program memory,
// runs it for a set number of cycles and prints the emulated clock rate and the wall time one
// 169572-cycle frame would take. External program and data memory are two 16K arrays behind the
// hooks, and the sample hook only counts. The rate and reboot hooks do nothing. The program is
// written in after adsp_init and adsp_reset.
uint32_t ext_pm[0x4000];
uint16_t ext_dm[0x4000];
long samples;

uint32_t pm_read(uint16_t a) { return ext_pm[a]; }
void pm_write(uint16_t a, uint32_t w) { ext_pm[a] = w; }
uint16_t dm_read(uint16_t a) { return ext_dm[a]; }
void dm_write(uint16_t a, uint16_t v) { ext_dm[a] = v; }
void sample_out(int16_t) { samples++; }
void sample_rate(double) {}
void reboot() {}

const char* const FILTER =
    ".dm 0x3800; .var x[64]; .var h[64];\n"
    "start: I0 = ^x; L0 = %x; M0 = 1; I4 = 0x0800; L4 = 64; M4 = 1;\n"
    "loop: CNTR = 64; MR = 0, MX0 = DM(I0, M0), MY0 = PM(I4, M4);\n"
    "  DO tap UNTIL CE;\n"
    "tap: MR = MR + MX0 * MY0 (SS), MX0 = DM(I0, M0), MY0 = PM(I4, M4);\n"
    "  SR = ASHIFT MR1 BY -1 (HI); AR = SR1; DM(I0, M0) = AR; JUMP loop;\n";

const char* const SOUND =
    ".org 0; JUMP start; .org 0x10; JUMP irq1; .org 0x20;\n"
    ".dm 0x3810; .var buf[32];\n"
    "start: I4 = ^buf; L4 = %buf; M5 = 1; AY1 = 0x101;\n"
    "  AX0 = 0x882; DM(0x3FEF) = AX0; AX0 = 0x0800; DM(0x3FFF) = AX0;\n"
    "  ICNTL = 2; IMASK = 4; TX1 = AX0;\n"
    "wait: AY0 = I4;\n"
    "poll: AX0 = I4; AR = AX0 - AY0; IF EQ JUMP poll;\n"
    "  JUMP wait;\n"
    "irq1: I5 = ^buf; M6 = 1; L5 = 0; CNTR = 32;\n"
    "  DO fill UNTIL CE; AR = AR + AY1; fill: DM(I5, M6) = AR;\n"
    "  RTI;\n";

void run(const char* name, const char* src, long cycles)
{
    // Static, so the pointer handed to adsp_init stays valid after run returns.
    static const adsp_hooks_t hooks = {pm_read, pm_write, dm_read, dm_write, sample_out, sample_rate, reboot};
    dspasm_program_t prog;
    char err[256];
    if (!dspasm_assemble(src, name, &prog, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return;
    }
    adsp_init(&hooks);
    adsp_reset();
    for (const dspasm_word_t& w : prog.pm)
        adsp_internal_pm()[w.addr] = w.value;
    // The counter is global and shared by both runs, so it is cleared before each.
    samples = 0;
    auto t0 = std::chrono::steady_clock::now();
    // The loop works in whole slices, so 100000000 cycles take 5898 calls, which is 100012386
    // cycles run.
    for (long done = 0; done < cycles; done += 16957)  // about a tenth of a frame per call
        adsp_run(16957);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Divides by the requested count. At 100 MHz a frame is 169572 / 1e8 s, which is 1.70 ms.
    double mhz = cycles / s / 1e6;
    printf("bench_adsp %-7s %7.1f emulated MHz, %5.2f ms per frame (169572 cycles), %ld samples\n", name,
           mhz, 169572.0 / (mhz * 1e6) * 1e3, samples);
}

}  // namespace

int main()
{
    run("filter", FILTER, 100000000);
    run("sound", SOUND, 1000000000);
    return 0;
}
