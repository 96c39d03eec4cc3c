// CPU state, memory, coprocessor 0, the TLB with its page cache, exceptions
// and interrupt lines.
#include "cpu/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/mips_fields.h"
#include "platform/diag.h"

// cpu_state and cpu_state_valid read and clear fields at these fixed byte offsets (284, 285, 804,
// cur_pc's), and the padding table below lists the gaps between them. Moving a field of cpu_t
// means updating those offsets too.
static_assert(sizeof(tlb_entry_t) == 32);
static_assert(sizeof(cpu_t) == CPU_STATE_SIZE, "the state blob is the record as laid out");
static_assert(offsetof(cpu_t, hi) == 256 && offsetof(cpu_t, lo) == 264);
static_assert(offsetof(cpu_t, pc) == 272 && offsetof(cpu_t, npc) == 276 && offsetof(cpu_t, cur_pc) == 280);
static_assert(offsetof(cpu_t, in_delay) == 284 && offsetof(cpu_t, next_delay) == 285);
static_assert(offsetof(cpu_t, cp0) == 288 && offsetof(cpu_t, fpr) == 544);
static_assert(offsetof(cpu_t, fcr31) == 800 && offsetof(cpu_t, llbit) == 804);
static_assert(offsetof(cpu_t, tlb) == 808 && offsetof(cpu_t, cycles) == 2344);
static_assert(offsetof(cpu_t, count_base) == 2352 && offsetof(cpu_t, count_cyc) == 2360);
static_assert(offsetof(cpu_t, next_compare) == 2368 && offsetof(cpu_t, ext_irq) == 2376);
static_assert(RAM_PAGES == 2176);
static_assert(offsetof(rec_ctx_t, cpu) == 0, "translated code finds the registers at the context");

// Sign-extends the low 32 bits to 64, the form MIPS III keeps 32-bit results in: 0x80000000
// becomes 0xFFFFFFFF80000000.
static inline uint64_t sx32(uint64_t v) { return (uint64_t)(int64_t)(int32_t)(uint32_t)v; }

// Zeroing leaves every tag at 0. No lookup can match that, because tags are stored as the page
// number plus one.
void tlbc_clear(cpu_ctx_t* c) { memset(c->tlbc, 0, sizeof c->tlbc); }

// Starts at the reset vector in kseg1, which is physical 0x1FC00000, the boot ROM. In MIPS terms
// the Status value sets BEV and ERL, so exceptions use the ROM vectors in cpu_exception until
// software clears BEV.
void cpu_reset(cpu_ctx_t* c) {
    memset(&c->cpu, 0, sizeof c->cpu);
    c->stopped = false;
    c->cpu.pc = 0xBFC00000;
    c->cpu.npc = 0xBFC00004;
    c->cpu.cp0[CP0_STATUS] = 0x00400004;
    c->cpu.cp0[CP0_PRID] = 0x2020;
    c->cpu.cp0[CP0_CONFIG] = 0x4B3;
    // The first timer deadline is 2^33 cycles away. That is one full wrap of the 32-bit Count at
    // two cycles per tick, the same gap reschedule_timer uses when Compare equals Count.
    c->cpu.next_compare = 1ull << 33;
    c->irq_dirty = true;
    c->exc_raised = false;
    c->tlb_refill = false;
    tlbc_clear(c);
    cpu_idle_reset(c);
    // Coverage collection restarts on every reset while the diagnostic is on.
    if (diag.cover) cpu_cover_start(c);
}

// Bytes of the record that are padding; the blob holds zeros there.
static const struct { size_t off, len; } state_pad[] = {{286, 2}, {805, 3}, {2356, 4}, {2380, 4}};

// A null buf only asks for the size, so callers can allocate first. Otherwise buf must hold
// CPU_STATE_SIZE bytes, and the blob is the cpu_t record byte for byte.
size_t cpu_state(cpu_ctx_t* c, uint8_t* buf, bool load) {
    if (!buf) return CPU_STATE_SIZE;
    if (load) {
        memcpy(&c->cpu, buf, CPU_STATE_SIZE);
        // Booleans must stay 0 or 1 whatever a damaged blob holds.
        c->cpu.in_delay = buf[284] != 0;
        // The three flags are rewritten from the blob's bytes after the raw copy, because the
        // memcpy may have put other values into bool fields.
        c->cpu.next_delay = buf[285] != 0;
        c->cpu.llbit = buf[804] != 0;
        // The page cache is not part of the blob and was filled from the old TLB and ASID, so it
        // is cleared. Interrupt state is marked for rechecking against the restored Status and
        // Cause.
        c->irq_dirty = true;
        tlbc_clear(c);
    } else {
        memcpy(buf, &c->cpu, CPU_STATE_SIZE);
        // memcpy also copies whatever the padding bytes hold; zeroing them lets two saves of the
        // same machine compare equal byte for byte.
        for (auto& p : state_pad) memset(buf + p.off, 0, p.len);
        // cur_pc and in_delay describe the instruction being executed and
        // are set afresh before the next one; translated code does not keep
        // them, so they would make equal machines save different states.
        memset(buf + offsetof(cpu_t, cur_pc), 0, sizeof c->cpu.cur_pc);
        buf[offsetof(cpu_t, in_delay)] = 0;
    }
    return CPU_STATE_SIZE;
}

// Checks only the three flag bytes that loading normalises. buf must reach at least past offset
// 804.
bool cpu_state_valid(const uint8_t* buf) {
    return buf[offsetof(cpu_t, in_delay)] <= 1 && buf[offsetof(cpu_t, next_delay)] <= 1 &&
           buf[offsetof(cpu_t, llbit)] <= 1;
}

// These are the bus the constructor installs: reads give 0 and writes are dropped until
// cpu_set_bus replaces them.
uint32_t cpu_no_bus_read(void*, uint32_t, int) { return 0; }
void cpu_no_bus_write(void*, uint32_t, uint32_t, int) {}

void cpu_set_bus(cpu_ctx_t* c, const cpu_bus_t& bus) { c->bus = bus; }

void cpu_set_irq(cpu_ctx_t* c, int line, bool level) {
    if (level) c->cpu.ext_irq |= 1u << line;
    else c->cpu.ext_irq &= ~(1u << line);
    c->cpu.cp0[CP0_CAUSE] = (uint32_t)((c->cpu.cp0[CP0_CAUSE] & ~0x7C00ull) | ((c->cpu.ext_irq << 10) & 0x7C00));
    c->irq_dirty = true;
}

// Count ticks once every two cycles from count_base, which was taken at cycle count_cyc, and wraps
// at 32 bits. With base 100, 10 cycles later it reads 105.
static uint32_t count_now(cpu_ctx_t* c) { return c->cpu.count_base + (uint32_t)((c->cpu.cycles - c->cpu.count_cyc) / 2); }

uint64_t cp0_read(cpu_ctx_t* c, int reg) {
    switch (reg) {
    // Random comes from the cycle counter instead of being decremented per instruction. It stays
    // in [wired, 47]: with Wired 8, span is 40 and the result is 8 + cycles % 40.
    case CP0_RANDOM: {
        uint32_t wired = c->cpu.cp0[CP0_WIRED] & 0x3F;
        // A Wired above 48 would name an entry past the TLB; keep Random inside it.
        if (wired > TLB_ENTRIES) return TLB_ENTRIES - 1;
        uint32_t span = wired == TLB_ENTRIES ? 1 : TLB_ENTRIES - wired;
        return wired + (uint32_t)(c->cpu.cycles % span);
    }
    case CP0_COUNT: return count_now(c);
    // Registers without special handling come straight from the array, with the number masked to
    // 0-31.
    default: return c->cpu.cp0[reg & 31];
    }
}

// The distance to Compare is in ticks, modulo 2^32, and each tick is two cycles. Compare 1000 with
// Count 990 fires 20 cycles from now. A Compare behind Count waits almost a full wrap, and an
// equal one waits exactly a wrap (2^33 cycles) instead of firing at once.
static void reschedule_timer(cpu_ctx_t* c) {
    uint32_t d = (uint32_t)c->cpu.cp0[CP0_COMPARE] - count_now(c);
    c->cpu.next_compare = c->cpu.cycles + (d ? 2ull * d : 1ull << 33);
}

void cp0_write(cpu_ctx_t* c, int reg, uint64_t v) {
    uint64_t* cp = c->cpu.cp0;
    switch (reg & 31) {
    // Index keeps its probe-failure bit 31, which TLBP sets, and takes only a 6-bit index.
    case CP0_INDEX: cp[0] = (v & 0x3F) | (cp[0] & 0x80000000u); break;
    // These are read-only, so writes are ignored.
    case CP0_RANDOM: case CP0_BADVADDR: case CP0_PRID: break;
    case CP0_ENTRYLO0: case CP0_ENTRYLO1: cp[reg] = v & 0x3FFFFFFF; break;
    case CP0_PAGEMASK: cp[reg] = v & 0x01FFE000; break;
    case CP0_WIRED: cp[reg] = v & 0x3F; break;
    // Rebases the tick origin so that count_now returns v at this cycle. The timer deadline moves
    // with it.
    case CP0_COUNT:
        c->cpu.count_base = (uint32_t)v;
        c->cpu.count_cyc = c->cpu.cycles;
        reschedule_timer(c);
        break;
    case CP0_ENTRYHI:
        // Page cache entries were matched under the old ASID (tlb_matches compares it), so a
        // change in the low 8 bits invalidates them.
        if ((v & 0xFF) != (cp[reg] & 0xFF)) tlbc_clear(c);
        cp[reg] = v;
        break;
    case CP0_COMPARE:
        // Writing Compare acknowledges the timer interrupt (Cause bit 15). Count is rebased to its
        // current value first, so the reschedule measures from now.
        cp[CP0_CAUSE] &= ~0x8000ull;
        c->cpu.count_base = count_now(c);
        c->cpu.count_cyc = c->cpu.cycles;
        cp[reg] = (uint32_t)v;
        reschedule_timer(c);
        break;
    // A new Status may unmask pending interrupts, hence the recheck flag.
    case CP0_STATUS: cp[reg] = (uint32_t)v; c->irq_dirty = true; break;
    // Only the two software interrupt bits, 8 and 9, of Cause are writable.
    case CP0_CAUSE: cp[reg] = (cp[reg] & ~0x300ull) | (v & 0x300); c->irq_dirty = true; break;
    // Only the low three bits of Config are writable.
    case CP0_CONFIG: cp[reg] = (cp[reg] & ~7ull) | (v & 7); break;
    default: cp[reg & 31] = v; break;
    }
}


void cpu_exception(cpu_ctx_t* c, int code, uint32_t bad, bool bad_valid) {
    uint64_t* cp = c->cpu.cp0;
    uint32_t status = (uint32_t)cp[CP0_STATUS];
    // For the TLB codes 1-3, Context's BadVPN2 field (bits 4-22) takes VA bits 13-31, and EntryHi
    // takes the VPN2 with the current ASID kept. A refill handler can then write the entry
    // directly. For bad 0x00402000, the Context field is 0x2010.
    if (bad_valid) {
        cp[CP0_BADVADDR] = sx32(bad);
        if (code >= EXC_MOD && code <= EXC_TLBS) {
            cp[CP0_CONTEXT] = (cp[CP0_CONTEXT] & 0xFFFFFFFFFF80000Full) | ((bad >> 9) & 0x7FFFF0);
            cp[CP0_ENTRYHI] = sx32(bad & 0xFFFFE000u) | (cp[CP0_ENTRYHI] & 0xFF);
        }
    }
    // Vector offset 0x180 is the general vector. A refill uses offset 0 only when EXL was clear,
    // so a miss inside a handler goes to the general vector. In that case EPC and BD are left
    // alone, keeping the first return address.
    uint32_t offset = 0x180;
    if (!(status & SR_EXL)) {
        if (c->cpu.in_delay) {
            // In a delay slot, EPC names the branch (cur_pc - 4) and Cause.BD (bit 31) is set, so
            // returning re-executes the branch.
            cp[CP0_EPC] = sx32(c->cpu.cur_pc - 4);
            cp[CP0_CAUSE] |= 0x80000000u;
        } else {
            cp[CP0_EPC] = sx32(c->cpu.cur_pc);
            cp[CP0_CAUSE] &= ~0x80000000ull;
        }
        if (c->tlb_refill) offset = 0;
    }
    // Cleared here so the refill flag that tlb_lookup set applies only to this one exception.
    c->tlb_refill = false;
    // The code goes into ExcCode, Cause bits 2-6; for example, code 2 gives 0x08.
    cp[CP0_CAUSE] = (uint32_t)((cp[CP0_CAUSE] & ~0x7Cull) | ((uint32_t)code << 2));
    cp[CP0_STATUS] = status | SR_EXL;

    if (diag.log_exc && code != EXC_INT)
        fprintf(stderr, "exc %d at %08x%s badva=%08x sr=%08x\n", code, c->cpu.cur_pc,
                c->cpu.in_delay ? " (delay)" : "", bad, status);
    if (code >= 1 && code <= 7 && diag.dump_on_exc) c->stopped = true;

    // exc_raised tells callers such as SC that the current instruction faulted.
    c->exc_raised = true;
    // With BEV set, the vector base is 0xBFC00200 (ROM); otherwise it is 0x80000000. A refill with
    // BEV clear lands at 0x80000000; other exceptions land at 0x80000180.
    c->cpu.pc = ((status & SR_BEV) ? 0xBFC00200u : 0x80000000u) + offset;
    c->cpu.npc = c->cpu.pc + 4;
    // Clearing both delay flags keeps the handler's first instruction from being taken as a delay
    // slot and drops any branch that was pending.
    c->cpu.in_delay = false;
    c->cpu.next_delay = false;
}

void cpu_cop_unusable(cpu_ctx_t* c, int n) {
    // Cause.CE (bits 28-29) records which coprocessor was unusable.
    c->cpu.cp0[CP0_CAUSE] = (c->cpu.cp0[CP0_CAUSE] & ~0x30000000ull) | ((uint64_t)n << 28);
    cpu_exception(c, EXC_CPU, 0, false);
}

// Whether TLB entry e maps address/EntryHi value v under the current ASID.
static inline bool tlb_matches(cpu_ctx_t* c, const tlb_entry_t& e, uint64_t v) {
    // Addresses are compared in their low 32 bits only, above the page mask and bit 12, since
    // 0x1FFF covers the page offset and the even/odd select. An entry is global when both EntryLo
    // G bits are set; otherwise its ASID must equal the current EntryHi ASID.
    if ((uint32_t)((v ^ e.hi) & ~(e.mask | 0x1FFF))) return false;
    return (e.lo0 & e.lo1 & 1) || (e.hi & 0xFF) == (c->cpu.cp0[CP0_ENTRYHI] & 0xFF);
}

// Host address of the 4 KB physical page at pa, or null for I/O.
static uint8_t* host_page(cpu_ctx_t* c, uint32_t pa, bool* is_ram) {
    *is_ram = true;
    // RAM0 is at physical 0, and RAM2 at 0x08000000 is stored right after RAM0 in ram. The
    // unsigned subtractions wrap addresses below each base to large values, so one compare checks
    // both bounds.
    if (pa < RAM0_SIZE) return c->ram + pa;
    if (pa - 0x08000000u < RAM2_SIZE) return c->ram + RAM0_SIZE + (pa - 0x08000000u);
    *is_ram = false;
    if (pa - 0x1FC00000u < ROM_SIZE) return c->rom + (pa - 0x1FC00000u);
    return nullptr;
}

// Scans all 48 entries in order, and the first match wins.
bool tlb_lookup(cpu_ctx_t* c, uint32_t va, bool store, uint32_t* pa) {
    int code = store ? EXC_TLBS : EXC_TLBL;
    for (const tlb_entry_t& e : c->cpu.tlb) {
        if (!tlb_matches(c, e, va)) continue;
        // half is the size of one page of the pair: with mask 0 it is 0x1000, so VA bit 12 picks
        // lo1.
        uint32_t half = (uint32_t)(((e.mask | 0x1FFF) + 1) / 2);
        uint64_t lo = (va & half) ? e.lo1 : e.lo0;
        // A clear valid bit (bit 1) raises a TLB load or store exception through the general
        // vector, because tlb_refill stays false.
        if (!(lo & 2)) {
            cpu_exception(c, code, va, true);
            return false;
        }
        bool d = lo & 4;
        if (store && !d) {
            cpu_exception(c, EXC_MOD, va, true);
            return false;
        }
        // Bits 6 and up of EntryLo hold the PFN, which becomes address bits 12 and up; the offset
        // within the page comes from the VA.
        uint32_t phys = (va & (half - 1)) | (uint32_t)((lo >> 6) << 12);
        // Only this 4 KB page is cached, even under larger page sizes.
        tlbc_t& t = c->tlbc[(va >> 12) & (TLBC_SIZE - 1)];
        t.tag = (va >> 12) + 1;
        t.pa = phys & 0xFFFFF000u;
        t.dirty = d;
        bool is_ram;
        uint8_t* page = host_page(c, t.pa, &is_ram);
        // Boot ROM reads cost extra cycles, which only the host service
        // charges: translated code reaches ROM pages through it too.
        t.rd = is_ram ? page : nullptr;
        // A writable page overlapping the code image [code_lo, code_lo + code_size) gets no direct
        // write pointer. Stores to it then take mem_store, which bumps code_gen.
        bool in_code = t.pa < c->code_lo + c->code_size && t.pa + 0x1000 > c->code_lo && c->code_size;
        t.wr = is_ram && d && !in_code ? page : nullptr;
        *pa = phys;
        return true;
    }
    // No entry matched, so this is a refill miss; cpu_exception uses vector offset 0 for it.
    c->tlb_refill = true;
    cpu_exception(c, code, va, true);
    return false;
}

void tlb_write(cpu_ctx_t* c, uint32_t index) {
    // Any entry may be replaced, so the whole page cache is dropped.
    tlbc_clear(c);
    tlb_entry_t& e = c->cpu.tlb[index % TLB_ENTRIES];
    const uint64_t* cp = c->cpu.cp0;
    e.mask = cp[CP0_PAGEMASK];
    // Bits 8-12 and the masked VPN bits are dropped, so tlb_matches sees a clean VPN2 and ASID.
    e.hi = cp[CP0_ENTRYHI] & ~(0x1F00ull | cp[CP0_PAGEMASK]);
    e.lo0 = cp[CP0_ENTRYLO0];
    e.lo1 = cp[CP0_ENTRYLO1];
}

static void exec_cop0_function(cpu_ctx_t* c, uint32_t op) {
    uint64_t* cp = c->cpu.cp0;
    switch (op_funct(op)) {
    case C0_TLBR: {
        const tlb_entry_t& e = c->cpu.tlb[cp[CP0_INDEX] % TLB_ENTRIES];
        // G is stored per EntryLo but acts as the AND of both, and TLBR reports that AND in each.
        uint64_t g = e.lo0 & e.lo1 & 1;
        cp[CP0_PAGEMASK] = e.mask;
        // As in cp0_write, an ASID change invalidates the page cache.
        if ((e.hi & 0xFF) != (cp[CP0_ENTRYHI] & 0xFF)) tlbc_clear(c);
        cp[CP0_ENTRYHI] = e.hi;
        cp[CP0_ENTRYLO0] = (e.lo0 & ~1ull) | g;
        cp[CP0_ENTRYLO1] = (e.lo1 & ~1ull) | g;
        break;
    }
    // Only Index's low 6 bits are used, so a set probe-failure bit is ignored.
    case C0_TLBWI: tlb_write(c, (uint32_t)cp[CP0_INDEX] & 0x3F); break;
    case C0_TLBWR: tlb_write(c, (uint32_t)cp0_read(c, CP0_RANDOM)); break;
    case C0_TLBP:
        // Bit 31 is set first, so a probe that matches no entry leaves the failure flag.
        cp[CP0_INDEX] = 0x80000000u;
        for (uint32_t i = 0; i < TLB_ENTRIES; i++)
            if (tlb_matches(c, c->cpu.tlb[i], cp[CP0_ENTRYHI])) {
                cp[CP0_INDEX] = i;
                break;
            }
        break;
    case C0_ERET: {  // no delay slot
        uint32_t sr = (uint32_t)cp[CP0_STATUS];
        // ERL takes precedence: the return then goes to ErrorEPC.
        if (sr & SR_ERL) {
            c->cpu.pc = (uint32_t)cp[CP0_ERROREPC];
            cp[CP0_STATUS] = sr & ~SR_ERL;
        } else {
            c->cpu.pc = (uint32_t)cp[CP0_EPC];
            cp[CP0_STATUS] = sr & ~SR_EXL;
        }
        c->cpu.npc = c->cpu.pc + 4;
        c->cpu.next_delay = false;
        // Clearing llbit makes an SC after an exception return fail.
        c->cpu.llbit = false;
        c->irq_dirty = true;
        break;
    }
    // WAIT does nothing here.
    case C0_WAIT: break;
    default: cpu_exception(c, EXC_RI, 0, false); break;
    }
}

void exec_cop0(cpu_ctx_t* c, uint32_t op) {
    uint32_t sr = (uint32_t)c->cpu.cp0[CP0_STATUS];
    // KSU nonzero means user or supervisor mode. There, CP0 instructions need EXL, ERL or CU0, or
    // they raise coprocessor 0 unusable.
    if ((sr & SR_KSU) && !(sr & (SR_EXL | SR_ERL | SR_CU0))) {
        cpu_cop_unusable(c, 0);
        return;
    }
    uint32_t rt = op_rt(op), rd = op_rd(op);
    switch (op_rs(op)) {
    case COP_MF:
        // A read of Cause outside a delay slot feeds the idle-loop detector with the destination
        // register.
        if (rd == CP0_CAUSE && !c->cpu.in_delay) cpu_idle_check(c, rt);
        if (rt) c->cpu.r[rt] = sx32(cp0_read(c, rd));
        break;
    case COP_DMF: if (rt) c->cpu.r[rt] = cp0_read(c, rd); break;
    case COP_MT: cp0_write(c, rd, sx32(c->cpu.r[rt])); break;
    case COP_DMT: cp0_write(c, rd, c->cpu.r[rt]); break;
    case COP_BC:
        // The CP0 condition always reads false.
        if (!op_bc_true(op)) {
            c->cpu.npc = op_branch_target(op, c->cpu.cur_pc);
            c->cpu.next_delay = true;
        } else if (op_bc_likely(op)) {
            c->cpu.pc = c->cpu.npc;
            c->cpu.npc += 4;
        }
        break;
    default:
        // rs values from COP0_CO up encode the CP0 functions in funct.
        if (op_rs(op) >= COP0_CO) exec_cop0_function(c, op);
        else cpu_exception(c, EXC_RI, 0, false);
        break;
    }
}
