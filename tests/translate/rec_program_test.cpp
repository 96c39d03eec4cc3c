// Compiled MIPS programs running from RAM2: translated and interpreted runs
// give the native program's output, every translated call matches the
// interpreter, slices and interrupts end where the interpreter's do, and
// translated runs repeat exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/mips_asm.h"
#include "cpu/test_board.h"
#include "rec/rec.h"
#include "translate/rec_fixture.h"

namespace {

const char* const PROGRAMS[] = {"crc32",       "sort",       "muldiv",     "unaligned",
                                "switch",      "fpu_physics", "fpu_matrix", "fpu_convert"};
constexpr uint64_t BUDGET = 400000000;

std::string native_output(const std::string& name) {
    return tb_capture(std::string(CPU_FIXTURE_BIN) + "/" + name + ".native");
}

TEST(RecPrograms, TranslatedMatchesInterpretedAndNative) {
    for (const char* name : PROGRAMS) {
        SCOPED_TRACE(name);
        rf_load_program(name);
        std::string interpreted = tb_run_program(BUDGET);
        rf_load_program(name);
        std::string err;
        ASSERT_TRUE(rf_adopt(&err)) << err;
        uint64_t interp_before = tb_cpu.diag.interp_count;
        std::string translated = tb_run_program(BUDGET);
        uint64_t interp = tb_cpu.diag.interp_count - interp_before;
        EXPECT_EQ(translated, interpreted);
        EXPECT_EQ(translated, native_output(name));
        // Most instructions ran translated; in "switch" the case bodies lie
        // past the last word the descent reaches, where only the code
        // pointers below that end are followed, so they are interpreted.
        if (strcmp(name, "switch") != 0) {
            EXPECT_LT(interp * 20, tb_cpu.cpu.cycles) << interp << " of " << tb_cpu.cpu.cycles << " interpreted";
        }
        rec_unload(&tb_cpu);
    }
}

TEST(RecPrograms, EveryCallMatchesTheInterpreter) {
    for (const char* name : PROGRAMS) {
        SCOPED_TRACE(name);
        rf_load_program(name);
        std::string err;
        ASSERT_TRUE(rf_adopt(&err)) << err;
        uint64_t calls = 0;
        EXPECT_EQ(rf_lockstep(BUDGET, &calls), "");
        EXPECT_TRUE(tb.done);
        EXPECT_GT(calls, 10u);
        rec_unload(&tb_cpu);
    }
}

// An interrupt handler in RAM2 (translated like the program): it lowers
// the test board's interrupt line, notes every EPC in a ring at 0x88010004
// (count at 0x88010000) and sets Compare again from Count.
constexpr uint32_t HANDLER = 0x88008000, RING = 0x88010000;
constexpr uint32_t K0 = 26, K1 = 27;

void put_word(uint32_t va, uint32_t w) {
    uint32_t pa = va & 0x1FFFFFFF;
    memcpy(tb_cpu.ram + (pa < RAM0_SIZE ? pa : RAM0_SIZE + pa - 0x08000000), &w, 4);
}

void install_handler() {
    using namespace as;
    const uint32_t handler[] = {
        lui(K1, 0xBF00),     sw(0, K1, TB_IRQ & 0xFFFF),
        lui(K1, RING >> 16), lw(K0, K1, 0),        addiu(K0, K0, 4), andi(K0, K0, 0xFFC),
        sw(K0, K1, 0),       R(SPECIAL_ADDU, K1, K0, K1),  mfc0(K0, 14),     sw(K0, K1, 4),
        mfc0(K0, 9),         addiu(K0, K0, 1013),  mtc0(K0, 11),     ERET,
    };
    for (size_t i = 0; i < sizeof handler / 4; i++) put_word(HANDLER + 4 * (uint32_t)i, handler[i]);
    put_word(0x80000180, j(OP_J, HANDLER));
    put_word(0x80000184, NOP);
}

uint32_t ring_word(uint32_t off) {
    uint32_t w;
    memcpy(&w, tb_cpu.ram + RAM0_SIZE + (RING - 0x88000000) + off, 4);
    return w;
}

struct sliced_t {
    std::vector<uint64_t> slices;
    std::string console;
    std::vector<uint8_t> ram;
    uint32_t interrupts = 0, first_epc = 0;
    uint64_t interpreted = 0;
};

// Loads a program with load(), runs it for warmup cycles, enables
// interrupts with the given Status and runs it to its end in slices.
sliced_t run_in_slices(const std::function<void()>& load, uint64_t warmup, uint32_t status, bool translated) {
    sliced_t out;
    load();
    install_handler();
    if (translated) {
        std::string err;
        EXPECT_TRUE(rf_adopt(&err)) << err;
    }
    const uint64_t interp_before = tb_cpu.diag.interp_count;
    if (warmup) cpu_run(&tb_cpu, warmup);
    cp0_write(&tb_cpu, 12, status);
    cp0_write(&tb_cpu, 11, cp0_read(&tb_cpu, 9) + 100);
    out.slices = rf_run_slices(40000000);
    out.console = tb.console + "exit " + std::to_string(tb.exit_value) + "\n";
    out.ram.assign(tb_cpu.ram, tb_cpu.ram + RAM_SIZE);
    out.interrupts = ring_word(0) / 4;  // the ring index advances by 4 and wraps at 1024 entries
    out.first_epc = ring_word(8);
    out.interpreted = tb_cpu.diag.interp_count - interp_before;
    rec_unload(&tb_cpu);
    return out;
}

// The two runs' CPU states agree after every slice, and their memory at the end.
void expect_same_slices(const sliced_t& t, const sliced_t& i) {
    EXPECT_EQ(rf_same_slices(t.slices, i.slices), "");
    EXPECT_TRUE(t.ram == i.ram);
}

TEST(RecPrograms, SlicesAndTimerInterruptsEndWhereTheInterpretersDo) {
    for (const char* name : {"sort", "muldiv", "crc32"}) {
        SCOPED_TRACE(name);
        auto load = [&] { rf_load_program(name); };
        // Interrupts on once the start-up code has set Status: the timer's
        // mask bit and IE, BEV and ERL clear.
        sliced_t i = run_in_slices(load, 3000, 0x8001, false);
        sliced_t t = run_in_slices(load, 3000, 0x8001, true);
        EXPECT_TRUE(tb.done);
        EXPECT_EQ(t.console, native_output(name)) << "the interrupts disturbed the program";
        EXPECT_GT(i.interrupts, 10u);
        expect_same_slices(t, i);
        // Slices cut blocks, and the interpreter runs the cut blocks.
        EXPECT_LT(t.interpreted * 2, i.interpreted) << "translated code hardly ran";
    }
}

// Loads hand-written code at 0x88000000 on a fresh board.
std::function<void()> hand_written(std::vector<uint32_t> words) {
    return [words] {
        rec_unload(&tb_cpu);
        rec_set_game("sm2");
        std::string err;
        ASSERT_TRUE(tb_boot("", &err)) << err;
        rec_reset(&tb_cpu);
        tb_load_code(0x88000000, words);
    };
}

constexpr uint32_t T0 = 8, T1 = 9, T2 = 10, T3 = 11, S0 = 16, S1 = 17, S2 = 18;

TEST(RecPrograms, AnInterruptRaisedByAStoreIsTakenAtTheNextInstruction) {
    using namespace as;
    auto load = hand_written({
            lui(T0, 0xBF00), addiu(T1, 0, 1), addiu(T2, 0, 300),
            addiu(S0, S0, 1),              // 0x0c loop
            sw(T1, T0, TB_IRQ & 0xFFFF),   // raises the line mid-block
            addiu(S1, S1, 1),              // 0x14: the interrupt comes before this
            addiu(S2, S2, 3),
            bne(S0, T2, -5),
            addiu(S1, S1, 2),
            sw(S1, T0, TB_DONE & 0xFFFF),
            beq(0, 0, -1), NOP,
    });
    // The board's line 0 and the timer.
    sliced_t i = run_in_slices(load, 0, 0x8401, false);
    sliced_t t = run_in_slices(load, 0, 0x8401, true);
    EXPECT_EQ(t.console, "exit 900\n");
    EXPECT_EQ(i.first_epc, 0x88000014u);
    EXPECT_EQ(t.first_epc, 0x88000014u);
    EXPECT_GE(i.interrupts, 300u);
    expect_same_slices(t, i);
}

TEST(RecPrograms, SlicesEndBetweenTheBranchesOfAPairAsInterpreted) {
    using namespace as;
    // A BEQ/BNE pair on the same registers and target: when the BEQ is not
    // taken the BNE is, and its own slot runs as a third instruction.
    auto load = hand_written({
            lui(T0, 0xBF00), addiu(T2, 0, 3000), NOP,
            addiu(S0, S0, 1),        // 0x0c loop
            andi(T3, S0, 1),
            beq(T3, 0, 2),           // 0x14 to 0x20
            bne(T3, 0, 1),           // 0x18 to 0x20
            addiu(S1, S1, 5),        // 0x1c the BNE's slot
            addiu(S2, S2, 1),        // 0x20
            bne(S0, T2, -7),
            NOP,
            sw(S1, T0, TB_DONE & 0xFFFF),
            beq(0, 0, -1), NOP,
    });
    sliced_t i = run_in_slices(load, 0, 0x8001, false);
    sliced_t t = run_in_slices(load, 0, 0x8001, true);
    EXPECT_EQ(i.console, "exit 7500\n");
    EXPECT_EQ(t.console, "exit 7500\n");
    expect_same_slices(t, i);
}

TEST(RecPrograms, StoresIntoTheCodeImageAreSeenWhateverTheirWay) {
    using namespace as;
    // Six words of code: the image holds them and the word after (7 words,
    // to 0x8800001c); the first 8-byte boundary past it is 0x88000020.
    struct case_t {
        uint32_t op, va;
        bool code;  // the store counts as a write into the code image
    };
    const case_t cases[] = {
        {OP_SW, 0x88000018, true},   // the image's last word
        {OP_SB, 0x8800001b, true},   // its last byte
        {OP_SW, 0xA8000018, true},   // the same word through KSEG1
        {OP_SH, 0x88000000, true},   // the first code word
        {OP_SW, 0x8800001c, false},  // just past the image
        {OP_SW, 0x88000020, false},
        {OP_SW, 0x887FFFFC, false},  // RAM2's last word
        {OP_SW, 0x80000100, false},  // RAM0
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.va);
        uint32_t hi = (c.va + 0x8000) >> 16;
        hand_written({lui(T0, hi), I(c.op, T0, T0, (int16_t)(c.va & 0xFFFF)), lui(T1, 0xBF00),
                      sw(0, T1, TB_DONE & 0xFFFF), beq(0, 0, -1), NOP})();
        std::string err;
        ASSERT_TRUE(rf_adopt(&err)) << err;
        ASSERT_EQ(tb_cpu.code_size, 28u);
        const uint32_t gen = tb_cpu.rec.code_gen;
        const uint64_t interp = tb_cpu.diag.interp_count;
        while (!tb.done && tb_cpu.cpu.cycles < 100000) cpu_run(&tb_cpu, 1000);
        EXPECT_TRUE(tb.done);
        EXPECT_EQ(tb_cpu.diag.interp_count, interp) << "the store did not run translated";
        EXPECT_EQ(tb_cpu.rec.code_gen != gen, c.code);
        uint32_t pa = c.va & 0x1FFFFFFFu, at = pa < RAM0_SIZE ? pa : RAM0_SIZE + (pa - 0x08000000u), v = 0;
        int size = c.op == OP_SB ? 1 : c.op == OP_SH ? 2 : 4;
        memcpy(&v, tb_cpu.ram + at, size);
        EXPECT_EQ(v, (hi << 16) & (0xFFFFFFFFu >> (32 - 8 * size)));
        rec_unload(&tb_cpu);
    }
}

TEST(RecPrograms, TranslatedRunsRepeat) {
    std::vector<uint8_t> first_ram;
    cpu_t first_cpu{};
    for (int run = 0; run < 2; run++) {
        rf_load_program("sort");
        std::string err;
        ASSERT_TRUE(rf_adopt(&err)) << err;
        while (tb_cpu.cpu.cycles < 3000000) cpu_run(&tb_cpu, 256);
        if (run == 0) {
            first_ram.assign(tb_cpu.ram, tb_cpu.ram + RAM_SIZE);
            first_cpu = tb_cpu.cpu;
        } else {
            EXPECT_EQ(memcmp(&first_cpu, &tb_cpu.cpu, sizeof tb_cpu.cpu), 0);
            EXPECT_TRUE(first_ram == std::vector<uint8_t>(tb_cpu.ram, tb_cpu.ram + RAM_SIZE));
        }
        rec_unload(&tb_cpu);
    }
}

}  // namespace
