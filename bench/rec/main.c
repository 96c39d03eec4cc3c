/* The emulated side of the translated-code benchmark: the host writes the
   workload's number and its rounds into two words above the program before
   it starts, so one image serves every run length. */
#include "out.h"
#include "work.h"

#define BENCH_CELLS ((volatile uint32_t*)0x88300000u)

int test_main(void) {
    int rounds = (int)BENCH_CELLS[1];
    out_hex(bench_workload(BENCH_CELLS[0], rounds));
    out_nl();
    return 0;
}
