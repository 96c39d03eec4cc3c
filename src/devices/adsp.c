/* The DSP core's interpreter: adsp_core.h compiled against the program's own
 * record, the run loop with its skip-ahead over idle and poll loops, and the
 * registry of translated sound code that the run loop enters. */
#include "devices/adsp.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static adsp_t adsp_s;

#define A adsp_s
#define ADSP_PM_WRITTEN(addr) adsp_pm_changed(addr)
#include "devices/adsp_core.h"
#include "platform/diag.h"

enum { ADSP_MAX_CODE = 64 };

/* Translated images of the loaded module, the (up to four) images that hold
 * each program address, and per image whether each word still matches. */
static const rec_dsp_image_t *code;
static int ncode;
static uint8_t code_for[0x4000][4];
static uint8_t *code_ok[ADSP_MAX_CODE];
static uint64_t ran_native, ran_interp;

typedef void (*adsp_op_fn)(uint32_t op);
static adsp_op_fn op_table[256];

static void op_table_fill(void)
{
    int g;
#define ADSP_FILL(lo, hi, fn) for (g = lo; g <= hi; g++) op_table[g] = fn;
    ADSP_GROUPS(ADSP_FILL)
#undef ADSP_FILL
}

void adsp_init(const adsp_hooks_t *hooks)
{
    if (!op_table[0])
        op_table_fill();
    memset(&A, 0, sizeof A);
    A.h = *hooks;
}

void adsp_reset(void)
{
    adsp_hooks_t h = A.h;
    static uint32_t ipm[0x400];
    memcpy(ipm, A.ipm, sizeof ipm);
    memset(&A, 0, sizeof A);
    A.h = h;
    memcpy(A.ipm, ipm, sizeof ipm);
    A.sstat = 0x55;
    A.loop_end = 0xFFFF;
}

void adsp_set_irq(int line, int state)
{
    if (line < 0 || line >= 6)
        return;
    if (state && !A.irq_state[line])
        A.irq_latch[line] = 1;
    A.irq_state[line] = state ? 1 : 0;
}

void adsp_pulse_irq(int line)
{
    if (line < 0 || line >= 6)
        return;
    if (!A.irq_state[line])
        A.irq_latch[line] = 1;
    A.irq_state[line] = 0;
}

size_t adsp_state(void *buffer, bool load)
{
    if (buffer) {
        if (load) {
            adsp_hooks_t h = A.h;
            memcpy(&A, buffer, sizeof A);
            A.h = h;
        } else {
            adsp_t *copy = (adsp_t *)buffer;
            memcpy(copy, &A, sizeof A);
            memset(&copy->h, 0, sizeof copy->h);
        }
    }
    return sizeof A;
}

/* The longest sample period: 2 x (SCLKDIV + 1) x 16 cycles with SCLKDIV at
 * its largest. */
enum { TX_PERIOD_MAX = 2 * 0x10000 * 16 };

static bool in_range(long v, long lo, long hi) { return v >= lo && v <= hi; }

/* Only what the core itself can leave behind is restored: the stack depths
 * and the autobuffer's register numbers index the record's arrays, the
 * flags are read as bools, addresses are 14 bits, MR is kept sign-extended
 * (the MAC adds to it) and the timer and sample counts stay below their
 * periods. */
bool adsp_state_valid(const void *buffer)
{
    adsp_t s; /* the blob need not be aligned for the record */
    const uint8_t *raw = (const uint8_t *)buffer;
    static const size_t flags[] = { offsetof(adsp_t, idle), offsetof(adsp_t, polling), offsetof(adsp_t, tx_on) };
    int k;
    memcpy(&s, buffer, sizeof s);
    for (k = 0; k < 3; k++)
        if (raw[flags[k]] > 1)
            return false;
    for (k = 0; k < 12; k++)
        if (s.irq_all[k] > 1)
            return false;
    if (!in_range(s.pc_sp, 0, 16) || !in_range(s.cntr_sp, 0, 4) || !in_range(s.loop_sp, 0, 4) ||
        !in_range(s.stat_sp, 0, 4))
        return false;
    if (s.pc > 0x3FFF || (s.loop_end > 0x3FFF && s.loop_end != 0xFFFF) || !in_range(s.loop_cond, 0, 15))
        return false;
    for (k = 0; k < 16; k++)
        if (s.pc_stack[k] > 0x3FFF)
            return false;
    for (k = 0; k < 4; k++)
        if (s.loop_stack[k] > 0x3FFFF)
            return false;
    for (k = 0; k < 8; k++)
        if (s.i[k] > 0x3FFF || s.l[k] > 0x3FFF || s.base[k] > 0x3FFF || !in_range(s.m[k], -0x2000, 0x1FFF))
            return false;
    if (s.r.mr != adsp_sx40((uint64_t)s.r.mr) || s.alt.mr != adsp_sx40((uint64_t)s.alt.mr))
        return false;
    if (s.mstat > 0x7F || s.imask > 0x3F || s.icntl > 0x1F)
        return false;
    for (k = 0; k < 0x400; k++)
        if (s.ipm[k] > 0xFFFFFF)
            return false;
    if (!in_range(s.tscale_cnt, 0, s.ctrl[CR_TSCALE] & 0xFF))
        return false;
    if (!in_range(s.tx_ireg, 0, 7) || !in_range(s.tx_mreg, 0, 7) || s.tx_base > 0x3FFF || s.tx_size > 0x3FFF)
        return false;
    if (!(s.tx_period == 0 || in_range(s.tx_period, 32, TX_PERIOD_MAX)) || (raw[flags[2]] && !s.tx_period))
        return false;
    return in_range(s.tx_cnt, 0, TX_PERIOD_MAX);
}

uint32_t *adsp_internal_pm(void) { return A.ipm; }
adsp_t *adsp_core(void) { return &A; }
size_t adsp_core_size(void) { return sizeof(adsp_t); }
uint16_t adsp_pc(void) { return A.pc; }

/* ---- run loop ---- */

/* Idle or polling: nothing changes until the next sample or timer tick, so
 * jump there (timer ticks at most 64 cycles at a time). Returns the cycles
 * used, 0 when nothing can ever wake the core in this run. */
static int skip_ahead(int cycles)
{
    int step = cycles;
    A.polling = false;
    if (!A.tx_on && !(A.mstat & M_TIMER))
        return 0;
    if (A.tx_on) {
        step = A.tx_period - A.tx_cnt;
        if (step < 1)
            step = 1;
    }
    if (A.mstat & M_TIMER) {
        /* at most 64, and never past the next timer interrupt, which would
         * then wake the core late or merge with the following one */
        int scale = (A.ctrl[CR_TSCALE] & 0xFF) + 1;
        int to_irq = A.ctrl[CR_TCOUNT] * scale + scale - A.tscale_cnt;
        if (step > 64)
            step = 64;
        if (step > to_irq)
            step = to_irq > 0 ? to_irq : 1;
    }
    if (step > cycles)
        step = cycles;
    if (A.mstat & M_TIMER)
        timer_advance(step);
    if (A.tx_on) {
        A.tx_cnt += step;
        if (A.tx_cnt >= A.tx_period)
            tx_sample();
    }
    return step;
}

/* Runs translated code at pc if an image holds a still-valid word there.
 * Returns false when none was entered or it made no progress. */
static bool run_native(int *cycles, int *irq_done)
{
    uint16_t pc = A.pc & 0x3FFF;
    int s;
    for (s = 0; s < 4; s++) {
        int k = code_for[pc][s], left, done = 0;
        if (k == 0xFF)
            return false;
        if (code_ok[k][pc - code[k].base] != 1)
            continue;
        left = code[k].fn(&A, *cycles, code_ok[k], &done);
        ran_native += (uint64_t)(*cycles - left);
        *irq_done = done;
        if (left == *cycles && !done)
            return false;
        *cycles = left;
        return true;
    }
    return false;
}

void adsp_run(int cycles)
{
    int irq_done = 0;
    while (cycles > 0) {
        uint32_t op;
        uint16_t at;
        if (ncode && !A.idle && !A.polling && !irq_done && run_native(&cycles, &irq_done))
            continue;
        if (!irq_done && irq_raised())
            irq_step();
        irq_done = 0;
        if (A.idle || A.polling) {
            int step = skip_ahead(cycles);
            if (!step)
                return;
            cycles -= step;
            continue;
        }
        at = A.pc;
        op = pm_rd(at);
        if (A.loop_end == at)
            sequence_loop_end();
        else
            A.pc = (uint16_t)((at + 1) & 0x3FFF);
        if (op <= 0xFFFFFF)
            op_table[op >> 16](op);
        clock_cycle();
        cycles--;
        if (ncode)
            ran_interp++;
    }
}

/* ---- translated code registry ---- */

static uint8_t word_matches(const rec_dsp_image_t *im, int j)
{
    unsigned addr = (unsigned)im->base + (unsigned)j;
    return addr <= 0x3FFF && pm_rd((uint16_t)addr) == (im->image[j] & 0xFFFFFF);
}

static void report_native(void)
{
    uint64_t sum = ran_native + ran_interp;
    if (sum)
        fprintf(stderr, "dcs: %.2f%% of DSP cycles ran translated\n",
                100.0 * (double)ran_native / (double)sum);
}

void adsp_use_code(const rec_dsp_image_t *images, int count)
{
    static bool reported;
    int k;
    for (k = 0; k < ncode; k++) {
        free(code_ok[k]);
        code_ok[k] = NULL;
    }
    code = NULL;
    ncode = 0;
    if (!images || count <= 0 || count > ADSP_MAX_CODE || diag.noadsp)
        return;
    memset(code_for, 0xFF, sizeof code_for);
    for (k = 0; k < count; k++) {
        unsigned j;
        code_ok[k] = (uint8_t *)calloc(images[k].words ? images[k].words : 1, 1);
        if (!code_ok[k]) {
            fprintf(stderr, "dcs: out of memory for translated sound code\n");
            ncode = k;
            adsp_use_code(NULL, 0);
            return;
        }
        for (j = 0; j < images[k].words && images[k].base + j <= 0x3FFF; j++) {
            uint8_t *slot = code_for[images[k].base + j];
            int s;
            for (s = 0; s < 4 && slot[s] != 0xFF; s++)
                ;
            if (s < 4)
                slot[s] = (uint8_t)k;
        }
    }
    code = images;
    ncode = count;
    adsp_code_reload();
    if (diag.log_sound && !reported) {
        reported = true;
        atexit(report_native);
    }
}

void adsp_code_reload(void)
{
    int k, j;
    for (k = 0; k < ncode; k++)
        for (j = 0; j < code[k].words; j++)
            code_ok[k][j] = word_matches(&code[k], j);
}

void adsp_pm_changed(uint16_t addr)
{
    int s;
    addr &= 0x3FFF;
    if (!ncode)
        return;
    for (s = 0; s < 4; s++) {
        int k = code_for[addr][s];
        if (k == 0xFF)
            break;
        code_ok[k][addr - code[k].base] = word_matches(&code[k], addr - code[k].base);
    }
}
