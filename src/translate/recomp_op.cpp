// The translator's C text: one statement per instruction, branch conditions,
// and one C function per MIPS function with a label per reachable block.
#include <cstring>
#include <string>
#include <vector>

#include "cpu/mips_fields.h"
#include "translate/recomp_int.h"

namespace {

// MIPS registers live in C locals r1..r31 while a function runs (register
// 0 is the constant); the function's text names the ones it reads or writes
// and writes back the ones it writes. Set while a function's body is
// written.
uint32_t used_regs, written_regs;
// The same for the FPU's registers (locals f0..f31, the 64-bit registers of
// the FR = 1 view).
uint32_t used_fprs, written_fprs;

std::string reg(uint32_t r) {
    if (!r) return "0ull";
    used_regs |= 1u << r;
    std::string s;
    rc_app(s, "r%u", r);
    return s;
}

// A register the statement writes (never 0).
std::string wreg(uint32_t r) {
    written_regs |= 1u << r;
    return reg(r);
}

// Leaving in the middle of a block takes back the rem instructions of the
// block that did not run, so cycles stay exactly the interpreter's.
std::string bail(int rem) {
    std::string s;
    if (rem) rc_app(s, "REC_BAIL(%d);", rem);
    else s = "REC_RET;";
    return s;
}

std::string fallback(uint32_t op, uint32_t pc, const char* dl, int rem) {
    std::string s;
    rc_app(s, "if (REC_OP(0x%08xu, 0x%08xu, %s, %d)) %s", op, pc, dl, rem, bail(rem).c_str());
    return s;
}

// "rd = expr;", or nothing for register 0.
std::string assign(uint32_t d, const std::string& expr) {
    if (!d) return "";
    std::string s;
    rc_app(s, "%s = %s;", wreg(d).c_str(), expr.c_str());
    return s;
}

std::string fmt(const char* f, const std::string& a) {
    std::string s;
    rc_app(s, f, a.c_str());
    return s;
}

std::string fmt(const char* f, const std::string& a, const std::string& b) {
    std::string s;
    rc_app(s, f, a.c_str(), b.c_str());
    return s;
}

std::string fmt(const char* f, const std::string& a, unsigned b) {
    std::string s;
    rc_app(s, f, a.c_str(), b);
    return s;
}

const char* const MULDIV[8] = {"mult", "multu", "div", "divu", "dmult", "dmultu", "ddiv", "ddivu"};

std::string overflow_op(const char* name, const std::string& a, const std::string& b, uint32_t d,
                        const std::string& fb) {
    std::string s;
    rc_app(s, "{ int32_t _r; if (__builtin_%s_overflow((int32_t)%s, %s, &_r)) { %s } %s }", name, a.c_str(),
           b.c_str(), fb.c_str(), assign(d, "SX32(_r)").c_str());
    return s;
}

std::string special(uint32_t op, const std::string& fb) {
    uint32_t rd = op_rd(op), sa = op_sa(op), f = op_funct(op);
    std::string rs = reg(op_rs(op)), rt = reg(op_rt(op));
    switch (f) {
    case SPECIAL_SLL: return assign(rd, fmt("SX32((uint32_t)%s << %u)", rt, sa));
    case SPECIAL_SRL: return assign(rd, fmt("SX32((uint32_t)%s >> %u)", rt, sa));
    case SPECIAL_SRA: return assign(rd, fmt("SX32((int32_t)%s >> %u)", rt, sa));
    case SPECIAL_SLLV: return assign(rd, fmt("SX32((uint32_t)%s << (%s & 31))", rt, rs));
    case SPECIAL_SRLV: return assign(rd, fmt("SX32((uint32_t)%s >> (%s & 31))", rt, rs));
    case SPECIAL_SRAV: return assign(rd, fmt("SX32((int32_t)%s >> (%s & 31))", rt, rs));
    case SPECIAL_SYNC: return "";
    case SPECIAL_MFHI: return assign(rd, "cpu.hi");
    case SPECIAL_MTHI: return fmt("cpu.hi = %s;", rs);
    case SPECIAL_MFLO: return assign(rd, "cpu.lo");
    case SPECIAL_MTLO: return fmt("cpu.lo = %s;", rs);
    case SPECIAL_DSLLV: return assign(rd, fmt("%s << (%s & 63)", rt, rs));
    case SPECIAL_DSRLV: return assign(rd, fmt("%s >> (%s & 63)", rt, rs));
    case SPECIAL_DSRAV: return assign(rd, fmt("(uint64_t)((int64_t)%s >> (%s & 63))", rt, rs));
    case SPECIAL_MULT: case SPECIAL_MULTU: case SPECIAL_DIV: case SPECIAL_DIVU:
    case SPECIAL_DMULT: case SPECIAL_DMULTU: case SPECIAL_DDIV: case SPECIAL_DDIVU: {
        std::string s;
        rc_app(s, "rec_%s(ctx, %s, %s);", MULDIV[f - SPECIAL_MULT], rs.c_str(), rt.c_str());
        return s;
    }
    case SPECIAL_ADD: return overflow_op("add", rs, "(int32_t)" + rt, rd, fb);
    case SPECIAL_SUB: return overflow_op("sub", rs, "(int32_t)" + rt, rd, fb);
    case SPECIAL_ADDU: return assign(rd, fmt("SX32((uint32_t)%s + (uint32_t)%s)", rs, rt));
    case SPECIAL_SUBU: return assign(rd, fmt("SX32((uint32_t)%s - (uint32_t)%s)", rs, rt));
    case SPECIAL_AND: return assign(rd, fmt("%s & %s", rs, rt));
    case SPECIAL_OR: return assign(rd, fmt("%s | %s", rs, rt));
    case SPECIAL_XOR: return assign(rd, fmt("%s ^ %s", rs, rt));
    case SPECIAL_NOR: return assign(rd, fmt("~(%s | %s)", rs, rt));
    case SPECIAL_SLT: return assign(rd, fmt("(uint64_t)((int64_t)%s < (int64_t)%s)", rs, rt));
    case SPECIAL_SLTU: return assign(rd, fmt("(uint64_t)(%s < %s)", rs, rt));
    case SPECIAL_DADDU: return assign(rd, fmt("%s + %s", rs, rt));
    case SPECIAL_DSUBU: return assign(rd, fmt("%s - %s", rs, rt));
    case SPECIAL_DSLL: return assign(rd, fmt("%s << %u", rt, sa));
    case SPECIAL_DSRL: return assign(rd, fmt("%s >> %u", rt, sa));
    case SPECIAL_DSRA: return assign(rd, fmt("(uint64_t)((int64_t)%s >> %u)", rt, sa));
    case SPECIAL_DSLL32: return assign(rd, fmt("%s << %u", rt, sa + 32));
    case SPECIAL_DSRL32: return assign(rd, fmt("%s >> %u", rt, sa + 32));
    case SPECIAL_DSRA32: return assign(rd, fmt("(uint64_t)((int64_t)%s >> %u)", rt, sa + 32));
    default: return fb;
    }
}

std::string fpr(bool wide, uint32_t n) {
    used_fprs |= 1u << n;
    return (wide ? "FPR_L(f" : "FPR_W(f") + std::to_string(n) + ")";
}
std::string set_fpr(bool wide, uint32_t n, const std::string& v) {
    used_fprs |= 1u << n;
    written_fprs |= 1u << n;
    return (wide ? "SET_FPR_L(f" : "SET_FPR_W(f") + std::to_string(n) + ", " + v + ")";
}

// An FPU instruction runs inline while the FPU is on in the FR = 1 view
// (fpu_ok_); otherwise the interpreter runs it: in a delay slot through
// fb, elsewhere by leaving for the dispatcher, which interprets from there
// to the next entry (a small exit instead of a write-back and reload).
std::string fpu_guard(const std::string& body, uint32_t pc, const char* dl, int rem, const std::string& fb) {
    std::string s = "if (__builtin_expect(fpu_ok_, 1)) { " + body + " } else ";
    if (strcmp(dl, "false") != 0) return s + "{ " + fb + " }";
    rc_app(s, "FPU_OFF(0x%08xu, %d);", pc, rem);
    return s;
}

// The S and D formats' operations as the interpreter computes them; empty
// for an operation it does not know.
std::string fpu_arith(uint32_t op) {
    const bool d = op_fmt(op) == COP1_FMT_D;
    const char t = d ? 'd' : 's';
    const uint32_t f = op_funct(op), fd = op_fd(op);
    const std::string a = fpr(d, op_fs(op)), b = fpr(d, op_ft(op));
    std::string v;
    if (f >= FPU_C) return "SET_FCC(rec_fpu_c_" + std::string(1, t) + "(" + a + ", " + b + ", " + std::to_string(f & 15) + "));";
    static const char* const ARITH[8] = {"add", "sub", "mul", "div", "sqrt", "abs", nullptr, "neg"};
    switch (f) {
    case FPU_ADD: case FPU_SUB: case FPU_MUL: case FPU_DIV:
        rc_app(v, "rec_fpu_%s_%c(%s, %s)", ARITH[f], t, a.c_str(), b.c_str());
        return set_fpr(d, fd, v) + ";";
    case FPU_SQRT: case FPU_ABS: case FPU_NEG: rc_app(v, "rec_fpu_%s_%c(%s)", ARITH[f], t, a.c_str()); return set_fpr(d, fd, v) + ";";
    case FPU_MOV: return set_fpr(d, fd, a) + ";";
    // funct & 3 is the rounding mode: nearest, toward zero, up, down.
    case FPU_ROUND_L: case FPU_TRUNC_L: case FPU_CEIL_L: case FPU_FLOOR_L:
        rc_app(v, "rec_fpu_cvt_l_%c(%s, %u)", t, a.c_str(), f & 3);
        return set_fpr(true, fd, v) + ";";
    case FPU_ROUND_W: case FPU_TRUNC_W: case FPU_CEIL_W: case FPU_FLOOR_W:
        rc_app(v, "rec_fpu_cvt_w_%c(%s, %u)", t, a.c_str(), f & 3);
        return set_fpr(false, fd, v) + ";";
    case FPU_CVT_S:
        if (!d) return "";
        return set_fpr(false, fd, "rec_fpu_cvt_s_d(" + a + ")") + ";";
    case FPU_CVT_D:
        if (d) return "";
        return set_fpr(true, fd, "rec_fpu_cvt_d_s(" + a + ")") + ";";
    case FPU_CVT_W: case FPU_CVT_L: {
        const bool l = f == FPU_CVT_L;
        rc_app(v, "rec_fpu_cvt_%c_%c(%s, (int)(cpu.fcr31 & 3))", l ? 'l' : 'w', t, a.c_str());
        return set_fpr(l, fd, v) + ";";
    }
    default: return "";
    }
}

// Coprocessor 1 inline while it is on with FR set; the interpreter runs
// everything else (fb), control-register moves included.
std::string cop1(uint32_t op, uint32_t pc, const char* dl, int rem, const std::string& fb) {
    const uint32_t rt = op_rt(op), fs = op_fs(op), fd = op_fd(op);
    std::string body;
    switch (op_fmt(op)) {
    case COP_MF: body = assign(rt, "SX32(" + fpr(false, fs) + ")"); break;
    case COP_DMF: body = assign(rt, fpr(true, fs)); break;
    case COP_MT: body = set_fpr(false, fs, reg(rt)) + ";"; break;
    case COP_DMT: body = set_fpr(true, fs, reg(rt)) + ";"; break;
    case COP1_FMT_S: case COP1_FMT_D: body = fpu_arith(op); break;
    case COP1_FMT_W: case COP1_FMT_L: {
        const bool l = op_fmt(op) == COP1_FMT_L, to_d = op_funct(op) == FPU_CVT_D;
        if (op_funct(op) != FPU_CVT_S && !to_d) return fb;
        std::string v;
        rc_app(v, "rec_fpu_cvt_%c_%c(%s)", to_d ? 'd' : 's', l ? 'l' : 'w', fpr(l, fs).c_str());
        body = set_fpr(to_d, fd, v) + ";";
        break;
    }
    default: return fb;
    }
    if (body.empty() && op_fmt(op) >= COP1_FMT_S) return fb;
    return fpu_guard(body, pc, dl, rem, fb);
}

// Instructions a long straight run counts at a time (see rc_function).
constexpr int STEP_CHUNK = 8;

struct load_t {
    uint32_t major;
    const char* type;
    int size;
    const char* conv;
};
const load_t LOADS[] = {
    {OP_LB, "int8_t", 1, "(uint64_t)(int64_t)_v"}, {OP_LH, "int16_t", 2, "(uint64_t)(int64_t)_v"},
    {OP_LW, "uint32_t", 4, "SX32(_v)"},            {OP_LBU, "uint8_t", 1, "_v"},
    {OP_LHU, "uint16_t", 2, "_v"},                 {OP_LWU, "uint32_t", 4, "_v"},
    {OP_LD, "uint64_t", 8, "_v"},
};

}  // namespace

// The C statement for one non-control instruction at pc; rem instructions
// of its block follow it.
std::string rc_gen_op(uint32_t op, uint32_t pc, const char* dl, int rem) {
    std::string fb = fallback(op, pc, dl, rem), ret = bail(rem);
    uint32_t major = op_major(op), rt = op_rt(op);
    std::string rs_t = reg(op_rs(op)), rt_t = reg(rt), s;
    int32_t imm = op_simm(op);
    std::string ea;
    rc_app(ea, "(uint32_t)(%s + %dll)", rs_t.c_str(), imm);
    char pcs[16];
    snprintf(pcs, sizeof pcs, "0x%08xu", pc);
    switch (major) {
    case OP_SPECIAL: return special(op, fb);
    case OP_ADDI: {
        std::string b;
        rc_app(b, "%d", imm);
        return overflow_op("add", rs_t, b, rt, fb);
    }
    case OP_ADDIU: rc_app(s, "SX32((uint32_t)%s + %uu)", rs_t.c_str(), (uint32_t)imm); return assign(rt, s);
    case OP_SLTI: rc_app(s, "(uint64_t)((int64_t)%s < %dll)", rs_t.c_str(), imm); return assign(rt, s);
    case OP_SLTIU:
        rc_app(s, "(uint64_t)(%s < 0x%llxull)", rs_t.c_str(), (unsigned long long)(int64_t)imm);
        return assign(rt, s);
    case OP_ANDI: rc_app(s, "%s & 0x%xu", rs_t.c_str(), op_uimm(op)); return assign(rt, s);
    case OP_ORI: rc_app(s, "%s | 0x%xu", rs_t.c_str(), op_uimm(op)); return assign(rt, s);
    case OP_XORI: rc_app(s, "%s ^ 0x%xu", rs_t.c_str(), op_uimm(op)); return assign(rt, s);
    case OP_LUI:
        rc_app(s, "0x%llxull", (unsigned long long)(int64_t)(int32_t)(op_uimm(op) << 16));
        return assign(rt, s);
    case OP_DADDIU: rc_app(s, "%s + %dll", rs_t.c_str(), imm); return assign(rt, s);
    case OP_LWL: case OP_LWR: case OP_LDL: case OP_LDR: {
        const char* name = major == OP_LWL ? "lwl" : major == OP_LWR ? "lwr" : major == OP_LDL ? "ldl" : "ldr";
        // The merge is written even when the rest of the block may not run.
        if (rt) rc_app(s, "if (!REC_CALL_(rec_%s(ctx, &%s, %s, %s, %s, %d))) %s", name, wreg(rt).c_str(), ea.c_str(), pcs, dl,
                       rem, ret.c_str());
        else rc_app(s, "{ uint64_t _t = 0; if (!REC_CALL_(rec_%s(ctx, &_t, %s, %s, %s, %d))) %s }", name, ea.c_str(), pcs, dl,
                    rem, ret.c_str());
        return s;
    }
    case OP_SWL: case OP_SWR: case OP_SDL: case OP_SDR: {
        const char* name = major == OP_SWL ? "swl" : major == OP_SWR ? "swr" : major == OP_SDL ? "sdl" : "sdr";
        rc_app(s, "if (!REC_CALL_(rec_%s(ctx, %s, %s, %s, %s, %d))) %s", name, rt_t.c_str(), ea.c_str(), pcs, dl, rem,
               ret.c_str());
        return s;
    }
    case OP_SB: case OP_SH: case OP_SW: case OP_SD: {
        int size = major == OP_SB ? 1 : major == OP_SH ? 2 : major == OP_SW ? 4 : 8;
        const char* type = size == 1 ? "uint8_t" : size == 2 ? "uint16_t" : size == 4 ? "uint32_t" : "uint64_t";
        rc_app(s, "ST(%s, %s, %s, %d, %s, %s, %d);", type, rt_t.c_str(), ea.c_str(), size, pcs, dl, rem);
        return s;
    }
    case OP_CACHE: return "";
    case OP_COP1: return cop1(op, pc, dl, rem, fb);
    case OP_LWC1: case OP_LDC1: case OP_SWC1: case OP_SDC1: {
        const bool wide = major == OP_LDC1 || major == OP_SDC1, load = major == OP_LWC1 || major == OP_LDC1;
        const char* type = wide ? "uint64_t" : "uint32_t";
        std::string access;
        if (load) rc_app(access, "LD(%s, %s, %s, %d, %s, %s, %d);", type, set_fpr(wide, rt, "_v").c_str(), ea.c_str(),
                         wide ? 8 : 4, pcs, dl, rem);
        else rc_app(access, "ST(%s, %s, %s, %d, %s, %s, %d);", type, fpr(wide, rt).c_str(), ea.c_str(), wide ? 8 : 4,
                    pcs, dl, rem);
        return fpu_guard(access, pc, dl, rem, fb);
    }
    case OP_COP0: {
        uint32_t rd = op_rd(op), rs = op_rs(op);
        if ((rs != COP_MF && rs != COP_DMF) || rd == 1 || rd == 13) return fb;
        std::string v;
        // Count as the interpreter reads it, before the rest of the block.
        if (rd == 9)
            rc_app(v, "SX32(cpu.count_base + (uint32_t)((cyc_ - %du - cpu.count_cyc) / 2))", rem + 1);
        else rc_app(v, rs == COP_DMF ? "cpu.cp0[%u]" : "SX32(cpu.cp0[%u])", rd);
        rc_app(s, "if (!rec_cop0_usable(ctx)) { REC_OP(0x%08xu, %s, %s, %d); %s } %s", op, pcs, dl, rem,
               ret.c_str(), assign(rt, v).c_str());
        return s;
    }
    default:
        for (const load_t& l : LOADS) {
            if (l.major != major) continue;
            std::string dst = rt ? wreg(rt) + " = " + l.conv : "(void)_v";
            rc_app(s, "LD(%s, %s, %s, %d, %s, %s, %d);", l.type, dst.c_str(), ea.c_str(), l.size, pcs, dl,
                   rem);
            return s;
        }
        return fb;
    }
}

// The condition of a branch, before its delay slot runs.
std::string rc_gen_cond(uint32_t op) {
    std::string s;
    uint32_t rs = op_rs(op), rt = op_rt(op);
    switch (op_major(op)) {
    case OP_REGIMM: {
        bool ltz = rt == REGIMM_BLTZ || rt == REGIMM_BLTZL || rt == REGIMM_BLTZAL || rt == REGIMM_BLTZALL;
        rc_app(s, "(int64_t)%s %s 0", reg(rs).c_str(), ltz ? "<" : ">=");
        break;
    }
    case OP_BEQ: case OP_BEQL: rc_app(s, "%s == %s", reg(rs).c_str(), reg(rt).c_str()); break;
    case OP_BNE: case OP_BNEL: rc_app(s, "%s != %s", reg(rs).c_str(), reg(rt).c_str()); break;
    case OP_BLEZ: case OP_BLEZL: rc_app(s, "(int64_t)%s <= 0", reg(rs).c_str()); break;
    case OP_BGTZ: case OP_BGTZL: rc_app(s, "(int64_t)%s > 0", reg(rs).c_str()); break;
    case OP_COP1: rc_app(s, "%s((cpu.fcr31 >> 23) & 1)", op_bc_true(op) ? "" : "!"); break;
    default: s = op_bc_true(op) ? "false" : "true"; break;  // BC0T, BC0F
    }
    return s;
}

namespace {

// One function's flags and the walk that writes its body.
struct func_t {
    uint32_t s = 0, e = 0;
    int n = 0;
    const std::vector<uint32_t>* words = nullptr;
    std::vector<flow_t> cls;
    std::vector<uint8_t> entry, exit, pair, lab;
    std::vector<uint8_t> cut;       // where a straight run's next chunk is counted
    std::vector<uint8_t> labelled;  // labels the body actually writes

    uint32_t word(int k) const { return (*words)[k]; }
    int idx(uint32_t a) const { return (int)((a - s) / 4); }
    bool ct(int k) const { return cls[k].kind != 0; }

    // Instructions counted on entering the block at word i.
    int block_len(int i) const {
        int len = 0;
        for (int j = i;; j++) {
            if (j == n || (j > i && (lab[j] || cut[j])) || exit[j]) return len;
            if (ct(j)) return len + (cls[j].kind == 7 ? 1 : 2);  // ERET has no delay slot
            len++;
        }
    }

    bool is_label(uint32_t t) const { return t >= s && t < e && !(t & 3) && labelled[idx(t)]; }

    std::string target_text(uint32_t t) const {
        std::string r;
        if (!is_label(t) || exit[idx(t)]) rc_app(r, "EXIT(0x%08xu);", t);
        else rc_app(r, "goto L_%08x;", t);
        return r;
    }

    void body(std::string& o, std::vector<uint8_t>& wrote) const;
};

std::string rc_gen_op_at(const func_t& f, int k, const char* dl, int rem) {
    return rc_gen_op(f.word(k), f.s + 4 * k, dl, rem);
}

void func_t::body(std::string& o, std::vector<uint8_t>& wrote) const {
    uint32_t v = s;
    bool due = true;
    int block_end = 0;  // word index just past the current block
    while (v < e) {
        int k = idx(v);
        if (lab[k] || due) {
            int len = block_len(k);
            block_end = k + len;
            if (len) rc_app(o, "L_%08x: BLOCK(0x%08xu, %d);\n", v, v, len);
            else rc_app(o, "L_%08x:\n", v);
            wrote[k] = 1;
        } else if (cut[k]) {
            const int len = block_len(k);
            block_end = k + len;
            rc_app(o, "    BLOCK(0x%08xu, %d);\n", v, len);
        }
        const flow_t& f = cls[k];
        if (exit[k]) {
            rc_app(o, "    EXIT(0x%08xu);\n", v);
            v += 4, due = true;
            continue;
        }
        if (f.kind == 0) {
            rc_app(o, "    %s\n", rc_gen_op_at(*this, k, "false", block_end - k - 1).c_str());
            v += 4, due = false;
            continue;
        }
        if (pair[k]) {
            rc_app(o, "    if (!(%s)) { PAIR_SLOT(0x%08xu, 0x%08xu); %s } %s\n", rc_gen_cond(word(k)).c_str(), v + 8,
                   f.target, rc_gen_op_at(*this, k + 2, "true", 0).c_str(), target_text(f.target).c_str());
            v += lab[k + 2] ? 8 : 12;
            due = true;
            continue;
        }
        if (f.kind == 7) {
            rc_app(o, "    %s\n    EXIT(0x%08xu);\n", rc_gen_op_at(*this, k, "false", 0).c_str(), v + 4);
            v += 4, due = true;
            continue;
        }
        // The interpreter runs the slot of a branch that is not taken as an
        // ordinary instruction (no BD bit, EPC at the slot).
        const uint32_t before = written_regs;
        written_regs = 0;
        std::string d = rc_gen_op_at(*this, k + 1, f.kind == 1 ? "_c" : "true", 0);
        const uint32_t slot_writes = written_regs;
        written_regs |= before;
        uint32_t op = word(k);
        bool uncond_next = true;
        if (f.kind == 5 || f.kind == 6) {
            rc_app(o, "    { uint32_t _t = (uint32_t)%s; ", reg(op_rs(op)).c_str());
            if (f.kind == 6 && op_rd(op)) rc_app(o, "%s = SX32(0x%08xu); ", wreg(op_rd(op)).c_str(), v + 8);
            rc_app(o, "%s EXIT(_t); }\n", d.c_str());
        } else if (f.kind == 4) {
            rc_app(o, "    %s = SX32(0x%08xu); %s EXIT(0x%08xu);\n", wreg(31).c_str(), v + 8, d.c_str(), f.target);
        } else if (f.kind == 3) {
            rc_app(o, "    { %s %s }\n", d.c_str(), target_text(f.target).c_str());
        } else {
            std::string link;
            if (f.link) rc_app(link, "%s = SX32(0x%08xu); ", wreg(31).c_str(), v + 8);
            // A slot that neither needs the condition (its slow paths name
            // it) nor writes the branch's registers runs first, so that the
            // condition is tested where it is computed.
            const uint32_t major = op_major(op);
            const bool gpr_cond = major == OP_REGIMM || (major >= OP_BEQ && major <= OP_BGTZ);
            const bool cond_after = f.kind == 1 && !f.link && gpr_cond && d.find("_c") == std::string::npos &&
                                    !(slot_writes & (1u << op_rs(op) | 1u << op_rt(op)));
            if (cond_after)
                rc_app(o, "    { %s if (%s) { %s } }\n", d.c_str(), rc_gen_cond(op).c_str(),
                       target_text(f.target).c_str());
            else if (f.kind == 1)
                rc_app(o, "    { bool _c = %s; %s%s if (_c) { %s } }\n", rc_gen_cond(op).c_str(), link.c_str(),
                       d.c_str(), target_text(f.target).c_str());
            else
                rc_app(o, "    { bool _c = %s; %sif (_c) { %s %s } else cyc_--; }\n", rc_gen_cond(op).c_str(),
                       link.c_str(), d.c_str(), target_text(f.target).c_str());
            if (!lab[k + 1] && v + 8 < e) {
                v += 8, due = true;
                uncond_next = false;
            } else if (v + 8 < e) {
                // The fall-through path skips the delay slot, whose code
                // also stands at its own label.
                if (is_label(v + 8)) rc_app(o, "    goto L_%08x;\n", v + 8);
                else rc_app(o, "    EXIT(0x%08xu);\n", v + 8);
                v += 4, due = true;
                uncond_next = false;
            } else {
                rc_app(o, "    EXIT(0x%08xu);\n", v + 8);
            }
        }
        if (uncond_next) {
            if (v + 4 < e && lab[k + 1]) v += 4;
            else v += 8;
            due = true;
        }
    }
}

}  // namespace

void rc_function(std::string& out, std::vector<rc_label_t>& labels, int fidx, uint32_t s,
                 const std::vector<uint32_t>& words, const uint8_t* leader) {
    func_t f;
    f.s = s;
    f.n = (int)words.size() - 1;
    f.e = s + 4 * (uint32_t)f.n;
    f.words = &words;
    int n = f.n;
    f.cls.resize(n + 1);
    for (int k = 0; k <= n; k++) f.cls[k] = rc_flow(words[k], s + 4 * k);
    f.entry.assign(n + 1, 0);
    f.exit.assign(n + 1, 0);
    f.pair.assign(n + 1, 0);
    for (int k = 0; k < n; k++) f.entry[k] = k == 0 || leader[k];
    // Long straight runs are counted in chunks of STEP_CHUNK instructions, so
    // that a step of the board ending inside one leaves at most a chunk
    // before its end to the interpreter. The chunks are no entries: those
    // would cost the compiler far more than the count.
    f.cut.assign(n + 1, 0);
    for (int k = 1, run = 1; k < n; k++) {
        const bool slot = f.ct(k - 1), after_slot = k >= 2 && f.ct(k - 2);
        if (f.entry[k] || after_slot) run = 0;
        else if (!slot && run >= STEP_CHUNK) f.cut[k] = 1, run = 0;
        run++;
    }
    for (int k = 0; k < n; k++) {
        if (!f.ct(k) || !f.ct(k + 1)) continue;
        uint32_t a = words[k], b = words[k + 1];
        bool pair = k + 2 < n && !f.entry[k + 1] && (op_major(a) == OP_BEQ || op_major(a) == OP_BNE) &&
                    op_major(a) + op_major(b) == OP_BEQ + OP_BNE && op_rs(a) == op_rs(b) &&
                    op_rt(a) == op_rt(b) && f.cls[k].target == f.cls[k + 1].target && !f.ct(k + 2);
        (pair ? f.pair : f.exit)[k] = 1;
    }
    // A branch whose delay slot can be entered also needs a label after the
    // slot; taken from lab rather than entry so that a chain of such slots
    // keeps every fall-through target labelled.
    f.lab = f.entry;
    for (int k = 1; k + 1 < n; k++)
        if ((f.cls[k - 1].kind == 1 || f.cls[k - 1].kind == 2) && f.lab[k]) f.lab[k + 1] = 1;

    // The walk skips some words; a first pass finds the labels it writes so
    // that no jump names a label that does not exist.
    std::string scratch;
    f.labelled = f.lab;
    std::vector<uint8_t> wrote(n + 1, 0);
    f.body(scratch, wrote);
    f.labelled = wrote;
    for (int k = 0; k < n; k++)
        if (f.entry[k] && !f.exit[k] && f.labelled[k]) labels.push_back({s + 4 * (uint32_t)k, fidx});

    used_regs = written_regs = used_fprs = written_fprs = 0;
    std::string body;
    std::vector<uint8_t> again(n + 1, 0);
    f.body(body, again);
    rc_app(out, "void f_%08x(rec_ctx_t *ctx)\n{\n    REC_LOCALS\n", s);
    // The registers' and the cycle count's loads at entry, their write-back
    // before every return and host call that reads them, and their reload
    // after a host call that may write them.
    std::string decl = "    uint64_t cyc_ = cpu.cycles, dl_ = rec_deadline;\n    uint32_t exit_pc_;\n";
    std::string save = "#define REC_SAVE_ ", load = "#define REC_LOAD_ ";
    for (uint32_t r = 1; r < 32; r++) {
        if (!(used_regs >> r & 1)) continue;
        rc_app(decl, "    uint64_t r%u = cpu.r[%u];\n", r, r);
        rc_app(load, "r%u = cpu.r[%u], ", r, r);
        if (written_regs >> r & 1) rc_app(save, "cpu.r[%u] = r%u, ", r, r);
    }
    if (used_fprs) {
        decl += "    int fpu_ok_ = REC_FPU_ON_;\n";
        load += "fpu_ok_ = REC_FPU_ON_, ";
    }
    for (uint32_t r = 0; r < 32; r++) {
        if (!(used_fprs >> r & 1)) continue;
        rc_app(decl, "    uint64_t f%u = cpu.fpr[%u];\n", r, r);
        rc_app(load, "f%u = cpu.fpr[%u], ", r, r);
        if (written_fprs >> r & 1) rc_app(save, "cpu.fpr[%u] = f%u, ", r, r);
    }
    rc_app(out, "%s%sREC_OUT_\n%sREC_IN_\n    switch (cpu.pc) {\n", decl.c_str(), save.c_str(), load.c_str());
    for (int k = 0; k < n; k++)
        if (f.entry[k] && !f.exit[k] && f.labelled[k]) rc_app(out, "    case 0x%08xu: goto L_%08x;\n", s + 4 * k, s + 4 * k);
    // The default case names the write-back so that its label is always
    // used; nothing has changed there.
    out += "    default: goto rec_ret_;\n    }\n";
    out += body;
    rc_app(out, "    EXIT(0x%08xu);\nrec_exit_:\n    cpu.pc = exit_pc_;\n    cpu.npc = exit_pc_ + 4;\n"
                "rec_ret_:\n    REC_SAVE_;\n    return;\n#undef REC_SAVE_\n#undef REC_LOAD_\n}\n\n", f.e);
}
