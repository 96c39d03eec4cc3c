#pragma once
// Instruction encoders for hand-written test code.
#include <cstdint>

#include "cpu/mips_ops.h"

namespace as {
inline uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return OP_SPECIAL << 26 | rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
inline uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    // Only the low 16 bits of imm are kept, so -4 becomes 0xFFFC; the immediate is encoded as
    // given, with no sign handling here.
    return op << 26 | rs << 21 | rt << 16 | ((uint32_t)imm & 0xFFFF);
}
// For REGIMM the rt field selects the condition, so it is passed in I's rt position.
inline uint32_t regimm(uint32_t rt, uint32_t rs, int32_t off) { return I(OP_REGIMM, rs, rt, off); }
// Only bits 27..2 of target are encoded: 0x80001234 >> 2 is 0x2000048D, masked to 0x0000048D.
inline uint32_t j(uint32_t op, uint32_t target) { return op << 26 | ((target >> 2) & 0x03FFFFFF); }
// A coprocessor move or branch: op is OP_COP0 or OP_COP1, rs a COP_ code.
inline uint32_t cop(uint32_t op, uint32_t rs, uint32_t rt, uint32_t rd) {
    return op << 26 | rs << 21 | rt << 16 | rd << 11;
}
inline uint32_t mfc0(uint32_t rt, uint32_t rd) { return cop(OP_COP0, COP_MF, rt, rd); }
inline uint32_t dmfc0(uint32_t rt, uint32_t rd) { return cop(OP_COP0, COP_DMF, rt, rd); }
inline uint32_t mtc0(uint32_t rt, uint32_t rd) { return cop(OP_COP0, COP_MT, rt, rd); }
inline uint32_t co(uint32_t funct) { return OP_COP0 << 26 | COP0_CO << 21 | funct; }
inline uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return I(OP_ORI, rs, rt, (int32_t)imm); }
inline uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return I(OP_ADDIU, rs, rt, imm); }
inline uint32_t lui(uint32_t rt, uint32_t imm) { return I(OP_LUI, 0, rt, (int32_t)imm); }
inline uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return I(OP_BEQ, rs, rt, off); }
inline uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) { return I(OP_BNE, rs, rt, off); }
inline uint32_t lw(uint32_t rt, uint32_t base, int32_t off) { return I(OP_LW, base, rt, off); }
inline uint32_t sw(uint32_t rt, uint32_t base, int32_t off) { return I(OP_SW, base, rt, off); }
inline uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return I(OP_ANDI, rs, rt, (int32_t)imm); }
constexpr uint32_t NOP = 0;
constexpr uint32_t ERET = OP_COP0 << 26 | COP0_CO << 21 | C0_ERET;
}  // namespace as
