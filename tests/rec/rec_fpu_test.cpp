// The FPU operations header as translated modules will compile it: with
// REC_MODULE, freestanding, under gcc, clang and TinyCC, it must need no
// library symbol, and every compiler's build must give the same bits as the
// program's own build for operands that matter (NaNs, infinities,
// denormals, halves, integer limits).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The program's own build of the operations, the reference that every compiler's results are
// checked against.
extern "C" uint64_t fpu_apply(uint32_t op, uint64_t a, uint64_t b, uint32_t mode);

namespace {

constexpr uint32_t FA_COUNT = 22;  // the operations of fixtures/fpu_apply.c

// Written to in.bin as raw records of 24 bytes: two 32-bit fields then two 64-bit ones, with no
// padding between them.
struct vec_t {
    uint32_t op, mode;
    uint64_t a, b;
};

// Runs a shell command with stderr joined to stdout. A non-zero exit status is appended to the
// output, so any check that expects an empty string also fails on a failed command.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return "cannot run " + cmd;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    return rc == 0 ? out : out + "(exit status " + std::to_string(rc) + ")";
}

std::vector<vec_t> make_vectors() {
    static const uint64_t dspecial[] = {
        0, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000,
        0x7FF0000000000001, 0xFFF4000000000123, 1, 0x000FFFFFFFFFFFFF, 0x0010000000000000,
        0x7FEFFFFFFFFFFFFF, 0x3FF0000000000000, 0x4004000000000000, 0xC004000000000000,
        0x41DFFFFFFFE00000, 0xC1E0000000100000, 0x43E0000000000000, 0xC3E0000000000000,
        0x43DFFFFFFFFFFFFF, 0x4330000000000001, 0x3FE0000000000000, 0xBFE0000000000000,
    };
    static const uint32_t sspecial[] = {
        0, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800001, 0xFFA00123, 1, 0x007FFFFF,
        0x00800000, 0x7F7FFFFF, 0x3F800000, 0x40200000, 0xC0200000, 0x4F000000, 0xCF000000,
        0x5F000000, 0xDF000000, 0x4EFFFFFF, 0x3F000000, 0xBF000000,
    };
    // A fixed seed and xorshift with shifts 13, 7 and 17 give the same vectors on every run and
    // for every compiler.
    uint64_t s = 0x243F6A8885A308D3ull;
    auto next = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    auto dval = [&]() -> uint64_t {
        switch (next() % 4) {
        // A listed value or one of its neighbours: next() % 3 - 1 adds -1, 0 or 1 in 64-bit
        // unsigned arithmetic, so 0 - 1 gives 0xFFFFFFFFFFFFFFFF.
        case 0: return dspecial[next() % (sizeof dspecial / 8)] + next() % 3 - 1;
        case 1: return next();
        // Keeps bit 63 and bits 0-51 of a random value and puts 1023 + r - 70, with r below 140,
        // into bits 52 up, giving 953 to 1092.
        case 2: return (next() & 0x800FFFFFFFFFFFFFull) | ((1023 + next() % 140 - 70) << 52);
        // Shifting right by 0 to 63 bits spreads the results over every magnitude.
        default: return next() >> (next() % 64);  // integers of every size
        }
    };
    auto sval = [&]() -> uint64_t {
        switch (next() % 3) {
        // The sum stays 32-bit: 0 minus 1 gives 0xFFFFFFFF, which is then widened to 64 bits with
        // the top half zero.
        case 0: return sspecial[next() % (sizeof sspecial / 4)] + (uint32_t)(next() % 3) - 1;
        case 1: return (uint32_t)next();
        // As in dval, but with 127 + r - 40, where r is below 80, giving 87 to 166, placed from
        // bit 23.
        default: return ((uint32_t)next() & 0x807FFFFFu) | (uint32_t)((127 + next() % 80 - 40) << 23);
        }
    };
    std::vector<vec_t> v;
    for (uint32_t op = 0; op < FA_COUNT; op++) {
        // Operations on singles and on 32-bit integers take sval operands.
        bool single = op <= 4 || op == 10 || op == 12 || op == 14 || op == 16 || op == 17 || op == 20;
        for (int i = 0; i < 3000; i++) {
            // Ops 20 and 21 take a mode below 16, the others below 4. The braced list draws mode
            // before a, and b comes in the next statement, so the draw order is fixed. 22 ops of
            // 3000 each give 66000 vectors.
            vec_t x{op, (uint32_t)(next() % (op >= 20 ? 16 : 4)), single ? sval() : dval(), 0};
            x.b = single ? sval() : dval();
            v.push_back(x);
        }
    }
    return v;
}

struct compiler_t {
    const char* name;
    const char* cc;
};

class RecFpuCompiler : public testing::TestWithParam<compiler_t> {};

TEST_P(RecFpuCompiler, FreestandingAndSameBits) {
    const compiler_t& c = GetParam();
    std::string dir = std::string(FW_BINARY_DIR) + "/rec_fpu/" + c.name;
    std::string src = std::string(FW_SOURCE_DIR) + "/tests/rec/fixtures";
    std::string inc = std::string(FW_SOURCE_DIR) + "/src/rec";
    ASSERT_EQ(run("mkdir -p " + dir), "");

    // As a module: REC_MODULE, no C library, nothing left undefined.
    std::string obj = dir + "/fpu_apply.o";
    // With -nostdinc and -Werror, any C library include or any warning fails the compile.
    ASSERT_EQ(run(std::string(c.cc) + " -DREC_MODULE -nostdinc -ffreestanding -nostdlib -Wall -Werror -I" + inc +
                  " -c " + src + "/fpu_apply.c -o " + obj),
              "");
    // nm -u lists undefined symbols; any line of output means the object calls something outside
    // itself.
    EXPECT_EQ(run("nm -u " + obj), "") << "library symbols needed by the " << c.name << " build";

    std::string exe = dir + "/fpu_apply";
    // The freestanding object is linked with the driver in fpu_apply_main.c, which is fed in.bin
    // on stdin and whose stdout becomes out.bin.
    ASSERT_EQ(run(std::string(c.cc) + " -o " + exe + " " + src + "/fpu_apply_main.c " + obj), "");
    std::vector<vec_t> vecs = make_vectors();
    std::string in = dir + "/in.bin", out = dir + "/out.bin";
    FILE* f = fopen(in.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(vecs.data(), sizeof(vec_t), vecs.size(), f);
    fclose(f);
    ASSERT_EQ(run(exe + " < " + in + " > " + out), "");
    std::vector<uint64_t> got(vecs.size());
    f = fopen(out.c_str(), "rb");
    ASSERT_TRUE(f);
    size_t n = fread(got.data(), 8, got.size(), f);
    fclose(f);
    // One 8-byte result per vector; a short file fails here, before any comparison.
    ASSERT_EQ(n, vecs.size());
    int bad = 0;
    for (size_t i = 0; i < vecs.size(); i++) {
        uint64_t want = fpu_apply(vecs[i].op, vecs[i].a, vecs[i].b, vecs[i].mode);
        // bad counts every mismatch, but only the first ten are reported.
        if (got[i] != want && bad++ < 10)
            ADD_FAILURE() << c.name << " op " << vecs[i].op << " mode " << vecs[i].mode << std::hex << " a "
                          << vecs[i].a << " b " << vecs[i].b << ": " << got[i] << " instead of " << want;
    }
    EXPECT_EQ(bad, 0);
}

// The name becomes the test's suffix; cc holds the full command with its flags.
INSTANTIATE_TEST_SUITE_P(Compilers, RecFpuCompiler,
                         testing::Values(compiler_t{"gcc", "gcc -O2 -std=c11"},
                                         compiler_t{"clang", "clang-14 -O2 -std=c11"},
                                         compiler_t{"tinycc", "tcc"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
