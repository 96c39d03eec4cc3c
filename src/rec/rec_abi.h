#ifndef REC_ABI_H
#define REC_ABI_H
/* The contract between the program and translated code modules: memory sizes,
   Status bits, the CPU record and page cache both sides touch directly, and
   the records exchanged when a module is loaded. Modules are compiled with
   REC_MODULE defined and without the C library, so in that case this header
   defines every type it uses itself. */

#ifdef REC_MODULE
typedef signed char int8_t;
typedef unsigned char uint8_t;
typedef short int16_t;
typedef unsigned short uint16_t;
typedef int int32_t;
typedef unsigned int uint32_t;
typedef long long int64_t;
typedef unsigned long long uint64_t;
typedef __SIZE_TYPE__ size_t;
#if !defined(__cplusplus) && (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 202311L)
typedef _Bool bool;
#define true 1
#define false 0
#endif
#define INT32_MIN (-2147483647 - 1)
#define INT64_MIN (-9223372036854775807LL - 1)
#define CP0_STATUS 12
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define REC_ABI_VERSION 4

#define RAM0_SIZE 0x80000u
#define RAM2_SIZE 0x800000u
#define ROM_SIZE 0x80000u
#define RAM_SIZE (RAM0_SIZE + RAM2_SIZE)
#define RAM_PAGES (RAM_SIZE >> 12)
#define TLBC_SIZE 1024

#define SR_IE 0x1u
#define SR_EXL 0x2u
#define SR_ERL 0x4u
#define SR_KSU 0x18u
#define SR_BEV 0x400000u
#define SR_FR 0x4000000u
#define SR_CU1 0x20000000u

typedef struct tlb_entry_t {
    uint64_t mask; /* PageMask */
    uint64_t hi;   /* VPN2 and ASID */
    uint64_t lo0;  /* PFN << 6, D bit 2, V bit 1, G bit 0 */
    uint64_t lo1;
} tlb_entry_t;

/* Field order and widths are fixed: save states store this record byte for
   byte and modules are compiled against it. */
typedef struct cpu_t {
    uint64_t r[32];
    uint64_t hi, lo;
    uint32_t pc;     /* instruction about to execute */
    uint32_t npc;    /* the one after it */
    uint32_t cur_pc; /* instruction executing now (EPC, messages) */
    bool in_delay;   /* the instruction at pc is a delay slot */
    bool next_delay; /* the instruction at npc is a delay slot */
    uint64_t cp0[32];
    uint64_t fpr[32];
    uint32_t fcr31;
    bool llbit;
    tlb_entry_t tlb[48];
    uint64_t cycles; /* the board's clock: one per instruction */
    uint32_t count_base;
    uint64_t count_cyc;    /* cycles at which Count was count_base */
    uint64_t next_compare; /* cycles at which Count reaches Compare */
    uint32_t ext_irq;      /* external interrupt lines, bit n = line n */
} cpu_t;

/* One 4 KB page of a TLB translation; tag 0 = empty. */
typedef struct tlbc_t {
    uint32_t tag; /* (va >> 12) + 1 */
    uint32_t pa;  /* physical address of the page */
    bool dirty;   /* stores allowed */
    uint8_t* rd;  /* host page for loads; null unless RAM (ROM reads cost extra) */
    uint8_t* wr;  /* host page for stores; null unless writable RAM outside the code image */
} tlbc_t;

/* The part of a machine's CPU record translated code works on: the first
   member of the program's CPU record (cpu_ctx_t), so that the host services
   find their machine from the pointer they are given. Every generated
   function takes it, so one module serves any number of machines. */
typedef struct rec_ctx_t rec_ctx_t;
struct rec_ctx_t {
    cpu_t cpu;
    tlbc_t tlbc[TLBC_SIZE];
    uint8_t *ram;       /* RAM0 then RAM2 */
    uint8_t *ram_dirty; /* one flag per 4 KB page of ram */
    uint32_t code_lo;   /* physical start of the code image */
    uint32_t code_size; /* its length in bytes, 0 without translated code */
    uint64_t deadline;  /* translated code returns before passing it */
    bool irq_dirty;     /* something that can cause an interrupt changed */
    bool exc;           /* the last host service raised an exception */
    int ld_status;      /* what the last slow load left (rec_gen.h) */
    /* Host services: a load (zero-extended) or store of 1, 2, 4 or 8 bytes,
       and one instruction run by the interpreter; op returns true when
       translated code must return to the dispatcher. */
    uint64_t (*load)(rec_ctx_t *ctx, uint32_t va, int size, uint32_t pc, bool delay);
    void (*store)(rec_ctx_t *ctx, uint32_t va, uint64_t value, int size, uint32_t pc, bool delay);
    bool (*op)(rec_ctx_t *ctx, uint32_t insn, uint32_t pc, bool delay);
};

typedef void (*rec_fn_t)(rec_ctx_t *ctx);

typedef struct rec_label_t {
    uint32_t pc;
    uint16_t fn;
} rec_label_t;

typedef struct rec_func_t {
    rec_fn_t fn;
    uint32_t lo, hi; /* the MIPS words [lo, hi) it was generated from */
} rec_func_t;

/* dsp is the sound board's DSP record the code runs on. */
typedef int (*rec_dsp_fn_t)(void *dsp, int cycles, const uint8_t *ok, int *irq_done);

typedef struct rec_dsp_image_t {
    rec_dsp_fn_t fn;
    uint16_t base, words;
    const uint32_t* image;
} rec_dsp_image_t;

/* What a module is told when it is loaded: the layouts it must agree with
   and the one host service that is the same for every machine. Machines
   reach it only through the context their code is called with. */
typedef struct rec_host_t {
    uint32_t abi;
    uint32_t sizeof_cpu;
    uint32_t sizeof_tlbc;
    uint32_t sizeof_ctx;
    uint32_t sizeof_adsp;
    /* A store into the DSP's program memory at addr, by the DSP dsp. */
    void (*dsp_pm_written)(void *dsp, uint16_t addr);
} rec_host_t;

typedef struct rec_module_t {
    uint32_t abi;
    uint32_t sizeof_cpu, sizeof_tlbc, sizeof_ctx;
    const rec_func_t* funcs;
    const rec_label_t* labels;
    uint32_t nfuncs, nlabels;
    uint32_t image_base;
    uint32_t image_words;
    const uint32_t* image;
    uint64_t image_hash;
    char game[8];
    const rec_dsp_image_t* dsp;
    uint32_t ndsp;
    uint32_t sizeof_adsp;
} rec_module_t;

typedef const rec_module_t* (*rec_module_init_fn)(const rec_host_t* host);
#define REC_MODULE_INIT "rec_module_init"

#if defined(REC_MODULE) && defined(_WIN32)
#define REC_EXPORT __declspec(dllexport)
#elif defined(REC_MODULE) && defined(__GNUC__)
#define REC_EXPORT __attribute__((visibility("default")))
#else
#define REC_EXPORT
#endif

REC_EXPORT const rec_module_t* rec_module_init(const rec_host_t* host);

#ifdef __cplusplus
}
#endif

#endif
