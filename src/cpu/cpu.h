#pragma once
// The board's MIPS III CPU: state, memory, CP0/TLB/exceptions, the
// interpreter and its run loop.
#include <cstddef>
#include <cstdint>

#include "rec/rec_abi.h"

// CP0 register numbers.
enum : int {
    CP0_INDEX = 0, CP0_RANDOM = 1, CP0_ENTRYLO0 = 2, CP0_ENTRYLO1 = 3, CP0_CONTEXT = 4,
    CP0_PAGEMASK = 5, CP0_WIRED = 6, CP0_BADVADDR = 8, CP0_COUNT = 9, CP0_ENTRYHI = 10,
    CP0_COMPARE = 11, CP0_STATUS = 12, CP0_CAUSE = 13, CP0_EPC = 14, CP0_PRID = 15,
    CP0_CONFIG = 16, CP0_ERROREPC = 30,
};
constexpr uint32_t SR_CU0 = 0x10000000u;

// Exception codes (Cause.ExcCode).
enum : int {
    EXC_INT = 0, EXC_MOD = 1, EXC_TLBL = 2, EXC_TLBS = 3, EXC_ADEL = 4, EXC_ADES = 5,
    EXC_IBE = 6, EXC_SYS = 8, EXC_BP = 9, EXC_RI = 10, EXC_CPU = 11, EXC_OV = 12, EXC_TR = 13,
};

constexpr size_t CPU_STATE_SIZE = 2384;
constexpr uint32_t TLB_ENTRIES = 48;

// A recognised idle loop.
struct idle_loop_t {
    uint32_t start;
    int8_t counter;   // register counting iterations, -1 = none
    int16_t step;     // its change per iteration
    uint8_t insns;    // instructions per iteration
    uint8_t kind;     // 0: Cause read first; 1: disk wait with a timeout
};

constexpr int POLL_YES_MAX = 16;
constexpr int POLL_NO_MAX = 64;
constexpr uint32_t COVER_BYTES = 0x44000;
constexpr uint32_t INTERP_HIST_WORDS = 65536;

// The idle-loop detector: loops found and places known not to be one.
struct cpu_idle_t {
    bool idle;   // the run stopped in an idle loop
    bool slice;  // ... one that may idle only for the rest of the slice
    idle_loop_t loop;
    idle_loop_t yes[POLL_YES_MAX];
    int nyes;
    uint32_t no[POLL_NO_MAX];
    uint64_t nno;
};

// The interpreter's diagnostics: trace, counts and code coverage.
struct cpu_diag_t {
    bool trace;
    uint64_t interp_count;
    uint32_t* interp_hist;  // null unless allocated by the caller
    uint8_t* cover;
    uint8_t* cover_lead;
    uint64_t cover_smc;
    uint32_t cover_last_pc;
    uint32_t last_unmapped_report;
};

struct cpu_ctx_t;

// Translated code as the run loop, the stores and the TLB page cache see
// it. The loader (rec/rec.h) fills it in when it takes a module into use;
// while enabled is false every address is interpreted. The code range is in
// the translated code's part of the record (rec_ctx_t code_lo, code_size).
struct cpu_dispatch_t {
    bool enabled;
    uint32_t image_base;   // virtual address of the first translated word
    uint32_t image_words;
    rec_fn_t* map;         // function per image word, valid while map_gen == code_gen
    uint32_t map_gen;
    uint32_t code_gen;     // bumped by every store into the code image
    // The translated function for pc after the map is rebuilt, or null.
    rec_fn_t (*lookup_slow)(cpu_ctx_t* c, uint32_t pc);
    const rec_module_t* mod;  // the module in use, or null
    uint32_t* func_ok_gen;    // generation a function's words last matched
    uint32_t* func_bad_gen;   // generation they last differed
    uint64_t last_rebuild;    // cycles at the last map rebuild, 0 = none since reset
};

// The board behind every access whose physical address is not RAM0, RAM2 or
// the boot ROM. size is 1, 2 or 4; reads give the accessed lane
// zero-extended, writes of sizes 1 and 2 carry the value in the low bits.
// ctx is the board's own record, handed back on every access.
struct cpu_bus_t {
    void* ctx;
    uint32_t (*read)(void* ctx, uint32_t pa, int size);
    void (*write)(void* ctx, uint32_t pa, uint32_t value, int size);
};

uint64_t rec_load(rec_ctx_t* ctx, uint32_t va, int size, uint32_t pc, bool delay);
void rec_store(rec_ctx_t* ctx, uint32_t va, uint64_t value, int size, uint32_t pc, bool delay);
bool rec_op(rec_ctx_t* ctx, uint32_t insn, uint32_t pc, bool delay);
uint32_t cpu_no_bus_read(void*, uint32_t, int);
void cpu_no_bus_write(void*, uint32_t, uint32_t, int);
rec_fn_t cpu_no_lookup(cpu_ctx_t*, uint32_t);

// One machine's CPU: registers, TLB page cache, memory, run-loop state and
// translated-code dispatch. Translated code's part (rec_ctx_t: registers,
// page cache, memory pointers, code range, flags, deadline, services) comes
// first, so the services find the whole record from the pointer they are
// given. The record owns RAM, its dirty-page flags and the boot ROM (about
// 9 MB): make it static or on the heap, and never copy it (the memory
// pointers point into it). Until a board plugs itself in, bus reads give 0
// and writes are dropped.
struct cpu_ctx_t : rec_ctx_t {
    uint8_t* rom;
    bool exc_raised;  // the current instruction raised an exception
    bool tlb_refill;  // the exception being raised is a TLB refill
    // An exception of codes 1-7 met SM2_DUMP_ON_EXC: the run loop runs
    // nothing more until the next reset, so RAM and the registers stay as
    // they were at the fault for the program to dump (headless_check_stopped).
    bool stopped;
    cpu_bus_t bus;
    cpu_idle_t idle;
    cpu_diag_t diag;
    cpu_dispatch_t rec;
    uint8_t ram_store[RAM_SIZE];
    uint8_t dirty_store[RAM_PAGES];
    uint8_t rom_store[ROM_SIZE];

    constexpr cpu_ctx_t()
        : rec_ctx_t{}, rom(rom_store), exc_raised(), tlb_refill(), stopped(),
          bus{nullptr, cpu_no_bus_read, cpu_no_bus_write}, idle{}, diag{}, rec{}, ram_store{}, dirty_store{},
          rom_store{} {
        ram = ram_store;
        ram_dirty = dirty_store;
        irq_dirty = true;
        load = rec_load;
        store = rec_store;
        op = rec_op;
        rec.code_gen = 1;
        rec.lookup_slow = cpu_no_lookup;
    }
    cpu_ctx_t(const cpu_ctx_t&) = delete;
    cpu_ctx_t& operator=(const cpu_ctx_t&) = delete;
};

// The CPU record behind translated code's part of it.
inline cpu_ctx_t* cpu_of(rec_ctx_t* ctx) { return static_cast<cpu_ctx_t*>(ctx); }

void cpu_set_bus(cpu_ctx_t* c, const cpu_bus_t& bus);

// State, CP0, TLB and exceptions (cpu.cpp).
void cpu_reset(cpu_ctx_t* c);
size_t cpu_state(cpu_ctx_t* c, uint8_t* buf, bool load);
// Whether a blob's flags are ones the CPU could have saved.
bool cpu_state_valid(const uint8_t* buf);
void cpu_set_irq(cpu_ctx_t* c, int line, bool level);
void cpu_exception(cpu_ctx_t* c, int code, uint32_t bad, bool bad_valid);
uint64_t cp0_read(cpu_ctx_t* c, int reg);
void cp0_write(cpu_ctx_t* c, int reg, uint64_t value);
bool tlb_lookup(cpu_ctx_t* c, uint32_t va, bool store, uint32_t* pa);
void tlb_write(cpu_ctx_t* c, uint32_t index);
void tlbc_clear(cpu_ctx_t* c);
void exec_cop0(cpu_ctx_t* c, uint32_t op);
// Raises coprocessor-unusable for coprocessor n.
void cpu_cop_unusable(cpu_ctx_t* c, int n);

// Raises the timer interrupt once cycles has reached next_compare.
inline void cpu_timer_check(cpu_ctx_t* c) {
    if (__builtin_expect(c->cpu.cycles >= c->cpu.next_compare, 0)) {
        c->cpu.cp0[CP0_CAUSE] |= 0x8000;
        c->irq_dirty = true;
        c->cpu.next_compare += 1ull << 33;
    }
}

// Interpreter (cpu_exec.cpp).
void exec(cpu_ctx_t* c, uint32_t op);
void wr8(cpu_ctx_t* c, uint32_t va, uint64_t v);
void wr16(cpu_ctx_t* c, uint32_t va, uint64_t v);
void wr32(cpu_ctx_t* c, uint32_t va, uint64_t v);
void wr64(cpu_ctx_t* c, uint32_t va, uint64_t v);

// Host services for translated code (cpu_host.cpp), declared above: they
// use the interpreter's paths; ctx->exc tells whether an exception was raised.

// Run loop, idle loops and diagnostics (cpu_run.cpp).
uint64_t cpu_run(cpu_ctx_t* c, uint64_t n);
void cpu_skip(cpu_ctx_t* c, uint64_t n);
void cpu_idle_check(cpu_ctx_t* c, uint32_t rx);
void cpu_idle_reset(cpu_ctx_t* c);
void cpu_cover_start(cpu_ctx_t* c);
void cpu_cover_store(cpu_ctx_t* c, uint32_t pa);

// Floating point (cpu_fpu.cpp): the COP1 instructions and the register views
// the FPU loads and stores use (Status.FR picks 32 or 16 64-bit registers).
void exec_cop1(cpu_ctx_t* c, uint32_t op);
void set_fcc(cpu_ctx_t* c, bool cond);  // the condition bit (FCR31 bit 23) that BC1 tests
uint32_t fpr_read_w(cpu_ctx_t* c, uint32_t n);
void fpr_write_w(cpu_ctx_t* c, uint32_t n, uint32_t v);
uint64_t fpr_read_d(cpu_ctx_t* c, uint32_t n);
void fpr_write_d(cpu_ctx_t* c, uint32_t n, uint64_t v);

// Disassembly for the trace: writes one line of text into out (at least 64
// bytes) and returns it.
char* cpu_disasm(uint32_t pc, uint32_t op, char* out);
