// Interrupts, the timer, the SPORT1 transmit autobuffer, idle and poll-loop
// skipping, the control registers, the state blob and the registry of
// translated code, by assembled programs.
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/adsp_fixture.h"
#include "platform/diag.h"

namespace {

const char* const VECTORS =
    ".org 0x00; JUMP start;\n"
    ".org 0x04; JUMP irq2;\n"
    ".org 0x10; JUMP irq1;\n"
    ".org 0x14; JUMP irq0;\n"
    ".org 0x18; JUMP tmr;\n"
    ".org 0x20;\n";

// Handlers that log their number into data memory through I0.
const char* const LOGGERS =
    "irq2: AX0 = 2; DM(I0, M0) = AX0; RTI;\n"
    "irq1: AX0 = 1; DM(I0, M0) = AX0; RTI;\n"
    "irq0: AX0 = 0; DM(I0, M0) = AX0; RTI;\n"
    "tmr:  AX0 = 5; DM(I0, M0) = AX0; RTI;\n";

std::vector<int> logged()
{
    std::vector<int> out;
    for (uint16_t a = 0x3800; a < adsp_core()->i[0]; a++)
        out.push_back(adsp_dm(a));
    return out;
}

}  // namespace

TEST(DspIrq, IdleEndsTheRunAndAnEdgeWakesIt)
{
    adsp_load(std::string(VECTORS) +
              "start: I0 = 0x3800; M0 = 1; ICNTL = 4; IMASK = 0x20;\n"
              "wait: IDLE; JUMP wait;\n" + LOGGERS);
    adsp_run(100000);
    adsp_t* a = adsp_core();
    EXPECT_TRUE(a->idle);
    uint16_t idle_pc = a->pc;
    adsp_run(1000);
    EXPECT_EQ(a->pc, idle_pc);
    adsp_set_irq(ADSP_IRQ2, 1);
    adsp_run(100);
    EXPECT_EQ(logged(), std::vector<int>({2}));
    EXPECT_TRUE(a->idle);
    EXPECT_EQ(a->imask, 0x20);  // restored by RTI
    EXPECT_EQ(a->pc_sp, 0);
    EXPECT_EQ(a->stat_sp, 0);
    // the line stays high: an edge-triggered line is taken once
    adsp_run(100);
    EXPECT_EQ(logged().size(), 1u);
}

TEST(DspIrq, LevelLineIsTakenWhileHigh)
{
    adsp_load(std::string(VECTORS) +
              "start: I0 = 0x3800; M0 = 1; ICNTL = 0; IMASK = 0x20;\n"
              "wait: IDLE; JUMP wait;\n" + LOGGERS);
    adsp_run(100);
    adsp_set_irq(ADSP_IRQ2, 1);
    adsp_run(40);
    size_t n = logged().size();
    EXPECT_GE(n, 5u);
    adsp_set_irq(ADSP_IRQ2, 0);
    adsp_run(40);
    EXPECT_LE(logged().size(), n + 1);
    size_t m = logged().size();
    adsp_run(100);
    EXPECT_EQ(logged().size(), m);
}

TEST(DspIrq, PriorityAndNesting)
{
    // IRQ1's handler raises IRQ2 through IFC: with nesting IRQ2 interrupts
    // the handler, without it waits for RTI.
    for (int nest = 0; nest < 2; nest++) {
        adsp_load(std::string(VECTORS) +
                  "start: I0 = 0x3800; M0 = 1; ICNTL = " + std::string(nest ? "0x17" : "0x07") +
                  "; IMASK = 0x24;\n"
                  "wait: IDLE; JUMP wait;\n"
                  "irq1: AX0 = 1; DM(I0, M0) = AX0; IFC = 0x800; NOP; AX0 = 3; DM(I0, M0) = AX0; RTI;\n"
                  "irq2: AX0 = 9; DM(I0, M0) = AX0; RTI;\n"
                  "irq0: RTI; tmr: RTI;\n");
        adsp_run(100);
        adsp_pulse_irq(ADSP_IRQ1);
        adsp_run(200);
        if (nest)
            EXPECT_EQ(logged(), std::vector<int>({1, 9, 3}));
        else
            EXPECT_EQ(logged(), std::vector<int>({1, 3, 9}));
        EXPECT_EQ(adsp_core()->imask, 0x24);
    }
    // all pending at once: taken in priority order
    adsp_load(std::string(VECTORS) +
              "start: I0 = 0x3800; M0 = 1; ICNTL = 7; IFC = 0x980; IMASK = 0x27;\n"
              "wait: IDLE; JUMP wait;\n" + LOGGERS);
    adsp_core()->irq_latch[ADSP_TIMER] = 1;
    adsp_run(200);
    EXPECT_EQ(logged(), std::vector<int>({2, 1, 0, 5}));
    // IFC's low bits clear latches before they are taken
    adsp_load(std::string(VECTORS) +
              "start: I0 = 0x3800; M0 = 1; ICNTL = 7; IFC = 0x980; IFC = 0x22; IMASK = 0x27;\n"
              "wait: IDLE; JUMP wait;\n" + LOGGERS);
    adsp_run(200);
    EXPECT_EQ(logged(), std::vector<int>({1}));
}

namespace {

std::string timer_program(bool busy)
{
    return std::string(VECTORS) +
           "start: I0 = 0x3800; M0 = 1; AR = 0; AY0 = 1;\n"
           "AX0 = 1; DM(0x3FFB) = AX0; AX0 = 3; DM(0x3FFC) = AX0; AX0 = 9; DM(0x3FFD) = AX0;\n"
           "IMASK = 1; ENA TIMER;\n" +
           (busy ? "wait: NOP; JUMP wait;\n" : "wait: IDLE; JUMP wait;\n") +
           "tmr: AR = AR + AY0; RTI;\n"
           "irq2: RTI; irq1: RTI; irq0: RTI;\n";
}

}  // namespace

TEST(DspTimer, CountsScaledCyclesAndReloads)
{
    // 13 instructions up to ENA TIMER, whose own cycle is the first timer
    // cycle; a prescale of 2 and a count of 3 raise the latch 8 timer
    // cycles later, at cycle 20, then every (9 + 1) x 2 cycles.
    for (int busy = 0; busy < 2; busy++) {
        adsp_load(timer_program(busy));
        adsp_t* a = adsp_core();
        adsp_run(19);
        EXPECT_EQ(a->irq_latch[ADSP_TIMER], 0) << busy;
        EXPECT_EQ(a->ctrl[CR_TCOUNT], 0) << busy;
        adsp_run(1);
        EXPECT_EQ(a->irq_latch[ADSP_TIMER], 1) << busy;
        EXPECT_EQ(a->ctrl[CR_TCOUNT], 9) << busy;
    }
    // skipping ahead while idle keeps the timer exact
    adsp_load(timer_program(true));
    adsp_run(1000);
    adsp_t busy = *adsp_core();
    adsp_load(timer_program(false));
    adsp_run(1000);
    adsp_t* idle = adsp_core();
    EXPECT_EQ(idle->ctrl[CR_TCOUNT], busy.ctrl[CR_TCOUNT]);
    EXPECT_EQ(idle->tscale_cnt, busy.tscale_cnt);
    EXPECT_EQ(busy.r.ar, 49);  // latches at 20, 40, ... 1000; the last not yet taken
    EXPECT_EQ(idle->r.ar, 49);  // idle wakes at each latch, none are merged
}

namespace {

// Autobuffer from an 8-word buffer through I4/M5, IRQ1 counting wraps.
std::string sport_program(const char* wait_loop, const char* clock = "")
{
    return std::string(VECTORS) +
           ".dm 0x3810; .var buf = 100, -200, 300, -400, 500, -600, 700, -800;\n"
           "start: I0 = 0x3800; M0 = 1; I4 = ^buf; L4 = %buf; M5 = 1; AR = 0; AY0 = 1;\n" +
           clock +
           "AX0 = 0x882; DM(0x3FEF) = AX0;\n"
           "AX0 = 0x0800; DM(0x3FFF) = AX0;\n"
           "ICNTL = 2; IMASK = 4; TX1 = AX0;\n" +
           wait_loop +
           "irq1: AR = AR + AY0; RTI;\n"
           "irq2: RTI; irq0: RTI; tmr: RTI;\n";
}

const int BUF[8] = {100, -200, 300, -400, 500, -600, 700, -800};

}  // namespace

TEST(DspSport, AutobufferPlaysTheBufferAtTheFrameClock)
{
    adsp_load(sport_program("wait: IDLE; JUMP wait;\n"));
    adsp_run(20 + 320 * 20);
    ASSERT_EQ(board.samples.size(), 20u);
    for (int k = 0; k < 20; k++)
        EXPECT_EQ(board.samples[k], BUF[k % 8]) << k;
    EXPECT_EQ(board.rates, std::vector<double>({31250.0}));
    EXPECT_EQ(adsp_core()->r.ar, 2);  // IRQ1 at each wrap
    EXPECT_EQ(adsp_core()->i[4], 0x3814);
}

TEST(DspSport, InternalClockAndIdleSkipMatchBusyRun)
{
    const char* clk = "AX0 = 4; DM(0x3FF1) = AX0; AX0 = 0x4000; DM(0x3FF2) = AX0;\n";
    adsp_load(sport_program("wait: NOP; JUMP wait;\n", clk));
    adsp_run(5000);
    std::vector<int16_t> busy = board.samples;
    EXPECT_EQ(board.rates, std::vector<double>({62500.0}));
    adsp_load(sport_program("wait: IDLE; JUMP wait;\n", clk));
    adsp_run(5000);
    EXPECT_EQ(board.samples, busy);
    EXPECT_EQ(busy.size(), (5000u - 28) / 160);
}

TEST(DspSport, ClearingTheEnableStopsIt)
{
    adsp_load(sport_program("AX0 = 0; DM(0x3FFF) = AX0; wait: IDLE; JUMP wait;\n"));
    adsp_run(5000);
    EXPECT_TRUE(board.samples.empty());
    EXPECT_FALSE(adsp_core()->tx_on);
    EXPECT_TRUE(adsp_core()->idle);
}

namespace {

bool polls(const char* loop)
{
    adsp_load(sport_program((std::string("AY0 = I4;\n") + loop + "JUMP 0;\n").c_str()));
    for (int k = 0; k < 200; k++) {
        adsp_run(1);
        if (adsp_core()->polling)
            return true;
    }
    return false;
}

}  // namespace

TEST(DspSport, PollLoopsAreRecognised)
{
    EXPECT_TRUE(polls("poll: AX0 = I4; AR = AX0 - AY0; IF EQ JUMP poll;\n"));
    EXPECT_TRUE(polls("poll: AX1 = I4; AF = AX1 XOR AY0; IF EQ JUMP poll;\n"));
    EXPECT_FALSE(polls("poll: AX0 = I4; AR = AX0 - AY0 + C - 1; IF EQ JUMP poll;\n"));
    EXPECT_FALSE(polls("poll: AX0 = I4; AR = AX0 - AF; IF EQ JUMP poll;\n"));
    EXPECT_FALSE(polls("poll: AX0 = I4; AR = AX1 - AY0; IF EQ JUMP poll;\n"));
    EXPECT_FALSE(polls("poll: AX0 = I4; IF EQ AR = AX0 - AY0; IF EQ JUMP poll;\n"));
    EXPECT_FALSE(polls("poll: AX0 = M4; AR = AX0 - AY0; IF EQ JUMP poll;\n"));
    EXPECT_FALSE(polls("poll: AX0 = I4; NOP; AR = AX0 - AY0; IF EQ JUMP poll;\n"));
    EXPECT_FALSE(polls("DO x UNTIL FOREVER; poll: AX0 = I4; AR = AX0 - AY0; x: IF EQ JUMP poll;\n"));
}

TEST(DspSport, PollSkipGivesTheSameSamples)
{
    // The same wait, recognised and not (a NOP in the loop): same samples,
    // same count of pointer moves seen.
    const char* tail = "AY0 = I4; AF = AF + 1; JUMP poll;\n";
    adsp_load(sport_program((std::string("AF = PASS 0; AY0 = I4;\n"
                                         "poll: AX0 = I4; AR = AX0 - AY0; IF EQ JUMP poll;\n") + tail).c_str()));
    adsp_run(320 * 30 + 40);
    std::vector<int16_t> fast = board.samples;
    uint16_t moves = adsp_core()->r.af;
    adsp_load(sport_program((std::string("AF = PASS 0; AY0 = I4;\n"
                                         "poll: AX0 = I4; NOP; AR = AX0 - AY0; IF EQ JUMP poll;\n") + tail).c_str()));
    adsp_run(320 * 30 + 40);
    EXPECT_EQ(board.samples, fast);
    EXPECT_EQ(fast.size(), 30u);
    EXPECT_EQ(adsp_core()->r.af, moves);
    EXPECT_EQ(moves, 30);
}

TEST(DspControl, SoftRebootAndStoredRegisters)
{
    adsp_load("AX0 = 0x1234; DM(0x3FE0) = AX0; DM(0x3FFE) = AX0; AX1 = DM(0x3FE0);\n"
              "AX0 = 0x0200; DM(0x3FFF) = AX0; IDLE;\n");
    adsp_run(7);
    adsp_t* a = adsp_core();
    EXPECT_EQ(board.reboots, 1);
    EXPECT_EQ(a->ctrl[CR_SYSCTL], 0);
    EXPECT_EQ(a->ctrl[0], 0x1234);
    EXPECT_EQ(a->ctrl[CR_WAIT], 0x1234);
    EXPECT_EQ(a->r.ax1, 0x1234);
}

TEST(DspState, BlobRoundTripKeepsHooksAndReplays)
{
    adsp_load(sport_program("wait: IDLE; JUMP wait;\n"));
    adsp_run(1000);
    size_t n = adsp_state(nullptr, false);
    EXPECT_EQ(n, adsp_core_size());
    std::vector<uint8_t> blob(n);
    EXPECT_EQ(adsp_state(blob.data(), false), n);
    const adsp_t* saved = (const adsp_t*)blob.data();
    EXPECT_EQ(saved->h.sample_out, nullptr);
    EXPECT_NE(adsp_core()->h.sample_out, nullptr);
    board.samples.clear();
    adsp_run(5000);
    std::vector<int16_t> first = board.samples;
    adsp_state(blob.data(), true);
    EXPECT_NE(adsp_core()->h.sample_out, nullptr);
    board.samples.clear();
    adsp_run(5000);
    EXPECT_EQ(board.samples, first);
    EXPECT_FALSE(first.empty());
}

TEST(DspState, ResetKeepsProgramRamOnly)
{
    adsp_load("AX0 = 5; I0 = 0x3800; M0 = 0; DM(I0, M0) = AX0; IDLE;\n");
    adsp_run(100);
    uint32_t w0 = adsp_core()->ipm[0];
    adsp_reset();
    adsp_t* a = adsp_core();
    EXPECT_EQ(a->ipm[0], w0);
    EXPECT_EQ(a->idm[0], 0);
    EXPECT_EQ(a->r.ax0, 0);
    EXPECT_EQ(a->pc, 0);
    EXPECT_EQ(a->sstat, 0x55);
    EXPECT_EQ(a->loop_end, 0xFFFF);
    EXPECT_FALSE(a->idle);
    EXPECT_NE(a->h.pm_read, nullptr);
}

namespace {

// A stand-in for translated code: runs one word of 0x10-0x12 as "AR += 100"
// so the test sees which words ran translated.
std::vector<uint16_t> entered;

int fake_piece(void*, int cyc, const uint8_t* ok, int* irq_done)
{
    (void)irq_done;
    adsp_t* a = adsp_core();
    uint16_t pc = a->pc;
    if (pc < 0x10 || pc > 0x12 || !ok[pc - 0x10])
        return cyc;
    entered.push_back(pc);
    a->r.ar = (uint16_t)(a->r.ar + 100);
    a->pc = (uint16_t)(pc + 1);
    return cyc - 1;
}

uint32_t piece_words[3];
const rec_dsp_image_t PIECE = {fake_piece, 0x10, 3, piece_words};

// Rewrites program word 0x11 with w (through PM(I4, M4) with PX), then runs
// the three words at 0x10.
std::string rewrite_program(uint32_t w)
{
    return "start: AR = 0; AY0 = 1; I4 = 0x11; M4 = 0; PX = " + std::to_string(w & 0xFF) +
           "; AX0 = " + std::to_string(w >> 8) + "; PM(I4, M4) = AX0; JUMP 0x10;\n"
           ".org 0x10; AR = AR + AY0; AR = AR + AY0; AR = AR + AY0; IDLE;\n";
}

}  // namespace

TEST(DspCode, TranslatedWordsRunWhileTheyMatch)
{
    const uint32_t add = 0x22620F;  // AR = AR + AY0
    piece_words[0] = piece_words[1] = piece_words[2] = add;
    struct { uint32_t w; uint16_t ar; std::vector<uint16_t> entered; } cases[] = {
        {add, 300, {0x10, 0x11, 0x12}},   // the same word written back
        {0x000000, 200, {0x10, 0x12}},    // a NOP: interpreted
    };
    for (const auto& c : cases) {
        adsp_load(rewrite_program(c.w));
        entered.clear();
        adsp_use_code(&PIECE, 1);
        adsp_run(100);
        EXPECT_EQ(adsp_core()->r.ar, c.ar) << c.w;
        EXPECT_EQ(entered, c.entered) << c.w;
    }
    // the board's loader rewrites program RAM and reloads the validity
    adsp_internal_pm()[0x11] = add;
    adsp_code_reload();
    adsp_t* a = adsp_core();
    a->pc = 0x10;
    a->idle = false;
    a->r.ar = 0;
    entered.clear();
    adsp_run(10);
    EXPECT_EQ(a->r.ar, 300);
    adsp_use_code(nullptr, 0);
}

TEST(DspCode, ExternalWordsAndRefusals)
{
    // an image over the board's program RAM follows adsp_pm_changed
    static uint32_t ext_words[3] = {0x22620F, 0x22620F, 0x22620F};
    static const rec_dsp_image_t ext = {fake_piece, 0x10, 3, ext_words};
    adsp_load("JUMP 0x10; .org 0x10; AR = AR + AY0; AR = AR + AY0; AR = AR + AY0; IDLE;\n");
    adsp_use_code(&ext, 1);
    adsp_internal_pm()[0x11] = 0;  // a write the core did not see ...
    adsp_pm_changed(0x11);         // ... until told
    entered.clear();
    adsp_run(100);
    EXPECT_EQ(entered, std::vector<uint16_t>({0x10, 0x12}));
    // SM2_NOADSP and too many images install nothing
    std::vector<rec_dsp_image_t> many(65, ext);
    struct { const rec_dsp_image_t* im; int n; bool noadsp; } refused[] = {
        {&ext, 1, true}, {many.data(), 65, false}};
    for (const auto& r : refused) {
        if (r.noadsp)
            diag.noadsp = true;
        adsp_load("JUMP 0x10; .org 0x10; AR = AR + AY0; AR = AR + AY0; AR = AR + AY0; IDLE;\n");
        adsp_use_code(r.im, r.n);
        diag.noadsp = false;
        entered.clear();
        adsp_run(100);
        EXPECT_TRUE(entered.empty());
        EXPECT_EQ(adsp_core()->r.ar, 0);  // AY0 is 0 here: interpreted adds nothing
    }
    adsp_use_code(nullptr, 0);
}

TEST(DspSport, ClockRegistersRetimeAndAutobufferBitStops)
{
    // SCLKDIV then the internal-clock bit, written while running
    adsp_load(sport_program("AX0 = 4; DM(0x3FF1) = AX0; AX0 = 0x4000; DM(0x3FF2) = AX0;\n"
                            "wait: IDLE; JUMP wait;\n"));
    adsp_run(20 + 160 * 10);
    EXPECT_EQ(board.rates, std::vector<double>({31250.0, 31250.0, 62500.0}));
    EXPECT_EQ(board.samples.size(), 10u);
    // clearing the autobuffer bit stops it
    adsp_load(sport_program("AX0 = 0x880; DM(0x3FEF) = AX0; wait: IDLE; JUMP wait;\n"));
    adsp_run(5000);
    EXPECT_TRUE(board.samples.empty());
    // TX1 without the SPORT enable does not start it
    adsp_load(std::string(VECTORS) +
              "start: I4 = 0x3810; L4 = 8; AX0 = 0x882; DM(0x3FEF) = AX0; TX1 = AX0; IDLE;\n"
              "irq2: RTI; irq1: RTI; irq0: RTI; tmr: RTI;\n");
    adsp_run(5000);
    EXPECT_FALSE(adsp_core()->tx_on);
    EXPECT_TRUE(board.rates.empty());
}

TEST(DspTimer, ScaleWriteRestartsThePrescaler)
{
    adsp_load("AX0 = 9; DM(0x3FFB) = AX0; AX0 = 100; DM(0x3FFC) = AX0; ENA TIMER; NOP; NOP;\n"
              "AX0 = 9; DM(0x3FFB) = AX0; IDLE;\n");
    adsp_run(7);  // up to the second NOP: three timer cycles
    EXPECT_EQ(adsp_core()->tscale_cnt, 3);
    adsp_run(2);  // the rewrite restarts the count; its own cycle counts one
    EXPECT_EQ(adsp_core()->tscale_cnt, 1);
    EXPECT_EQ(adsp_core()->ctrl[CR_TCOUNT], 100);
}
