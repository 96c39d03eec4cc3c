#pragma once
// The assembler's internals, shared by its front end (dspasm.cpp: lexing,
// expressions, labels and directives) and its encoder (dspasm_encode.cpp).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dspasm.h"

namespace dspasm_detail {

struct reg_t {
    const char* name;
    int grp, num;
};

struct tok_t {
    std::string text;  // identifiers upper-cased in `up`
    std::string up;
    bool num = false;
    int64_t val = 0;
};

int find(const char* const* table, int n, const std::string& s);

class assembler {
public:
    assembler(const char* name, dspasm_program_t* out) : name_(name), out_(out) {}

    bool run(const std::string& src, char* err, size_t errlen);

private:
    const char* name_;
    dspasm_program_t* out_;
    int pass_ = 1, line_ = 1;
    uint32_t pc_ = 0, dmpc_ = 0x3800;
    std::map<std::string, int32_t> lengths_;
    std::string error_;
    std::vector<tok_t> t_;
    size_t p_ = 0;

    uint32_t shift_by_ = 0;  // the count of the last "BY n" shift

    // ---- front end (dspasm.cpp) ----
    bool fail(const char* fmt, ...);
    bool pass(const std::string& src);  // lexes statements and runs each
    bool at_end() const { return p_ >= t_.size(); }
    const std::string& up(size_t k = 0) const;
    bool accept(const char* s);
    bool expect(const char* s);
    bool done();
    bool primary(int64_t* v);
    bool binary(int64_t* v, int level);
    bool expr(int64_t* v) { return binary(v, 0); }
    bool expr_range(int64_t* v, int64_t lo, int64_t hi, const char* what);
    void emit(uint32_t w);
    bool define(const std::string& name, int64_t v);
    bool statement();
    bool directive();

    // ---- encoder (dspasm_encode.cpp) ----
    const reg_t* reg_at(size_t k = 0) const;
    bool operand(const char* const* table, int n, int* code, const char* what);
    // "(In, Mm)": dag 1 or 2; i and m are 0-3 within the DAG
    bool dag_pair(int* dag, int* i, int* m);
    bool condition(int* c);
    bool target(uint32_t* addr);
    bool instruction(uint32_t* w);
    bool stack_ops(uint32_t* w);
    bool mode_ops(uint32_t* w);
    // Shifter part: "SR = [SR OR] LSHIFT|ASHIFT|NORM x [BY n] (HI|LO)",
    // "SE = EXP x (HI|HIX|LO)", "SB = EXPADJ x".
    bool shift_part(uint32_t* sf, uint32_t* x, bool* imm);
    // ALU or MAC part: fields f (bits 13-16), y (11-12), x (8-10) in *f; dest
    // 0 MR, 1 AR, 2 MF, 3 AF.
    bool compute_part(uint32_t* f, int* dest);
    bool alu_rhs(uint32_t* f, uint32_t* x, uint32_t* y);
    bool mac_rhs(uint32_t* f, uint32_t* x, uint32_t* y);

    enum { XF_NONE, XF_REG, XF_IMM, XF_DMDIR, XF_DM, XF_PM };
    struct xfer_t {
        int kind = XF_NONE;
        bool store = false;          // memory is written
        const reg_t* reg = nullptr;  // register read or written
        const reg_t* src = nullptr;  // register move source
        int64_t val = 0;             // immediate or direct address
        int dag = 0, i = 0, m = 0;
    };
    bool mem_ref(xfer_t* x);
    // One transfer part: "reg = reg|imm|DM(..)|PM(..)" or "DM(..)|PM(..) = reg|imm".
    bool transfer(xfer_t* x);
    bool is_compute_start() const;
    bool multifunction(uint32_t* w);
    // "[ALU or MAC,] AX0|AX1|MX0|MX1 = DM(I0-3, M0-3), AY0|AY1|MY0|MY1 = PM(I4-7, M4-7)"
    bool dual(uint32_t* w, bool has_alu, bool has_shift, uint32_t f, int dest, const xfer_t& a,
              const xfer_t& b);
};

}  // namespace dspasm_detail
