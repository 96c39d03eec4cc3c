/* The emulated side of the benchmark: run the workload, print its result. */
#include "out.h"
#include "work.h"

int test_main(void) {
    out_hex(bench_work(BENCH_ROUNDS));
    out_nl();
    return 0;
}
