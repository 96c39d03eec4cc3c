/* Runs every generated sequence once and writes the register dumps, then the
   scratch memory, to standard output. Layout constants come from the host
   test as -D options: QD_NSEQ, QD_SEED, QD_SLOT_BASE, QD_SLOT_SIZE,
   QD_SCRATCH_BASE, QD_SCRATCH_SIZE, QD_CTL. */
#include <stdint.h>

#include "pattern.h"

#define QD_RECORD_WORDS 34 /* 32 registers, HI, LO */

extern const uint64_t fw_regs[];
void fw_enter(const uint64_t *regs, uint32_t slot, uint64_t *result);

static uint64_t results[QD_NSEQ * QD_RECORD_WORDS];

static long sys6(long n, long a, long b, long c, long d, long e, long f) {
    register long v0 __asm__("$2") = n;
    register long a0 __asm__("$4") = a, a1 __asm__("$5") = b, a2 __asm__("$6") = c;
    register long a3 __asm__("$7") = d, a4 __asm__("$8") = e, a5 __asm__("$9") = f;
    __asm__ volatile("syscall"
                     : "+r"(v0), "+r"(a3)
                     : "r"(a0), "r"(a1), "r"(a2), "r"(a4), "r"(a5)
                     : "$1", "$3", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo",
                       "memory");
    return a3 ? -v0 : v0;
}

enum { SYS_WRITE = 6001, SYS_MMAP = 6009, SYS_EXIT_GROUP = 6205 };
enum { MAP_FLAGS = 0x2 | 0x800 | 0x100000 /* private, anonymous, fixed but never over the program */, PROT_RW = 3 };

static void fail(int status) { sys6(SYS_EXIT_GROUP, status, 0, 0, 0, 0, 0); }

static void map_fixed(uint32_t addr, uint32_t size) {
    size = (size + 4095) & ~4095u;
    if (sys6(SYS_MMAP, addr, size, PROT_RW, MAP_FLAGS, -1, 0) != (long)addr) fail(3);
}

static void write_all(const void *p, uint32_t n) {
    const char *c = (const char *)p;
    while (n) {
        long w = sys6(SYS_WRITE, 1, (long)c, n, 0, 0, 0);
        if (w <= 0) fail(4);
        c += w;
        n -= (uint32_t)w;
    }
}

void __start(void) {
    map_fixed(QD_CTL, 4096);
    map_fixed(QD_SCRATCH_BASE, QD_NSEQ * QD_SCRATCH_SIZE);
    volatile uint64_t *scratch = (volatile uint64_t *)QD_SCRATCH_BASE;
    for (uint32_t k = 0; k < QD_NSEQ * QD_SCRATCH_SIZE / 8; k++) scratch[k] = qd_pattern(QD_SEED, k);
    for (uint32_t i = 0; i < QD_NSEQ; i++)
        fw_enter(fw_regs + i * QD_RECORD_WORDS, QD_SLOT_BASE + i * QD_SLOT_SIZE, results + i * QD_RECORD_WORDS);
    write_all(results, sizeof results);
    write_all((const void *)QD_SCRATCH_BASE, QD_NSEQ * QD_SCRATCH_SIZE);
    fail(0);
}
