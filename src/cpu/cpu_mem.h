#pragma once
// The load path shared by the interpreter and the host services: translation
// through KSEG0/KSEG1, the page cache or the TLB, then RAM, the boot ROM or
// the board's bus.
#include <cstring>

#include "cpu/cpu.h"

// Physical address for a load or fetch; false when the lookup raised an exception.
static inline bool xlate_load(cpu_ctx_t* c, uint32_t va, uint32_t& pa) {
    if ((va & 0xC0000000u) == 0x80000000u) {
        pa = va & 0x1FFFFFFFu;
        return true;
    }
    const tlbc_t& e = c->tlbc[(va >> 12) & (TLBC_SIZE - 1)];
    if (e.tag == (va >> 12) + 1) {
        pa = e.pa | (va & 0xFFF);
        return true;
    }
    return tlb_lookup(c, va, false, &pa);
}

// Boot ROM reads are slow on the board.
constexpr uint64_t ROM_READ_CYCLES = 128;

// Loads a T at va, which the caller has aligned; false when an exception was raised.
template <typename T>
static inline bool mem_load(cpu_ctx_t* c, uint32_t va, T& out) {
    uint32_t pa;
    if (!xlate_load(c, va, pa)) return false;
    if (pa < RAM0_SIZE) {
        memcpy(&out, c->ram + pa, sizeof(T));
    } else if (pa - 0x08000000u < RAM2_SIZE) {
        memcpy(&out, c->ram + RAM0_SIZE + (pa - 0x08000000u), sizeof(T));
    } else if (pa - 0x1FC00000u < ROM_SIZE) {
        memcpy(&out, c->rom + (pa - 0x1FC00000u), sizeof(T));
        c->cpu.cycles += ROM_READ_CYCLES;
    } else if constexpr (sizeof(T) == 8) {
        out = c->bus.read(c->bus.ctx, pa, 4) | (uint64_t)c->bus.read(c->bus.ctx, pa + 4, 4) << 32;
    } else {
        out = (T)c->bus.read(c->bus.ctx, pa, (int)sizeof(T));
    }
    return true;
}
