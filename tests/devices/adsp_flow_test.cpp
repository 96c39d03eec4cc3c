// Address generators, DO UNTIL sequencing and the hardware stacks, by
// assembled programs.
#include <string>

#include "devices/adsp_fixture.h"

namespace {

// Loads the program, runs at most `cycles` cycles and fails the test unless the core has reached
// IDLE. The core is returned for register checks.
adsp_t* run_to_idle(const std::string& src, int cycles = 10000)
{
    adsp_load(src);
    adsp_run(cycles);
    EXPECT_TRUE(adsp_core()->idle) << src;
    return adsp_core();
}

}  // namespace

TEST(DspDag, CircularBufferWrapsBothWays)
{
    // A 5-word buffer at 0x3808 (base aligned to 8), stepped by +2 and -3.
    adsp_t* a = run_to_idle(
        ".dm 0x3808; .var buf[5];\n"
        "I0 = ^buf; L0 = %buf; M0 = 2; AR = 0; AY0 = 1;\n"
        "CNTR = 7; DO w UNTIL CE;\n"
        "   DM(I0, M0) = AR;\n"
        "w: AR = AR + AY0;\n"
        "I1 = ^buf; L1 = %buf; M1 = -3; MODIFY (I1, M1); AX0 = I1; MODIFY (I1, M1); AX1 = I1;\n"
        "IDLE;\n");
    // addresses 8, 10, 12, 9, 11, 8, 10 get 0..6
    EXPECT_EQ(adsp_dm(0x3808), 5);
    // With +2 steps and length 5, I0 visits 8, 10, 12, then wraps 14 to 9, 11, and 13 to 8, then
    // 10. Addresses 8 and 10 are written twice, so they end at 5 and 6.
    EXPECT_EQ(adsp_dm(0x3809), 3);
    EXPECT_EQ(adsp_dm(0x380A), 6);
    EXPECT_EQ(adsp_dm(0x380B), 4);
    EXPECT_EQ(adsp_dm(0x380C), 2);
    // After the last store at 0x380A, the post-modify moves I0 to 0x380C.
    EXPECT_EQ(a->i[0], 0x380C);
    EXPECT_EQ(a->r.ax0, 0x380A);  // 8 - 3 + 5
    EXPECT_EQ(a->r.ax1, 0x380C);  // 10 - 3 + 5
    EXPECT_EQ(a->base[1], 0x3808);
}

TEST(DspDag, BitReversedAddressesOnDag1Only)
{
    adsp_load(
        "ENA BIT_REV; I0 = 0; M0 = 1; L0 = 0; I4 = 0x3800; M4 = 1; L4 = 0;\n"
        "CNTR = 4; DO r UNTIL CE;\n"
        "   AX0 = DM(I0, M0);\n"
        "r: DM(I4, M4) = AX0;\n"
        "IDLE;\n");
    // The board is filled after adsp_load because loading zeroes it. Bit reversal over 14 bits
    // turns I0 values 1, 2 and 3 into 0x2000, 0x1000 and 0x3000, so the reads come out in order
    // 0x10 to 0x13.
    board.dm[0x0000] = 0x10;
    board.dm[0x2000] = 0x11;
    board.dm[0x1000] = 0x12;
    board.dm[0x3000] = 0x13;
    adsp_run(1000);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(adsp_dm((uint16_t)(0x3800 + k)), 0x10 + k);
    EXPECT_EQ(adsp_core()->i[0], 4);  // I itself counts normally
    EXPECT_EQ(adsp_core()->i[4], 0x3804);
}

TEST(DspDag, ProgramMemoryDataCarriesPx)
{
    adsp_load(
        "I4 = 0x0800; M4 = 1; AY0 = PM(I4, M4); AX1 = PX;\n"
        "PX = 0xAB; AX0 = 0x7777; PM(I4, M4) = AX0;\n"
        "I5 = 0x0010; M5 = 0; PX = 0x01; PM(I5, M5) = AX0;\n"
        "IDLE;\n");
    // The 24-bit word splits: the upper 16 bits go to AY0 and the low 8 bits go to PX. Writes
    // rebuild the word as register<<8 | PX, which gives 0x7777AB and then 0x777701.
    board.pm[0x0800] = 0x123456;
    adsp_run(1000);
    adsp_t* a = adsp_core();
    EXPECT_EQ(a->r.ay0, 0x1234);
    EXPECT_EQ(a->r.ax1, 0x56);
    EXPECT_EQ(board.pm[0x0801], 0x7777ABu);
    EXPECT_EQ(a->ipm[0x0010], 0x777701u);  // internal program RAM
}

TEST(DspLoop, CounterLoopsNestAndRestoreTheOuterCount)
{
    adsp_t* a = run_to_idle(
        "AR = 0; AY0 = 1; AF = PASS 0;\n"
        "CNTR = 7;\n"
        "CNTR = 2; DO outer UNTIL CE;\n"
        "      CNTR = 3; DO inner UNTIL CE;\n"
        "inner:    AR = AR + AY0;\n"
        "outer: AF = AF + 1;\n"
        "AX0 = CNTR;\n"
        "IDLE;\n");
    // Three inner passes times two outer passes give six increments of AR, and AF counts the two
    // outer passes.
    EXPECT_EQ(a->r.ar, 6);
    EXPECT_EQ(a->r.af, 2);
    EXPECT_EQ(a->r.ax0, 7);  // the count before the loops
    EXPECT_EQ(a->pc_sp, 0);
    EXPECT_EQ(a->loop_sp, 0);
    EXPECT_EQ(a->cntr_sp, 1);  // the first CNTR write pushed the reset value
    EXPECT_EQ(a->loop_end, 0xFFFF);
    EXPECT_EQ(a->sstat, 0x51);
}

TEST(DspLoop, ConditionIsTestedBeforeTheLastInstruction)
{
    // The flags at the end come from the decrement, not from AF = AF + 1.
    adsp_t* a = run_to_idle(
        "AR = 3; AY0 = 1; AF = PASS 0;\n"
        "DO l UNTIL EQ;\n"
        "   AR = AR - AY0;\n"
        "l: AF = AF + 1;\n"
        "IDLE;\n");
    // AR goes 3, 2, 1, 0. The EQ set by the third subtract ends the loop, but AF = AF + 1 still
    // runs on each of the three passes.
    EXPECT_EQ(a->r.ar, 0);
    EXPECT_EQ(a->r.af, 3);
    // a one-instruction loop and an IF NOT CE jump
    a = run_to_idle(
        "AR = 0; AY0 = 1; CNTR = 5; DO one UNTIL CE;\n"
        "one: AR = AR + AY0;\n"
        "CNTR = 3; AF = PASS 0;\n"
        "back: AF = AF + 1; IF NOT CE JUMP back;\n"
        "IDLE;\n");
    // The one-word loop runs its 5 counts. The jump loop runs AF up to 3 before CE stops the jump.
    EXPECT_EQ(a->r.ar, 5);
    EXPECT_EQ(a->r.af, 3);
}

TEST(DspLoop, JumpOutAndPopLoop)
{
    // Leaving a loop early by a jump needs POP LOOP, POP PC (and POP CNTR).
    adsp_t* a = run_to_idle(
        "AR = 0; AY0 = 1; AY1 = 3; CNTR = 10; DO l UNTIL CE;\n"
        "   AR = AR + AY0; AF = AR - AY1;\n"
        "   IF EQ JUMP out;\n"
        "l: NOP;\n"
        "out: POP CNTR, POP PC, POP LOOP;\n"
        "IDLE;\n");
    // AF = AR - 3 becomes zero on the third pass, so the jump leaves with AR at 3 and the stacks
    // are then unwound by hand.
    EXPECT_EQ(a->r.ar, 3);
    EXPECT_EQ(a->loop_sp, 0);
    EXPECT_EQ(a->pc_sp, 0);
    EXPECT_EQ(a->loop_end, 0xFFFF);
}

TEST(DspStack, PcStackOverflowAndEmptyPop)
{
    std::string src = "I4 = 0x3800; M4 = 1;\n";
    // Seventeen pushes go onto a 16-entry stack, so the last one is dropped and the pops read 16
    // down to 1.
    for (int k = 1; k <= 17; k++)
        src += "AX0 = " + std::to_string(k) + "; TOPPCSTACK = AX0;\n";
    src += "AY0 = SSTAT;\n";
    for (int k = 0; k < 17; k++)
        src += "AX0 = TOPPCSTACK; DM(I4, M4) = AX0;\n";
    src += "AY1 = SSTAT; IDLE;\n";
    adsp_t* a = run_to_idle(src);
    EXPECT_EQ(a->r.ay0 & 0x03, 0x02);  // overflow, not empty
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(adsp_dm((uint16_t)(0x3800 + k)), 16 - k) << k;
    // A seventeenth pop from the empty stack reads the bottom entry, 1, again.
    EXPECT_EQ(adsp_dm(0x3810), 1);  // empty: the bottom entry again
    EXPECT_EQ(a->r.ay1 & 0x03, 0x03);  // empty, overflow still set
}

TEST(DspStack, OtherStacksOverflowBits)
{
    adsp_t* a = run_to_idle(
        "CNTR = 1; CNTR = 2; CNTR = 3; CNTR = 4; AX0 = SSTAT; CNTR = 5; AX1 = SSTAT;\n"
        "PUSH STS; PUSH STS; PUSH STS; PUSH STS; AY0 = SSTAT; PUSH STS; AY1 = SSTAT;\n"
        "DO 0x100 UNTIL FOREVER; DO 0x101 UNTIL FOREVER; DO 0x102 UNTIL FOREVER;\n"
        "DO 0x103 UNTIL FOREVER; MX0 = SSTAT; DO 0x104 UNTIL FOREVER; MX1 = SSTAT;\n"
        "IDLE;\n");
    // Four pushes fit on each stack and the fifth sets that stack's own overflow bit. Each CNTR
    // write pushes the previous count (the first pushes the reset value), so the write of 5 is the
    // overflowing one.
    EXPECT_EQ(a->r.ax0 & 0x0C, 0x00);
    EXPECT_EQ(a->r.ax1 & 0x0C, 0x08);
    EXPECT_EQ(a->cntr, 5);
    EXPECT_EQ(a->r.ay0 & 0x30, 0x00);
    EXPECT_EQ(a->r.ay1 & 0x30, 0x20);
    EXPECT_EQ(a->r.mx0 & 0xC0, 0x00);
    EXPECT_EQ(a->r.mx1 & 0xC0, 0x80);
    EXPECT_EQ(a->loop_end, 0x103);  // the dropped push left the top alone
}

TEST(DspStack, StatusStackRestoresTheRegisterBank)
{
    adsp_t* a = run_to_idle(
        "AX0 = 1; IMASK = 5; ASTAT = 0x0F; PUSH STS;\n"
        "ENA SEC_REG; AX0 = 2; IMASK = 0; ASTAT = 0;\n"
        "POP STS; AY0 = AX0; AY1 = IMASK; MX0 = ASTAT;\n"
        "ENA SEC_REG; MX1 = AX0; DIS SEC_REG;\n"
        "IDLE;\n");
    // POP STS restores MSTAT to the primary bank, so AX0 reads the 1 written before the push
    // rather than the 2 written in the secondary bank.
    EXPECT_EQ(a->r.ay0, 1);
    EXPECT_EQ(a->r.ay1, 5);
    EXPECT_EQ(a->r.mx0, 0x0F);
    // The second ENA SEC_REG makes AX0 read 2, and the copy lands in the secondary MX1.
    EXPECT_EQ(a->alt.mx1, 2);  // written in the secondary bank
    EXPECT_EQ(a->mstat, 0);
}

TEST(DspFlow, CallsReturnsAndIndirectJumps)
{
    adsp_t* a = run_to_idle(
        "AR = 0; AY0 = 1;\n"
        "CALL sub; CALL sub;\n"
        "I4 = sub; CALL (I4);\n"
        "I5 = done; JUMP (I5);\n"
        "AR = 0x7777;\n"
        "done: IDLE;\n"
        "sub: AR = AR + AY0; RTS;\n");
    // The two direct calls and one indirect call each add 1. JUMP (I5) skips AR = 0x7777, and
    // every RTS pops what its call pushed.
    EXPECT_EQ(a->r.ar, 3);
    EXPECT_EQ(a->pc_sp, 0);
}

TEST(DspStack, MstatKeepsSevenBitsAndSwapsBanks)
{
    // Writing MSTAT switches banks at once, so AX0 = 2 and AY0 = MSTAT land in alt. MSTAT = 0
    // returns to the primary bank before IDLE.
    adsp_t* a = run_to_idle("AX0 = 1; AX1 = 0xFF; MSTAT = AX1; AX0 = 2; AY0 = MSTAT; MSTAT = 0; IDLE;\n");
    EXPECT_EQ(a->r.ay0, 0);     // AY0 was written in the secondary bank ...
    EXPECT_EQ(a->alt.ay0, 0x7F);  // ... and MSTAT kept 7 bits
    EXPECT_EQ(a->r.ax0, 1);
    EXPECT_EQ(a->alt.ax0, 2);
    EXPECT_EQ(a->mstat, 0);
}

TEST(DspFlow, ConditionsOverEveryFlagCombination)
{
    static const char* const names[14] = {"EQ", "NE", "GT", "LE", "LT", "GE", "AV", "NOT AV",
                                          "AC", "NOT AC", "NEG", "POS", "MV", "NOT MV"};
    for (int flags = 0; flags < 64; flags++) {
        // AZ, AN, AV, AC, AS and MV
        unsigned astat = (flags & 0x1F) | ((flags & 0x20) << 1);
        bool az = astat & 1, an = astat & 2, av = astat & 4, ac = astat & 8, as = astat & 0x10,
             mv = astat & 0x40;
        // GT and LE combine AN != AV with AZ, while NEG and POS follow the AS bit.
        bool expect[14] = {az, !az, !((an != av) || az), (an != av) || az, an != av, an == av,
                           av, !av, ac, !ac, as, !as, mv, !mv};
        std::string src = "I0 = 0x3800; M0 = 1; AY0 = 1;\n";
        // Each condition clears AR, loads ASTAT and passes 1 into AR only if the condition holds.
        // The store then records 1 or 0 at 0x3800 + c.
        for (int c = 0; c < 14; c++)
            src += "AR = 0; ASTAT = " + std::to_string(astat) + "; IF " + names[c] +
                   " AR = PASS AY0; DM(I0, M0) = AR;\n";
        src += "IDLE;\n";
        run_to_idle(src);
        for (int c = 0; c < 14; c++)
            EXPECT_EQ(adsp_dm((uint16_t)(0x3800 + c)), expect[c] ? 1 : 0)
                << names[c] << " with ASTAT " << astat;
    }
}
