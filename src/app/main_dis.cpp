#include "app/main_dis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/machine.h"
#include "cpu/cpu.h"
#include "cpu/disasm.h"
#include "platform/diag.h"

namespace {

// Host location of the 4-byte word at a CPU address, or none when the word is
// not wholly inside RAM0, RAM2 or the boot ROM. RAM0 is any address with bits
// 19-28 clear, whatever the segment.
const uint8_t *dis_host(uint32_t addr) {
    if ((addr & 0x1FF80000u) == 0) {
        uint32_t off = addr & (RAM0_SIZE - 1);
        return off <= RAM0_SIZE - 4 ? machine_cpu.ram + off : nullptr;
    }
    uint32_t pa = addr & 0x1FFFFFFFu;
    if (pa - 0x08000000u <= RAM2_SIZE - 4) return machine_cpu.ram + RAM0_SIZE + (pa - 0x08000000u);
    if (pa - 0x1FC00000u <= ROM_SIZE - 4) return machine_cpu.rom + (pa - 0x1FC00000u);
    return nullptr;
}

// A missing snapshot is skipped; a short one fills what it holds.
void dis_load(const char *name, uint8_t *dst, size_t size) {
    FILE *f = fopen(name, "rb");
    if (!f) return;
    size_t got = fread(dst, 1, size, f);
    (void)got;
    fclose(f);
}

}  // namespace

int main_dis_listing(uint32_t addr, uint32_t count) {
    if (diag.dis_ram) {
        dis_load("ram0.bin", machine_cpu.ram, RAM0_SIZE);
        dis_load("ram2.bin", machine_cpu.ram + RAM0_SIZE, RAM2_SIZE);
    }
    char text[CPU_DISASM_SIZE];
    for (uint32_t i = 0; i < count; i++, addr += 4) {
        const uint8_t *p = dis_host(addr);
        if (!p) break;
        uint32_t word;
        memcpy(&word, p, 4);
        printf("%08x: %08x  %s\n", addr, word, cpu_disasm(addr, word, text));
    }
    return 0;
}
