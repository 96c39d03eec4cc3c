// The integer interpreter: one instruction per call of exec, with the memory
// paths every interpreted load and store takes.
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_mem.h"
#include "cpu/mips_fields.h"

static inline uint64_t sx32(uint64_t v) { return (uint64_t)(int64_t)(int32_t)(uint32_t)v; }

// Physical address for a store, or false when the lookup raised an exception.
static inline bool xlate_store(cpu_ctx_t* c, uint32_t va, uint32_t& pa) {
    // kseg0 and kseg1 (0x80000000-0xBFFFFFFF) map directly to the low 29 bits, so 0xA0001000
    // becomes 0x00001000. Every other segment goes through the TLB.
    if ((va & 0xC0000000u) == 0x80000000u) {
        pa = va & 0x1FFFFFFFu;
        return true;
    }
    const tlbc_t& e = c->tlbc[(va >> 12) & (TLBC_SIZE - 1)];
    // A cached page is used only when it is writable. Otherwise the full lookup runs, and it
    // raises Modified for a clean page.
    if (e.tag == (va >> 12) + 1 && e.dirty) {
        pa = e.pa | (va & 0xFFF);
        return true;
    }
    return tlb_lookup(c, va, true, &pa);
}

// Stores are routed by physical region. ROM writes are dropped. I/O goes to the bus, with a 64-bit
// store split into two 32-bit writes, the low word at the lower address. RAM stores update
// coverage, the code generation and the page's dirty flag.
template <typename T>
static inline void mem_store(cpu_ctx_t* c, uint32_t va, T v) {
    uint32_t pa;
    if (!xlate_store(c, va, pa)) return;
    uint32_t off;
    if (pa < RAM0_SIZE) off = pa;
    else if (pa - 0x08000000u < RAM2_SIZE) off = pa - 0x08000000u + RAM0_SIZE;
    else if (pa - 0x1FC00000u < ROM_SIZE) return;
    else {
        if constexpr (sizeof(T) == 8) {
            c->bus.write(c->bus.ctx, pa, (uint32_t)v, 4);
            c->bus.write(c->bus.ctx, pa + 4, (uint32_t)(v >> 32), 4);
        } else {
            c->bus.write(c->bus.ctx, pa, (uint32_t)v, (int)sizeof(T));
        }
        return;
    }
    if (c->diag.cover) {
        cpu_cover_store(c, pa);
        if constexpr (sizeof(T) == 8) cpu_cover_store(c, pa + 4);
    }
    // This is a single unsigned range check. A store inside the code image bumps code_gen, so the
    // translated map is checked again before use.
    if (pa - c->code_lo < c->code_size) c->rec.code_gen++;
    memcpy(c->ram + off, &v, sizeof(T));
    // off >> 12 indexes 4 KB pages across RAM0 and RAM2 together.
    c->ram_dirty[off >> 12] = 1;
}

// Byte stores cannot be misaligned, so there is no alignment check.
void wr8(cpu_ctx_t* c, uint32_t va, uint64_t v) { mem_store<uint8_t>(c, va, (uint8_t)v); }

void wr16(cpu_ctx_t* c, uint32_t va, uint64_t v) {
    // A misaligned store raises an address error with BadVAddr set to va, and nothing is written.
    if (va & 1) return cpu_exception(c, EXC_ADES, va, true);
    mem_store<uint16_t>(c, va, (uint16_t)v);
}

void wr32(cpu_ctx_t* c, uint32_t va, uint64_t v) {
    if (va & 3) return cpu_exception(c, EXC_ADES, va, true);
    mem_store<uint32_t>(c, va, (uint32_t)v);
}

void wr64(cpu_ctx_t* c, uint32_t va, uint64_t v) {
    if (va & 7) return cpu_exception(c, EXC_ADES, va, true);
    mem_store<uint64_t>(c, va, v);
}

// An aligned load; false when it raised an exception.
template <typename T>
static inline bool load_aligned(cpu_ctx_t* c, uint32_t va, T& out) {
    // Any set low bit below the access size faults: LW at 0x1002 raises AdEL.
    if (va & (sizeof(T) - 1)) {
        cpu_exception(c, EXC_ADEL, va, true);
        return false;
    }
    return mem_load(c, va, out);
}

// The target is relative to cur_pc, the branch's own address. next_delay marks the coming
// instruction as the delay slot.
static inline void branch(cpu_ctx_t* c, uint32_t op, bool taken) {
    if (taken) {
        c->cpu.npc = op_branch_target(op, c->cpu.cur_pc);
        c->cpu.next_delay = true;
    }
}

// Branch-likely: a branch not taken skips its delay slot.
static inline void branch_likely(cpu_ctx_t* c, uint32_t op, bool taken) {
    if (taken) {
        c->cpu.npc = op_branch_target(op, c->cpu.cur_pc);
        c->cpu.next_delay = true;
    } else {
        // pc moves onto npc and npc moves 4 further, which steps past the slot.
        c->cpu.pc = c->cpu.npc;
        c->cpu.npc += 4;
    }
}

static inline void trap_if(cpu_ctx_t* c, bool cond) {
    if (cond) cpu_exception(c, EXC_TR, 0, false);
}

// The return address is the one after the delay slot, sign-extended.
static inline uint64_t link_addr(cpu_ctx_t* c) { return sx32(c->cpu.cur_pc + 8); }

static void exec_regimm(cpu_ctx_t* c, uint32_t op) {
    uint64_t* r = c->cpu.r;
    uint32_t rt = op_rt(op);
    // rs is compared as signed. The U traps sign-extend the immediate and then compare unsigned,
    // so TGEIU with -1 compares against 0xFFFFFFFFFFFFFFFF.
    int64_t a = (int64_t)r[op_rs(op)];
    int64_t imm = op_simm(op);
    switch (rt) {
    case REGIMM_BLTZ: branch(c, op, a < 0); break;
    case REGIMM_BGEZ: branch(c, op, a >= 0); break;
    case REGIMM_BLTZL: branch_likely(c, op, a < 0); break;
    case REGIMM_BGEZL: branch_likely(c, op, a >= 0); break;
    case REGIMM_TGEI: trap_if(c, a >= imm); break;
    case REGIMM_TGEIU: trap_if(c, (uint64_t)a >= (uint64_t)imm); break;
    case REGIMM_TLTI: trap_if(c, a < imm); break;
    case REGIMM_TLTIU: trap_if(c, (uint64_t)a < (uint64_t)imm); break;
    case REGIMM_TEQI: trap_if(c, a == imm); break;
    case REGIMM_TNEI: trap_if(c, a != imm); break;
    // r31 gets the link whether or not the branch is taken.
    case REGIMM_BLTZAL: r[31] = link_addr(c); branch(c, op, a < 0); break;
    case REGIMM_BGEZAL: r[31] = link_addr(c); branch(c, op, a >= 0); break;
    case REGIMM_BLTZALL: r[31] = link_addr(c); branch_likely(c, op, a < 0); break;
    case REGIMM_BGEZALL: r[31] = link_addr(c); branch_likely(c, op, a >= 0); break;
    default: cpu_exception(c, EXC_RI, 0, false); break;
    }
}

// LWL/LWR/LDL/LDR/SWL/SWR/SDL/SDR: little-endian merges of the aligned unit.
static void exec_partial(cpu_ctx_t* c, uint32_t op, uint32_t va) {
    // A write into r0 here is undone at the end of exec.
    uint64_t& t = c->cpu.r[op_rt(op)];
    uint32_t w;
    uint64_t d;
    switch (op_major(op)) {
    case OP_LWL: {
        if (!mem_load(c, va & ~3u, w)) return;
        // With va&3 = 0, k is 24: the memory word's low byte fills the register's top byte and the
        // low 24 bits are kept. With va&3 = 3, k is 0 and the whole word replaces it. The result
        // is sign-extended.
        uint32_t k = 24 - (va & 3) * 8;
        uint32_t keep = k ? (1u << k) - 1 : 0;
        t = sx32(((uint32_t)t & keep) | (w << k));
        return;
    }
    case OP_LWR: {
        if (!mem_load(c, va & ~3u, w)) return;
        // At offset 0 the full word is loaded, sign-extended. Otherwise the upper 32 bits stay: at
        // offset 1 the low 24 bits take w >> 8, and bits 24-31 are kept.
        uint32_t s = (va & 3) * 8;
        if (!s) t = sx32(w);
        else t = (t & 0xFFFFFFFF00000000ull) | (((uint32_t)t & ~(0xFFFFFFFFu >> s)) | (w >> s));
        return;
    }
    case OP_LDL: {
        if (!mem_load(c, va & ~7u, d)) return;
        // This is the 64-bit form of LWL with no sign extension: offset 0 puts the low byte into
        // bits 56-63.
        uint32_t k = 56 - (va & 7) * 8;
        uint64_t keep = k ? (1ull << k) - 1 : 0;
        t = (t & keep) | (d << k);
        return;
    }
    case OP_LDR: {
        if (!mem_load(c, va & ~7u, d)) return;
        uint32_t s = (va & 7) * 8;
        // At offset 0 nothing of the register is kept.
        uint64_t keep = s ? ~(~0ull >> s) : 0;
        t = (t & keep) | (d >> s);
        return;
    }
    case OP_SWL: {
        // The aligned word is loaded first, so a failed load raises a load exception and nothing
        // is written. Then the merged word is stored. At offset 0, k is 24, and only the low
        // memory byte takes the register's top byte.
        if (!mem_load(c, va & ~3u, w)) return;
        uint32_t k = 24 - (va & 3) * 8;
        wr32(c, va & ~3u, (w & ~(0xFFFFFFFFu >> k)) | ((uint32_t)t >> k));
        return;
    }
    case OP_SWR: {
        if (!mem_load(c, va & ~3u, w)) return;
        // At offset 2, s is 16: the upper half of the memory word takes the register's low 16
        // bits.
        uint32_t s = (va & 3) * 8;
        wr32(c, va & ~3u, (w & ~(0xFFFFFFFFu << s)) | ((uint32_t)t << s));
        return;
    }
    case OP_SDL: {
        if (!mem_load(c, va & ~7u, d)) return;
        uint32_t k = 56 - (va & 7) * 8;
        // This is the 64-bit form of SWL, with the same read-modify-write order.
        wr64(c, va & ~7u, (d & ~(~0ull >> k)) | (t >> k));
        return;
    }
    case OP_SDR: {
        if (!mem_load(c, va & ~7u, d)) return;
        uint32_t s = (va & 7) * 8;
        wr64(c, va & ~7u, (d & ~(~0ull << s)) | (t << s));
        return;
    }
    }
}

// Status.CU1 gates every FPU access, including the FPU loads and stores below.
static inline bool cop1_usable(cpu_ctx_t* c) {
    if (c->cpu.cp0[CP0_STATUS] & SR_CU1) return true;
    cpu_cop_unusable(c, 1);
    return false;
}

void exec(cpu_ctx_t* c, uint32_t op) {
    // Operands are read before the switch, so an instruction whose destination is also a source
    // still sees the old value. va wraps at 32 bits.
    uint64_t* r = c->cpu.r;
    uint32_t rs = op_rs(op), rt = op_rt(op), rd = op_rd(op), sa = op_sa(op);
    uint64_t a = r[rs], b = r[rt];
    uint32_t va = (uint32_t)a + (uint32_t)op_simm(op);
    // SPECIAL functs share the one switch as 64 + funct: one dispatch per
    // instruction for the commonest group.
    uint32_t major = op_major(op);
    switch (major != OP_SPECIAL ? major : 64 + op_funct(op)) {
    // The 32-bit shifts sign-extend their result, and the variable forms use only the low 5 bits
    // of rs.
    case 64 + SPECIAL_SLL: r[rd] = sx32((uint32_t)b << sa); break;
    case 64 + SPECIAL_SRL: r[rd] = sx32((uint32_t)b >> sa); break;
    case 64 + SPECIAL_SRA: r[rd] = sx32((uint32_t)((int32_t)(uint32_t)b >> sa)); break;
    case 64 + SPECIAL_SLLV: r[rd] = sx32((uint32_t)b << (a & 31)); break;
    case 64 + SPECIAL_SRLV: r[rd] = sx32((uint32_t)b >> (a & 31)); break;
    case 64 + SPECIAL_SRAV: r[rd] = sx32((uint32_t)((int32_t)(uint32_t)b >> (a & 31))); break;
    case 64 + SPECIAL_JR:
        // JR jumps to the low 32 bits of rs.
        c->cpu.npc = (uint32_t)a;
        c->cpu.next_delay = true;
        break;
    case 64 + SPECIAL_JALR:
        c->cpu.npc = (uint32_t)a;
        c->cpu.next_delay = true;
        // The link is written after a was read, so JALR with rd equal to rs jumps to the old
        // value.
        r[rd] = link_addr(c);
        break;
    case 64 + SPECIAL_SYSCALL: cpu_exception(c, EXC_SYS, 0, false); break;
    case 64 + SPECIAL_BREAK: cpu_exception(c, EXC_BP, 0, false); break;
    case 64 + SPECIAL_SYNC: break;
    case 64 + SPECIAL_MFHI: r[rd] = c->cpu.hi; break;
    case 64 + SPECIAL_MTHI: c->cpu.hi = a; break;
    case 64 + SPECIAL_MFLO: r[rd] = c->cpu.lo; break;
    case 64 + SPECIAL_MTLO: c->cpu.lo = a; break;
    case 64 + SPECIAL_DSLLV: r[rd] = b << (a & 63); break;
    case 64 + SPECIAL_DSRLV: r[rd] = b >> (a & 63); break;
    case 64 + SPECIAL_DSRAV: r[rd] = (uint64_t)((int64_t)b >> (a & 63)); break;
    case 64 + SPECIAL_MULT: {
        // For MULT, -1 × 2 = -2 gives lo 0xFFFFFFFFFFFFFFFE and hi 0xFFFFFFFFFFFFFFFF, each half
        // sign-extended.
        int64_t p = (int64_t)(int32_t)a * (int64_t)(int32_t)b;
        c->cpu.lo = sx32((uint64_t)p);
        c->cpu.hi = sx32((uint64_t)p >> 32);
        break;
    }
    case 64 + SPECIAL_MULTU: {
        uint64_t p = (uint64_t)(uint32_t)a * (uint32_t)b;
        c->cpu.lo = sx32(p);
        c->cpu.hi = sx32(p >> 32);
        break;
    }
    case 64 + SPECIAL_DIV: {
        int32_t x = (int32_t)a, y = (int32_t)b;
        // Dividing by zero does not trap: lo is 1 for a negative dividend and all ones otherwise,
        // and hi is the dividend. INT32_MIN / -1 would overflow in C, so lo is the dividend and hi
        // is 0.
        if (y == 0) {
            c->cpu.lo = x < 0 ? 1 : ~0ull;
            c->cpu.hi = sx32((uint32_t)x);
        } else if (x == INT32_MIN && y == -1) {
            c->cpu.lo = sx32((uint32_t)x);
            c->cpu.hi = 0;
        } else {
            c->cpu.lo = sx32((uint32_t)(x / y));
            c->cpu.hi = sx32((uint32_t)(x % y));
        }
        break;
    }
    case 64 + SPECIAL_DIVU: {
        uint32_t x = (uint32_t)a, y = (uint32_t)b;
        // Unsigned division by zero gives lo all ones and hi the dividend.
        if (y == 0) {
            c->cpu.lo = ~0ull;
            c->cpu.hi = sx32(x);
        } else {
            c->cpu.lo = sx32(x / y);
            c->cpu.hi = sx32(x % y);
        }
        break;
    }
    case 64 + SPECIAL_DMULT: {
        // The 128-bit product uses the compiler's __int128.
        __int128 p = (__int128)(int64_t)a * (int64_t)b;
        c->cpu.lo = (uint64_t)p;
        c->cpu.hi = (uint64_t)((unsigned __int128)p >> 64);
        break;
    }
    case 64 + SPECIAL_DMULTU: {
        unsigned __int128 p = (unsigned __int128)a * b;
        c->cpu.lo = (uint64_t)p;
        c->cpu.hi = (uint64_t)(p >> 64);
        break;
    }
    case 64 + SPECIAL_DDIV: {
        int64_t x = (int64_t)a, y = (int64_t)b;
        // These are the same zero and overflow rules as DIV, on 64 bits.
        if (y == 0) {
            c->cpu.lo = x < 0 ? 1 : ~0ull;
            c->cpu.hi = a;
        } else if (x == INT64_MIN && y == -1) {
            c->cpu.lo = a;
            c->cpu.hi = 0;
        } else {
            c->cpu.lo = (uint64_t)(x / y);
            c->cpu.hi = (uint64_t)(x % y);
        }
        break;
    }
    case 64 + SPECIAL_DDIVU:
        if (b == 0) {
            c->cpu.lo = ~0ull;
            c->cpu.hi = a;
        } else {
            c->cpu.lo = a / b;
            c->cpu.hi = a % b;
        }
        break;
    case 64 + SPECIAL_ADD: {
        int32_t s;
        // On overflow, such as 0x7FFFFFFF + 1, the exception is raised and rd is left unchanged.
        if (__builtin_add_overflow((int32_t)a, (int32_t)b, &s)) cpu_exception(c, EXC_OV, 0, false);
        else r[rd] = sx32((uint32_t)s);
        break;
    }
    // The 64-bit sum is truncated to 32 bits, then sign-extended.
    case 64 + SPECIAL_ADDU: r[rd] = sx32(a + b); break;
    case 64 + SPECIAL_SUB: {
        int32_t s;
        if (__builtin_sub_overflow((int32_t)a, (int32_t)b, &s)) cpu_exception(c, EXC_OV, 0, false);
        else r[rd] = sx32((uint32_t)s);
        break;
    }
    case 64 + SPECIAL_SUBU: r[rd] = sx32(a - b); break;
    case 64 + SPECIAL_AND: r[rd] = a & b; break;
    case 64 + SPECIAL_OR: r[rd] = a | b; break;
    case 64 + SPECIAL_XOR: r[rd] = a ^ b; break;
    case 64 + SPECIAL_NOR: r[rd] = ~(a | b); break;
    // SLT and SLTU set the destination to 0 or 1.
    case 64 + SPECIAL_SLT: r[rd] = (int64_t)a < (int64_t)b; break;
    case 64 + SPECIAL_SLTU: r[rd] = a < b; break;
    case 64 + SPECIAL_DADD: {
        int64_t s;
        if (__builtin_add_overflow((int64_t)a, (int64_t)b, &s)) cpu_exception(c, EXC_OV, 0, false);
        else r[rd] = (uint64_t)s;
        break;
    }
    case 64 + SPECIAL_DADDU: r[rd] = a + b; break;
    case 64 + SPECIAL_DSUB: {
        int64_t s;
        if (__builtin_sub_overflow((int64_t)a, (int64_t)b, &s)) cpu_exception(c, EXC_OV, 0, false);
        else r[rd] = (uint64_t)s;
        break;
    }
    case 64 + SPECIAL_DSUBU: r[rd] = a - b; break;
    case 64 + SPECIAL_TGE: trap_if(c, (int64_t)a >= (int64_t)b); break;
    case 64 + SPECIAL_TGEU: trap_if(c, a >= b); break;
    case 64 + SPECIAL_TLT: trap_if(c, (int64_t)a < (int64_t)b); break;
    case 64 + SPECIAL_TLTU: trap_if(c, a < b); break;
    case 64 + SPECIAL_TEQ: trap_if(c, a == b); break;
    case 64 + SPECIAL_TNE: trap_if(c, a != b); break;
    case 64 + SPECIAL_DSLL: r[rd] = b << sa; break;
    case 64 + SPECIAL_DSRL: r[rd] = b >> sa; break;
    case 64 + SPECIAL_DSRA: r[rd] = (uint64_t)((int64_t)b >> sa); break;
    // The 32 forms shift by 32-63.
    case 64 + SPECIAL_DSLL32: r[rd] = b << (sa + 32); break;
    case 64 + SPECIAL_DSRL32: r[rd] = b >> (sa + 32); break;
    case 64 + SPECIAL_DSRA32: r[rd] = (uint64_t)((int64_t)b >> (sa + 32)); break;
    case OP_REGIMM: exec_regimm(c, op); break;
    case OP_J:
        // The target comes from the instruction's index and cur_pc's region.
        c->cpu.npc = op_jump_target(op, c->cpu.cur_pc);
        c->cpu.next_delay = true;
        break;
    case OP_JAL:
        c->cpu.npc = op_jump_target(op, c->cpu.cur_pc);
        c->cpu.next_delay = true;
        r[31] = link_addr(c);
        break;
    case OP_BEQ: branch(c, op, a == b); break;
    case OP_BNE: branch(c, op, a != b); break;
    case OP_BLEZ: branch(c, op, (int64_t)a <= 0); break;
    case OP_BGTZ: branch(c, op, (int64_t)a > 0); break;
    case OP_ADDI: {
        int32_t s;
        // ADDI overflows like ADD, on the sign-extended immediate.
        if (__builtin_add_overflow((int32_t)a, op_simm(op), &s)) cpu_exception(c, EXC_OV, 0, false);
        else r[rt] = sx32((uint32_t)s);
        break;
    }
    case OP_ADDIU: r[rt] = sx32(a + (uint64_t)(int64_t)op_simm(op)); break;
    case OP_SLTI: r[rt] = (int64_t)a < (int64_t)op_simm(op); break;
    case OP_SLTIU: r[rt] = a < (uint64_t)(int64_t)op_simm(op); break;
    // The logical immediates are zero-extended.
    case OP_ANDI: r[rt] = a & op_uimm(op); break;
    case OP_ORI: r[rt] = a | op_uimm(op); break;
    case OP_XORI: r[rt] = a ^ op_uimm(op); break;
    case OP_LUI: r[rt] = sx32((uint32_t)op_uimm(op) << 16); break;
    case OP_COP0: exec_cop0(c, op); break;
    case OP_COP1: exec_cop1(c, op); break;
    // Coprocessors 2 and 3 always raise coprocessor unusable.
    case OP_COP2: cpu_cop_unusable(c, 2); break;
    case OP_COP3: cpu_cop_unusable(c, 3); break;
    case OP_BEQL: branch_likely(c, op, a == b); break;
    case OP_BNEL: branch_likely(c, op, a != b); break;
    case OP_BLEZL: branch_likely(c, op, (int64_t)a <= 0); break;
    case OP_BGTZL: branch_likely(c, op, (int64_t)a > 0); break;
    case OP_DADDI: {
        int64_t s;
        if (__builtin_add_overflow((int64_t)a, (int64_t)op_simm(op), &s)) cpu_exception(c, EXC_OV, 0, false);
        else r[rt] = (uint64_t)s;
        break;
    }
    case OP_DADDIU: r[rt] = a + (uint64_t)(int64_t)op_simm(op); break;
    case OP_LDL: case OP_LDR: case OP_LWL: case OP_LWR:
    case OP_SWL: case OP_SDL: case OP_SDR: case OP_SWR: exec_partial(c, op, va); break;
    // Byte loads need no alignment check.
    case OP_LB: { uint8_t v; if (mem_load(c, va, v)) r[rt] = (uint64_t)(int64_t)(int8_t)v; break; }
    case OP_LH: { uint16_t v; if (load_aligned(c, va, v)) r[rt] = (uint64_t)(int64_t)(int16_t)v; break; }
    case OP_LW: { uint32_t v; if (load_aligned(c, va, v)) r[rt] = sx32(v); break; }
    case OP_LBU: { uint8_t v; if (mem_load(c, va, v)) r[rt] = v; break; }
    case OP_LHU: { uint16_t v; if (load_aligned(c, va, v)) r[rt] = v; break; }
    case OP_LWU: { uint32_t v; if (load_aligned(c, va, v)) r[rt] = v; break; }
    case OP_SB: wr8(c, va, b); break;
    case OP_SH: wr16(c, va, b); break;
    case OP_SW: wr32(c, va, b); break;
    // CACHE does nothing here.
    case OP_CACHE: break;
    // llbit is set only when the load succeeded.
    case OP_LL: { uint32_t v; if (load_aligned(c, va, v)) { r[rt] = sx32(v); c->cpu.llbit = true; } break; }
    // CU1 is checked before the address, so an unusable FPU takes priority over an address error.
    case OP_LWC1: { uint32_t v; if (cop1_usable(c) && load_aligned(c, va, v)) fpr_write_w(c, rt, v); break; }
    case OP_LLD: { uint64_t v; if (load_aligned(c, va, v)) { r[rt] = v; c->cpu.llbit = true; } break; }
    case OP_LDC1: { uint64_t v; if (cop1_usable(c) && load_aligned(c, va, v)) fpr_write_d(c, rt, v); break; }
    case OP_LD: { uint64_t v; if (load_aligned(c, va, v)) r[rt] = v; break; }
    case OP_SC:
        // rt becomes 1 only when wr32 raised nothing; if the store faulted, rt is left unchanged.
        // With llbit clear, nothing is stored and rt becomes 0.
        if (c->cpu.llbit) {
            wr32(c, va, b);
            if (!c->exc_raised) r[rt] = 1;
        } else {
            r[rt] = 0;
        }
        break;
    case OP_SWC1: if (cop1_usable(c)) wr32(c, va, fpr_read_w(c, rt)); break;
    case OP_SCD:
        // This is SC's rule on a doubleword.
        if (c->cpu.llbit) {
            wr64(c, va, b);
            if (!c->exc_raised) r[rt] = 1;
        } else {
            r[rt] = 0;
        }
        break;
    case OP_SDC1: if (cop1_usable(c)) wr64(c, va, fpr_read_d(c, rt)); break;
    case OP_SD: wr64(c, va, b); break;
    // Any encoding not handled above raises reserved instruction.
    default: cpu_exception(c, EXC_RI, 0, false); break;
    }
    // Writes to register 0 are dropped: restoring it is cheaper than testing
    // every destination.
    r[0] = 0;
}
