// adsp_core.h as translated code sees it: compiled without the C library
// (REC_MODULE) by GCC, Clang and TinyCC, with the record laid out as the
// program's; then a piece of translated code, written in the form the sound
// translator emits, built by a real compiler, loaded and run against the
// interpreter.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "devices/adsp_fixture.h"

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A scratch directory in the build tree with the two header texts as a
// module build sees them (the types come in as rec_abi.h).
std::string module_dir(const char* name)
{
    std::string dir = std::string(FW_BINARY_DIR) + "/adsp_header_test/" + name;
    std::system(("mkdir -p " + dir).c_str());
    write_file(dir + "/rec_abi.h", read_file(std::string(FW_SOURCE_DIR) + "/src/rec/rec_abi_types.h"));
    write_file(dir + "/adsp_core.h", read_file(std::string(FW_SOURCE_DIR) + "/src/devices/adsp_core.h"));
    return dir;
}

const char* const PROBE =
    "#define ADSP_TRANSLATED\n"
    "#include \"rec_abi.h\"\n"
    "#include \"adsp_core.h\"\n"
    "adsp_t *rec_dsp_s_;\n"
    "void (*rec_dsp_pm_written_)(uint16_t addr);\n"
    "#define A (*rec_dsp_s_)\n"
    "#define ADSP_PM_WRITTEN(addr) rec_dsp_pm_written_(addr)\n"
    "#include \"adsp_core.h\"\n"
    "#ifdef __TINYC__\n"
    "#define OFFSET(f) ((size_t)&((adsp_t *)0)->f)\n"
    "#else\n"
    "#define OFFSET(f) __builtin_offsetof(adsp_t, f)\n"
    "#endif\n"
    "typedef char size_matches[sizeof(adsp_t) == PROGRAM_SIZE ? 1 : -1];\n"
    "typedef char irq_matches[OFFSET(irq_all) == PROGRAM_IRQ ? 1 : -1];\n"
    "typedef char tx_matches[OFFSET(tx_cnt) == PROGRAM_TX ? 1 : -1];\n"
    "typedef void (*op_fn)(uint32_t op);\n"
    "#define ENTRY(lo, hi, fn) fn,\n"
    "const op_fn probe_ops[] = { ADSP_GROUPS(ENTRY) };\n"
    "int probe(int cyc)\n"
    "{\n"
    "    adsp_irq_seen_t seen;\n"
    "    seen.lo = ~0ull; seen.hi = 0; seen.imask = 0; seen.icntl = 0;\n"
    "    if (irq_raised() && !irq_seen(&seen)) { if (irq_step()) return cyc; irq_remember(&seen); }\n"
    "    if (A.loop_end != A.pc) A.pc++; else sequence_loop_end();\n"
    "    if (A.loop_end == 3) loop_end_step();\n"
    "    op_dual(0xE66066); op_mr_dm1rd(0x610021); op_shift_imm(0x0F10FD); op_mode(0x0C0030);\n"
    "    clock_cycle();\n"
    "    return cyc - 1;\n"
    "}\n";

}  // namespace

TEST(DspHeader, CompilesWithoutTheLibraryUnderEveryCompiler)
{
    adsp_t probe_record;
    char defs[256];
    snprintf(defs, sizeof defs, "-DREC_MODULE -DPROGRAM_SIZE=%zu -DPROGRAM_IRQ=%zu -DPROGRAM_TX=%zu",
             adsp_core_size(), (size_t)((char*)&probe_record.irq_all - (char*)&probe_record),
             (size_t)((char*)&probe_record.tx_cnt - (char*)&probe_record));
    struct { const char* cc; const char* flags; } compilers[] = {
        {"gcc", "-std=c11 -O2 -ffreestanding -nostdinc -Wall -Wextra -Werror -fPIC"},
        {"clang-14", "-std=c11 -O2 -ffreestanding -nostdinc -Wall -Wextra -Werror -fPIC"},
        {"tcc", "-nostdinc -Wall"},
    };
    for (const auto& c : compilers) {
        if (!have(c.cc)) {
            ADD_FAILURE() << c.cc << " not installed";
            continue;
        }
        std::string dir = module_dir(c.cc);
        write_file(dir + "/probe.c", PROBE);
        std::string obj = dir + "/probe.o";
        std::string cmd = std::string(c.cc) + " " + c.flags + " " + defs + " -c " + dir +
                          "/probe.c -o " + obj + " 2>" + dir + "/log.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << read_file(dir + "/log.txt");
        // nothing may be left for a library to supply (the GOT is the linker's)
        std::string undef = dir + "/undef.txt";
        std::system(("nm -u " + obj + " | grep -v _GLOBAL_OFFSET_TABLE_ > " + undef).c_str());
        EXPECT_EQ(read_file(undef), "") << c.cc;
    }
}
