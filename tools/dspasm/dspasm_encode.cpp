// The assembler's encoder: instruction statements to 24-bit words, in the
// instruction formats of the ADSP-2100 family manual.
#include <cstdint>
#include <string>

#include "dspasm_impl.h"

namespace dspasm_detail {

namespace {

// Each name carries a group and a number that go straight into register fields. Group 0 holds the
// data registers, groups 1 and 2 hold the I, M and L registers of the two DAGs, and group 3 holds
// the system registers. Number 14 has no entry in group 3.
const reg_t REGS[] = {
    {"AX0", 0, 0}, {"AX1", 0, 1}, {"MX0", 0, 2}, {"MX1", 0, 3}, {"AY0", 0, 4}, {"AY1", 0, 5},
    {"MY0", 0, 6}, {"MY1", 0, 7}, {"SI", 0, 8}, {"SE", 0, 9}, {"AR", 0, 10}, {"MR0", 0, 11},
    {"MR1", 0, 12}, {"MR2", 0, 13}, {"SR0", 0, 14}, {"SR1", 0, 15},
    {"I0", 1, 0}, {"I1", 1, 1}, {"I2", 1, 2}, {"I3", 1, 3}, {"M0", 1, 4}, {"M1", 1, 5},
    {"M2", 1, 6}, {"M3", 1, 7}, {"L0", 1, 8}, {"L1", 1, 9}, {"L2", 1, 10}, {"L3", 1, 11},
    {"I4", 2, 0}, {"I5", 2, 1}, {"I6", 2, 2}, {"I7", 2, 3}, {"M4", 2, 4}, {"M5", 2, 5},
    {"M6", 2, 6}, {"M7", 2, 7}, {"L4", 2, 8}, {"L5", 2, 9}, {"L6", 2, 10}, {"L7", 2, 11},
    {"ASTAT", 3, 0}, {"MSTAT", 3, 1}, {"SSTAT", 3, 2}, {"IMASK", 3, 3}, {"ICNTL", 3, 4},
    {"CNTR", 3, 5}, {"SB", 3, 6}, {"PX", 3, 7}, {"RX0", 3, 8}, {"TX0", 3, 9}, {"RX1", 3, 10},
    {"TX1", 3, 11}, {"IFC", 3, 12}, {"OWRCNTR", 3, 13}, {"TOPPCSTACK", 3, 15},
};

// Operand codes of the ALU, MAC and shifter (index = code).
const char* const ALU_X[8] = {"AX0", "AX1", "AR", "MR0", "MR1", "MR2", "SR0", "SR1"};
// Code 3 has no name here: alu_rhs and mac_rhs write y = 3 where the operand is 0 or absent.
const char* const ALU_Y[3] = {"AY0", "AY1", "AF"};
const char* const MAC_X[8] = {"MX0", "MX1", "AR", "MR0", "MR1", "MR2", "SR0", "SR1"};
const char* const MAC_Y[3] = {"MY0", "MY1", "MF"};
const char* const SHIFT_X[8] = {"SI", "", "AR", "MR0", "MR1", "MR2", "SR0", "SR1"};

// IF conditions; a DO's termination code is the complement (code ^ 1),
// with CE 14 and FOREVER 15.
const char* const CONDS[16] = {"EQ", "NE", "GT", "LE", "LT", "GE", "AV", "NOT AV",
                               "AC", "NOT AC", "NEG", "POS", "MV", "NOT MV", "NOT CE", "TRUE"};

}  // namespace

// Linear search for an exact, case-sensitive match. Callers pass upper-cased text, so table
// entries are upper case. Returns the first index found, or -1.
int find(const char* const* table, int n, const std::string& s)
{
    for (int k = 0; k < n; k++)
        if (s == table[k])
            return k;
    return -1;
}

// Looks k tokens past p_ without consuming anything. The returned pointer points into the static
// REGS table, so it stays valid after parsing.
const reg_t* assembler::reg_at(size_t k) const
{
    for (const reg_t& r : REGS)
        if (up(k) == r.name)
            return &r;
    return nullptr;
}

// Consumes the token only on a match. On failure the position is unchanged, and the message quotes
// the current token or "end".
bool assembler::operand(const char* const* table, int n, int* code, const char* what)
{
    int k = find(table, n, up());
    if (k < 0)
        return fail("%s expected near '%s'", what, at_end() ? "end" : t_[p_].text.c_str());
    p_++;
    *code = k;
    return true;
}

bool assembler::dag_pair(int* dag, int* i, int* m)
{
    if (!expect("("))
        return false;
    const reg_t* ri = reg_at();
    if (!ri || ri->grp == 0 || ri->grp == 3 || ri->num > 3)
        return fail("I register expected");
    p_++;
    if (!expect(","))
        return false;
    const reg_t* rm = reg_at();
    if (!rm || rm->grp != ri->grp || rm->num < 4 || rm->num > 7)
        return fail("M register of the same DAG expected");
    p_++;
    *dag = ri->grp;
    *i = ri->num;
    *m = rm->num - 4;
    return expect(")");
}

// "NOT" and the following token are joined with one space so they match the two-word entries: "NOT
// AV" gives 7, "GE" gives 5.
bool assembler::condition(int* c)
{
    std::string s = up();
    if (s == "NOT") {
        s += " " + up(1);
        p_++;
    }
    int k = find(CONDS, 16, s);
    if (k < 0)
        return fail("unknown condition '%s'", s.c_str());
    p_++;
    *c = k;
    return true;
}

// The address must fit the 14-bit field that JUMP, CALL and DO shift into bits 4-17.
bool assembler::target(uint32_t* addr)
{
    int64_t v;
    if (!expr_range(&v, 0, 0x3FFF, "address"))
        return false;
    *addr = (uint32_t)v;
    return true;
}

// Without IF, c stays 15 (TRUE), so every condition field below is filled. Flow control is matched
// by peeking at k and consuming it. After IF, only a shift or an ALU/MAC computation is accepted,
// and the remaining keywords are reached only without IF.
bool assembler::instruction(uint32_t* w)
{
    int c = 15;
    bool conditional = false;
    if (accept("IF")) {
        if (!condition(&c))
            return false;
        conditional = true;
    }
    std::string k = up();
    if (k == "JUMP" || k == "CALL") {
        p_++;
        bool call = k == "CALL";
        if (up() == "(") {
            p_++;
            // Indirect form: the I4-I7 number goes in bits 6-7, CALL sets bit 4, and the condition
            // fills bits 0-3. For example, "IF EQ CALL (I5)" gives 0x0B0000 | 0x40 | 0x10 | 0 =
            // 0x0B0050.
            const reg_t* r = reg_at();
            if (!r || r->grp != 2 || r->num > 3)
                return fail("I4-I7 expected");
            p_++;
            *w = 0x0B0000 | (uint32_t)r->num << 6 | (call ? 0x10 : 0) | (uint32_t)c;
            return expect(")") && done();
        }
        uint32_t a;
        // Direct form: "JUMP 0x123" gives 0x180000 | 0x1230 | 15 = 0x18123F.
        if (!target(&a))
            return false;
        *w = (call ? 0x1C0000 : 0x180000) | a << 4 | (uint32_t)c;
        return done();
    }
    if (k == "RTS" || k == "RTI") {
        p_++;
        *w = 0x0A0000 | (k == "RTI" ? 0x10 : 0) | (uint32_t)c;
        return done();
    }
    // A conditional shift uses the SE-count format 0x0E, which has no field for a constant count.
    // A conditional computation uses opcode 0x20 + 2 x dest: 0x20 for MR, 0x22 for AR, 0x24 for MF
    // and 0x26 for AF.
    if (conditional) {
        if (up() == "SR" || up() == "SE" || up() == "SB") {
            uint32_t sf, x;
            bool imm;
            if (!shift_part(&sf, &x, &imm))
                return false;
            if (imm)
                return fail("a conditional shift takes its count from SE");
            *w = 0x0E0000 | sf << 11 | x << 8 | (uint32_t)c;
            return done();
        }
        uint32_t f;
        int dest;
        if (!compute_part(&f, &dest))
            return false;
        *w = (0x20 + (uint32_t)dest * 2) << 16 | f | (uint32_t)c;
        return done();
    }
    if (accept("NOP")) {
        *w = 0;
        return done();
    }
    if (accept("IDLE")) {
        *w = 0x028000;
        return done();
    }
    if (accept("SAT")) {
        *w = 0x050000;
        return expect("MR") && done();
    }
    if (accept("DIVS")) {
        int y = 0, x = 0;
        if (!operand(ALU_Y, 3, &y, "Y operand") || !expect(",") || !operand(ALU_X, 8, &x, "X operand"))
            return false;
        *w = 0x060000 | (uint32_t)y << 11 | (uint32_t)x << 8;
        return done();
    }
    if (accept("DIVQ")) {
        int x = 0;
        if (!operand(ALU_X, 8, &x, "X operand"))
            return false;
        *w = 0x070000 | (uint32_t)x << 8;
        return done();
    }
    if (accept("MODIFY")) {
        int dag = 0, i = 0, m = 0;
        if (!dag_pair(&dag, &i, &m))
            return false;
        *w = 0x090000 | (uint32_t)((dag - 1) * 4 + i) << 2 | (uint32_t)m;
        return done();
    }
    if (accept("DO")) {
        uint32_t a;
        if (!target(&a) || !expect("UNTIL"))
            return false;
        // CE and FOREVER are written directly as 14 and 15. Another condition is stored
        // complemented, so "UNTIL EQ" gives 0 ^ 1 = 1. NOT CE and TRUE, codes 14 and 15, are
        // rejected.
        int term;
        if (accept("CE"))
            term = 14;
        else if (accept("FOREVER"))
            term = 15;
        else if (!condition(&term) || term >= 14)
            return fail("bad loop termination");
        else
            term ^= 1;
        *w = 0x140000 | a << 4 | (uint32_t)term;
        return done();
    }
    // The keyword is not consumed here, because stack_ops and mode_ops read it again in each
    // comma-separated item.
    if (k == "PUSH" || k == "POP")
        return stack_ops(w);
    if (k == "ENA" || k == "DIS")
        return mode_ops(w);
    return multifunction(w);
}

// Each item ORs its bits into one word: PUSH STS 0x02, POP STS 0x03, POP PC 0x10, POP LOOP 0x08
// and POP CNTR 0x04.
bool assembler::stack_ops(uint32_t* w)
{
    *w = 0x040000;
    do {
        bool push = accept("PUSH");
        if (!push && !expect("POP"))
            return false;
        if (accept("STS"))
            *w |= push ? 0x02 : 0x03;
        else if (push)
            return fail("only STS can be pushed");
        else if (accept("PC"))
            *w |= 0x10;
        else if (accept("LOOP"))
            *w |= 0x08;
        else if (accept("CNTR"))
            *w |= 0x04;
        else
            return fail("PC, LOOP, CNTR or STS expected");
    } while (accept(","));
    return done();
}

// Mode m owns the two bits starting at bit 2 + 2m; ENA writes 3 there and DIS writes 2. For
// example, "ENA AR_SAT" has m 4, so it gives 3 << 10 and the word 0x0C0C00.
bool assembler::mode_ops(uint32_t* w)
{
    static const char* const modes[7] = {"G_MODE", "SEC_REG", "BIT_REV", "AV_LATCH",
                                         "AR_SAT", "M_MODE", "TIMER"};
    *w = 0x0C0000;
    do {
        bool ena = accept("ENA");
        if (!ena && !expect("DIS"))
            return false;
        int m = 0;
        if (!operand(modes, 7, &m, "mode"))
            return false;
        *w |= (ena ? 3u : 2u) << (2 + 2 * m);
    } while (accept(","));
    return done();
}

// The destination token is consumed before it is checked. sf is 12-14 for EXP and 15 for EXPADJ.
// For SR it is kind << 2, plus 2 for LO and 1 for OR: "SR = SR OR ASHIFT SI (LO)" gives 4 | 2 | 1
// = 7.
bool assembler::shift_part(uint32_t* sf, uint32_t* x, bool* imm)
{
    std::string d = up();
    p_++;
    if (!expect("="))
        return false;
    int xc = 0;
    *imm = false;
    *x = 0;
    if (d == "SE") {
        if (!expect("EXP") || !operand(SHIFT_X, 8, &xc, "shifter input") || !expect("("))
            return false;
        if (accept("HI")) *sf = 12;
        else if (accept("HIX")) *sf = 13;
        else if (accept("LO")) *sf = 14;
        else return fail("HI, HIX or LO expected");
        *x = (uint32_t)xc;
        return expect(")");
    }
    if (d == "SB") {
        if (!expect("EXPADJ") || !operand(SHIFT_X, 8, &xc, "shifter input"))
            return false;
        *sf = 15;
        *x = (uint32_t)xc;
        return true;
    }
    if (d != "SR")
        return fail("SR, SE or SB expected");
    bool or_ = false;
    // Both tokens are required, so an SR shift without OR overwrites SR.
    if (up() == "SR" && up(1) == "OR") {
        p_ += 2;
        or_ = true;
    }
    uint32_t kind;
    if (accept("LSHIFT")) kind = 0;
    else if (accept("ASHIFT")) kind = 1;
    else if (accept("NORM")) kind = 2;
    else return fail("LSHIFT, ASHIFT or NORM expected");
    if (!operand(SHIFT_X, 8, &xc, "shifter input"))
        return false;
    *x = (uint32_t)xc;
    // by stays 0 without BY, so shift_by_ is rewritten on every SR shift.
    int64_t by = 0;
    if (accept("BY")) {
        if (!expr_range(&by, -128, 127, "shift count"))
            return false;
        *imm = true;
    }
    if (!expect("("))
        return false;
    bool lo;
    if (accept("HI")) lo = false;
    else if (accept("LO")) lo = true;
    else return fail("HI or LO expected");
    *sf = kind << 2 | (lo ? 2 : 0) | (or_ ? 1 : 0);
    // The count goes into a member because the signature returns only sf, x and imm; multifunction
    // reads it for the 0x0F format. The count is kept as 8-bit two's complement, so -3 becomes
    // 0xFD.
    shift_by_ = (uint32_t)(by & 0xFF);
    return expect(")");
}

// Odd dests (AR, AF) take an ALU expression and even dests (MR, MF) a MAC one. For example, "AR =
// AX0 + AY1" gives f 3, x 0 and y 1, so *f = 0x6000 | 0x800 = 0x6800.
bool assembler::compute_part(uint32_t* f, int* dest)
{
    static const char* const dests[4] = {"MR", "AR", "MF", "AF"};
    int d = find(dests, 4, up());
    if (d < 0)
        return fail("AR, AF, MR or MF expected");
    p_++;
    if (!expect("="))
        return false;
    *dest = d;
    uint32_t fn, x, y;
    if (!((d & 1) ? alu_rhs(&fn, &x, &y) : mac_rhs(&fn, &x, &y)))
        return false;
    *f = fn << 13 | y << 11 | x << 8;
    return true;
}

// The prefix forms are handled first. PASS 0 and PASS Y give function 0, with Y being 3 for the 0.
// PASS X gives function 3 with Y 3, that is, X plus zero. NOT Y gives 4, NOT X 11, ABS X 15 and -Y
// 5.
bool assembler::alu_rhs(uint32_t* f, uint32_t* x, uint32_t* y)
{
    *x = 0;
    *y = 0;
    int xc = 0, yc = 0;
    if (accept("PASS")) {
        if (up() == "0" ) {
            p_++;
            *f = 0;
            *y = 3;
            return true;
        }
        if ((yc = find(ALU_Y, 3, up())) >= 0) {
            p_++;
            *f = 0;
            *y = (uint32_t)yc;
            return true;
        }
        if (!operand(ALU_X, 8, &xc, "ALU operand"))
            return false;
        *f = 3;
        *x = (uint32_t)xc;
        *y = 3;
        return true;
    }
    if (accept("NOT")) {
        if ((yc = find(ALU_Y, 3, up())) >= 0) {
            p_++;
            *f = 4;
            *y = (uint32_t)yc;
            return true;
        }
        if (!operand(ALU_X, 8, &xc, "ALU operand"))
            return false;
        *f = 11;
        *x = (uint32_t)xc;
        return true;
    }
    if (accept("ABS")) {
        if (!operand(ALU_X, 8, &xc, "X operand"))
            return false;
        *f = 15;
        *x = (uint32_t)xc;
        return true;
    }
    if (accept("-")) {
        if (!operand(ALU_Y, 3, &yc, "Y operand"))
            return false;
        *f = 5;
        *y = (uint32_t)yc;
        return true;
    }
    // a sum of terms, or X AND/OR/XOR Y
    struct term { char sign; std::string what; };
    // Each term keeps its sign and its upper-cased name; the only number allowed is 1, stored as
    // "1". Reading stops at the first token that is not + or -.
    std::vector<term> terms;
    char sign = '+';
    for (;;) {
        if (at_end())
            return fail("operand expected");
        const tok_t& t = t_[p_];
        if (t.num) {
            if (t.val != 1)
                return fail("only the constant 1 can be added or subtracted");
            terms.push_back({sign, "1"});
        } else {
            terms.push_back({sign, t.up});
        }
        p_++;
        // Only right after the first term can AND, OR or XOR appear. That term must be an X
        // operand and the next one a Y operand, giving functions 12, 13 and 14.
        if (terms.size() == 1 && (up() == "AND" || up() == "OR" || up() == "XOR")) {
            uint32_t fn = up() == "AND" ? 12 : up() == "OR" ? 13 : 14;
            p_++;
            if ((xc = find(ALU_X, 8, terms[0].what)) < 0)
                return fail("X operand expected before %s", fn == 12 ? "AND" : fn == 13 ? "OR" : "XOR");
            if (!operand(ALU_Y, 3, &yc, "Y operand"))
                return false;
            *f = fn;
            *x = (uint32_t)xc;
            *y = (uint32_t)yc;
            return true;
        }
        if (up() != "+" && up() != "-")
            break;
        sign = up()[0];
        p_++;
    }
    // The terms are reduced to a signed pattern: "AX0 - AY1 + C - 1" becomes "+X-Y+C-1", which
    // forms maps to function 6.
    std::string shape;
    int xi = -1, yi = -1;
    for (const term& t : terms) {
        shape += t.sign;
        int a = find(ALU_X, 8, t.what), b = find(ALU_Y, 3, t.what);
        if (t.what == "1") shape += '1';
        else if (t.what == "C") shape += 'C';
        else if (a >= 0 && (xi < 0 || b < 0)) { shape += 'X'; xi = a; }
        else if (b >= 0) { shape += 'Y'; yi = b; }
        else return fail("'%s' is not an ALU operand", t.what.c_str());
    }
    // "+X" and "+Y+X" share function 3 with "+X+Y". A missing Y is coded as 3 and a missing X as
    // 0, as below.
    static const struct { const char* shape; uint32_t f; } forms[] = {
        {"+Y", 0}, {"+Y+1", 1}, {"+X+Y+C", 2}, {"+X+Y", 3}, {"+Y+X", 3}, {"+X-Y+C-1", 6},
        {"+X-Y", 7}, {"+Y-1", 8}, {"+Y-X", 9}, {"+Y-X+C-1", 10}, {"+X", 3},
    };
    for (const auto& fm : forms) {
        if (shape == fm.shape) {
            *f = fm.f;
            *x = xi < 0 ? 0 : (uint32_t)xi;
            *y = yi < 0 ? 3 : (uint32_t)yi;
            return true;
        }
    }
    return fail("no ALU operation of this form");
}

// "0" counts as a clear only when it is the whole right side or is followed by a comma; it gives
// function 4. Otherwise *f is mode x 4 + type, or just mode for RND. For example, "MR = MR + MX0 *
// MY0 (SS)" gives 2 x 4 + 0 = 8, and "(UU)" after "MR -" gives 15.
bool assembler::mac_rhs(uint32_t* f, uint32_t* x, uint32_t* y)
{
    uint32_t mode = 1;  // 1 X*Y, 2 MR+X*Y, 3 MR-X*Y
    if (up() == "0" && (p_ + 1 == t_.size() || up(1) == ",")) {
        p_++;
        *f = 4;
        *x = 0;
        *y = 3;
        return true;
    }
    if (up() == "MR" && (up(1) == "+" || up(1) == "-")) {
        mode = up(1) == "+" ? 2 : 3;
        p_ += 2;
    }
    int xc = 0, yc = 0;
    if (!operand(MAC_X, 8, &xc, "MAC X operand") || !expect("*") ||
        !operand(MAC_Y, 3, &yc, "MAC Y operand") || !expect("("))
        return false;
    static const char* const types[5] = {"SS", "SU", "US", "UU", "RND"};
    int ty = 0;
    if (!operand(types, 5, &ty, "SS, SU, US, UU or RND") || !expect(")"))
        return false;
    *f = ty == 4 ? mode : mode * 4 + (uint32_t)ty;
    *x = (uint32_t)xc;
    *y = (uint32_t)yc;
    return true;
}

// "(" followed by a DAG I, M or L register means indirect access, and anything else means a direct
// address in 0-0x3FFF. PM is allowed only in indirect form through DAG 2.
bool assembler::mem_ref(xfer_t* x)
{
    bool pm = accept("PM");
    if (!pm && !expect("DM"))
        return false;
    if (up() == "(" && reg_at(1) && reg_at(1)->grp != 0 && reg_at(1)->grp != 3) {
        if (!dag_pair(&x->dag, &x->i, &x->m))
            return false;
        if (pm && x->dag != 2)
            return fail("program memory data goes through I4-I7");
        x->kind = pm ? XF_PM : XF_DM;
        return true;
    }
    if (pm)
        return fail("program memory data needs (In, Mm)");
    x->kind = XF_DMDIR;
    return expect("(") && expr_range(&x->val, 0, 0x3FFF, "address") && expect(")");
}

// A memory destination makes a store, whose source is a register or, for DM(I, M) only, a value. A
// register destination takes memory, a register or a value in -0x8000..0xFFFF.
bool assembler::transfer(xfer_t* x)
{
    if (up() == "DM" || up() == "PM") {
        if (!mem_ref(x) || !expect("="))
            return false;
        x->store = true;
        if ((x->reg = reg_at()) != nullptr) {
            p_++;
            return true;
        }
        if (x->kind != XF_DM)
            return fail("register expected");
        x->kind = XF_IMM;  // DM(I, M) = value
        return expr_range(&x->val, -0x8000, 0xFFFF, "value");
    }
    x->reg = reg_at();
    if (!x->reg)
        return fail("unknown register '%s'", at_end() ? "" : t_[p_].text.c_str());
    p_++;
    if (!expect("="))
        return false;
    if (up() == "DM" || up() == "PM")
        return mem_ref(x);
    // A register counts as a move source only when it is the whole right side. Otherwise the text
    // is parsed as a value expression.
    if ((x->src = reg_at()) != nullptr && (p_ + 1 == t_.size() || up(1) == ",")) {
        p_++;
        x->kind = XF_REG;
        return true;
    }
    x->kind = XF_IMM;
    return expr_range(&x->val, -0x8000, 0xFFFF, "value");
}

// This is a lookahead only: it decides whether the statement starts with a computation or shift
// rather than a transfer. AF, MR, MF and SR on the left are always computations. AR is a transfer
// when the right side is a lone register or number, DM/PM, or a minus followed by a number, so "AR
// = -5" is a move but "AR = -AY0" is a computation.
bool assembler::is_compute_start() const
{
    std::string d = up();
    if (up(1) != "=")
        return false;
    if (d == "AF" || d == "MR" || d == "MF")
        return true;
    if (d == "SB")
        return up(2) == "EXPADJ";
    if (d == "SR")
        return true;
    if (d == "SE")
        return up(2) == "EXP";
    if (d == "AR") {
        // "AR = reg" and "AR = number" are transfers
        size_t k = p_ + 2;
        if (k >= t_.size())
            return false;
        bool single = k + 1 == t_.size() || t_[k + 1].text == ",";
        if (single && (t_[k].num || reg_at(2)))
            return false;
        if (t_[k].up == "DM" || t_[k].up == "PM")
            return false;
        if (t_[k].text == "-" && k + 1 < t_.size() && t_[k + 1].num)
            return false;
        return true;
    }
    return false;
}

// The statement is an optional computation or shift, then one or two transfers. Alone, a
// computation gets condition 15 (TRUE). A shift by SE uses 0x0E with condition 15, and a shift BY
// n uses 0x0F with the count in bits 0-7, which cannot share an instruction.
bool assembler::multifunction(uint32_t* w)
{
    bool has_alu = false, has_shift = false, shift_imm = false;
    uint32_t f = 0, sf = 0, sx = 0;
    int dest = 0;
    if (is_compute_start()) {
        if (up() == "SR" || up() == "SE" || up() == "SB") {
            if (!shift_part(&sf, &sx, &shift_imm))
                return false;
            has_shift = true;
        } else {
            if (!compute_part(&f, &dest))
                return false;
            has_alu = true;
        }
        if (at_end()) {
            if (has_shift)
                *w = shift_imm ? 0x0F0000 | sf << 11 | sx << 8 | shift_by_
                               : 0x0E0000 | sf << 11 | sx << 8 | 15;
            else
                *w = (0x20 + (uint32_t)dest * 2) << 16 | f | 15;
            return true;
        }
        if (!expect(","))
            return false;
        if (shift_imm)
            return fail("a shift by a constant cannot be combined");
    }
    xfer_t a, b;
    if (!transfer(&a))
        return false;
    if (accept(",")) {
        if (!transfer(&b))
            return false;
        // Two transfers are only possible as a dual read, checked and encoded by dual.
        return dual(w, has_alu, has_shift, f, dest, a, b) && done();
    }
    if (!done())
        return false;
    const reg_t* r = a.reg;
    // These are plain moves with no computation. A register move puts the destination group in
    // bits 10-11, the source group in bits 8-9, and the two numbers in bits 4-7 and 0-3: "I5 =
    // AX1" gives 0x0D0811. Plain indirect loads and stores are not handled here; they fall through
    // to the computation formats below, with f and dest zero.
    if (!has_alu && !has_shift) {
        switch (a.kind) {
        case XF_REG:
            *w = 0x0D0000 | (uint32_t)r->grp << 10 | (uint32_t)a.src->grp << 8 |
                 (uint32_t)r->num << 4 | (uint32_t)a.src->num;
            return true;
        case XF_IMM:
            // Value in bits 4-19, 0xA0 for DAG 1 and 0xB0 for DAG 2.
            if (a.store) {  // DM(I, M) = value
                *w = (a.dag == 1 ? 0xA00000 : 0xB00000) | (uint32_t)(a.val & 0xFFFF) << 4 |
                     (uint32_t)a.i << 2 | (uint32_t)a.m;
                return true;
            }
            // Data registers take a full 16-bit value. The other groups take 14 bits, with the
            // group in bits 18-19: "I5 = 0x100" gives 0x300000 | 0x80000 | 0x1000 | 1 = 0x381001.
            if (r->grp == 0) {
                *w = 0x400000 | (uint32_t)(a.val & 0xFFFF) << 4 | (uint32_t)r->num;
                return true;
            }
            if (a.val < -0x2000 || a.val > 0x3FFF)
                return fail("value %lld does not fit 14 bits", (long long)a.val);
            *w = 0x300000 | (uint32_t)r->grp << 18 | (uint32_t)(a.val & 0x3FFF) << 4 | (uint32_t)r->num;
            return true;
        // 0x90 stores and 0x80 loads. The address goes in bits 4-17 and the group in bits 18-19.
        case XF_DMDIR:
            *w = (a.store ? 0x900000 : 0x800000) | (uint32_t)r->grp << 18 | (uint32_t)a.val << 4 |
                 (uint32_t)r->num;
            return true;
        default:
            break;
        }
    }
    // From here on, the register fills a 4-bit data-register field in bits 4-7.
    if (r->grp != 0)
        return fail("only data registers go with a computation or indirect access");
    uint32_t fields = (uint32_t)r->num << 4;
    // A register move alongside a computation: 0x10 with a shift, 0x28 + 2 x dest with an ALU or
    // MAC part.
    if (a.kind == XF_REG) {
        if (a.src->grp != 0)
            return fail("only data registers go with a computation");
        if (has_shift)
            *w = 0x100000 | sf << 11 | sx << 8 | fields | (uint32_t)a.src->num;
        else
            *w = (0x28 + (uint32_t)dest * 2) << 16 | f | fields | (uint32_t)a.src->num;
        return true;
    }
    if (a.kind != XF_DM && a.kind != XF_PM)
        return fail("a computation goes only with a register move or indirect access");
    fields |= (uint32_t)a.i << 2 | (uint32_t)a.m;
    // Shift with memory: 0x11 for PM, 0x12 for DM through DAG 1 and 0x13 for DM through DAG 2. Bit
    // 15 marks a store.
    if (has_shift) {
        uint32_t g = a.kind == XF_PM ? 0x11 : a.dag == 1 ? 0x12 : 0x13;
        *w = g << 16 | (a.store ? 0x8000 : 0) | sf << 11 | sx << 8 | fields;
        return true;
    }
    // Computation with memory: PM is 0x50, DM DAG 1 is 0x60 and DM DAG 2 is 0x70, plus 8 for a
    // store and 2 x dest. For example, "AR = AX0 + AY0, AX0 = DM(I1, M2)" gives 0x62.
    uint32_t g = a.kind == XF_PM ? (a.store ? 0x58 : 0x50)
                                 : 0x60 + (a.dag == 2 ? 0x10 : 0) + (a.store ? 0x08 : 0);
    *w = (g + (uint32_t)dest * 2) << 16 | f | fields;
    return true;
}

bool assembler::dual(uint32_t* w, bool has_alu, bool has_shift, uint32_t f, int dest,
                     const xfer_t& a, const xfer_t& b)
{
    static const char* const dd[4] = {"AX0", "AX1", "MX0", "MX1"};
    static const char* const pd[4] = {"AY0", "AY1", "MY0", "MY1"};
    // The two reads may come in either order. The DM read must use DAG 1; mem_ref already keeps PM
    // on DAG 2.
    const xfer_t* d = a.kind == XF_DM ? &a : &b;
    const xfer_t* p = a.kind == XF_DM ? &b : &a;
    if (has_shift || d->kind != XF_DM || p->kind != XF_PM || d->store || p->store || d->dag != 1)
        return fail("a dual read is X = DM(I0-I3, M0-M3), Y = PM(I4-I7, M4-M7)");
    int di = find(dd, 4, d->reg->name), pi = find(pd, 4, p->reg->name);
    if (di < 0 || pi < 0)
        return fail("dual reads load AX0, AX1, MX0, MX1 and AY0, AY1, MY0, MY1");
    // Only one bit, 17, selects AR; its absence means MR.
    if (has_alu && (dest == 2 || dest == 3))
        return fail("a dual read computes into AR or MR only");
    *w = 0xC00000 | (uint32_t)pi << 20 | (uint32_t)di << 18 | (has_alu ? f : 0) |
         (has_alu && dest == 1 ? 0x20000 : 0) | (uint32_t)p->i << 6 | (uint32_t)p->m << 4 |
         (uint32_t)d->i << 2 | (uint32_t)d->m;
    return true;
}

}  // namespace dspasm_detail
