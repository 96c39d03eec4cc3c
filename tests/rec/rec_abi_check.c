/* Compiled the way translated modules are: REC_MODULE defined and no C
   library headers. The layouts must be the program's own. */
#include "rec/rec_abi.h"

/* Without C library headers there is no offsetof from stddef.h, so the compiler's builtin is used
   directly. */
#define OFF(t, f) __builtin_offsetof(t, f)
/* Translated code reaches these fields by fixed offset, so a layout that differs from these
   numbers stops the build. */
_Static_assert(sizeof(cpu_t) == 2384, "cpu_t size");
_Static_assert(OFF(cpu_t, pc) == 272 && OFF(cpu_t, cp0) == 288 && OFF(cpu_t, fpr) == 544, "cpu_t offsets");
_Static_assert(OFF(cpu_t, llbit) == 804 && OFF(cpu_t, tlb) == 808 && OFF(cpu_t, cycles) == 2344, "cpu_t offsets");
_Static_assert(OFF(cpu_t, count_cyc) == 2360 && OFF(cpu_t, ext_irq) == 2376, "cpu_t offsets");
_Static_assert(sizeof(tlbc_t) == 32 && OFF(tlbc_t, dirty) == 8 && OFF(tlbc_t, rd) == 16 && OFF(tlbc_t, wr) == 24, "tlbc_t");
_Static_assert(sizeof(uint64_t) == 8 && sizeof(int32_t) == 4 && sizeof(size_t) == sizeof(void*), "types");
_Static_assert(RAM_PAGES == 2176 && CP0_STATUS == 12 && REC_ABI_VERSION == 4, "constants");

static const rec_module_t module = {REC_ABI_VERSION, sizeof(cpu_t), sizeof(tlbc_t)};

REC_EXPORT const rec_module_t* rec_module_init(const rec_host_t* host) {
    /* The descriptor is handed back only when the host's ABI version and cpu_t size equal this
       build's and INT64_MIN compares below INT32_MIN; otherwise the host gets a null pointer. */
    bool same = host->abi == REC_ABI_VERSION && host->sizeof_cpu == sizeof(cpu_t);
    return same && INT64_MIN < INT32_MIN ? &module : (const rec_module_t*)0;
}
