#ifndef FW_DISASM_H
#define FW_DISASM_H
/* One MIPS instruction word as a line of assembly text, for traces and the
   memory listing. No symbols: branch and jump targets print as addresses. */
#include <stdint.h>

/* Longest text cpu_disasm writes, with its terminator. */
enum { CPU_DISASM_SIZE = 64 };

/* Writes the text of `word` at address `pc` into `buf` (CPU_DISASM_SIZE bytes)
   and returns `buf`. */
char *cpu_disasm(uint32_t pc, uint32_t word, char *buf);

#endif
