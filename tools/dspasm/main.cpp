// dspasm SOURCE OUTPUT: assembles an ADSP-2105 program. The output lists one
// word a line: "P addr word" for program memory, "D addr value" for data.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "dspasm.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: dspasm SOURCE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "dspasm: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    dspasm_program_t prog;
    char err[512];
    if (!dspasm_assemble(ss.str(), argv[1], &prog, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    FILE* out = fopen(argv[2], "w");
    if (!out) {
        fprintf(stderr, "dspasm: cannot write %s\n", argv[2]);
        return 1;
    }
    for (const dspasm_word_t& w : prog.pm)
        fprintf(out, "P %04x %06x\n", w.addr, w.value);
    for (const dspasm_word_t& w : prog.dm)
        fprintf(out, "D %04x %04x\n", w.addr, w.value);
    if (fclose(out) != 0) {
        fprintf(stderr, "dspasm: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
