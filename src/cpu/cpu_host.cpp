// Services translated code calls for what it cannot do inline: loads and
// stores off its fast paths, and single instructions it hands back. They use
// the interpreter's own paths, so exceptions record EPC and BD exactly as for
// interpreted code.
#include "cpu/cpu.h"
#include "cpu/cpu_mem.h"

static inline void enter(uint32_t pc, bool delay) {
    exc_raised = false;
    cpu.cur_pc = pc;
    cpu.in_delay = delay;
}

// Translated code checks the deadline after every service and at every
// block: pulling it in makes the code return where the interpreter would
// stop, when an interrupt line changed, when an access ended the run, or
// after a write to Count or Compare moved the timer.
static inline void leave() {
    if (irq_dirty || cpu_idle) rec_deadline = 0;
    else if (cpu.next_compare < rec_deadline) rec_deadline = cpu.next_compare;
}

template <typename T>
static uint64_t load_sized(uint32_t va) {
    if (va & (sizeof(T) - 1)) {
        cpu_exception(EXC_ADEL, va, true);
        return 0;
    }
    T v;
    return mem_load(va, v) ? (uint64_t)v : 0;
}

uint64_t rec_load(uint32_t va, int size, uint32_t pc, bool delay) {
    enter(pc, delay);
    uint64_t v;
    switch (size) {
    case 1: v = load_sized<uint8_t>(va); break;
    case 2: v = load_sized<uint16_t>(va); break;
    case 4: v = load_sized<uint32_t>(va); break;
    default: v = load_sized<uint64_t>(va); break;
    }
    cpu_exc = exc_raised;
    leave();
    return v;
}

void rec_store(uint32_t va, uint64_t value, int size, uint32_t pc, bool delay) {
    enter(pc, delay);
    switch (size) {
    case 1: wr8(va, value); break;
    case 2: wr16(va, value); break;
    case 4: wr32(va, value); break;
    default: wr64(va, value); break;
    }
    cpu_exc = exc_raised;
    leave();
}

bool rec_op(uint32_t insn, uint32_t pc, bool delay) {
    enter(pc, delay);
    cpu.next_delay = false;
    cpu.pc = pc + 4;
    cpu.npc = pc + 8;
    exec(insn);
    leave();
    if (exc_raised) return true;
    if (delay) return false;
    return irq_dirty || cpu_idle || cpu.pc != pc + 4;
}
