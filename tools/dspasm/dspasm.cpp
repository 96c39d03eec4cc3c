// ADSP-2105 assembler. Statements end with ';'; comments are "//" to the end
// of the line or "{ ... }". Every instruction is one word, so the first pass
// only learns the labels' addresses and the second encodes.
//
// Directives: ".const NAME = expr;", ".org expr;" (program address),
// ".dm expr;" (data address for .var, 0x3800 at start), ".var NAME[n];",
// ".var NAME = v, v, ...;" (initialised; [n] may precede '='), ".word expr;".
// Expressions: numbers (decimal, 0x hex), symbols, "^name" (address) and
// "%name" (length of a .var), + - * / & | << >> ~ and parentheses.
#include "dspasm_impl.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace dspasm_detail {

// Runs two passes over the same source. Each pass restarts the program counter at 0 and the data
// counter at 0x3800, and clears both output lists. Symbols are not cleared, so pass 2 encodes with
// the label addresses pass 1 recorded. The first error stops the run and is reported as
// "name:line: message".
bool assembler::run(const std::string& src, char* err, size_t errlen)
{
    for (pass_ = 1; pass_ <= 2; pass_++) {
        pc_ = 0;
        dmpc_ = 0x3800;
        out_->pm.clear();
        out_->dm.clear();
        if (!pass(src)) {
            snprintf(err, errlen, "%s:%d: %s", name_, line_, error_.c_str());
            return false;
        }
    }
    return true;
}

// Keeps only the first message, so failures reported later while callers unwind cannot replace the
// real cause. It always returns false, so callers can write `return fail(...)`.
bool assembler::fail(const char* fmt, ...)
{
    if (error_.empty()) {
        char buf[256];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        error_ = buf;
    }
    return false;
}

// Splits the source into statements ending at ';' and hands each one's tokens to statement().
// Newlines are counted as they are skipped, and the line of a statement's first character is used
// for its errors.
bool assembler::pass(const std::string& src)
{
    size_t i = 0;
    int line = 1;
    while (i < src.size()) {
        // one statement: up to ';'
        std::vector<tok_t> toks;
        int start_line = -1;
        bool ended = false;
        while (i < src.size()) {
            char c = src[i];
            if (c == '\n') {
                line++;
                i++;
                continue;
            }
            if (isspace((unsigned char)c)) {
                i++;
                continue;
            }
            // The newline is left in place, so the next iteration still counts it.
            if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
                while (i < src.size() && src[i] != '\n')
                    i++;
                continue;
            }
            // The closing '}' is stepped over after the scan. An unclosed '{' swallows the rest of
            // the source.
            if (c == '{') {
                while (i < src.size() && src[i] != '}') {
                    if (src[i] == '\n')
                        line++;
                    i++;
                }
                i++;
                continue;
            }
            // A bare ';' also sets the line, which gives an empty statement that statement()
            // accepts.
            if (start_line < 0)
                start_line = line;
            if (c == ';') {
                i++;
                ended = true;
                break;
            }
            tok_t t;
            // '.' counts as a name character, so ".var" and dotted names form one token each.
            if (isalpha((unsigned char)c) || c == '_' || c == '.') {
                size_t j = i;
                while (j < src.size() && (isalnum((unsigned char)src[j]) || src[j] == '_' || src[j] == '.'))
                    j++;
                t.text = src.substr(i, j - i);
                i = j;
            } else if (isdigit((unsigned char)c)) {
                size_t j = i;
                while (j < src.size() && isalnum((unsigned char)src[j]))
                    j++;
                t.text = src.substr(i, j - i);
                char* end = nullptr;
                t.val = strtoll(t.text.c_str(), &end, 0);
                if (*end) {
                    line_ = line;
                    return fail("bad number '%s'", t.text.c_str());
                }
                t.num = true;
                i = j;
            } else if ((c == '<' || c == '>') && i + 1 < src.size() && src[i + 1] == c) {
                t.text = src.substr(i, 2);
                i += 2;
            } else {
                t.text = std::string(1, c);
                i++;
            }
            // `up` holds the upper-case form for matching mnemonics and directives without regard
            // to case. Symbol lookups use `text`, so symbols keep their case.
            t.up = t.text;
            for (char& ch : t.up)
                ch = (char)toupper((unsigned char)ch);
            toks.push_back(t);
        }
        // Only whitespace or comments remained, so the source is finished.
        if (start_line < 0)
            break;
        line_ = start_line;
        if (!ended)
            return fail("missing ';'");
        t_ = toks;
        p_ = 0;
        if (!statement())
            return false;
    }
    return true;
}

// Returns the upper-case token k places ahead. Past the end it returns a static empty string, so
// comparisons there simply fail and no index goes out of range.
const std::string& assembler::up(size_t k) const
{
    static const std::string none;
    return p_ + k < t_.size() ? t_[p_ + k].up : none;
}

bool assembler::accept(const char* s)
{
    if (up() == s) {
        p_++;
        return true;
    }
    return false;
}

bool assembler::expect(const char* s)
{
    if (accept(s))
        return true;
    return fail("expected '%s' near '%s'", s, at_end() ? "end of statement" : t_[p_].text.c_str());
}

bool assembler::done()
{
    if (at_end())
        return true;
    return fail("unexpected '%s'", t_[p_].text.c_str());
}

// A unary sign applies to a single primary, so it binds tighter than any binary operator: "-2*3"
// is (-2)*3. In pass 1 an undefined symbol reads as 0 so forward references still parse. In pass 2
// an undefined symbol is an error. "^name" reads the same as a bare name, while "%name" reads the
// recorded length of a .var.
bool assembler::primary(int64_t* v)
{
    if (at_end())
        return fail("expression expected");
    const tok_t& t = t_[p_];
    if (t.num) {
        p_++;
        *v = t.val;
        return true;
    }
    if (t.text == "(") {
        p_++;
        return expr(v) && expect(")");
    }
    if (t.text == "-" || t.text == "~" || t.text == "+") {
        p_++;
        if (!primary(v))
            return false;
        *v = t.text == "-" ? (int64_t)(0 - (uint64_t)*v) : t.text == "~" ? ~*v : *v;
        return true;
    }
    bool length = false;
    if (t.text == "^" || t.text == "%") {
        length = t.text == "%";
        p_++;
        if (at_end())
            return fail("symbol expected");
    }
    const tok_t& s = t_[p_];
    if (!(isalpha((unsigned char)s.text[0]) || s.text[0] == '_' || s.text[0] == '.'))
        return fail("unexpected '%s'", s.text.c_str());
    p_++;
    if (length) {
        auto it = lengths_.find(s.text);
        if (it == lengths_.end())
            return fail("'%s' is not a .var", s.text.c_str());
        *v = it->second;
        return true;
    }
    auto it = out_->symbols.find(s.text);
    if (it == out_->symbols.end()) {
        if (pass_ == 2)
            return fail("undefined symbol '%s'", s.text.c_str());
        *v = 0;
        return true;
    }
    *v = it->second;
    return true;
}

// Precedence climbing, with left association at every level: 0 is '|', 1 is '&', 2 is the shifts,
// 3 is + and -, 4 is * and /, and 5 is a primary. For example, "1|2&3<<1+1" becomes
// 1|(2&(3<<(1+1))), which is 1|(2&12), giving 1.
bool assembler::binary(int64_t* v, int level)
{
    static const char* const ops[4][3] = {
        {"|", nullptr}, {"&", nullptr}, {"<<", ">>", nullptr}, {"+", "-", nullptr}};
    if (level == 5)
        return primary(v);
    // Division truncates toward zero as in C, so -7/2 is -3. A divisor of -1 is handled as a
    // negation so INT64_MIN / -1 cannot trap.
    if (level == 4) {
        if (!primary(v))
            return false;
        while (up() == "*" || up() == "/") {
            bool mul = up() == "*";
            p_++;
            int64_t r;
            if (!primary(&r))
                return false;
            if (!mul && r == 0)
                return fail("division by zero");
            // wrapping arithmetic: no expression can trap or overflow
            if (mul)
                *v = (int64_t)((uint64_t)*v * (uint64_t)r);
            else
                *v = r == -1 ? (int64_t)(0 - (uint64_t)*v) : *v / r;
        }
        return true;
    }
    if (!binary(v, level + 1))
        return false;
    for (;;) {
        int k = 0;
        // Finds which operator of this level, if any, the current token is.
        while (ops[level][k] && up() != ops[level][k])
            k++;
        if (!ops[level][k])
            return true;
        std::string op = ops[level][k];
        p_++;
        int64_t r;
        if (!binary(&r, level + 1))
            return false;
        uint64_t a = (uint64_t)*v, b = (uint64_t)r;
        if (op == "|") a |= b;
        else if (op == "&") a &= b;
        else if (op == "<<") a <<= (b & 63);
        else if (op == ">>") a = (uint64_t)(*v >> (b & 63));
        else if (op == "+") a += b;
        else a -= b;
        *v = (int64_t)a;
    }
}

// The range is checked on the evaluated value. In pass 1 an undefined symbol has already become 0,
// so it is the value checked there.
bool assembler::expr_range(int64_t* v, int64_t lo, int64_t hi, const char* what)
{
    if (!expr(v))
        return false;
    if (*v < lo || *v > hi)
        return fail("%s %lld out of range", what, (long long)*v);
    return true;
}

// Pass 1 only advances the counter, so labels get their addresses. Pass 2 records the address cut
// to 16 bits and the word cut to 24 bits.
void assembler::emit(uint32_t w)
{
    if (pass_ == 2)
        out_->pm.push_back({(uint16_t)pc_, w & 0xFFFFFF});
    pc_++;
}

// Pass 1 rejects duplicates. In pass 2 every name already exists from pass 1, so the stored value
// must match it. Example: ".org END;" placed before the label END sees 0 in pass 1 and the real
// address in pass 2, so later labels move and are rejected.
bool assembler::define(const std::string& name, int64_t v)
{
    auto it = out_->symbols.find(name);
    if (pass_ == 1 && it != out_->symbols.end())
        return fail("'%s' defined twice", name.c_str());
    // only a forward reference in .org, .dm or a length can move a
    // symbol between the passes
    if (pass_ == 2 && it != out_->symbols.end() && it->second != (int32_t)v)
        return fail("'%s' moves between passes: define constants before use", name.c_str());
    out_->symbols[name] = (int32_t)v;
    return true;
}

bool assembler::statement()
{
    // labels
    while (t_.size() - p_ >= 2 && t_[p_ + 1].text == ":" && isalpha((unsigned char)t_[p_].text[0])) {
        if (pc_ > 0x3FFF)
            return fail("program beyond 0x3FFF");
        if (!define(t_[p_].text, pc_))
            return false;
        p_ += 2;
    }
    if (at_end())
        return true;
    // The first token is not empty, so indexing [0] is within bounds.
    if (up()[0] == '.')
        return directive();
    if (pc_ > 0x3FFF)
        return fail("program beyond 0x3FFF");
    uint32_t w;
    if (!instruction(&w))
        return false;
    emit(w);
    return true;
}

bool assembler::directive()
{
    std::string d = up();
    p_++;
    int64_t v;
    if (d == ".CONST") {
        if (at_end())
            return fail("name expected");
        std::string name = t_[p_++].text;
        return expect("=") && expr(&v) && done() && define(name, v);
    }
    if (d == ".ORG") {
        if (!expr_range(&v, 0, 0x3FFF, "address") || !done())
            return false;
        pc_ = (uint32_t)v;
        return true;
    }
    if (d == ".DM") {
        if (!expr_range(&v, 0, 0x3FFF, "address") || !done())
            return false;
        dmpc_ = (uint32_t)v;
        return true;
    }
    if (d == ".WORD") {
        // Negative words are accepted down to -0x800000 and masked by emit, so -1 is stored as
        // 0xFFFFFF.
        if (!expr_range(&v, -0x800000, 0xFFFFFF, "word") || !done())
            return false;
        emit((uint32_t)v);
        return true;
    }
    // ".var buf[4] = 1, 2;" at 0x3800 gives buf the value 0x3800 and %buf the value 4. It stores 1
    // at 0x3800 and 2 at 0x3801 and advances the data counter to 0x3804. Without [n] the length is
    // the number of values, and a bare ".var x;" reserves one word and stores nothing.
    if (d == ".VAR") {
        if (at_end())
            return fail("name expected");
        std::string name = t_[p_++].text;
        int64_t n = 1;
        bool sized = false;
        if (accept("[")) {
            if (!expr_range(&n, 1, 0x4000, "length") || !expect("]"))
                return false;
            sized = true;
        }
        std::vector<int64_t> init;
        if (accept("=")) {
            do {
                if (!expr_range(&v, -0x8000, 0xFFFF, "value"))
                    return false;
                init.push_back(v);
            } while (accept(","));
            if (!sized)
                n = (int64_t)init.size();
            else if ((int64_t)init.size() > n)
                return fail("more values than the length of '%s'", name.c_str());
        }
        if (!done() || !define(name, dmpc_))
            return false;
        lengths_[name] = (int32_t)n;
        if (dmpc_ + n > 0x4000)
            return fail("data beyond 0x3FFF");
        if (pass_ == 2)
            for (size_t k = 0; k < init.size(); k++)
                out_->dm.push_back({(uint16_t)(dmpc_ + k), (uint32_t)(init[k] & 0xFFFF)});
        dmpc_ += (uint32_t)n;
        return true;
    }
    return fail("unknown directive '%s'", d.c_str());
}

}  // namespace dspasm_detail

// Symbols left in a reused output are cleared before assembling. The run itself clears the program
// and data lists at the start of each pass.
bool dspasm_assemble(const std::string& source, const char* name, dspasm_program_t* out,
                     char* err, size_t errlen)
{
    out->symbols.clear();
    dspasm_detail::assembler a(name, out);
    return a.run(source, err, errlen);
}
