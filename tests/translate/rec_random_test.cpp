// Random MIPS programs in RAM2, translated and checked against the
// interpreter call by call: every statement template, loads and stores
// through the fast paths and the host services (RAM, the boot ROM, I/O),
// exceptions in blocks and delay slots (handled by translated code reached
// from the exception vector), branch-likely, BEQ/BNE pairs, computed jumps,
// linking branches, the FPU condition, and stores into the code image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/mips_asm.h"
#include "cpu/test_board.h"
#include "rec/rec.h"
#include "translate/rec_fixture.h"

namespace {

using namespace as;

constexpr uint32_t BASE = 0x88000000;
constexpr uint32_t DATA = 0x88200000;  // r28: 8 KB of random data
// Registers with fixed roles: r19/r20 self-modifying store, r21 computed
// jump target, r22 loop counter, r23 saved return address, r25 scratch
// base, r26/r27 the exception handler's, r28 data base, r30 I/O base.
const uint32_t FREE[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 24};

struct gen_t {
    std::mt19937_64 rng;
    std::vector<uint32_t> w;  // the program from BASE
    std::vector<uint32_t> patchable;  // addresses of plain ALU words in functions

    explicit gen_t(uint64_t seed) : rng(seed) {}
    uint32_t rnd(uint32_t n) { return (uint32_t)(rng() % n); }
    uint32_t reg() { return rnd(12) ? FREE[rnd(sizeof FREE / 4)] : 0; }
    uint32_t src() { return rnd(8) ? FREE[rnd(sizeof FREE / 4)] : rnd(32); }
    uint32_t here() const { return BASE + 4 * (uint32_t)w.size(); }
    void put(uint32_t x) { w.push_back(x); }
    void li(uint32_t r, uint32_t v) {
        put(lui(r, v >> 16));
        put(ori(r, r, v & 0xFFFF));
    }

    uint32_t alu() {
        static const uint32_t FUNCTS[] = {
            SPECIAL_SLL, SPECIAL_SRL, SPECIAL_SRA, SPECIAL_SLLV, SPECIAL_SRLV, SPECIAL_SRAV, SPECIAL_SYNC,
            SPECIAL_MFHI, SPECIAL_MTHI, SPECIAL_MFLO, SPECIAL_MTLO, SPECIAL_DSLLV, SPECIAL_DSRLV, SPECIAL_DSRAV,
            SPECIAL_MULT, SPECIAL_MULTU, SPECIAL_DIV, SPECIAL_DIVU, SPECIAL_DMULT, SPECIAL_DMULTU, SPECIAL_DDIV,
            SPECIAL_DDIVU, SPECIAL_ADD, SPECIAL_ADDU, SPECIAL_SUB, SPECIAL_SUBU, SPECIAL_AND, SPECIAL_OR, SPECIAL_XOR,
            SPECIAL_NOR, SPECIAL_SLT, SPECIAL_SLTU, SPECIAL_DADD, SPECIAL_DADDU, SPECIAL_DSUB, SPECIAL_DSUBU,
            SPECIAL_DSLL, SPECIAL_DSRL, SPECIAL_DSRA, SPECIAL_DSLL32, SPECIAL_DSRL32, SPECIAL_DSRA32, SPECIAL_TEQ,
            SPECIAL_TNE, SPECIAL_TGE};
        static const uint32_t IMMS[] = {
            OP_ADDI, OP_ADDIU, OP_SLTI, OP_SLTIU, OP_ANDI, OP_ORI, OP_XORI, OP_LUI, OP_DADDI, OP_DADDIU};
        switch (rnd(6)) {
        case 0: case 1: case 2: {
            uint32_t f = FUNCTS[rnd(sizeof FUNCTS / 4)];
            if (f >= SPECIAL_TGE && f <= SPECIAL_TNE && rnd(2)) return R(f, src(), src(), 0);  // traps
            return R(f, src(), src(), reg(), rnd(32));
        }
        case 3: {
            // MFC0/DMFC0 of Status, EPC, BadVAddr, Cause, Random; CACHE; SYNC
            static const uint32_t CP0[] = {12, 14, 8, 13, 1};
            uint32_t r = CP0[rnd(5)];
            if (rnd(4) == 0) return I(OP_CACHE, 28, rnd(32), (int32_t)rnd(256));
            return rnd(2) ? mfc0(reg(), r) : dmfc0(reg(), r);
        }
        default: return I(IMMS[rnd(sizeof IMMS / 4)], src(), reg(), (int32_t)(int16_t)rng());
        }
    }

    uint32_t mem() {
        static const uint32_t OPS[] = {
            OP_LB, OP_LH, OP_LW, OP_LBU, OP_LHU, OP_LWU, OP_LD, OP_LWL, OP_LWR, OP_LDL, OP_LDR, OP_SB, OP_SH, OP_SW,
            OP_SD, OP_SWL, OP_SWR, OP_SDL, OP_SDR, OP_LL, OP_SC, OP_LLD, OP_SCD};
        uint32_t op = OPS[rnd(sizeof OPS / 4)];
        int32_t off = (int32_t)(rnd(2048) * 4);
        if (rnd(3) == 0) off += (int32_t)rnd(8);  // often misaligned
        if (rnd(10) == 0) return I(op, 30, reg(), 0x10 + 4 * (int32_t)rnd(4));  // I/O
        if (rnd(10) == 0) return I(op, 25, reg(), (int32_t)rnd(1024) * 4);     // boot ROM
        // LL, LLD, SC and SCD write rt.
        bool pure_store = op >= OP_SB && op != OP_LL && op != OP_LLD && op != OP_SC && op != OP_SCD;
        return I(op, 28, pure_store ? src() : reg(), off);
    }

    uint32_t slot() { return rnd(3) ? alu() : rnd(2) ? mem() : NOP; }

    uint32_t cond_branch(bool likely, int32_t off) {
        switch (rnd(5)) {
        case 0: return I(likely ? OP_BEQL : OP_BEQ, src(), src(), off);
        case 1: return I(likely ? OP_BNEL : OP_BNE, src(), src(), off);
        case 2: return I(likely ? OP_BLEZL : OP_BLEZ, src(), 0, off);
        case 3: return I(likely ? OP_BGTZL : OP_BGTZ, src(), 0, off);
        default: return regimm(likely ? REGIMM_BLTZL + rnd(2) : REGIMM_BLTZ + rnd(2), src(), off);
        }
    }

    // A leaf function of the given number of chunks; saves its return
    // address in r23 when it may use linking branches, which makes it
    // return through a register other than r31 (so every word becomes an
    // entry point).
    void function(int chunks) {
        bool via23 = rnd(3) == 0;
        if (via23) put(R(SPECIAL_OR, 31, 0, 23));
        std::vector<size_t> fix;  // forward branches: word index, chunk to reach
        std::vector<int> fix_chunk;
        std::vector<size_t> chunk_at;
        for (int c = 0; c < chunks; c++) {
            chunk_at.push_back(w.size());
            for (size_t i = 0; i < fix.size(); i++)
                if (fix_chunk[i] == c) {
                    int32_t off = (int32_t)(w.size() - fix[i] - 1);
                    if ((w[fix[i]] >> 26) == 15) {  // computed jump: lui/ori pair
                        w[fix[i]] = lui(21, (BASE + 4 * (uint32_t)w.size()) >> 16);
                        w[fix[i] + 1] = ori(21, 21, (BASE + 4 * (uint32_t)w.size()) & 0xFFFF);
                    } else {
                        w[fix[i]] = (w[fix[i]] & 0xFFFF0000u) | ((uint32_t)off & 0xFFFF);
                    }
                }
            int target = c + 1 + (int)rnd(3);
            if (target > chunks) target = chunks;
            switch (rnd(12)) {
            case 0: case 1: {  // straight-line code
                int n = 1 + (int)rnd(6);
                for (int i = 0; i < n; i++) {
                    if (rnd(4) == 0) patchable.push_back(here());
                    put(rnd(3) ? alu() : mem());
                }
                break;
            }
            case 2: mem_chunk(); break;
            case 3: case 4: {  // forward branch or branch-likely
                fix.push_back(w.size()), fix_chunk.push_back(target);
                put(cond_branch(rnd(3) == 0, 0));
                put(slot());
                break;
            }
            case 5: {  // BEQ/BNE pair
                uint32_t a = src(), b = src();
                fix.push_back(w.size()), fix_chunk.push_back(target);
                put(beq(a, b, 0));
                fix.push_back(w.size()), fix_chunk.push_back(target);
                put(bne(a, b, 0));
                put(alu());
                break;
            }
            case 6: {  // a counted loop
                put(ori(22, 0, 1 + rnd(5)));
                size_t top = w.size();
                int n = 1 + (int)rnd(4);
                for (int i = 0; i < n; i++) put(rnd(2) ? alu() : mem());
                put(addiu(22, 22, -1));
                put(I(rnd(2) ? OP_BGTZ : OP_BGTZL, 22, 0, (int32_t)(top - w.size() - 1)));
                put(slot());
                break;
            }
            case 7: {  // computed jump or call (r21 filled in when the target is placed)
                fix.push_back(w.size()), fix_chunk.push_back(target);
                put(lui(21, 0));
                put(0);
                put(rnd(2) ? R(SPECIAL_JR, 21, 0, 0) : R(SPECIAL_JALR, 21, 0, reg()));  // JR or JALR
                put(slot());
                break;
            }
            case 8: {  // the FPU: moves in, an operation, a move out, the condition
                static const uint32_t FMTS[] = {COP1_FMT_S, COP1_FMT_D, COP1_FMT_W, COP1_FMT_L};
                static const uint32_t FUNCTS[] = {FPU_ADD,     FPU_SUB,     FPU_MUL,    FPU_DIV,
                                                  FPU_SQRT,    FPU_ABS,     FPU_MOV,    FPU_NEG,
                                                  FPU_ROUND_L, FPU_TRUNC_W, FPU_CEIL_W, FPU_FLOOR_L,
                                                  FPU_CVT_S,   FPU_CVT_D,   FPU_CVT_W,  FPU_CVT_L};
                put(cop(OP_COP1, rnd(2) ? COP_MT : COP_DMT, src(), 2));  // (d)mtc1 rX, f2
                put(cop(OP_COP1, rnd(2) ? COP_MT : COP_DMT, src(), 4));  // (d)mtc1 rY, f4
                if (!rnd(4)) put(cop(OP_COP1, COP_CT, src(), 31));      // ctc1: a rounding mode
                uint32_t fmt = FMTS[rnd(4)], f = FUNCTS[rnd(16)];
                // Only operations the format has: integers convert to S and D.
                if (fmt == COP1_FMT_W || fmt == COP1_FMT_L) f = rnd(2) ? FPU_CVT_S : FPU_CVT_D;
                else if (f == FPU_CVT_S || f == FPU_CVT_D) f = fmt == COP1_FMT_S ? FPU_CVT_D : FPU_CVT_S;
                put(cop(OP_COP1, fmt, 4, 2) | 6u << 6 | f);                  // op.fmt f6, f2, f4
                put(cop(OP_COP1, rnd(2) ? COP_MF : COP_DMF, reg(), 6));      // (d)mfc1 rZ, f6
                put(cop(OP_COP1, rnd(2) ? COP1_FMT_S : COP1_FMT_D, 4, 2) | (FPU_C + rnd(16)));  // c.cond f2, f4
                fix.push_back(w.size()), fix_chunk.push_back(target);
                put(cop(OP_COP1, COP_BC, 0, 0) | (rnd(2) << 16) | (rnd(3) == 0 ? 1u << 17 : 0));  // bc1f/bc1t(l)
                put(slot());
                break;
            }
            case 9:
                if (via23) {  // linking branch to the next chunk
                    fix.push_back(w.size()), fix_chunk.push_back(c + 1 > chunks ? chunks : c + 1);
                    put(regimm(REGIMM_BLTZAL + rnd(4), src(), 0));
                    put(slot());
                } else {
                    put(rnd(2) ? R(SPECIAL_SYSCALL, 0, 0, 0) : R(SPECIAL_BREAK, 0, 0, 0));  // SYSCALL, BREAK
                }
                break;
            case 10: {  // forward jump
                fix.push_back(w.size()), fix_chunk.push_back(target);
                put(beq(0, 0, 0));
                put(slot());
                break;
            }
            default: put(alu()); break;
            }
        }
        chunk_at.push_back(w.size());
        for (size_t i = 0; i < fix.size(); i++)
            if (fix_chunk[i] == chunks) {
                if ((w[fix[i]] >> 26) == 15) {
                    w[fix[i]] = lui(21, here() >> 16);
                    w[fix[i] + 1] = ori(21, 21, here() & 0xFFFF);
                } else {
                    w[fix[i]] = (w[fix[i]] & 0xFFFF0000u) | ((uint32_t)(w.size() - fix[i] - 1) & 0xFFFF);
                }
            }
        // The return's slot never faults: the handler would resume after it,
        // in the next function, with r31 perhaps clobbered by a linking branch.
        put(R(SPECIAL_JR, via23 ? 23 : 31, 0, 0));
        put(rnd(2) ? addiu(reg(), src(), (int32_t)rnd(100)) : NOP);
    }

    void mem_chunk() {
        int n = 1 + (int)rnd(5);
        for (int i = 0; i < n; i++) put(mem());
    }
};

// Builds the program: main calls every function twice, patching one
// function's code between the passes and spinning past the map's rebuild
// limit; the exception vector jumps to a handler in RAM2 that skips the
// faulting instruction.
std::vector<uint32_t> build(uint64_t seed, uint32_t* patch_at) {
    gen_t g(seed);
    int nf = 4 + (int)g.rnd(5);
    // main: header with fixed-size calls, functions after it.
    size_t main_words = 40 + 12 * (size_t)nf;
    g.w.assign(main_words, 0);
    std::vector<uint32_t> entry;
    for (int i = 0; i < nf; i++) {
        entry.push_back(g.here());
        // With even seeds the first is long enough to be translated in
        // pieces.
        g.function(i == 0 && seed % 2 == 0 ? 450 : 6 + (int)g.rnd(20));
    }
    if (seed % 2 == 0) {
        EXPECT_GT(entry[1] - entry[0], 4u * 1100);
    }
    uint32_t done = g.here();
    g.li(8, 0xBF000000);
    g.put(sw(0, 8, 4));
    g.put(beq(0, 0, -1));
    g.put(NOP);
    // The handler follows the program; it is reached only from the vector.
    uint32_t handler = g.here();
    g.put(mfc0(26, 14));
    g.put(addiu(26, 26, 4));
    g.put(mtc0(26, 14));
    g.put(ERET);
    uint32_t patch = g.patchable.empty() ? done - 4 : g.patchable[g.rnd((uint32_t)g.patchable.size())];
    *patch_at = patch;
    g.w.push_back(handler);  // taken off again by the caller

    std::vector<uint32_t> m;
    auto li = [&](uint32_t r, uint32_t v) {
        m.push_back(lui(r, v >> 16));
        m.push_back(ori(r, r, v & 0xFFFF));
    };
    // Status: CU1 with the FPU's two register views, exceptions through 0x80000180.
    li(8, g.rnd(2) ? 0x24000000 : 0x20000000);
    m.push_back(mtc0(8, 12));
    for (uint32_t r : FREE) li(r, (uint32_t)g.rng());
    li(28, DATA);
    li(30, 0xBF000000);
    li(25, 0xBFC00000);
    auto calls = [&] {
        for (uint32_t e : entry) {
            m.push_back(j(OP_JAL, e));
            m.push_back(NOP);
        }
    };
    calls();
    li(20, patch);
    li(19, addiu(5, 5, 77));
    m.push_back(sw(19, 20, 0));
    // Long enough for the map to be rebuilt once more.
    li(22, 400000);
    m.push_back(addiu(22, 22, -1));
    m.push_back(I(OP_BGTZ, 22, 0, -2));
    m.push_back(NOP);
    calls();
    m.push_back(j(OP_J, done));
    m.push_back(NOP);
    EXPECT_LE(m.size(), main_words);
    std::copy(m.begin(), m.end(), g.w.begin());
    return g.w;
}

void load(const std::vector<uint32_t>& prog, uint64_t seed) {
    rec_unload(&tb_cpu);
    rec_set_game("sm2");
    std::string err;
    ASSERT_TRUE(tb_boot("", &err)) << err;
    rec_reset(&tb_cpu);
    tb.read_value = 0x12345678;
    std::mt19937_64 r(seed ^ 0x9E3779B97F4A7C15ull);
    for (uint32_t i = 0; i < 8192; i++) tb_cpu.ram[RAM0_SIZE + (DATA - BASE) + i] = (uint8_t)r();
    for (uint32_t i = 0; i < 4096; i++) tb_cpu.rom[i] = (uint8_t)r();
    // Exception vector: jump to the handler in RAM2.
    std::vector<uint32_t> code(prog.begin(), prog.end() - 1);
    const uint32_t vec[] = {j(OP_J, prog.back()), NOP};
    memcpy(tb_cpu.ram + 0x180, vec, sizeof vec);
    tb_load_code(BASE, code);
}

TEST(RecRandom, EveryCallMatchesTheInterpreter) {
    // FW_REC_RANDOM=n runs n programs, from the seed FW_REC_SEED or 1000.
    int programs = getenv("FW_REC_RANDOM") ? atoi(getenv("FW_REC_RANDOM")) : 6;
    uint64_t first = getenv("FW_REC_SEED") ? strtoull(getenv("FW_REC_SEED"), nullptr, 10) : 1000;
    for (int p = 0; p < programs; p++) {
        uint64_t seed = first + (uint64_t)p;
        SCOPED_TRACE("seed " + std::to_string(seed));
        uint32_t patch = 0;
        std::vector<uint32_t> prog = build(seed, &patch);
        // The program itself must end on the interpreter.
        load(prog, seed);
        tb_cpu.diag.trace = getenv("FW_REC_TRACE") != nullptr;
        tb_run_program(20000000);
        if (!tb.done && getenv("FW_REC_TRACE")) {
            tb_cpu.diag.trace = true;
            for (int i = 0; i < 400; i++) cpu_run(&tb_cpu, 1);
            tb_cpu.diag.trace = false;
            fprintf(stderr, "epc %08x cause %08x badva %08x\n", (uint32_t)tb_cpu.cpu.cp0[14], (uint32_t)tb_cpu.cpu.cp0[13],
                    (uint32_t)tb_cpu.cpu.cp0[8]);
        }
        ASSERT_TRUE(tb.done) << "pc " << std::hex << tb_cpu.cpu.pc;
        load(prog, seed);
        std::string err;
        ASSERT_TRUE(rf_adopt(&err)) << err;
        uint64_t calls = 0;
        uint32_t gen0 = tb_cpu.rec.code_gen;
        std::string d = rf_lockstep(50000000, &calls);
        EXPECT_EQ(d, "");
        EXPECT_TRUE(tb.done);
        EXPECT_GT(calls, 20u);
        EXPECT_GT(tb_cpu.rec.code_gen, gen0);  // the patch reached the code image
        rec_unload(&tb_cpu);
    }
}

TEST(RecRandom, SlicesEndWhereTheInterpretersDo) {
    for (uint64_t seed = 1000; seed < 1004; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        uint32_t patch = 0;
        std::vector<uint32_t> prog = build(seed, &patch);
        load(prog, seed);
        std::vector<uint64_t> interpreted = rf_run_slices(30000000);
        std::vector<uint8_t> interpreted_ram(tb_cpu.ram, tb_cpu.ram + RAM_SIZE);
        ASSERT_TRUE(tb.done);
        load(prog, seed);
        std::string err;
        ASSERT_TRUE(rf_adopt(&err)) << err;
        std::vector<uint64_t> translated = rf_run_slices(30000000);
        EXPECT_EQ(rf_same_slices(translated, interpreted), "");
        EXPECT_TRUE(std::vector<uint8_t>(tb_cpu.ram, tb_cpu.ram + RAM_SIZE) == interpreted_ram);
        rec_unload(&tb_cpu);
    }
}

}  // namespace
