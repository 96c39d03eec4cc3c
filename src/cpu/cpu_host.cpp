// Services translated code calls for what it cannot do inline: loads and
// stores off its fast paths, and single instructions it hands back. They use
// the interpreter's own paths, so exceptions record EPC and BD exactly as for
// interpreted code.
#include "cpu/cpu.h"
#include "cpu/cpu_mem.h"

static inline void enter(cpu_ctx_t* c, uint32_t pc, bool delay) {
    c->exc_raised = false;
    c->cpu.cur_pc = pc;
    c->cpu.in_delay = delay;
}

// Translated code checks the deadline after every service and at every
// block: pulling it in makes the code return where the interpreter would
// stop, when an interrupt line changed, when an access ended the run, or
// after a write to Count or Compare moved the timer.
static inline void leave(cpu_ctx_t* c) {
    if (c->irq_dirty || c->idle.idle) c->deadline = 0;
    else if (c->cpu.next_compare < c->deadline) c->deadline = c->cpu.next_compare;
}

template <typename T>
static uint64_t load_sized(cpu_ctx_t* c, uint32_t va) {
    if (va & (sizeof(T) - 1)) {
        cpu_exception(c, EXC_ADEL, va, true);
        return 0;
    }
    T v;
    return mem_load(c, va, v) ? (uint64_t)v : 0;
}

uint64_t rec_load(rec_ctx_t* ctx, uint32_t va, int size, uint32_t pc, bool delay) {
    cpu_ctx_t* c = cpu_of(ctx);
    enter(c, pc, delay);
    uint64_t v;
    switch (size) {
    case 1: v = load_sized<uint8_t>(c, va); break;
    case 2: v = load_sized<uint16_t>(c, va); break;
    case 4: v = load_sized<uint32_t>(c, va); break;
    default: v = load_sized<uint64_t>(c, va); break;
    }
    c->exc = c->exc_raised;
    leave(c);
    return v;
}

void rec_store(rec_ctx_t* ctx, uint32_t va, uint64_t value, int size, uint32_t pc, bool delay) {
    cpu_ctx_t* c = cpu_of(ctx);
    enter(c, pc, delay);
    switch (size) {
    case 1: wr8(c, va, value); break;
    case 2: wr16(c, va, value); break;
    case 4: wr32(c, va, value); break;
    default: wr64(c, va, value); break;
    }
    c->exc = c->exc_raised;
    leave(c);
}

bool rec_op(rec_ctx_t* ctx, uint32_t insn, uint32_t pc, bool delay) {
    cpu_ctx_t* c = cpu_of(ctx);
    enter(c, pc, delay);
    c->cpu.next_delay = false;
    c->cpu.pc = pc + 4;
    c->cpu.npc = pc + 8;
    exec(c, insn);
    leave(c);
    if (c->exc_raised) return true;
    if (delay) return false;
    return c->irq_dirty || c->idle.idle || c->cpu.pc != pc + 4;
}
