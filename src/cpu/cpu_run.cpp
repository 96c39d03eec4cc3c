// The run loop: interrupts, the timer, the hand-over to translated code,
// instruction fetch, idle-loop recognition and the interpreter's diagnostics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/cpu.h"
#include "cpu/cpu_mem.h"
#include "cpu/mips_fields.h"
#include "platform/diag.h"

// A null result makes cpu_run interpret the instruction at pc.
rec_fn_t cpu_no_lookup(cpu_ctx_t*, uint32_t) { return nullptr; }

// Coverage is written at exit for the machine that started it first.
static cpu_ctx_t* cover_owner;
// The path is kept as a std::string copy so cover_save can still open it at exit.
static std::string cover_path;

// ---- coverage ----

// Bit of the coverage maps for the RAM word at pa, or -1 outside RAM.
static inline int64_t cover_bit(uint32_t pa) {
    // One bit per 32-bit word; RAM2 words get their own bits by a fixed offset.
    if (pa < RAM0_SIZE) return pa >> 2;
    if (pa - 0x08000000u < RAM2_SIZE) return (pa - 0x7F80000u) >> 2;
    return -1;
}

// Runs from atexit and writes the executed-word map, then the lead map, back to back. If the file
// cannot be opened, nothing is written and no message is printed.
static void cover_save() {
    cpu_ctx_t* c = cover_owner;
    FILE* f = fopen(cover_path.c_str(), "wb");
    if (!f) return;
    fwrite(c->diag.cover, 1, COVER_BYTES, f);
    fwrite(c->diag.cover_lead, 1, COVER_BYTES, f);
    fclose(f);
    fprintf(stderr, "cover: %llu stores into executed code\n", (unsigned long long)c->diag.cover_smc);
}

void cpu_cover_start(cpu_ctx_t* c) {
    // Already started: returning keeps the existing maps and does not allocate them again.
    if (c->diag.cover) return;
    const char* path = diag.cover;
    if (!path) return;
    // calloc zeroes both maps, so every word starts as not executed.
    c->diag.cover = (uint8_t*)calloc(COVER_BYTES, 1);
    c->diag.cover_lead = (uint8_t*)calloc(COVER_BYTES, 1);
    // Both maps are freed and nulled together because the fetch path tests only c->diag.cover to
    // decide whether coverage is on.
    if (!c->diag.cover || !c->diag.cover_lead) {
        fprintf(stderr, "cover: out of memory, coverage off\n");
        free(c->diag.cover), free(c->diag.cover_lead);
        c->diag.cover = c->diag.cover_lead = nullptr;
        return;
    }
    // A later machine still records coverage, but only the first owner's maps are saved, and
    // atexit is registered once.
    if (cover_owner) return;
    cover_path = path;
    cover_owner = c;
    atexit(cover_save);
}

void cpu_cover_store(cpu_ctx_t* c, uint32_t pa) {
    // The address is word-aligned, so byte and halfword stores hit the bit of their containing
    // word.
    int64_t bit = cover_bit(pa & ~3u);
    // Stores to words never fetched are ignored; a cleared bit is set again if the word is fetched
    // later, so the saved map shows only code executed after its last store.
    if (bit < 0 || !(c->diag.cover[bit >> 3] & (1u << (bit & 7)))) return;
    c->diag.cover[bit >> 3] &= (uint8_t)~(1u << (bit & 7));
    // Every hit is counted, but only the first 20 are printed.
    if (c->diag.cover_smc++ < 20)
        fprintf(stderr, "cover: store to executed code pa=%08x pc=%08x\n", pa, c->cpu.cur_pc);
}

static void cover_fetch(cpu_ctx_t* c, uint32_t pc) {
    // Only unmapped KSEG0/KSEG1 addresses are recorded, because their physical address follows
    // from the virtual one without a TLB lookup.
    if ((pc & 0xC0000000u) != 0x80000000u) return;
    int64_t bit = cover_bit(pc & 0x1FFFFFFFu);
    if (bit < 0) return;
    c->diag.cover[bit >> 3] |= (uint8_t)(1u << (bit & 7));
    // Marks words reached by anything other than fall-through from pc-4, such as branch targets
    // and exception vectors.
    if (pc != c->diag.cover_last_pc + 4) c->diag.cover_lead[bit >> 3] |= (uint8_t)(1u << (bit & 7));
    c->diag.cover_last_pc = pc;
}

// ---- idle loops ----

void cpu_idle_reset(cpu_ctx_t* c) {
    // Clears both the remembered loops and the rejected pcs, so every site is matched again from
    // scratch.
    c->idle.nyes = 0;
    c->idle.nno = 0;
    memset(c->idle.yes, 0, sizeof c->idle.yes);
    memset(c->idle.no, 0, sizeof c->idle.no);
    c->idle.idle = c->idle.slice = false;
}

// Host address of n bytes of code at a KSEG0 address in RAM or the boot ROM, or null.
static const uint8_t* code_at(cpu_ctx_t* c, uint32_t va, uint32_t n) {
    // Only KSEG0 qualifies, and each range check also requires all n bytes to fit, so word_at may
    // read any of the n/4 words.
    if ((va & 0xE0000000u) != 0x80000000u) return nullptr;
    uint32_t pa = va & 0x1FFFFFFFu;
    if (pa < RAM0_SIZE && RAM0_SIZE - pa >= n) return c->ram + pa;
    if (pa - 0x08000000u < RAM2_SIZE && RAM2_SIZE - (pa - 0x08000000u) >= n)
        return c->ram + RAM0_SIZE + (pa - 0x08000000u);
    if (pa - 0x1FC00000u < ROM_SIZE && ROM_SIZE - (pa - 0x1FC00000u) >= n) return c->rom + (pa - 0x1FC00000u);
    return nullptr;
}

// memcpy gives a word in host byte order without an aligned or typed access.
static inline uint32_t word_at(const uint8_t* p, int i) {
    uint32_t w;
    memcpy(&w, p + 4 * i, 4);
    return w;
}

// ANDI rX, rX, m testing interrupt-pending bits 8-14 only.
static bool is_pending_test(uint32_t w, uint32_t rx) {
    uint32_t m = op_uimm(w);
    // rs and rt must both be rx, so the test masks the register that was just read in place.
    return op_major(w) == OP_ANDI && op_rs(w) == rx && op_rt(w) == rx && m && !(m & 0x80FF);
}

// BEQ/BNE rX, zero back by `back` words.
static bool is_back_branch(uint32_t w, uint32_t rx, int back) {
    // MIPS offsets count from the delay slot, so a branch at word 3 with offset -4 targets word 0,
    // and one at word 4 with offset -5 also targets word 0.
    return (op_major(w) == OP_BEQ || op_major(w) == OP_BNE) && op_rs(w) == rx && op_rt(w) == 0 && op_simm(w) == -back;
}

// A disk wait idles while the awaited Cause bit has not come and the
// timeout counter has room to spare.
static bool disk_wait_idle(cpu_ctx_t* c, const idle_loop_t& l) {
    // A counter of -1 (no counter register) never idles here.
    const uint8_t* p = code_at(c, l.start, 20);
    if (!p || l.counter <= 0) return false;
    uint32_t bits = (uint32_t)c->cpu.cp0[CP0_CAUSE] & op_uimm(word_at(p, 3));
    // The branch at word 4 keeps looping while the masked bits are zero for BEQ and while they are
    // nonzero for BNE.
    bool waiting = op_major(word_at(p, 4)) == OP_BEQ ? bits == 0 : bits != 0;
    // Requiring more than 4096 left leaves the counter room before cpu_skip advances it.
    return waiting && (int32_t)c->cpu.r[l.counter] > 4096;
}

static void become_idle(cpu_ctx_t* c, const idle_loop_t& l, bool slice) {
    c->idle.loop = l;
    c->idle.idle = true;
    c->idle.slice = slice;
}

// Remembered loops are tried first; kind 0 loops start at pc and kind 1 loops one word before it,
// hence pc - 4*kind.
void cpu_idle_check(cpu_ctx_t* c, uint32_t rx) {
    uint32_t pc = c->cpu.cur_pc;
    for (int i = 0; i < c->idle.nyes; i++) {
        const idle_loop_t& l = c->idle.yes[i];
        if (pc - 4u * l.kind != l.start) continue;
        // A loop without a timeout counter idles unconditionally; a disk wait idles only while
        // disk_wait_idle holds, and otherwise runs normally.
        if (l.kind == 0) become_idle(c, l, false);
        else if (disk_wait_idle(c, l)) become_idle(c, l, true);
        return;
    }
    // The rejected list is a ring: nno counts every rejection, so only the first POLL_NO_MAX
    // entries are ever valid.
    uint64_t known = c->idle.nno < POLL_NO_MAX ? c->idle.nno : POLL_NO_MAX;
    for (uint64_t i = 0; i < known; i++)
        if (c->idle.no[i] == pc) return;

    idle_loop_t l{};
    bool found = false;
    if (const uint8_t* p = code_at(c, pc, 20)) {
        uint32_t w4 = word_at(p, 4);
        uint32_t ry = op_rt(w4);
        // The delay slot may hold ADDIU ry, ry, imm, which becomes the loop's counter; ry must
        // differ from r0 and rx.
        bool counter = op_major(w4) == OP_ADDIU && op_rs(w4) == ry && ry != 0 && ry != rx;
        // Kind 0 pattern: the read at pc, a nop, the pending test, a branch back to pc, and an
        // empty or counting delay slot, five instructions per pass.
        if (word_at(p, 1) == 0 && is_pending_test(word_at(p, 2), rx) && is_back_branch(word_at(p, 3), rx, 4) &&
            (w4 == 0 || counter)) {
            l = {pc, (int8_t)(counter ? ry : -1), (int16_t)(counter ? op_simm(w4) : 0), 5, 0};
            found = true;
        }
    }
    if (!found) {
        if (const uint8_t* p = code_at(c, pc - 4, 24)) {
            uint32_t w0 = word_at(p, 0), w2 = word_at(p, 2), w5 = word_at(p, 5);
            uint32_t ry = op_rs(w2);
            // Kind 1 pattern, starting one word before pc: LW into r0, the read, BEQ ry exiting
            // forward, the test, a branch back five words, and a negative ADDI/ADDIU of ry in the
            // delay slot, six instructions per pass.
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
        // The modulo overwrites the oldest rejection once the ring is full.
        c->idle.no[c->idle.nno % POLL_NO_MAX] = pc;
        c->idle.nno++;
        return;
    }
    // When the list is full the loop is still acted on now but not stored, so the next visit
    // matches the pattern again.
    if (c->idle.nyes < POLL_YES_MAX) c->idle.yes[c->idle.nyes++] = l;
    if (l.kind == 0) become_idle(c, l, false);
    else if (disk_wait_idle(c, l)) become_idle(c, l, true);
}

// Consumes n cycles at once, advancing the idle loop's counter as if whole passes had run: with
// step -1, insns 6 and n=600 the counter drops by 100; the sum wraps at 32 bits and is
// sign-extended like ADDIU.
void cpu_skip(cpu_ctx_t* c, uint64_t n) {
    if (c->idle.idle && c->idle.loop.counter > 0 && c->idle.loop.insns) {
        uint64_t& r = c->cpu.r[c->idle.loop.counter];
        uint32_t add = (uint32_t)((int64_t)c->idle.loop.step * (int64_t)(n / c->idle.loop.insns));
        r = (uint64_t)(int64_t)(int32_t)((uint32_t)r + add);
    }
    c->cpu.cycles += n;
    cpu_timer_check(c);
}

// ---- the loop ----

// Fetches the instruction at pc; false when an exception was raised instead.
static inline bool fetch(cpu_ctx_t* c, uint32_t pc, uint32_t& word) {
    uint32_t pa;
    if (!xlate_load(c, pc, pa)) return false;
    if (pa - 0x08000000u < RAM2_SIZE) memcpy(&word, c->ram + RAM0_SIZE + (pa - 0x08000000u), 4);
    else if (pa < RAM0_SIZE) memcpy(&word, c->ram + pa, 4);
    else if (pa - 0x1FC00000u < ROM_SIZE) memcpy(&word, c->rom + (pa - 0x1FC00000u), 4);
    else {
        // Each distinct unmapped address is printed once in a row, so a loop refetching the same
        // address does not flood stderr.
        if (pa != c->diag.last_unmapped_report) fprintf(stderr, "fetch from unmapped pa %08x (va %08x)\n", pa, pc);
        c->diag.last_unmapped_report = pa;
        cpu_exception(c, EXC_IBE, 0, false);
        return false;
    }
    return true;
}

static inline bool interrupt_pending(cpu_ctx_t* c) {
    uint32_t sr = (uint32_t)c->cpu.cp0[CP0_STATUS];
    // Interrupts are taken only when Status has IE set and EXL and ERL clear, and some enabled bit
    // of Cause 8-15 is pending.
    return (sr & 7) == 1 && (sr & c->cpu.cp0[CP0_CAUSE] & 0xFF00);
}

// Runs until at least n cycles have elapsed, the machine idles or it stops, and returns the cycles
// used, which translated code may push past n.
uint64_t cpu_run(cpu_ctx_t* c, uint64_t n) {
    uint64_t start = c->cpu.cycles, end = start + n;
    // Cleared at entry so idleness from the previous slice does not end this one at once.
    c->idle.idle = false;
    if (!n || c->stopped) return 0;
    for (;;) {
        uint32_t pc = c->cpu.pc;
        c->exc_raised = false;
        c->cpu.cur_pc = pc;
        c->cpu.in_delay = c->cpu.next_delay;
        // Interrupts are re-checked only when irq_dirty is set; after cpu_exception pc points at
        // the vector, and exc_raised is cleared so the vector's first instruction runs normally.
        if (__builtin_expect(c->irq_dirty, 0)) {
            c->irq_dirty = false;
            if (interrupt_pending(c)) {
                cpu_exception(c, EXC_INT, 0, false);
                pc = c->cpu.cur_pc = c->cpu.pc;
                c->exc_raised = false;
            }
        }
        // Delay slots are always interpreted; a pc below image_base wraps to a huge unsigned
        // offset and fails the range test.
        if (__builtin_expect(c->rec.enabled, 0) && !c->cpu.in_delay && (pc - c->rec.image_base) / 4 < c->rec.image_words) {
            // A misaligned pc raises the address error with pc as the bad address and skips fetch,
            // costing one cycle.
            if (pc & 3) {
                c->cpu.next_delay = false;
                cpu_exception(c, EXC_ADEL, pc, true);
                goto count;
            }
            uint32_t idx = (pc - c->rec.image_base) / 4;
            // The direct map is used only while its generation matches the code generation;
            // otherwise the slow lookup decides.
            rec_fn_t fn = c->rec.map_gen == c->rec.code_gen ? c->rec.map[idx] : c->rec.lookup_slow(c, pc);
            if (fn) {
                const uint64_t before = c->cpu.cycles;
                // The deadline is the earlier of the timer compare and the slice end; host
                // services may pull it in further.
                c->deadline = c->cpu.next_compare < end ? c->cpu.next_compare : end;
                fn(c);
                // A function that ran nothing found its first block too long
                // for the deadline: the interpreter takes the rest of the slice.
                if (c->cpu.cycles != before || c->cpu.pc != pc) {
                    cpu_timer_check(c);
                    if (c->cpu.cycles >= end || c->idle.idle || __builtin_expect(c->stopped, 0)) return c->cpu.cycles - start;
                    continue;
                }
            }
            // pc is taken from the CPU again before interpreting.
            pc = c->cpu.pc;
        }
        {
            // Cleared before exec; a taken branch sets it again so the next step runs as a delay
            // slot.
            c->cpu.next_delay = false;
            uint32_t word;
            if (pc & 3) {
                cpu_exception(c, EXC_ADEL, pc, true);
            } else if (fetch(c, pc, word)) {
                if (__builtin_expect(c->diag.cover != nullptr, 0)) cover_fetch(c, pc);
                if (__builtin_expect(c->diag.trace, 0)) {
                    char text[128];
                    fprintf(stderr, "%08x: %08x  %s\n", pc, word, cpu_disasm(pc, word, text));
                }
                // pc and npc advance before exec, so branches only need to overwrite npc.
                c->cpu.pc = c->cpu.npc;
                c->cpu.npc += 4;
                exec(c, word);
            }
        }
    count:
        // Every interpreted step costs one cycle, including one that raised an exception.
        c->cpu.cycles++;
        c->diag.interp_count++;
        // Unsigned subtraction excludes addresses below 0x88000000 as well as those past the
        // histogram.
        if (__builtin_expect(c->diag.interp_hist != nullptr, 0) && pc - 0x88000000u < INTERP_HIST_WORDS * 4)
            c->diag.interp_hist[(pc - 0x88000000u) / 4]++;
        // The timer is checked after every interpreted instruction, so Compare matches are seen on
        // the exact cycle.
        cpu_timer_check(c);
        if (c->cpu.cycles >= end || c->idle.idle || __builtin_expect(c->stopped, 0)) return c->cpu.cycles - start;
    }
}
