#include "cpu/disasm.h"

#include <cstdarg>
#include <cstdio>

#include "cpu/mips_fields.h"

namespace {

// Name tables indexed by instruction fields; an empty entry is no instruction.
// SPECIAL, REGIMM, COP0 and COP1 are decoded by their sub-fields instead.
const char *const OPCODE_NAMES[64] = {
    "", "", "j", "jal", "beq", "bne", "blez", "bgtz",
    "addi", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui",
    "", "", "cop2", "", "beql", "bnel", "blezl", "bgtzl",
    "daddi", "daddiu", "ldl", "ldr", "", "", "", "",
    "lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr", "lwu",
    "sb", "sh", "swl", "sw", "sdl", "sdr", "swr", "cache",
    "ll", "lwc1", "", "", "lld", "ldc1", "", "ld",
    "sc", "swc1", "", "", "scd", "sdc1", "", "sd",
};

// Indexed by the funct field (bits 0-5) of a SPECIAL word.
const char *const SPECIAL_NAMES[64] = {
    "sll", "", "srl", "sra", "sllv", "", "srlv", "srav",
    "jr", "jalr", "", "", "syscall", "break", "", "sync",
    "mfhi", "mthi", "mflo", "mtlo", "dsllv", "", "dsrlv", "dsrav",
    "mult", "multu", "div", "divu", "dmult", "dmultu", "ddiv", "ddivu",
    "add", "addu", "sub", "subu", "and", "or", "xor", "nor",
    "", "", "slt", "sltu", "dadd", "daddu", "dsub", "dsubu",
    "tge", "tgeu", "tlt", "tltu", "teq", "", "tne", "",
    "dsll", "", "dsrl", "dsra", "dsll32", "", "dsrl32", "dsra32",
};

// Indexed by the rt field, which selects the REGIMM operation.
const char *const REGIMM_NAMES[32] = {
    "bltz", "bgez", "bltzl", "bgezl", "", "", "", "",
    "tgei", "tgeiu", "tlti", "tltiu", "teqi", "", "tnei", "",
    "bltzal", "bgezal", "bltzall", "bgezall", "", "", "", "",
    "", "", "", "", "", "", "", "",
};

// Indexed by rs 0-7. The coprocessor number is appended when printing, so rs 4 on COP0 gives
// "mtc0".
const char *const COP_MOVE_NAMES[8] = {"mfc", "dmfc", "cfc", "", "mtc", "dmtc", "ctc", ""};

// Conventional register names, indexed by the 5-bit register number.
const char *const REG_NAMES[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
    "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
    "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

// r must be 0-31. Every caller passes a 5-bit field, which keeps it inside the table.
const char *reg(uint32_t r) { return REG_NAMES[r]; }

// vsnprintf truncates to CPU_DISASM_SIZE-1 characters plus the terminator, so buf must hold at
// least that many bytes. The format attribute lets the compiler check each call's arguments.
__attribute__((format(printf, 2, 3))) char *fmt(char *buf, const char *f, ...) {
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, CPU_DISASM_SIZE, f, ap);
    va_end(ap);
    return buf;
}

char *unknown(char *buf, uint32_t w) { return fmt(buf, "??? %08x", w); }

// Chooses the operand layout from ranges of funct. Each range test assumes the empty-name entries
// were already rejected above.
char *special(uint32_t w, char *buf) {
    uint32_t f = op_funct(w);
    const char *name = SPECIAL_NAMES[f];
    if (!*name) return unknown(buf, w);
    uint32_t rs = op_rs(w), rt = op_rt(w), rd = op_rd(w);
    // Funct 0-3 and 56-63 are the shifts by a constant, printed as rd,rt,sa. Funct 1 never gets
    // here because its name is empty.
    if (f <= SPECIAL_SRA || f >= SPECIAL_DSLL) return fmt(buf, "%s %s,%s,%u", name, reg(rd), reg(rt), op_sa(w));
    if (f == SPECIAL_JR) return fmt(buf, "jr %s", reg(rs));
    if (f == SPECIAL_JALR) return fmt(buf, "jalr %s,%s", reg(rd), reg(rs));
    // Even funct (mfhi, mflo) names the destination rd; odd funct (mthi, mtlo) names the source
    // rs. For example, funct 17 is odd and prints rs.
    if (f >= SPECIAL_MFHI && f <= SPECIAL_MTLO) return fmt(buf, "%s %s", name, reg(f & 1 ? rs : rd));
    if (f >= SPECIAL_MULT && f <= SPECIAL_DDIVU) return fmt(buf, "%s %s,%s", name, reg(rs), reg(rt));
    // Of the funct values from 32 up, only those below 56 reach this test, because the ones from
    // 56 up were taken by the shift case.
    if (f == SPECIAL_SYSCALL || f == SPECIAL_BREAK || f == SPECIAL_SYNC || f >= SPECIAL_ADD)
        return fmt(buf, "%s %s,%s,%s", name, reg(rd), reg(rs), reg(rt));
    // What remains is the variable shifts (4, 6, 7, 20, 22, 23). They print rt before rs because
    // rs holds the shift count.
    return fmt(buf, "%s %s,%s,%s", name, reg(rd), reg(rt), reg(rs));  // variable shifts
}

char *cop(uint32_t pc, uint32_t w, char *buf) {
    // z is the coprocessor number. Only COP0 and COP1 words are routed here, so z is 0 or 1.
    uint32_t z = op_major(w) - OP_COP0, rs = op_rs(w);
    // Register moves: the coprocessor register prints as a raw number, for example "mfc0 t0,$12".
    if (rs < COP_BC && *COP_MOVE_NAMES[rs])
        return fmt(buf, "%s%u %s,$%u", COP_MOVE_NAMES[rs], z, reg(op_rt(w)), op_rd(w));
    // Bit 16 picks t or f and bit 17 appends l. For example, with bit 16 set and bit 17 clear on
    // COP1 this prints "bc1t".
    if (rs == COP_BC)
        return fmt(buf, "bc%u%s%s %08x", z, op_bc_true(w) ? "t" : "f", op_bc_likely(w) ? "l" : "",
                   op_branch_target(w, pc));
    if (z == 0) {
        switch (op_funct(w)) {
        case C0_TLBR: return fmt(buf, "tlbr");
        case C0_TLBWI: return fmt(buf, "tlbwi");
        case C0_TLBWR: return fmt(buf, "tlbwr");
        case C0_TLBP: return fmt(buf, "tlbp");
        case C0_ERET: return fmt(buf, "eret");
        }
    }
    // Every other coprocessor operation, including all COP1 arithmetic, prints as the unit number
    // followed by the 25-bit function field in hex.
    return fmt(buf, "cop%u %07x", z, op_cofun(w));
}

}  // namespace

char *cpu_disasm(uint32_t pc, uint32_t w, char *buf) {
    // The all-zero word is a shift of zero into register zero, so it prints by its usual alias.
    if (w == 0) return fmt(buf, "nop");
    uint32_t op = op_major(w), rs = op_rs(w), rt = op_rt(w);
    switch (op) {
    case OP_SPECIAL: return special(w, buf);
    case OP_REGIMM: {
        const char *name = REGIMM_NAMES[rt];
        if (!*name) return unknown(buf, w);
        return fmt(buf, "%s %s,%08x", name, reg(rs), op_branch_target(w, pc));
    }
    case OP_J:
    // The target takes its top four bits from the delay slot's address (pc + 4).
    case OP_JAL: return fmt(buf, "%s %08x", OPCODE_NAMES[op], op_jump_target(w, pc));
    case OP_COP0:
    case OP_COP1: return cop(pc, w, buf);
    }
    const char *name = OPCODE_NAMES[op];
    if (!*name) return unknown(buf, w);
    // Primary opcodes 4-7 and 20-23 print two registers and the absolute target computed from pc.
    if ((op >= OP_BEQ && op <= OP_BGTZ) || (op >= OP_BEQL && op <= OP_BGTZL))
        return fmt(buf, "%s %s,%s,%08x", name, reg(rs), reg(rt), op_branch_target(w, pc));
    if (op == OP_LUI) return fmt(buf, "lui %s,0x%04x", reg(rt), op_uimm(w));
    // The logical immediates print as zero-extended hex. The arithmetic ones at the end print as
    // signed decimal.
    if (op >= OP_ANDI && op <= OP_XORI) return fmt(buf, "%s %s,%s,0x%04x", name, reg(rt), reg(rs), op_uimm(w));
    // Floating-point loads and stores name an FPU register, $fN, in the rt field.
    if (op == OP_LWC1 || op == OP_LDC1 || op == OP_SWC1 || op == OP_SDC1)
        return fmt(buf, "%s $f%u,%d(%s)", name, rt, op_simm(w), reg(rs));
    // All remaining opcodes from ldl (26) up are loads and stores, printed as rt,offset(base).
    if (op >= OP_LDL) return fmt(buf, "%s %s,%d(%s)", name, reg(rt), op_simm(w), reg(rs));
    // What reaches here is the arithmetic immediates: opcodes 8-11, 24 and 25.
    return fmt(buf, "%s %s,%s,%d", name, reg(rt), reg(rs), op_simm(w));
}
