// Differential test of the integer interpreter against QEMU (user mode,
// -cpu R4000): random sequences run on both and must leave the same
// registers, HI/LO and scratch memory. Hand-computed sequences check the
// QEMU side itself.
//
// What the sequences leave out, because the architecture does not define it
// or our CPU defines it on purpose where MIPS does not:
// - divides by zero (our CPU defines the results; MIPS leaves them undefined):
//   every divisor is ORed with a non-zero constant first;
// - 32-bit operations (ADD/ADDU/SUB/SUBU/ADDI/ADDIU, SRL/SRA/SRLV/SRAV,
//   MULT/MULTU/DIV/DIVU) on operands that are not sign-extended 32-bit values
//   (undefined on MIPS III; our CPU uses the low 32 bits): the generator tracks
//   which registers hold such values and picks operands among them;
// - LWR that does not load bit 31 into a register that does not hold a 32-bit
//   value (bits 63..32 are implementation dependent): LWR targets only such
//   registers;
// - exceptions of every kind, which end a user-mode process: overflow in
//   ADD/SUB/ADDI/DADD/DSUB/DADDI (operands halved first), traps (only forms
//   that cannot trap: TNE/TLT/TLTU of a register with itself, the immediate
//   traps on $0 with an immediate they cannot match), misaligned loads and
//   stores, SYSCALL/BREAK, CP0 and the FPU;
// - SC/SCD without a preceding LL/LLD at the same address (the outcome depends
//   on the link state left by earlier code): they only come in such pairs;
// - branches and jumps out of the sequence, backwards (a loop might not end)
//   or into the middle of an address set-up, branches in delay slots, and the
//   linking branches on $31 and JALR with rd = rs (undefined);
// - memory outside each sequence's 256-byte scratch block.
//
// FW_QEMU_DIFF_BATCHES=N runs N batches of QD_MAX_SEQ sequences instead of
// the normal single batch; FW_QEMU_DIFF_SEED picks another seed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/qemu_diff.h"

namespace {

cpu_ctx_t qd_cpu;

// The sequences only touch RAM: any access that reaches the board is a fault.
uint32_t unexpected_read(void*, uint32_t pa, int size) {
    ADD_FAILURE() << "io_read " << std::hex << pa << " size " << size;
    return 0;
}
void unexpected_write(void*, uint32_t pa, uint32_t value, int size) {
    ADD_FAILURE() << "io_write " << std::hex << pa << " = " << value << " size " << size;
}

std::string work_dir(const char *name) {
    std::string dir = std::string(FW_BINARY_DIR) + "/tests/cpu/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

uint64_t env_u64(const char *name, uint64_t fallback) {
    const char *v = getenv(name);
    return v && *v ? strtoull(v, nullptr, 0) : fallback;
}

// Physical homes of the slot and scratch regions in RAM2, mapped by two TLB
// entries of 1 MB pages at the addresses the QEMU program uses.
constexpr uint32_t PA_SLOTS = 0x08000000, PA_SCRATCH = 0x08200000;

uint8_t *host(uint32_t va) {
    uint32_t pa = va >= QD_SCRATCH_BASE ? PA_SCRATCH + (va - QD_SCRATCH_BASE) : PA_SLOTS + (va - QD_SLOT_BASE);
    return qd_cpu.ram + RAM0_SIZE + (pa - 0x08000000);
}

void map_pair(int index, uint32_t va, uint32_t pa) {
    const uint64_t FLAGS = 4 | 2 | 1;  // dirty, valid, global
    qd_cpu.cpu.tlb[index].mask = 0x001FE000;
    qd_cpu.cpu.tlb[index].hi = va;
    qd_cpu.cpu.tlb[index].lo0 = (uint64_t)(pa >> 12) << 6 | FLAGS;
    qd_cpu.cpu.tlb[index].lo1 = (uint64_t)((pa + 0x100000) >> 12) << 6 | FLAGS;
}

// Runs sequence i on the interpreter from its slot address; false with a
// reason when it raised an exception or did not reach its end.
bool run_interp(const qd_seq_t &s, int i, uint64_t seed, qd_state_t &out, std::string &why) {
    cpu_set_bus(&qd_cpu, {nullptr, unexpected_read, unexpected_write});
    cpu_reset(&qd_cpu);
    qd_cpu.cpu.cp0[CP0_STATUS] = 0;  // kernel mode, interrupts off, normal vectors
    map_pair(0, QD_SLOT_BASE, PA_SLOTS);
    map_pair(1, QD_SCRATCH_BASE, PA_SCRATCH);
    tlbc_clear(&qd_cpu);
    uint32_t start = qd_body_addr(i), end = start + 4 * (uint32_t)s.body.size();
    memcpy(host(start), s.body.data(), 4 * s.body.size());
    qd_scratch_init(seed, i, host(qd_scratch_addr(i)));
    memcpy(qd_cpu.cpu.r, s.r, sizeof s.r);
    qd_cpu.cpu.hi = s.hi;
    qd_cpu.cpu.lo = s.lo;
    qd_cpu.cpu.pc = start;
    qd_cpu.cpu.npc = start + 4;
    for (size_t steps = 0; qd_cpu.cpu.pc != end || qd_cpu.cpu.next_delay; steps++) {
        if (qd_cpu.cpu.pc < start || qd_cpu.cpu.pc > end || steps > 2 * s.body.size() + 4) {
            char text[160];
            snprintf(text, sizeof text, "left the sequence: pc %08x, Cause %08" PRIx64 ", EPC %08" PRIx64, qd_cpu.cpu.pc,
                     qd_cpu.cpu.cp0[CP0_CAUSE], qd_cpu.cpu.cp0[CP0_EPC]);
            why = text;
            return false;
        }
        cpu_run(&qd_cpu, 1);
    }
    memcpy(out.r, qd_cpu.cpu.r, sizeof out.r);
    out.hi = qd_cpu.cpu.hi;
    out.lo = qd_cpu.cpu.lo;
    memcpy(out.scratch, host(qd_scratch_addr(i)), QD_SCRATCH_SIZE);
    return true;
}

std::string differences(const qd_seq_t &s, const qd_state_t &want, const qd_state_t &got) {
    std::string text;
    char line[160];
    auto reg = [&](const char *name, uint64_t init, uint64_t w, uint64_t g) {
        if (w == g) return;
        snprintf(line, sizeof line, "  %s: initial %016" PRIx64 ", qemu %016" PRIx64 ", ours %016" PRIx64 "\n", name,
                 init, w, g);
        text += line;
    };
    for (int r = 0; r < 32; r++) reg(("r" + std::to_string(r)).c_str(), s.r[r], want.r[r], got.r[r]);
    reg("hi", s.hi, want.hi, got.hi);
    reg("lo", s.lo, want.lo, got.lo);
    for (uint32_t b = 0; b < QD_SCRATCH_SIZE; b++)
        if (want.scratch[b] != got.scratch[b]) {
            snprintf(line, sizeof line, "  scratch byte %u: qemu %02x, ours %02x\n", b, want.scratch[b], got.scratch[b]);
            text += line;
        }
    return text;
}

// One batch through QEMU and the interpreter; reports the first few mismatches.
void compare_batch(uint64_t seed, int count, const char *dir) {
    std::vector<qd_seq_t> seqs;
    for (int i = 0; i < count; i++) seqs.push_back(qd_generate(seed, i));
    std::vector<qd_state_t> want;
    char err[512];
    ASSERT_TRUE(qd_run_qemu(seqs, seed, work_dir(dir), want, err, sizeof err)) << err;
    int bad = 0;
    for (int i = 0; i < count; i++) {
        qd_state_t got{};
        std::string why;
        bool ran = run_interp(seqs[i], i, seed, got, why);
        std::string diff = ran ? differences(seqs[i], want[i], got) : "  " + why + "\n";
        if (diff.empty()) continue;
        if (++bad <= 5)
            ADD_FAILURE() << "seed " << seed << " sequence " << i << ":\n" << qd_listing(seqs[i], i) << diff;
    }
    EXPECT_EQ(bad, 0) << "of " << count << " sequences with seed " << seed;
}

TEST(QemuDiff, InterpreterMatchesQemu) {
    uint64_t seed = env_u64("FW_QEMU_DIFF_SEED", 1);
    uint64_t batches = env_u64("FW_QEMU_DIFF_BATCHES", 0);
    if (batches == 0) {
        compare_batch(seed, 3000, "qemu_diff");
        return;
    }
    for (uint64_t b = 0; b < batches && !HasFailure(); b++) compare_batch(seed + b, QD_MAX_SEQ, "qemu_diff_long");
}

TEST(QemuDiff, GeneratorIsReproducible) {
    for (int i : {0, 1, 77, QD_MAX_SEQ - 1}) {
        qd_seq_t a = qd_generate(5, i), b = qd_generate(5, i);
        EXPECT_EQ(a.body, b.body);
        EXPECT_EQ(0, memcmp(a.r, b.r, sizeof a.r));
        EXPECT_LE(a.body.size(), (size_t)QD_MAX_BODY);
        EXPECT_EQ(a.r[0], 0u);
    }
    EXPECT_NE(qd_generate(5, 3).body, qd_generate(5, 4).body);
    EXPECT_NE(qd_generate(5, 3).body, qd_generate(6, 3).body);
}

// Hand-written sequences with results worked out by hand: they check that
// the QEMU side (program, register loading, dump and parsing) is right.
enum : uint32_t { ZERO = 0, V0 = 2, V1 = 3, A0 = 4, A1 = 5, A2 = 6, T0 = 8, T1, T2, T3, T4, T5, RA = 31 };

// lui/ori pair loading a 32-bit address.
void li(std::vector<uint32_t> &w, uint32_t r, uint32_t v) {
    w.push_back(qd_i(OP_LUI, 0, r, v >> 16));
    w.push_back(qd_i(OP_ORI, r, r, v & 0xFFFF));
}

struct fixed_t {
    qd_seq_t seq;
    qd_state_t want;
};

fixed_t fixed_start(const std::vector<uint64_t> &init) {
    fixed_t f{};
    for (int r = 1; r < 32; r++) f.seq.r[r] = 0x0101010101010101ull * (uint64_t)r;
    for (size_t k = 0; k + 1 < init.size(); k += 2) f.seq.r[init[k]] = init[k + 1];
    f.seq.hi = 0x1111;
    f.seq.lo = 0x2222;
    return f;
}

std::vector<fixed_t> fixed_cases(uint64_t seed) {
    std::vector<fixed_t> out;
    {   // 32- and 64-bit arithmetic and shifts
        fixed_t f = fixed_start({A0, 0x7FFFFFFF, A1, 1});
        auto &w = f.seq.body;
        w = {qd_r(SPECIAL_ADDU, A0, A1, V0), qd_r(SPECIAL_DADDU, A0, A1, V1), qd_r(SPECIAL_SLTU, A1, A0, T0),
             qd_r(SPECIAL_NOR, ZERO, ZERO, T1), qd_r(SPECIAL_DSLL32, 0, A0, T2, 4), qd_r(SPECIAL_DSRA32, 0, T2, T3, 0),
             qd_i(OP_ADDIU, ZERO, ZERO, 5) /* to $0: dropped */};
        memcpy(f.want.r, f.seq.r, sizeof f.seq.r);
        f.want.r[V0] = 0xFFFFFFFF80000000;
        f.want.r[V1] = 0x80000000;
        f.want.r[T0] = 1;
        f.want.r[T1] = ~0ull;
        f.want.r[T2] = 0xFFFFFFF000000000;
        f.want.r[T3] = 0xFFFFFFFFFFFFFFF0;
        f.want.hi = 0x1111;
        f.want.lo = 0x2222;
        out.push_back(f);
    }
    {   // multiply and divide, including the one 32-bit divide that overflows
        fixed_t f = fixed_start({A0, 0xFFFFFFFF80000000, A1, ~0ull, A2, 7});
        f.seq.body = {qd_r(SPECIAL_DIV, A0, A1, 0), qd_r(SPECIAL_MFLO, 0, 0, V0), qd_r(SPECIAL_MFHI, 0, 0, V1),
                      qd_r(SPECIAL_DIVU, A2, A1, 0) /* 7 / 0xFFFFFFFF */, qd_r(SPECIAL_MFHI, 0, 0, T0),
                      qd_r(SPECIAL_MULT, A0, A0, 0), qd_r(SPECIAL_MFHI, 0, 0, T1), qd_r(SPECIAL_MFLO, 0, 0, T2),
                      qd_r(SPECIAL_DMULTU, A1, A1, 0)};
        memcpy(f.want.r, f.seq.r, sizeof f.seq.r);
        f.want.r[V0] = 0xFFFFFFFF80000000;
        f.want.r[V1] = 0;
        f.want.r[T0] = 7;
        f.want.r[T1] = 0x40000000;  // (-2^31)^2 = 2^62
        f.want.r[T2] = 0;
        f.want.hi = 0xFFFFFFFFFFFFFFFE;  // (2^64 - 1)^2 = 2^128 - 2^65 + 1
        f.want.lo = 1;
        out.push_back(f);
    }
    {   // loads and stores, aligned and unaligned, and LL/SC
        int i = (int)out.size();
        uint32_t base = qd_scratch_addr(i);
        fixed_t f = fixed_start({A0, 0x11223344, A1, 0x8877665544332211, A2, 0xFFEEDDCCBBAA9988,
                                 T5, 0xFFFFFFFFCAFEBABE});
        auto &w = f.seq.body;
        li(w, T0, base);
        w.push_back(qd_i(OP_SW, T0, A0, 0));
        w.push_back(qd_i(OP_SD, T0, A1, 8));
        w.push_back(qd_i(OP_SD, T0, A2, 16));
        w.push_back(qd_i(OP_LWL, T0, V0, 12));
        w.push_back(qd_i(OP_LWR, T0, V0, 9));
        w.push_back(qd_i(OP_LDR, T0, V1, 10));
        w.push_back(qd_i(OP_LDL, T0, V1, 17));
        w.push_back(qd_i(OP_LB, T0, T1, 15));
        w.push_back(qd_i(OP_LHU, T0, T2, 14));
        w.push_back(qd_i(OP_LWU, T0, T3, 12));
        w.push_back(qd_i(OP_SH, T0, A0, 2));
        w.push_back(qd_i(OP_SWR, T0, A0, 21));
        w.push_back(qd_i(OP_LL, T0, T4, 4));
        w.push_back(qd_i(OP_SC, T0, T5, 4));
        memcpy(f.want.r, f.seq.r, sizeof f.seq.r);
        f.want.r[T0] = base;
        f.want.r[V0] = 0x55443322;
        f.want.r[V1] = 0x9988887766554433;
        f.want.r[T1] = 0xFFFFFFFFFFFFFF88;
        f.want.r[T2] = 0x8877;
        f.want.r[T3] = 0x88776655;
        f.want.r[T5] = 1;
        f.want.hi = 0x1111;
        f.want.lo = 0x2222;
        qd_scratch_init(seed, i, f.want.scratch);
        int32_t linked;
        memcpy(&linked, f.want.scratch + 4, 4);
        f.want.r[T4] = (uint64_t)(int64_t)linked;
        const uint8_t bytes[24] = {0x44, 0x33, 0x44, 0x33, 0xBE, 0xBA, 0xFE, 0xCA, 0x11, 0x22, 0x33, 0x44,
                                   0x55, 0x66, 0x77, 0x88, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0x44, 0x33, 0x22};
        memcpy(f.want.scratch, bytes, sizeof bytes);
        out.push_back(f);
    }
    {   // branches: likely not taken, linking, and a jump through a register to the end
        int i = (int)out.size();
        uint32_t body = qd_body_addr(i);
        fixed_t f = fixed_start({A0, 5});
        auto &w = f.seq.body;
        w.push_back(qd_i(OP_BEQL, ZERO, A0, 1));       // 0: not taken, skips 1
        w.push_back(qd_i(OP_ADDIU, ZERO, V0, 1));      // 1
        w.push_back(qd_i(OP_ADDIU, ZERO, V1, 2));      // 2
        w.push_back(qd_i(OP_REGIMM, ZERO, 17, 2));     // 3: bgezal zero, to 6
        w.push_back(qd_i(OP_ADDIU, ZERO, T0, 3));      // 4: delay slot
        w.push_back(qd_i(OP_ADDIU, ZERO, T1, 4));      // 5: skipped
        li(w, T2, body + 4 * 11);                      // 6, 7
        w.push_back(qd_r(SPECIAL_JALR, T2, 0, T3));          // 8
        w.push_back(qd_r(SPECIAL_ADDU, T3, ZERO, T4));       // 9: delay slot sees the link
        w.push_back(qd_i(OP_ADDIU, ZERO, T5, 9));      // 10: skipped
        memcpy(f.want.r, f.seq.r, sizeof f.seq.r);
        f.want.r[V1] = 2;
        f.want.r[RA] = body + 4 * 5;
        f.want.r[T0] = 3;
        f.want.r[T2] = body + 4 * 11;
        f.want.r[T3] = body + 4 * 10;
        f.want.r[T4] = body + 4 * 10;
        f.want.hi = 0x1111;
        f.want.lo = 0x2222;
        out.push_back(f);
    }
    return out;
}

TEST(QemuDiff, QemuRunsHandWrittenSequences) {
    const uint64_t seed = 42;
    std::vector<fixed_t> cases = fixed_cases(seed);
    std::vector<qd_seq_t> seqs;
    for (const fixed_t &f : cases) seqs.push_back(f.seq);
    std::vector<qd_state_t> got;
    char err[512];
    ASSERT_TRUE(qd_run_qemu(seqs, seed, work_dir("qemu_fixed"), got, err, sizeof err)) << err;
    for (size_t i = 0; i < cases.size(); i++) {
        if (i != 2) qd_scratch_init(seed, (int)i, cases[i].want.scratch);
        std::string diff = differences(cases[i].seq, cases[i].want, got[i]);
        EXPECT_TRUE(diff.empty()) << "case " << i << " (want = expected, got = qemu):\n"
                                  << qd_listing(cases[i].seq, (int)i) << diff;
    }
}

TEST(QemuDiff, RejectsOversizedBatches) {
    std::vector<qd_state_t> got;
    char err[512];
    // Both are refused before anything is written.
    EXPECT_FALSE(qd_run_qemu({}, 1, work_dir("qemu_fixed"), got, err, sizeof err));
    qd_seq_t big{};
    big.body.assign(QD_MAX_BODY + 1, 0);
    EXPECT_FALSE(qd_run_qemu({big}, 1, work_dir("qemu_fixed"), got, err, sizeof err));
    EXPECT_NE(std::string(err).find("at most"), std::string::npos) << err;
}

}  // namespace
