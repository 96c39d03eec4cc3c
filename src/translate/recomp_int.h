#pragma once
// Shared between the translator's two files.
#include <cstdint>
#include <string>
#include <vector>

// Control classification of one instruction. kind: 0 none, 1 branch,
// 2 branch-likely, 3 jump, 4 call, 5 register jump, 6 register call,
// 7 exception return.
struct flow_t {
    int kind = 0;
    uint32_t target = 0;
    bool link = false;
    bool known = false;  // the target is fixed by the instruction
};

struct rc_label_t {
    uint32_t pc;
    int fn;
};

flow_t rc_flow(uint32_t op, uint32_t a);
// Writes "<dir>/<name>"; false with "cannot write <path>: <the system's
// reason>" in err.
bool rc_write_file(const char* dir, const char* name, const std::string& text, char* err, size_t errsz);
// Appends printf-style text.
void rc_app(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends the C function for the words [s, s + 4n) (words holds n + 1: the
// following word too) and its labels; leader holds the n words' flags.
// Only leaders are entries (function starts, branch and jump targets,
// return points, addresses found in data): the dispatcher interprets from
// any other address up to the next entry, whatever jumped there.
void rc_function(std::string& out, std::vector<rc_label_t>& labels, int fidx, uint32_t s,
                 const std::vector<uint32_t>& words, const uint8_t* leader);
// The C statement for one non-control instruction at pc; dl is the C text
// saying whether it runs as a delay slot, rem the number of instructions of
// its block after it.
std::string rc_gen_op(uint32_t op, uint32_t pc, const char* dl, int rem);
// The condition of a branch, evaluated before its delay slot runs.
std::string rc_gen_cond(uint32_t op);
