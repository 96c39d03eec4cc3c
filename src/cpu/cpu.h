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

extern cpu_t cpu;
extern tlbc_t tlbc[TLBC_SIZE];
extern uint8_t ram[RAM_SIZE];  // RAM0 then RAM2
extern uint8_t ram_dirty[RAM_PAGES];
extern uint8_t rom[ROM_SIZE];

extern bool irq_dirty;   // something that can cause an interrupt changed
extern bool exc_raised;  // the current instruction raised an exception
extern bool tlb_refill;  // the exception being raised is a TLB refill
extern bool cpu_exc;     // the last host access made for translated code raised one
// An exception of codes 1-7 met SM2_DUMP_ON_EXC: the run loop runs nothing
// more until the next reset, so RAM and the registers stay as they were at
// the fault for the program to dump (headless_check_stopped).
extern bool cpu_stopped;
extern uint64_t rec_deadline;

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

extern bool cpu_idle;
extern bool cpu_idle_slice;
extern idle_loop_t idle_loop;
extern idle_loop_t poll_yes[POLL_YES_MAX];
extern int poll_nyes;
extern uint32_t poll_no[POLL_NO_MAX];
extern uint64_t poll_nno;
extern bool cpu_trace;
extern uint64_t cpu_interp_count;
extern uint32_t* cpu_interp_hist;  // null unless allocated by the caller
extern uint8_t* cover;
extern uint8_t* cover_lead;
extern uint64_t cover_smc;
extern uint32_t last_unmapped_report;

// The board behind every access whose physical address is not RAM0, RAM2 or
// the boot ROM. size is 1, 2 or 4; reads give the accessed lane
// zero-extended, writes of sizes 1 and 2 carry the value in the low bits.
struct cpu_bus_t {
    uint32_t (*read)(uint32_t pa, int size);
    void (*write)(uint32_t pa, uint32_t value, int size);
};
// Until a board plugs itself in, such reads give 0 and writes are dropped.
extern cpu_bus_t cpu_bus;
void cpu_set_bus(const cpu_bus_t& bus);

// State, CP0, TLB and exceptions (cpu.cpp).
void cpu_reset();
size_t cpu_state(uint8_t* buf, bool load);
// Whether a blob's flags are ones the CPU could have saved.
bool cpu_state_valid(const uint8_t* buf);
void cpu_set_irq(int line, bool level);
void cpu_exception(int code, uint32_t bad, bool bad_valid);
uint64_t cp0_read(int reg);
void cp0_write(int reg, uint64_t value);
bool tlb_lookup(uint32_t va, bool store, uint32_t* pa);
void tlb_write(uint32_t index);
void tlbc_clear();
void exec_cop0(uint32_t op);
// Raises coprocessor-unusable for coprocessor n.
void cpu_cop_unusable(int n);

// Raises the timer interrupt once cycles has reached next_compare.
inline void cpu_timer_check() {
    if (__builtin_expect(cpu.cycles >= cpu.next_compare, 0)) {
        cpu.cp0[CP0_CAUSE] |= 0x8000;
        irq_dirty = true;
        cpu.next_compare += 1ull << 33;
    }
}

// Interpreter (cpu_exec.cpp).
void exec(uint32_t op);
void wr8(uint32_t va, uint64_t v);
void wr16(uint32_t va, uint64_t v);
void wr32(uint32_t va, uint64_t v);
void wr64(uint32_t va, uint64_t v);

// Host services for translated code (cpu_host.cpp): a load (zero-extended)
// or store of size 1, 2, 4 or 8 bytes, and one instruction run by the
// interpreter; cpu_exc tells whether an exception was raised. rec_op returns
// true when translated code must return to the dispatcher.
uint64_t rec_load(uint32_t va, int size, uint32_t pc, bool delay);
void rec_store(uint32_t va, uint64_t value, int size, uint32_t pc, bool delay);
bool rec_op(uint32_t insn, uint32_t pc, bool delay);

// Run loop, idle loops and diagnostics (cpu_run.cpp).
uint64_t cpu_run(uint64_t n);
void cpu_skip(uint64_t n);
void cpu_idle_check(uint32_t rx);
void cpu_idle_reset();
void cpu_cover_start();
void cpu_cover_store(uint32_t pa);

// Floating point (cpu_fpu.cpp): the COP1 instructions and the register views
// the FPU loads and stores use (Status.FR picks 32 or 16 64-bit registers).
void exec_cop1(uint32_t op);
void set_fcc(bool c);  // the condition bit (FCR31 bit 23) that BC1 tests
uint32_t fpr_read_w(uint32_t n);
void fpr_write_w(uint32_t n, uint32_t v);
uint64_t fpr_read_d(uint32_t n);
void fpr_write_d(uint32_t n, uint64_t v);

// Disassembly for the trace: writes one line of text into out (at least 64
// bytes) and returns it.
char* cpu_disasm(uint32_t pc, uint32_t op, char* out);
