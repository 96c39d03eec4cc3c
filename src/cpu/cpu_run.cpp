// The run loop: interrupts, the timer, the hand-over to translated code,
// instruction fetch, idle-loop recognition and the interpreter's diagnostics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/cpu.h"
#include "cpu/cpu_dispatch.h"
#include "cpu/cpu_mem.h"
#include "cpu/mips_fields.h"
#include "platform/diag.h"

bool rec_enabled = false;
uint32_t rec_image_base = 0;
uint32_t rec_image_words = 0;
uint32_t rec_code_lo = 0;
uint32_t rec_code_size = 0;
rec_fn_t* rec_map = nullptr;
uint32_t rec_map_gen = 0;
uint32_t rec_code_gen = 1;
static rec_fn_t no_lookup(uint32_t) { return nullptr; }
rec_fn_t (*rec_lookup_slow)(uint32_t pc) = no_lookup;

bool cpu_idle;
bool cpu_idle_slice;
idle_loop_t idle_loop;
idle_loop_t poll_yes[POLL_YES_MAX];
int poll_nyes;
uint32_t poll_no[POLL_NO_MAX];
uint64_t poll_nno;
bool cpu_trace;
uint64_t cpu_interp_count;
uint32_t* cpu_interp_hist;
uint8_t* cover;
uint8_t* cover_lead;
uint64_t cover_smc;
uint32_t last_unmapped_report;
uint64_t rec_deadline;

static uint32_t cover_last_pc;
static std::string cover_path;

// ---- coverage ----

// Bit of the coverage maps for the RAM word at pa, or -1 outside RAM.
static inline int64_t cover_bit(uint32_t pa) {
    if (pa < RAM0_SIZE) return pa >> 2;
    if (pa - 0x08000000u < RAM2_SIZE) return (pa - 0x7F80000u) >> 2;
    return -1;
}

static void cover_save() {
    FILE* f = fopen(cover_path.c_str(), "wb");
    if (!f) return;
    fwrite(cover, 1, COVER_BYTES, f);
    fwrite(cover_lead, 1, COVER_BYTES, f);
    fclose(f);
    fprintf(stderr, "cover: %llu stores into executed code\n", (unsigned long long)cover_smc);
}

void cpu_cover_start() {
    if (cover) return;
    const char* path = diag.cover;
    if (!path) return;
    cover = (uint8_t*)calloc(COVER_BYTES, 1);
    cover_lead = (uint8_t*)calloc(COVER_BYTES, 1);
    if (!cover || !cover_lead) {
        fprintf(stderr, "cover: out of memory, coverage off\n");
        free(cover), free(cover_lead);
        cover = cover_lead = nullptr;
        return;
    }
    cover_path = path;
    atexit(cover_save);
}

void cpu_cover_store(uint32_t pa) {
    int64_t bit = cover_bit(pa & ~3u);
    if (bit < 0 || !(cover[bit >> 3] & (1u << (bit & 7)))) return;
    cover[bit >> 3] &= (uint8_t)~(1u << (bit & 7));
    if (cover_smc++ < 20)
        fprintf(stderr, "cover: store to executed code pa=%08x pc=%08x\n", pa, cpu.cur_pc);
}

static void cover_fetch(uint32_t pc) {
    if ((pc & 0xC0000000u) != 0x80000000u) return;
    int64_t bit = cover_bit(pc & 0x1FFFFFFFu);
    if (bit < 0) return;
    cover[bit >> 3] |= (uint8_t)(1u << (bit & 7));
    if (pc != cover_last_pc + 4) cover_lead[bit >> 3] |= (uint8_t)(1u << (bit & 7));
    cover_last_pc = pc;
}

// ---- idle loops ----

void cpu_idle_reset() {
    poll_nyes = 0;
    poll_nno = 0;
    memset(poll_yes, 0, sizeof poll_yes);
    memset(poll_no, 0, sizeof poll_no);
    cpu_idle = cpu_idle_slice = false;
}

// Host address of n bytes of code at a KSEG0 address in RAM or the boot ROM, or null.
static const uint8_t* code_at(uint32_t va, uint32_t n) {
    if ((va & 0xE0000000u) != 0x80000000u) return nullptr;
    uint32_t pa = va & 0x1FFFFFFFu;
    if (pa < RAM0_SIZE && RAM0_SIZE - pa >= n) return ram + pa;
    if (pa - 0x08000000u < RAM2_SIZE && RAM2_SIZE - (pa - 0x08000000u) >= n)
        return ram + RAM0_SIZE + (pa - 0x08000000u);
    if (pa - 0x1FC00000u < ROM_SIZE && ROM_SIZE - (pa - 0x1FC00000u) >= n) return rom + (pa - 0x1FC00000u);
    return nullptr;
}

static inline uint32_t word_at(const uint8_t* p, int i) {
    uint32_t w;
    memcpy(&w, p + 4 * i, 4);
    return w;
}

// ANDI rX, rX, m testing interrupt-pending bits 8-14 only.
static bool is_pending_test(uint32_t w, uint32_t rx) {
    uint32_t m = op_uimm(w);
    return op_major(w) == OP_ANDI && op_rs(w) == rx && op_rt(w) == rx && m && !(m & 0x80FF);
}

// BEQ/BNE rX, zero back by `back` words.
static bool is_back_branch(uint32_t w, uint32_t rx, int back) {
    return (op_major(w) == OP_BEQ || op_major(w) == OP_BNE) && op_rs(w) == rx && op_rt(w) == 0 && op_simm(w) == -back;
}

// A disk wait idles while the awaited Cause bit has not come and the
// timeout counter has room to spare.
static bool disk_wait_idle(const idle_loop_t& l) {
    const uint8_t* p = code_at(l.start, 20);
    if (!p || l.counter <= 0) return false;
    uint32_t bits = (uint32_t)cpu.cp0[CP0_CAUSE] & op_uimm(word_at(p, 3));
    bool waiting = op_major(word_at(p, 4)) == OP_BEQ ? bits == 0 : bits != 0;
    return waiting && (int32_t)cpu.r[l.counter] > 4096;
}

static void become_idle(const idle_loop_t& l, bool slice) {
    idle_loop = l;
    cpu_idle = true;
    cpu_idle_slice = slice;
}

void cpu_idle_check(uint32_t rx) {
    uint32_t pc = cpu.cur_pc;
    for (int i = 0; i < poll_nyes; i++) {
        const idle_loop_t& l = poll_yes[i];
        if (pc - 4u * l.kind != l.start) continue;
        if (l.kind == 0) become_idle(l, false);
        else if (disk_wait_idle(l)) become_idle(l, true);
        return;
    }
    uint64_t known = poll_nno < POLL_NO_MAX ? poll_nno : POLL_NO_MAX;
    for (uint64_t i = 0; i < known; i++)
        if (poll_no[i] == pc) return;

    idle_loop_t l{};
    bool found = false;
    if (const uint8_t* p = code_at(pc, 20)) {
        uint32_t w4 = word_at(p, 4);
        uint32_t ry = op_rt(w4);
        bool counter = op_major(w4) == OP_ADDIU && op_rs(w4) == ry && ry != 0 && ry != rx;
        if (word_at(p, 1) == 0 && is_pending_test(word_at(p, 2), rx) && is_back_branch(word_at(p, 3), rx, 4) &&
            (w4 == 0 || counter)) {
            l = {pc, (int8_t)(counter ? ry : -1), (int16_t)(counter ? op_simm(w4) : 0), 5, 0};
            found = true;
        }
    }
    if (!found) {
        if (const uint8_t* p = code_at(pc - 4, 24)) {
            uint32_t w0 = word_at(p, 0), w2 = word_at(p, 2), w5 = word_at(p, 5);
            uint32_t ry = op_rs(w2);
            if (op_major(w0) == OP_LW && op_rt(w0) == 0 && op_major(w2) == OP_BEQ && op_rt(w2) == 0 &&
                op_simm(w2) > 0 && ry != 0 && ry != rx && is_pending_test(word_at(p, 3), rx) &&
                is_back_branch(word_at(p, 4), rx, 5) && (op_major(w5) == OP_ADDI || op_major(w5) == OP_ADDIU) &&
                op_rs(w5) == ry && op_rt(w5) == ry && op_simm(w5) < 0) {
                l = {pc - 4, (int8_t)ry, (int16_t)op_simm(w5), 6, 1};
                found = true;
            }
        }
    }
    if (!found) {
        poll_no[poll_nno % POLL_NO_MAX] = pc;
        poll_nno++;
        return;
    }
    if (poll_nyes < POLL_YES_MAX) poll_yes[poll_nyes++] = l;
    if (l.kind == 0) become_idle(l, false);
    else if (disk_wait_idle(l)) become_idle(l, true);
}

void cpu_skip(uint64_t n) {
    if (cpu_idle && idle_loop.counter > 0 && idle_loop.insns) {
        uint64_t& r = cpu.r[idle_loop.counter];
        uint32_t add = (uint32_t)((int64_t)idle_loop.step * (int64_t)(n / idle_loop.insns));
        r = (uint64_t)(int64_t)(int32_t)((uint32_t)r + add);
    }
    cpu.cycles += n;
    cpu_timer_check();
}

// ---- the loop ----

// Fetches the instruction at pc; false when an exception was raised instead.
static inline bool fetch(uint32_t pc, uint32_t& word) {
    uint32_t pa;
    if (!xlate_load(pc, pa)) return false;
    if (pa - 0x08000000u < RAM2_SIZE) memcpy(&word, ram + RAM0_SIZE + (pa - 0x08000000u), 4);
    else if (pa < RAM0_SIZE) memcpy(&word, ram + pa, 4);
    else if (pa - 0x1FC00000u < ROM_SIZE) memcpy(&word, rom + (pa - 0x1FC00000u), 4);
    else {
        if (pa != last_unmapped_report) fprintf(stderr, "fetch from unmapped pa %08x (va %08x)\n", pa, pc);
        last_unmapped_report = pa;
        cpu_exception(EXC_IBE, 0, false);
        return false;
    }
    return true;
}

static inline bool interrupt_pending() {
    uint32_t sr = (uint32_t)cpu.cp0[CP0_STATUS];
    return (sr & 7) == 1 && (sr & cpu.cp0[CP0_CAUSE] & 0xFF00);
}

uint64_t cpu_run(uint64_t n) {
    uint64_t start = cpu.cycles, end = start + n;
    cpu_idle = false;
    if (!n || cpu_stopped) return 0;
    for (;;) {
        uint32_t pc = cpu.pc;
        exc_raised = false;
        cpu.cur_pc = pc;
        cpu.in_delay = cpu.next_delay;
        if (__builtin_expect(irq_dirty, 0)) {
            irq_dirty = false;
            if (interrupt_pending()) {
                cpu_exception(EXC_INT, 0, false);
                pc = cpu.cur_pc = cpu.pc;
                exc_raised = false;
            }
        }
        if (__builtin_expect(rec_enabled, 0) && !cpu.in_delay && (pc - rec_image_base) / 4 < rec_image_words) {
            if (pc & 3) {
                cpu.next_delay = false;
                cpu_exception(EXC_ADEL, pc, true);
                goto count;
            }
            uint32_t idx = (pc - rec_image_base) / 4;
            rec_fn_t fn = rec_map_gen == rec_code_gen ? rec_map[idx] : rec_lookup_slow(pc);
            if (fn) {
                const uint64_t before = cpu.cycles;
                rec_deadline = cpu.next_compare < end ? cpu.next_compare : end;
                fn();
                // A function that ran nothing found its first block too long
                // for the deadline: the interpreter takes the rest of the slice.
                if (cpu.cycles != before || cpu.pc != pc) {
                    cpu_timer_check();
                    if (cpu.cycles >= end || cpu_idle || __builtin_expect(cpu_stopped, 0)) return cpu.cycles - start;
                    continue;
                }
            }
            pc = cpu.pc;
        }
        {
            cpu.next_delay = false;
            uint32_t word;
            if (pc & 3) {
                cpu_exception(EXC_ADEL, pc, true);
            } else if (fetch(pc, word)) {
                if (__builtin_expect(cover != nullptr, 0)) cover_fetch(pc);
                if (__builtin_expect(cpu_trace, 0)) {
                    char text[128];
                    fprintf(stderr, "%08x: %08x  %s\n", pc, word, cpu_disasm(pc, word, text));
                }
                cpu.pc = cpu.npc;
                cpu.npc += 4;
                exec(word);
            }
        }
    count:
        cpu.cycles++;
        cpu_interp_count++;
        if (__builtin_expect(cpu_interp_hist != nullptr, 0) && pc - 0x88000000u < INTERP_HIST_WORDS * 4)
            cpu_interp_hist[(pc - 0x88000000u) / 4]++;
        cpu_timer_check();
        if (cpu.cycles >= end || cpu_idle || __builtin_expect(cpu_stopped, 0)) return cpu.cycles - start;
    }
}
