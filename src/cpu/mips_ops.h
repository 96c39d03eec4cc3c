#ifndef FW_MIPS_OPS_H
#define FW_MIPS_OPS_H
/* The opcodes of MIPS III words, by field: what the interpreter, the
   disassembler, the translator and the tests' encoders all switch on.
   Codes a field leaves unnamed are reserved on this CPU. */
#include <stdint.h>

/* Primary opcode, bits 26-31 (op_major). */
enum mips_op_t : uint32_t {
    OP_SPECIAL = 0, OP_REGIMM = 1, OP_J = 2, OP_JAL = 3,
    OP_BEQ = 4, OP_BNE = 5, OP_BLEZ = 6, OP_BGTZ = 7,
    OP_ADDI = 8, OP_ADDIU = 9, OP_SLTI = 10, OP_SLTIU = 11,
    OP_ANDI = 12, OP_ORI = 13, OP_XORI = 14, OP_LUI = 15,
    OP_COP0 = 16, OP_COP1 = 17, OP_COP2 = 18, OP_COP3 = 19,
    OP_BEQL = 20, OP_BNEL = 21, OP_BLEZL = 22, OP_BGTZL = 23,
    OP_DADDI = 24, OP_DADDIU = 25, OP_LDL = 26, OP_LDR = 27,
    OP_LB = 32, OP_LH = 33, OP_LWL = 34, OP_LW = 35,
    OP_LBU = 36, OP_LHU = 37, OP_LWR = 38, OP_LWU = 39,
    OP_SB = 40, OP_SH = 41, OP_SWL = 42, OP_SW = 43,
    OP_SDL = 44, OP_SDR = 45, OP_SWR = 46, OP_CACHE = 47,
    OP_LL = 48, OP_LWC1 = 49, OP_LLD = 52, OP_LDC1 = 53, OP_LD = 55,
    OP_SC = 56, OP_SWC1 = 57, OP_SCD = 60, OP_SDC1 = 61, OP_SD = 63,
};

/* SPECIAL function, bits 0-5 (op_funct) of OP_SPECIAL. */
enum mips_special_t : uint32_t {
    SPECIAL_SLL = 0, SPECIAL_SRL = 2, SPECIAL_SRA = 3,
    SPECIAL_SLLV = 4, SPECIAL_SRLV = 6, SPECIAL_SRAV = 7,
    SPECIAL_JR = 8, SPECIAL_JALR = 9, SPECIAL_SYSCALL = 12, SPECIAL_BREAK = 13, SPECIAL_SYNC = 15,
    SPECIAL_MFHI = 16, SPECIAL_MTHI = 17, SPECIAL_MFLO = 18, SPECIAL_MTLO = 19,
    SPECIAL_DSLLV = 20, SPECIAL_DSRLV = 22, SPECIAL_DSRAV = 23,
    SPECIAL_MULT = 24, SPECIAL_MULTU = 25, SPECIAL_DIV = 26, SPECIAL_DIVU = 27,
    SPECIAL_DMULT = 28, SPECIAL_DMULTU = 29, SPECIAL_DDIV = 30, SPECIAL_DDIVU = 31,
    SPECIAL_ADD = 32, SPECIAL_ADDU = 33, SPECIAL_SUB = 34, SPECIAL_SUBU = 35,
    SPECIAL_AND = 36, SPECIAL_OR = 37, SPECIAL_XOR = 38, SPECIAL_NOR = 39,
    SPECIAL_SLT = 42, SPECIAL_SLTU = 43,
    SPECIAL_DADD = 44, SPECIAL_DADDU = 45, SPECIAL_DSUB = 46, SPECIAL_DSUBU = 47,
    SPECIAL_TGE = 48, SPECIAL_TGEU = 49, SPECIAL_TLT = 50, SPECIAL_TLTU = 51,
    SPECIAL_TEQ = 52, SPECIAL_TNE = 54,
    SPECIAL_DSLL = 56, SPECIAL_DSRL = 58, SPECIAL_DSRA = 59,
    SPECIAL_DSLL32 = 60, SPECIAL_DSRL32 = 62, SPECIAL_DSRA32 = 63,
};

/* REGIMM operation, the rt field (op_rt) of OP_REGIMM. */
enum mips_regimm_t : uint32_t {
    REGIMM_BLTZ = 0, REGIMM_BGEZ = 1, REGIMM_BLTZL = 2, REGIMM_BGEZL = 3,
    REGIMM_TGEI = 8, REGIMM_TGEIU = 9, REGIMM_TLTI = 10, REGIMM_TLTIU = 11,
    REGIMM_TEQI = 12, REGIMM_TNEI = 14,
    REGIMM_BLTZAL = 16, REGIMM_BGEZAL = 17, REGIMM_BLTZALL = 18, REGIMM_BGEZALL = 19,
};

/* Coprocessor operation, the rs field (op_rs) of OP_COPz: moves and
   branches for every coprocessor, then COP0's function group and COP1's
   formats, which share the codes from 16 up. */
enum mips_cop_t : uint32_t {
    COP_MF = 0, COP_DMF = 1, COP_CF = 2, COP_MT = 4, COP_DMT = 5, COP_CT = 6, COP_BC = 8,
    COP0_CO = 16,
    COP1_FMT_S = 16, COP1_FMT_D = 17, COP1_FMT_W = 20, COP1_FMT_L = 21,
};

/* COP0 function, bits 0-5 (op_funct) of COP0_CO. */
enum mips_cop0_fn_t : uint32_t {
    C0_TLBR = 1, C0_TLBWI = 2, C0_TLBWR = 6, C0_TLBP = 8, C0_ERET = 24, C0_WAIT = 32,
};

/* FPU function, bits 0-5 (op_funct) of the COP1 formats. ROUND, TRUNC,
   CEIL and FLOOR come in that order, so funct & 3 is their rounding mode;
   C.cond is FPU_C + cond. */
enum mips_fpu_fn_t : uint32_t {
    FPU_ADD = 0, FPU_SUB = 1, FPU_MUL = 2, FPU_DIV = 3,
    FPU_SQRT = 4, FPU_ABS = 5, FPU_MOV = 6, FPU_NEG = 7,
    FPU_ROUND_L = 8, FPU_TRUNC_L = 9, FPU_CEIL_L = 10, FPU_FLOOR_L = 11,
    FPU_ROUND_W = 12, FPU_TRUNC_W = 13, FPU_CEIL_W = 14, FPU_FLOOR_W = 15,
    FPU_CVT_S = 32, FPU_CVT_D = 33, FPU_CVT_W = 36, FPU_CVT_L = 37,
    FPU_C = 48,
};

#endif
