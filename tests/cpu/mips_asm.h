#pragma once
// Instruction encoders for hand-written test code.
#include <cstdint>

namespace as {
inline uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
inline uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | ((uint32_t)imm & 0xFFFF);
}
inline uint32_t regimm(uint32_t rt, uint32_t rs, int32_t off) { return I(1, rs, rt, off); }
inline uint32_t j(uint32_t op, uint32_t target) { return op << 26 | ((target >> 2) & 0x03FFFFFF); }
inline uint32_t mfc0(uint32_t rt, uint32_t rd) { return 16u << 26 | 0u << 21 | rt << 16 | rd << 11; }
inline uint32_t dmfc0(uint32_t rt, uint32_t rd) { return 16u << 26 | 1u << 21 | rt << 16 | rd << 11; }
inline uint32_t mtc0(uint32_t rt, uint32_t rd) { return 16u << 26 | 4u << 21 | rt << 16 | rd << 11; }
inline uint32_t co(uint32_t funct) { return 16u << 26 | 16u << 21 | funct; }
inline uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return I(13, rs, rt, (int32_t)imm); }
inline uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return I(9, rs, rt, imm); }
inline uint32_t lui(uint32_t rt, uint32_t imm) { return I(15, 0, rt, (int32_t)imm); }
inline uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return I(4, rs, rt, off); }
inline uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) { return I(5, rs, rt, off); }
inline uint32_t lw(uint32_t rt, uint32_t base, int32_t off) { return I(35, base, rt, off); }
inline uint32_t sw(uint32_t rt, uint32_t base, int32_t off) { return I(43, base, rt, off); }
inline uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return I(12, rs, rt, (int32_t)imm); }
constexpr uint32_t NOP = 0;
constexpr uint32_t ERET = 0x42000018;
}  // namespace as
