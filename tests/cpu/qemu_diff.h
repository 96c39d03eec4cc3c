#pragma once
// Random integer MIPS III sequences run under QEMU user mode: the generator,
// the builder of the batch program, and the reader of its results. The
// interpreter side of the comparison lives in the test that uses this.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cpu/mips_ops.h"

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
