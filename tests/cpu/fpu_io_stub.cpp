// The FPU tests touch only RAM; I/O reads as zero and writes vanish.
#include "main/mem.h"

uint32_t io_read(uint32_t, int) { return 0; }
void io_write(uint32_t, uint32_t, int) {}
