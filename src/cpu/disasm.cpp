// Minimal disassembly for the trace until the full disassembler is in place:
// the raw word only.
#include <cstdio>

#include "cpu/cpu.h"

char* cpu_disasm(uint32_t, uint32_t op, char* out) {
    snprintf(out, 64, "??? %08x", op);
    return out;
}
