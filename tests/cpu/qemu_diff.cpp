#include "cpu/qemu_diff.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "cpu/disasm.h"
#include "cpu/qemu_rt/pattern.h"

namespace {

bool is_ext32(uint64_t v) { return (uint64_t)(int64_t)(int32_t)v == v; }

// What the generator knows at a point of the sequence: which registers (bit
// n) and which of HI/LO hold a sign-extended 32-bit value. The 32-bit
// operations are only given such operands.
struct types_t {
    uint32_t ext;
    bool hi, lo;
};
types_t meet(types_t a, types_t b) { return {a.ext & b.ext, a.hi && b.hi, a.lo && b.lo}; }

// A run of words that branches may only enter at its start. Unless kind is
// FIX_NONE, word `fix` (and for FIX_LUI_ORI the next) still needs the address
// of item `target`, or of the sequence's end when target is the item count.
enum fix_kind_t { FIX_NONE, FIX_BRANCH, FIX_JUMP, FIX_LUI_ORI };
struct item_t {
    std::vector<uint32_t> w;
    fix_kind_t kind = FIX_NONE;
    int fix = 0, target = 0;
};

struct gen_t {
    std::mt19937_64 rng;
    int seq;
    types_t t;
    std::vector<item_t> items;
    std::vector<std::pair<int, types_t>> pending;  // branch targets ahead and the types they bring
    int nitems;

    uint32_t below(uint32_t n) { return (uint32_t)(rng() % n); }
    bool chance(uint32_t n) { return below(n) == 0; }
    uint32_t any_reg() { return below(32); }
    // Destinations are mostly real registers; $0 now and then (writes dropped).
    uint32_t dest() { return chance(16) ? 0 : 1 + below(31); }
    uint32_t ext_reg() {
        for (;;) {
            uint32_t r = below(32);
            if (t.ext >> r & 1) return r;
        }
    }
    bool ext(uint32_t r) const { return t.ext >> r & 1; }
    void set(uint32_t r, bool is_ext) {
        if (r == 0) return;
        t.ext = is_ext ? t.ext | 1u << r : t.ext & ~(1u << r);
    }
    uint32_t imm16() {
        static const uint32_t EDGES[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF};
        return chance(4) ? EDGES[below(5)] : below(0x10000);
    }

    // One instruction that never traps, branches or touches memory: the
    // plain items and every delay slot. Avoids writing register `keep`.
    uint32_t single(uint32_t keep = 0) {
        uint32_t rd = dest();
        if (rd == keep) rd = 0;
        uint32_t rs = any_reg(), rt = any_reg(), sa = below(32);
        switch (below(17)) {
        case 0: set(rd, true); return qd_r(SPECIAL_SLL, 0, rt, rd, sa);
        case 1: rt = ext_reg(); set(rd, true); return qd_r(chance(2) ? SPECIAL_SRL : SPECIAL_SRA, 0, rt, rd, sa);
        case 2:
            if (chance(3)) { set(rd, true); return qd_r(SPECIAL_SLLV, rs, rt, rd); }
            rt = ext_reg(); set(rd, true); return qd_r(chance(2) ? SPECIAL_SRLV : SPECIAL_SRAV, rs, rt, rd);
        case 3: {
            static const uint32_t F[] = {SPECIAL_DSLL,   SPECIAL_DSRL,   SPECIAL_DSRA,
                                         SPECIAL_DSLL32, SPECIAL_DSRL32, SPECIAL_DSRA32};
            uint32_t f = F[below(6)];
            set(rd, f == SPECIAL_DSRA32);  // an arithmetic shift by 32 or more leaves a 32-bit value
            return qd_r(f, 0, rt, rd, sa);
        }
        case 4: {
            static const uint32_t F[] = {SPECIAL_DSLLV, SPECIAL_DSRLV, SPECIAL_DSRAV};
            set(rd, false);
            return qd_r(F[below(3)], rs, rt, rd);
        }
        case 5:
            rs = ext_reg(), rt = ext_reg();
            set(rd, true);
            return qd_r(chance(2) ? SPECIAL_ADDU : SPECIAL_SUBU, rs, rt, rd);
        case 6: set(rd, false); return qd_r(chance(2) ? SPECIAL_DADDU : SPECIAL_DSUBU, rs, rt, rd);
        case 7: {
            static const uint32_t F[] = {SPECIAL_AND, SPECIAL_OR, SPECIAL_XOR, SPECIAL_NOR};
            set(rd, ext(rs) && ext(rt));
            return qd_r(F[below(4)], rs, rt, rd);
        }
        case 8: set(rd, true); return qd_r(chance(2) ? SPECIAL_SLT : SPECIAL_SLTU, rs, rt, rd);
        case 9: rs = ext_reg(); set(rd, true); return qd_i(OP_ADDIU, rs, rd, imm16());
        case 10: set(rd, false); return qd_i(OP_DADDIU, rs, rd, imm16());
        case 11: set(rd, true); return qd_i(chance(2) ? OP_SLTI : OP_SLTIU, rs, rd, imm16());
        case 12: {
            uint32_t op = OP_ANDI + below(3);
            set(rd, op == OP_ANDI || ext(rs));
            return qd_i(op, rs, rd, imm16());
        }
        case 13: set(rd, true); return qd_i(OP_LUI, 0, rd, imm16());
        case 14:
            if (chance(2)) {
                rs = ext_reg(); rt = ext_reg();
                t.hi = t.lo = true;
                return qd_r(chance(2) ? SPECIAL_MULT : SPECIAL_MULTU, rs, rt, 0);
            }
            t.hi = t.lo = false;
            return qd_r(chance(2) ? SPECIAL_DMULT : SPECIAL_DMULTU, rs, rt, 0);
        case 15:
            switch (below(4)) {
            case 0: set(rd, t.hi); return qd_r(SPECIAL_MFHI, 0, 0, rd);
            case 1: set(rd, t.lo); return qd_r(SPECIAL_MFLO, 0, 0, rd);
            case 2: t.hi = ext(rs); return qd_r(SPECIAL_MTHI, rs, 0, 0);
            default: t.lo = ext(rs); return qd_r(SPECIAL_MTLO, rs, 0, 0);
            }
        default:
            // Traps whose condition can never hold (x != x, x < x, and $0
            // against immediates it cannot satisfy), and SYNC.
            switch (below(10)) {
            case 0: return qd_r(SPECIAL_TNE, rs, rs, 0);
            case 1: return qd_r(SPECIAL_TLT, rs, rs, 0);
            case 2: return qd_r(SPECIAL_TLTU, rs, rs, 0);
            case 3: return qd_i(OP_REGIMM, 0, REGIMM_TGEI, 1 + below(0x7FFF));
            case 4: return qd_i(OP_REGIMM, 0, REGIMM_TGEIU, 1 + below(0xFFFF));
            case 5: return qd_i(OP_REGIMM, 0, REGIMM_TLTI, 0x8000 + below(0x8001));
            case 6: return qd_i(OP_REGIMM, 0, REGIMM_TLTIU, 0);
            case 7: return qd_i(OP_REGIMM, 0, REGIMM_TEQI, 1 + below(0xFFFF));
            case 8: return qd_i(OP_REGIMM, 0, REGIMM_TNEI, 0);
            default: return qd_r(SPECIAL_SYNC, 0, 0, 0);
            }
        }
    }

    // ADD, SUB, ADDI and their 64-bit forms trap on overflow, which a
    // sequence must not do: halving the operands first rules it out.
    void overflow_free(item_t &it) {
        uint32_t rd = dest();
        if (chance(2)) {
            uint32_t rs = ext_reg(), rt = ext_reg();
            halve(it, rs, false);
            if (rt != rs) halve(it, rt, false);
            uint32_t k = below(3);
            if (k == 2) {
                it.w.push_back(qd_i(OP_ADDI, rs, rd, imm16()));
            } else {
                it.w.push_back(qd_r(k ? SPECIAL_SUB : SPECIAL_ADD, rs, rt, rd));
            }
            set(rd, true);
        } else {
            uint32_t rs = any_reg(), rt = any_reg();
            halve(it, rs, true);
            if (rt != rs) halve(it, rt, true);
            uint32_t k = below(3);
            if (k == 2) {
                it.w.push_back(qd_i(OP_DADDI, rs, rd, imm16()));
            } else {
                it.w.push_back(qd_r(k ? SPECIAL_DSUB : SPECIAL_DADD, rs, rt, rd));
            }
            set(rd, false);
        }
    }
    void halve(item_t &it, uint32_t r, bool wide) {
        if (r == 0) return;
        it.w.push_back(qd_r(wide ? SPECIAL_DSRA : SPECIAL_SRA, 0, r, r, 1));
    }

    // Divides by zero have no architected result: the divisor is ORed with a
    // non-zero constant first.
    void divide(item_t &it) {
        uint32_t rt = 1 + below(31), k = 1 + below(0xFFFF);
        it.w.push_back(qd_i(OP_ORI, rt, rt, k));
        if (chance(2)) {
            uint32_t rs = ext_reg();
            if (!ext(rt)) {  // 32-bit divides need a 32-bit divisor
                it.w.back() = qd_r(SPECIAL_SLL, 0, rt, rt, 0);
                it.w.push_back(qd_i(OP_ORI, rt, rt, k));
                set(rt, true);
            }
            it.w.push_back(qd_r(chance(2) ? SPECIAL_DIV : SPECIAL_DIVU, rs, rt, 0));
            t.hi = t.lo = true;
        } else {
            it.w.push_back(qd_r(chance(2) ? SPECIAL_DDIV : SPECIAL_DDIVU, any_reg(), rt, 0));
            t.hi = t.lo = false;
        }
    }

    // Points register b at byte `off` of this sequence's scratch block, with
    // a random displacement moved into the instruction's offset field.
    uint32_t base(item_t &it, uint32_t b, uint32_t off) {
        int32_t disp = chance(3) ? 0 : (int32_t)below(0xFFFF) - 0x7FFF;
        uint32_t addr = qd_scratch_addr(seq) + off, reg = addr - (uint32_t)disp;
        it.w.push_back(qd_i(OP_LUI, 0, b, (reg + 0x8000) >> 16));
        it.w.push_back(qd_i(OP_ADDIU, b, b, reg & 0xFFFF));
        set(b, true);
        return (uint32_t)disp & 0xFFFF;
    }

    // Loads and stores stay inside the scratch block and are aligned where
    // the architecture requires it (a misaligned access is an exception).
    void memory(item_t &it) {
        struct mem_op_t {
            uint32_t op, size;
        };
        static const mem_op_t OPS[] = {
            {OP_LB, 1}, {OP_LBU, 1}, {OP_LH, 2}, {OP_LHU, 2}, {OP_LW, 4}, {OP_LWU, 4}, {OP_LD, 8},
            {OP_SB, 1}, {OP_SH, 2}, {OP_SW, 4}, {OP_SD, 8}, {OP_LWL, 0}, {OP_LWR, 0}, {OP_LDL, 0},
            {OP_LDR, 0}, {OP_SWL, 0}, {OP_SWR, 0}, {OP_SDL, 0}, {OP_SDR, 0},
        };
        const mem_op_t &m = OPS[below(sizeof OPS / sizeof OPS[0])];
        uint32_t b = 1 + below(31);
        uint32_t off = m.size ? below(QD_SCRATCH_SIZE / m.size) * m.size : below(QD_SCRATCH_SIZE);
        uint32_t imm = base(it, b, off);
        uint32_t rt = any_reg();
        switch (m.op) {
        case OP_LB: case OP_LBU: case OP_LH: case OP_LHU: case OP_LW: case OP_LWL:
            set(rt, true);
            break;
        case OP_LWR:
            // Whether LWR fills bits 63..32 from the loaded bit 31 or keeps
            // them is implementation dependent when it does not load bit 31;
            // with a 32-bit value in rt both give the same register.
            rt = ext_reg();
            break;
        case OP_LWU: case OP_LD: case OP_LDL: case OP_LDR:
            set(rt, false);
            break;
        default: break;  // stores
        }
        it.w.push_back(qd_i(m.op, b, rt, imm));
    }

    // LL ... SC at one address with no store between: the SC succeeds. An SC
    // without its LL depends on earlier history, so none is generated.
    void linked(item_t &it) {
        bool dbl = chance(2);
        uint32_t size = dbl ? 8 : 4, b = 1 + below(31);
        uint32_t imm = base(it, b, below(QD_SCRATCH_SIZE / size) * size);
        uint32_t rt = any_reg();
        if (rt == b) rt = 0;
        it.w.push_back(qd_i(dbl ? OP_LLD : OP_LL, b, rt, imm));
        set(rt, !dbl);
        it.w.push_back(single(b));
        uint32_t rt2 = any_reg();
        if (rt2 == b) rt2 = 0;
        it.w.push_back(qd_i(dbl ? OP_SCD : OP_SC, b, rt2, imm));
        set(rt2, true);
    }

    // Forward branches and jumps only, to a later item or the end: the
    // sequence always ends. The delay slot is a plain instruction (a branch
    // there is undefined).
    void branch(item_t &it, int k) {
        it.target = std::min(nitems, k + 1 + (int)below(4));
        it.fix = 0;
        bool likely = false;
        uint32_t rs = any_reg(), rt = chance(4) ? rs : any_reg();
        switch (below(5)) {
        case 0: {  // BEQ BNE BLEZ BGTZ and their likely forms
            uint32_t op = OP_BEQ + below(4);
            likely = chance(2);
            if (op >= OP_BLEZ) rt = 0;
            it.w.push_back(qd_i(likely ? op - OP_BEQ + OP_BEQL : op, rs, rt, 0));
            it.kind = FIX_BRANCH;
            break;
        }
        case 1: {  // REGIMM: BLTZ BGEZ BLTZL BGEZL and the linking forms
            uint32_t cond = below(4), link = chance(2);
            likely = cond >= 2;
            // A linking branch on $31 is undefined (it could not be restarted).
            if (link && rs == 31) rs = 30;
            it.w.push_back(qd_i(OP_REGIMM, rs, (link ? REGIMM_BLTZAL : REGIMM_BLTZ) + cond, 0));
            if (link) set(31, true);
            it.kind = FIX_BRANCH;
            break;
        }
        case 2:  // J, JAL
            it.w.push_back(chance(2) ? qd_j(OP_J, 0) : qd_j(OP_JAL, 0));
            if (it.w.back() >> 26 == OP_JAL) set(31, true);
            it.kind = FIX_JUMP;
            break;
        default: {  // JR, JALR through a register loaded with the target
            uint32_t r = 1 + below(31);
            it.w.push_back(qd_i(OP_LUI, 0, r, 0));
            it.w.push_back(qd_i(OP_ORI, r, r, 0));
            set(r, true);
            if (chance(2)) {
                it.w.push_back(qd_r(SPECIAL_JR, r, 0, 0));
            } else {
                uint32_t rd = dest();
                if (rd == r) rd = 31;  // JALR with rd = rs is undefined
                if (rd == r) rd = 0;
                it.w.push_back(qd_r(SPECIAL_JALR, r, 0, rd));
                set(rd, true);
            }
            it.kind = FIX_LUI_ORI;
            break;
        }
        }
        types_t before = t;
        it.w.push_back(single());
        pending.push_back({it.target, t});
        // A likely branch not taken skips its delay slot.
        if (likely) t = meet(t, before);
    }

    item_t item(int k) {
        item_t it;
        uint32_t roll = below(20);
        if (roll < 8) {
            it.w.push_back(single());
        } else if (roll < 10) {
            overflow_free(it);
        } else if (roll < 11) {
            divide(it);
        } else if (roll < 15) {
            memory(it);
        } else if (roll < 16) {
            linked(it);
        } else {
            branch(it, k);
        }
        return it;
    }
};

uint64_t initial_value(std::mt19937_64 &rng) {
    static const uint64_t EDGES[] = {
        0, 1, 2, 0xFFFFFFFFFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF80000000, 0x80000000, 0xFFFFFFFF,
        0x8000000000000000, 0x7FFFFFFFFFFFFFFF, 0x100000000,
    };
    switch (rng() % 4) {
    case 0: return EDGES[rng() % (sizeof EDGES / sizeof EDGES[0])];
    case 1: return (uint64_t)(int64_t)(int32_t)rng();
    case 2: return (uint64_t)(int64_t)(int16_t)rng();
    default: return rng();
    }
}

void put_err(char *err, size_t n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void put_err(char *err, size_t n, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, n, fmt, ap);
    va_end(ap);
}

bool write_file(const std::string &path, const void *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// The slot of a sequence: load the registers from the table in $31 ($31
// last), the body, then the jump to the register dump.
void slot_words(const qd_seq_t &s, std::vector<uint32_t> &out) {
    size_t start = out.size();
    out.push_back(qd_i(OP_LD, 31, 1, 256));
    out.push_back(qd_r(SPECIAL_MTHI, 1, 0, 0));
    out.push_back(qd_i(OP_LD, 31, 1, 264));
    out.push_back(qd_r(SPECIAL_MTLO, 1, 0, 0));
    for (uint32_t r = 1; r <= 31; r++) out.push_back(qd_i(OP_LD, 31, r, 8 * r));
    out.insert(out.end(), s.body.begin(), s.body.end());
    out.push_back(qd_j(OP_J, QD_EPILOGUE));
    out.push_back(0);
    out.resize(start + QD_SLOT_SIZE / 4, 0);
}

}  // namespace

qd_seq_t qd_generate(uint64_t seed, int i) {
    gen_t g;
    g.rng.seed(seed * 0x100000001B3ull + (uint64_t)i);
    g.seq = i;
    qd_seq_t s;
    s.r[0] = 0;
    for (int r = 1; r < 32; r++) s.r[r] = initial_value(g.rng);
    s.hi = initial_value(g.rng);
    s.lo = initial_value(g.rng);
    g.t = {1, is_ext32(s.hi), is_ext32(s.lo)};
    for (int r = 1; r < 32; r++) g.set(r, is_ext32(s.r[r]));

    // Items until the planned length or the slot is full (the largest item is 5 words).
    g.nitems = 4 + (int)g.below(28);
    size_t words = 0;
    for (int k = 0; k < g.nitems; k++) {
        for (auto &p : g.pending)
            if (p.first == k) g.t = meet(g.t, p.second);
        if (words + 5 > (size_t)QD_MAX_BODY) {
            g.nitems = k;
            break;
        }
        g.items.push_back(g.item(k));
        words += g.items.back().w.size();
    }
    g.nitems = (int)g.items.size();

    std::vector<uint32_t> start(g.items.size() + 1, 0);
    for (size_t k = 0; k < g.items.size(); k++) start[k + 1] = start[k] + (uint32_t)g.items[k].w.size();
    uint32_t body = qd_body_addr(i);
    for (size_t k = 0; k < g.items.size(); k++) {
        item_t &it = g.items[k];
        uint32_t target = body + 4 * start[std::min(it.target, g.nitems)];
        uint32_t at = body + 4 * (start[k] + (uint32_t)it.fix);
        uint32_t &w = it.w[it.fix];
        switch (it.kind) {
        case FIX_NONE: break;
        case FIX_BRANCH: w |= ((target - at - 4) >> 2) & 0xFFFF; break;
        case FIX_JUMP: w |= (target >> 2) & 0x03FFFFFF; break;
        case FIX_LUI_ORI:
            w |= target >> 16;
            it.w[it.fix + 1] |= target & 0xFFFF;
            break;
        }
        s.body.insert(s.body.end(), it.w.begin(), it.w.end());
    }
    return s;
}

void qd_scratch_init(uint64_t seed, int i, uint8_t *out) {
    uint64_t k0 = (uint64_t)i * QD_SCRATCH_SIZE / 8;
    for (uint32_t k = 0; k < QD_SCRATCH_SIZE / 8; k++) {
        uint64_t v = qd_pattern(seed, k0 + k);
        memcpy(out + 8 * k, &v, 8);
    }
}

bool qd_run_qemu(const std::vector<qd_seq_t> &seqs, uint64_t seed, const std::string &dir,
                 std::vector<qd_state_t> &out, char *err, size_t errlen) {
    size_t n = seqs.size();
    if (n == 0 || n > (size_t)QD_MAX_SEQ) {
        put_err(err, errlen, "batch of %zu sequences (1 to %d allowed)", n, QD_MAX_SEQ);
        return false;
    }
    std::vector<uint32_t> slots;
    std::vector<uint64_t> regs;
    for (const qd_seq_t &s : seqs) {
        if (s.body.size() > (size_t)QD_MAX_BODY) {
            put_err(err, errlen, "sequence of %zu words (at most %d)", s.body.size(), QD_MAX_BODY);
            return false;
        }
        slot_words(s, slots);
        regs.insert(regs.end(), s.r, s.r + 32);
        regs.push_back(s.hi);
        regs.push_back(s.lo);
    }
    std::string slots_bin = dir + "/slots.bin", regs_bin = dir + "/regs.bin", batch = dir + "/batch.S";
    std::string text = ".section .fwslots,\"ax\",@progbits\n.incbin \"" + slots_bin +
                       "\"\n.section .rodata.fwregs,\"a\",@progbits\n.balign 8\n.globl fw_regs\nfw_regs:\n"
                       ".incbin \"" + regs_bin + "\"\n";
    if (!write_file(slots_bin, slots.data(), slots.size() * 4) ||
        !write_file(regs_bin, regs.data(), regs.size() * 8) || !write_file(batch, text.data(), text.size())) {
        put_err(err, errlen, "cannot write the batch files in %s", dir.c_str());
        return false;
    }
    char defs[512];
    snprintf(defs, sizeof defs,
             "-DQD_NSEQ=%zuu -DQD_SEED=0x%" PRIx64 "ull -DQD_SLOT_BASE=0x%xu -DQD_SLOT_SIZE=%uu "
             "-DQD_SCRATCH_BASE=0x%xu -DQD_SCRATCH_SIZE=%uu -DQD_CTL=0x%xu",
             n, seed, QD_SLOT_BASE, QD_SLOT_SIZE, QD_SCRATCH_BASE, QD_SCRATCH_SIZE, QD_CTL);
    std::string rt = FW_SOURCE_DIR "/tests/cpu/qemu_rt", elf = dir + "/batch.elf", log = dir + "/batch.log";
    char sections[128];
    snprintf(sections, sizeof sections, "-Wl,--section-start=.fwslots=0x%x -Wl,--section-start=.fwepi=0x%x",
             QD_SLOT_BASE, QD_EPILOGUE);
    std::string build = std::string("clang-14 --target=mips64el-unknown-linux-gnuabin32 -march=mips3 -mabi=n32 "
                                    "-O2 -ffreestanding -fno-builtin -nostdlib -static -fno-pic -mno-abicalls "
                                    "-G0 -fuse-ld=lld -Wl,-e,__start ") +
                        sections + " " + defs + " -I" + rt + " -o " + elf + " " + rt + "/rt.c " + rt + "/rt.S " +
                        batch + " >" + log + " 2>&1";
    if (system(build.c_str()) != 0) {
        put_err(err, errlen, "building the batch program failed (see %s)", log.c_str());
        return false;
    }
    std::string result = dir + "/batch.out";
    std::string run = "qemu-mipsn32el -cpu R4000 " + elf + " >" + result + " 2>>" + log;
    int status = system(run.c_str());
    if (status != 0) {
        put_err(err, errlen, "qemu-mipsn32el failed with status %d (see %s)", status, log.c_str());
        return false;
    }
    FILE *f = fopen(result.c_str(), "rb");
    if (!f) {
        put_err(err, errlen, "cannot read %s", result.c_str());
        return false;
    }
    std::vector<uint64_t> rec(n * 34);
    std::vector<uint8_t> scratch(n * QD_SCRATCH_SIZE);
    bool ok = fread(rec.data(), 8, rec.size(), f) == rec.size() &&
              fread(scratch.data(), 1, scratch.size(), f) == scratch.size() && fgetc(f) == EOF;
    fclose(f);
    if (!ok) {
        put_err(err, errlen, "%s does not hold %zu results", result.c_str(), n);
        return false;
    }
    out.assign(n, qd_state_t{});
    for (size_t i = 0; i < n; i++) {
        memcpy(out[i].r, &rec[i * 34], 256);
        out[i].hi = rec[i * 34 + 32];
        out[i].lo = rec[i * 34 + 33];
        memcpy(out[i].scratch, &scratch[i * QD_SCRATCH_SIZE], QD_SCRATCH_SIZE);
    }
    return true;
}

std::string qd_listing(const qd_seq_t &s, int i) {
    std::string text;
    char line[128], dis[CPU_DISASM_SIZE];
    for (int r = 0; r < 32; r++) {
        snprintf(line, sizeof line, "r%-2d=%016" PRIx64 "%s", r, s.r[r], r % 4 == 3 ? "\n" : " ");
        text += line;
    }
    snprintf(line, sizeof line, "hi=%016" PRIx64 " lo=%016" PRIx64 "\n", s.hi, s.lo);
    text += line;
    uint32_t pc = qd_body_addr(i);
    for (uint32_t w : s.body) {
        snprintf(line, sizeof line, "%08x: %08x  %s\n", pc, w, cpu_disasm(pc, w, dis));
        text += line;
        pc += 4;
    }
    snprintf(line, sizeof line, "%08x: end\n", pc);
    return text + line;
}
