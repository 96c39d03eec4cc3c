#pragma once
// Random integer MIPS III sequences run under QEMU user mode: the generator,
// the builder of the batch program, and the reader of its results. The
// interpreter side of the comparison lives in the test that uses this.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Virtual layout shared by the QEMU program and the emulated CPU. Each
// sequence owns one code slot and one scratch block.
constexpr uint32_t QD_CTL = 0x1000;               // QEMU side only: control block
constexpr uint32_t QD_EPILOGUE = 0x00600000;      // QEMU side only: register dump
constexpr uint32_t QD_SLOT_BASE = 0x00800000;
// Not a power of two, so that some sequences run across a 4 KB page boundary.
constexpr uint32_t QD_SLOT_SIZE = 500;
constexpr uint32_t QD_SCRATCH_BASE = 0x01000000;  // above the rest of the program
constexpr uint32_t QD_SCRATCH_SIZE = 256;
constexpr int QD_MAX_SEQ = 4096;                  // under 2 MB of slots, 1 MB of scratch
constexpr int QD_PROLOGUE_WORDS = 35;             // loads the registers in a slot
constexpr int QD_MAX_BODY = (int)(QD_SLOT_SIZE / 4) - QD_PROLOGUE_WORDS - 2;
// The emulated side maps each region with one TLB entry of two 1 MB pages.
static_assert((uint64_t)QD_MAX_SEQ * QD_SLOT_SIZE <= 0x200000 && (uint64_t)QD_MAX_SEQ * QD_SCRATCH_SIZE <= 0x200000);
static_assert(QD_SLOT_BASE % 0x200000 == 0 && QD_SCRATCH_BASE % 0x200000 == 0);

// Opcodes and SPECIAL functs the sequences use.
enum : uint32_t {
    OP_SPECIAL = 0, OP_REGIMM = 1, OP_J = 2, OP_JAL = 3, OP_BEQ = 4, OP_BNE = 5, OP_BLEZ = 6, OP_BGTZ = 7,
    OP_ADDI = 8, OP_ADDIU = 9, OP_SLTI = 10, OP_SLTIU = 11, OP_ANDI = 12, OP_ORI = 13, OP_XORI = 14,
    OP_LUI = 15, OP_BEQL = 20, OP_BNEL = 21, OP_BLEZL = 22, OP_BGTZL = 23, OP_DADDI = 24, OP_DADDIU = 25,
    OP_LDL = 26, OP_LDR = 27, OP_LB = 32, OP_LH = 33, OP_LWL = 34, OP_LW = 35, OP_LBU = 36, OP_LHU = 37,
    OP_LWR = 38, OP_LWU = 39, OP_SB = 40, OP_SH = 41, OP_SWL = 42, OP_SW = 43, OP_SDL = 44, OP_SDR = 45,
    OP_SWR = 46, OP_LL = 48, OP_LLD = 52, OP_LD = 55, OP_SC = 56, OP_SCD = 60, OP_SD = 63,
};
enum : uint32_t {
    F_SLL = 0, F_SRL = 2, F_SRA = 3, F_SLLV = 4, F_SRLV = 6, F_SRAV = 7, F_JR = 8, F_JALR = 9, F_SYNC = 15,
    F_MFHI = 16, F_MTHI = 17, F_MFLO = 18, F_MTLO = 19, F_DSLLV = 20, F_DSRLV = 22, F_DSRAV = 23,
    F_MULT = 24, F_MULTU = 25, F_DIV = 26, F_DIVU = 27, F_DMULT = 28, F_DMULTU = 29, F_DDIV = 30,
    F_DDIVU = 31, F_ADD = 32, F_ADDU = 33, F_SUB = 34, F_SUBU = 35, F_AND = 36, F_OR = 37, F_XOR = 38,
    F_NOR = 39, F_SLT = 42, F_SLTU = 43, F_DADD = 44, F_DADDU = 45, F_DSUB = 46, F_DSUBU = 47,
    F_TLT = 50, F_TLTU = 51, F_TNE = 54, F_DSLL = 56, F_DSRL = 58, F_DSRA = 59, F_DSLL32 = 60,
    F_DSRL32 = 62, F_DSRA32 = 63,
};

// REGIMM traps (rt field).
enum : uint32_t { RI_TGEI = 8, RI_TGEIU = 9, RI_TLTI = 10, RI_TLTIU = 11, RI_TEQI = 12, RI_TNEI = 14 };

// Instruction encoders for generated and hand-written sequences.
inline uint32_t qd_r(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
inline uint32_t qd_i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
inline uint32_t qd_j(uint32_t op, uint32_t target) { return op << 26 | ((target >> 2) & 0x03FFFFFF); }

// One sequence: its starting registers (r[0] is 0) and its instruction words.
struct qd_seq_t {
    uint64_t r[32];
    uint64_t hi, lo;
    std::vector<uint32_t> body;
};

// Registers and scratch memory after a sequence.
struct qd_state_t {
    uint64_t r[32];
    uint64_t hi, lo;
    uint8_t scratch[QD_SCRATCH_SIZE];
};

inline uint32_t qd_body_addr(int i) { return QD_SLOT_BASE + (uint32_t)i * QD_SLOT_SIZE + QD_PROLOGUE_WORDS * 4; }
inline uint32_t qd_scratch_addr(int i) { return QD_SCRATCH_BASE + (uint32_t)i * QD_SCRATCH_SIZE; }

// Sequence i of the batch with this seed (its branch targets and addresses
// depend on i); the same arguments give the same sequence.
qd_seq_t qd_generate(uint64_t seed, int i);

// Initial scratch block of sequence i.
void qd_scratch_init(uint64_t seed, int i, uint8_t *out);

// Builds one program holding all sequences (at most QD_MAX_SEQ) in dir, runs
// it under qemu-mipsn32el -cpu R4000 and fills out with one state each.
bool qd_run_qemu(const std::vector<qd_seq_t> &seqs, uint64_t seed, const std::string &dir,
                 std::vector<qd_state_t> &out, char *err, size_t errlen);

// "name v0 a0 ..." text of a sequence, one instruction a line, for failure reports.
std::string qd_listing(const qd_seq_t &s, int i);
