#ifndef FW_MIPS_FIELDS_H
#define FW_MIPS_FIELDS_H
/* Instruction fields of a MIPS word: the one place that decodes them, used by
   the interpreter, the disassembler and the translator. */
#include <stdint.h>

#include "cpu/mips_ops.h"

static inline uint32_t op_major(uint32_t op) { return op >> 26; }
static inline uint32_t op_rs(uint32_t op) { return (op >> 21) & 31; }
static inline uint32_t op_rt(uint32_t op) { return (op >> 16) & 31; }
static inline uint32_t op_rd(uint32_t op) { return (op >> 11) & 31; }
static inline uint32_t op_sa(uint32_t op) { return (op >> 6) & 31; }
static inline uint32_t op_funct(uint32_t op) { return op & 63; }
static inline uint32_t op_uimm(uint32_t op) { return op & 0xFFFF; }
static inline int32_t op_simm(uint32_t op) { return (int16_t)(op & 0xFFFF); }
/* Target of J/JAL: the 256 MB region of the delay slot's address. */
static inline uint32_t op_jump_target(uint32_t op, uint32_t pc) {
    return ((pc + 4) & 0xF0000000u) | ((op & 0x03FFFFFFu) << 2);
}
/* Target of a conditional branch at pc. */
static inline uint32_t op_branch_target(uint32_t op, uint32_t pc) {
    return pc + 4 + ((uint32_t)op_simm(op) << 2);
}
/* FPU fields: fmt in rs, ft in rt, fs in rd, fd in sa. */
static inline uint32_t op_fmt(uint32_t op) { return op_rs(op); }
static inline uint32_t op_ft(uint32_t op) { return op_rt(op); }
static inline uint32_t op_fs(uint32_t op) { return op_rd(op); }
static inline uint32_t op_fd(uint32_t op) { return op_sa(op); }
/* Coprocessor function field (bits 0-24) of COPz operations. */
static inline uint32_t op_cofun(uint32_t op) { return op & 0x01FFFFFFu; }
/* BCzF/BCzT/BCzFL/BCzTL: bit 16 selects true, bit 17 likely. */
static inline int op_bc_true(uint32_t op) { return (op >> 16) & 1; }
static inline int op_bc_likely(uint32_t op) { return (op >> 17) & 1; }

#endif
