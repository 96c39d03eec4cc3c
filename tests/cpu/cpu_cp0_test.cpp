// CP0 registers, the timer, the TLB and its page cache, exception entry and
// interrupts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cpu/cpu.h"
#include "cpu/mips_asm.h"
#include "cpu/test_board.h"
#include "platform/diag.h"
#include "support/test_util.h"

using namespace as;

namespace {
// A reset CPU in kernel mode with BEV clear, running code at 0x80001000.
void boot(const std::vector<uint32_t>& code = {}) {
    std::string err;
    ASSERT_TRUE(tb_boot("", &err));
    // Reset leaves Status at 0x00400004, with BEV and ERL set. Writing 0 clears both, along with
    // EXL and the mode bits, so exceptions go to the RAM vectors at 0x80000000 and 0x80000180 that
    // the later tests expect.
    cp0_write(&tb_cpu, CP0_STATUS, 0);
    // With no code given, 16 NOPs give cpu_run something to step through from the start address.
    tb_load_code(0x80001000, code.empty() ? std::vector<uint32_t>(16, NOP) : code);
}

// Each field goes through cp0_write, so it is masked as a guest write would be. Writing EntryHi
// also sets the current ASID, and a change of ASID empties the page cache.
void map_entry(uint32_t index, uint64_t hi, uint64_t lo0, uint64_t lo1, uint64_t mask = 0) {
    cp0_write(&tb_cpu, CP0_PAGEMASK, mask);
    cp0_write(&tb_cpu, CP0_ENTRYHI, hi);
    cp0_write(&tb_cpu, CP0_ENTRYLO0, lo0);
    cp0_write(&tb_cpu, CP0_ENTRYLO1, lo1);
    tlb_write(&tb_cpu, index);
}

// The PFN goes at bit 6, above the flag bits. For example, lo_for(0x08010000, V | D | G) is 0x8010
// << 6 | 7 = 0x200407.
uint64_t lo_for(uint32_t pa, uint32_t flags) { return (uint64_t)(pa >> 12) << 6 | flags; }
constexpr uint32_t G = 1, V = 2, D = 4;

// The page-cache entry of a virtual address.
const tlbc_t& tc(uint32_t va) { return tb_cpu.tlbc[(va >> 12) & (TLBC_SIZE - 1)]; }
}  // namespace

TEST(Cp0, ResetState) {
    boot();
    // boot comes first so the board exists; cpu_reset then replaces the Status that boot wrote.
    cpu_reset(&tb_cpu);
    EXPECT_EQ(tb_cpu.cpu.pc, 0xBFC00000u);
    EXPECT_EQ(tb_cpu.cpu.npc, 0xBFC00004u);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_STATUS], 0x00400004u);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_PRID], 0x2020u);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CONFIG], 0x4B3u);
    // Count ticks once every two cycles, so a Compare match a full 2^32 counts away is 2^33 cycles
    // away.
    EXPECT_EQ(tb_cpu.cpu.next_compare, 1ull << 33);
    EXPECT_TRUE(tb_cpu.irq_dirty);
    EXPECT_EQ(tb_cpu.cpu.cycles, 0u);
}

TEST(Cp0, WritesKeepOnlyTheirFields) {
    // Each case gives a register, the value it held, the value written and what it must hold
    // afterwards. Index keeps its probe-failure bit 31 and takes only 6 bits, so 0xFFFFFFC5 gives
    // 0x80000005. Cause takes only the software bits 0x300. Config takes only its low three bits,
    // so 0x4B3 with 2 written gives 0x4B2. BadVAddr, PRId and Random ignore writes. EPC, ErrorEPC
    // and EntryHi keep all 64 bits.
    struct {
        int reg;
        uint64_t before, value, after;
    } cases[] = {
        {CP0_INDEX, 0x80000000, 0xFFFFFFC5, 0x80000005},
        {CP0_INDEX, 0, 0x7F, 0x3F},
        {CP0_ENTRYLO0, 0, ~0ull, 0x3FFFFFFF},
        {CP0_ENTRYLO1, 0, 0xC0000041, 0x41},
        {CP0_PAGEMASK, 0, ~0ull, 0x01FFE000},
        {CP0_WIRED, 0, 0x1FF, 0x3F},
        {CP0_BADVADDR, 0x1234, 0, 0x1234},
        {CP0_PRID, 0x2020, 0, 0x2020},
        {CP0_RANDOM, 0, 5, 0},
        {CP0_STATUS, 0, 0xFFFFFFFF00000001ull, 0x00000001},
        {CP0_CAUSE, 0x8000807C, 0xFFFFFFFF, 0x8000837C},
        {CP0_CAUSE, 0x300, 0, 0},
        {CP0_CONFIG, 0x4B3, 0xFFFFFFF2, 0x4B2},
        {CP0_EPC, 0, 0xFFFFFFFF80001234ull, 0xFFFFFFFF80001234ull},
        {CP0_ERROREPC, 0, 0x123456789ull, 0x123456789ull},
        {CP0_ENTRYHI, 0, 0xFFFFFFFFC0002055ull, 0xFFFFFFFFC0002055ull},
    };
    for (auto& c : cases) {
        boot();
        tb_cpu.cpu.cp0[c.reg] = c.before;
        cp0_write(&tb_cpu, c.reg, c.value);
        EXPECT_EQ(tb_cpu.cpu.cp0[c.reg], c.after) << "register " << c.reg << " value " << std::hex << c.value;
    }
}

TEST(Cp0, CountRunsAtHalfTheInstructionRate) {
    boot();
    tb_cpu.cpu.cycles = 1000;
    // The write anchors Count at cycle 1000; later reads add half the cycles that have passed
    // since.
    cp0_write(&tb_cpu, CP0_COUNT, 0x12345678);
    EXPECT_EQ(cp0_read(&tb_cpu, CP0_COUNT), 0x12345678u);
    tb_cpu.cpu.cycles += 10;
    // Ten cycles later Count has advanced by 5: 0x12345678 + 5 = 0x1234567D.
    EXPECT_EQ(cp0_read(&tb_cpu, CP0_COUNT), 0x1234567Du);
    // Four cycles add 2 counts to 0xFFFFFFFF, which gives 1.
    cp0_write(&tb_cpu, CP0_COUNT, 0xFFFFFFFF);
    tb_cpu.cpu.cycles += 4;
    EXPECT_EQ(cp0_read(&tb_cpu, CP0_COUNT), 1u);  // wraps in 32 bits
}

TEST(Cp0, CompareSchedulesTheTimer) {
    boot();
    tb_cpu.cpu.cycles = 500;
    cp0_write(&tb_cpu, CP0_COUNT, 7000);
    cp0_write(&tb_cpu, CP0_COMPARE, 7100);
    // A Compare 100 counts ahead of Count is 200 cycles away, so the timer is due at cycle 500 +
    // 200 = 700.
    EXPECT_EQ(tb_cpu.cpu.next_compare, 700u);
    cp0_write(&tb_cpu, CP0_COMPARE, 7000);  // equal to Count now: a full period away
    EXPECT_EQ(tb_cpu.cpu.next_compare, 500u + (1ull << 33));
    cp0_write(&tb_cpu, CP0_COMPARE, 6999);  // just passed: almost a full period
    // After Count wraps, 6999 is 0xFFFFFFFF counts ahead, and each count is two cycles.
    EXPECT_EQ(tb_cpu.cpu.next_compare, 500u + 2 * 0xFFFFFFFFull);
}

TEST(Cp0, TimerFiresAfterTwiceTheCountDistance) {
    boot();
    tb_cpu.cpu.cp0[CP0_CAUSE] = 0;
    // Compare is set 100 counts ahead, so the match is 200 cycles on. Cause bit 0x8000 must still
    // be clear after 199 instructions and set after the 200th.
    cp0_write(&tb_cpu, CP0_COMPARE, cp0_read(&tb_cpu, CP0_COUNT) + 100);
    cpu_run(&tb_cpu, 199);
    EXPECT_FALSE(tb_cpu.cpu.cp0[CP0_CAUSE] & 0x8000);
    cpu_run(&tb_cpu, 1);
    EXPECT_TRUE(tb_cpu.cpu.cp0[CP0_CAUSE] & 0x8000);
    // Once the timer has fired, the next match is a full 2^33 cycles past cycle 200.
    EXPECT_EQ(tb_cpu.cpu.next_compare, 200 + (1ull << 33));
    cp0_write(&tb_cpu, CP0_COMPARE, 5);  // writing Compare acknowledges
    EXPECT_FALSE(tb_cpu.cpu.cp0[CP0_CAUSE] & 0x8000);
}

TEST(Cp0, MfcOfCountSignExtendsDmfcZeroExtends) {
    // Count is 0x80000000, with bit 31 set. mfc0 copies it as a signed 32-bit word, while dmfc0
    // zero-extends it.
    boot({mfc0(8, CP0_COUNT), dmfc0(9, CP0_COUNT), NOP});
    cp0_write(&tb_cpu, CP0_COUNT, 0x80000000);
    cpu_run(&tb_cpu, 2);
    EXPECT_EQ(tb_cpu.cpu.r[8], 0xFFFFFFFF80000000ull);
    EXPECT_EQ(tb_cpu.cpu.r[9], 0x80000000ull);
}

TEST(Cp0, RandomStaysInsideTheTlb) {
    boot();
    // The Wired values lie below, at and above 47, the last index of the 48-entry TLB, up to the
    // 6-bit maximum of 63.
    for (uint32_t wired : {0u, 1u, 20u, 47u, 48u, 50u, 63u}) {
        tb_cpu.cpu.cp0[CP0_WIRED] = wired;
        for (uint64_t c = 0; c < 200; c++) {
            // Random follows the cycle count, so stepping the cycles by 7919 samples many values
            // for each Wired setting.
            tb_cpu.cpu.cycles = c * 7919;
            uint32_t r = (uint32_t)cp0_read(&tb_cpu, CP0_RANDOM);
            // Once Wired is past 47, no index is in range, so only the TLBWR reach below is
            // checked.
            if (wired <= 47) {
                EXPECT_GE(r, wired);
                EXPECT_LE(r, 47u);
            }
            // Whatever Random reads, TLBWR reaches an entry of the TLB.
            tlb_write(&tb_cpu, r);
        }
    }
    tb_cpu.cpu.cp0[CP0_WIRED] = 10;
    tb_cpu.cpu.cycles = 38 + 3;
    // From Wired 10 there are 38 choices, 10 to 47. At cycle 38 + 3 the expected value is 10 + 3 =
    // 13: three steps past Wired after one full span.
    EXPECT_EQ(cp0_read(&tb_cpu, CP0_RANDOM), 13u);
}

TEST(Cp0, StateBlobRoundTripsAndZeroesPadding) {
    boot();
    // The pattern leaves the struct's padding non-zero, so the saved blob shows whether cpu_state
    // zeroes that padding.
    uint8_t* raw = reinterpret_cast<uint8_t*>(&tb_cpu.cpu);
    for (size_t i = 0; i < sizeof tb_cpu.cpu; i++) raw[i] = (uint8_t)(i * 13 + 1);
    // The bool fields get real true or false values, since a pattern byte other than 0 or 1 is not
    // a valid bool.
    tb_cpu.cpu.in_delay = true, tb_cpu.cpu.next_delay = false, tb_cpu.cpu.llbit = true;
    // A null buffer asks only for the size of the blob.
    ASSERT_EQ(cpu_state(&tb_cpu, nullptr, false), 2384u);
    uint8_t a[2384], b[2384];
    ASSERT_EQ(cpu_state(&tb_cpu, a, false), 2384u);
    // These offsets are padding within the blob and must read 0, whatever the struct held.
    for (size_t off : {286, 287, 805, 806, 807, 2356, 2357, 2358, 2359, 2380, 2381, 2382, 2383})
        EXPECT_EQ(a[off], 0) << off;
    uint64_t cycles_field;
    // The cycle counter sits at byte 2344 of the blob, as 8 bytes.
    memcpy(&cycles_field, a + 2344, 8);
    EXPECT_EQ(cycles_field, tb_cpu.cpu.cycles);
    // State outside cpu_t is spoiled here so the load can be seen resetting it: the page cache is
    // emptied and irq_dirty is set again.
    tb_cpu.tlbc[3].tag = 99;
    tb_cpu.irq_dirty = false;
    memset(&tb_cpu.cpu, 0, sizeof tb_cpu.cpu);
    // Passing true loads from the buffer instead of saving into it.
    cpu_state(&tb_cpu, a, true);
    EXPECT_EQ(tb_cpu.tlbc[3].tag, 0u);
    EXPECT_TRUE(tb_cpu.irq_dirty);
    cpu_state(&tb_cpu, b, false);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
}

TEST(Tlb, TranslatesThroughEvenAndOddPages) {
    boot();
    // With PageMask 0 the pair covers 0x400000 to 0x401FFF. The even 4 KB page maps to 0x08010000
    // and is writable; the odd page maps to 0x00020000 and has no D bit.
    map_entry(3, 0x00400000, lo_for(0x08010000, V | D | G), lo_for(0x00020000, V | G));
    uint32_t pa = 0;
    ASSERT_TRUE(tlb_lookup(&tb_cpu, 0x00400123, false, &pa));
    EXPECT_EQ(pa, 0x08010123u);
    const tlbc_t& e = tc(0x400000);
    // The tag for page 0x400 is 0x401, one above the page number; the other tests read tag 0 as an
    // empty slot.
    EXPECT_EQ(e.tag, 0x401u);
    EXPECT_EQ(e.pa, 0x08010000u);
    EXPECT_TRUE(e.dirty);
    // Physical 0x08000000 sits at host offset RAM0_SIZE, so 0x08010000 is 0x10000 past that point.
    EXPECT_EQ(e.rd, tb_cpu.ram + RAM0_SIZE + 0x10000);
    EXPECT_EQ(e.wr, e.rd);
    ASSERT_TRUE(tlb_lookup(&tb_cpu, 0x00401FFC, false, &pa));
    EXPECT_EQ(pa, 0x00020FFCu);
    EXPECT_FALSE(tc(0x401000).dirty);
    // The odd page has no D bit, so its cached write pointer is null.
    EXPECT_EQ(tc(0x401000).wr, nullptr);
}

TEST(Tlb, LargePagesFillOneCacheEntryPerFourKilobytes) {
    boot();
    // 16 KB pages: PageMask 0x6000, the pair covers 32 KB.
    map_entry(0, 0x00A00000, lo_for(0x08100000, V | D | G), lo_for(0x08200000, V | D | G), 0x6000);
    uint32_t pa;
    // 0x3456 is under 16 KB, so the address stays in the even page: 0x08100000 + 0x3456.
    ASSERT_TRUE(tlb_lookup(&tb_cpu, 0x00A03456, false, &pa));
    EXPECT_EQ(pa, 0x08103456u);
    // 0xA05678 is 0x1678 into the odd page that starts at 0xA04000, which gives 0x08201678; true
    // marks the access as a store.
    ASSERT_TRUE(tlb_lookup(&tb_cpu, 0x00A05678, true, &pa));
    EXPECT_EQ(pa, 0x08201678u);
    // Cache entries stay at 4 KB, so page 0xA05000 maps to the second slice of the odd page.
    EXPECT_EQ(tc(0xA05000).pa, 0x08201000u);
    // I/O pages cache no host pointer.
    map_entry(1, 0x00C00000, lo_for(0x10000000, V | D | G), 0);
    ASSERT_TRUE(tlb_lookup(&tb_cpu, 0x00C00010, false, &pa));
    EXPECT_EQ(tc(0xC00000).rd, nullptr);
    // Nor boot ROM pages: their reads cost extra cycles, charged only by the
    // load path, so translated code must not read them directly.
    map_entry(2, 0x00E00000, lo_for(0x1FC00000, V | G), 0);
    ASSERT_TRUE(tlb_lookup(&tb_cpu, 0x00E00010, false, &pa));
    EXPECT_EQ(pa, 0x1FC00010u);
    EXPECT_EQ(tc(0xE00000).rd, nullptr);
}

TEST(Tlb, AsidSelectsNonGlobalEntries) {
    boot();
    cp0_write(&tb_cpu, CP0_ENTRYHI, 0x00400005);
    // Neither half has a G bit, so the entry matches only ASID 5.
    map_entry(0, 0x00400005, lo_for(0x1000, V), lo_for(0x2000, V));
    cp0_write(&tb_cpu, CP0_ENTRYHI, 5);
    uint32_t pa;
    EXPECT_TRUE(tlb_lookup(&tb_cpu, 0x00400000, false, &pa));
    cp0_write(&tb_cpu, CP0_ENTRYHI, 6);
    // With ASID 6 the lookup fails and writes TLBL into ExcCode, bits 2 to 6 of Cause.
    EXPECT_FALSE(tlb_lookup(&tb_cpu, 0x00400000, false, &pa));
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] >> 2 & 31, (uint64_t)EXC_TLBL);
}

TEST(Tlb, ChangingTheAsidEmptiesThePageCache) {
    boot();
    map_entry(0, 0x00400000, lo_for(0x1000, V | G), lo_for(0x2000, V | G));
    cp0_write(&tb_cpu, CP0_ENTRYHI, 0x00400007);
    uint32_t pa;
    ASSERT_TRUE(tlb_lookup(&tb_cpu, 0x00400000, false, &pa));
    ASSERT_NE(tc(0x400000).tag, 0u);
    cp0_write(&tb_cpu, CP0_ENTRYHI, 0x12345007);  // same ASID: kept
    EXPECT_NE(tc(0x400000).tag, 0u);
    // Moving from ASID 7 to ASID 8 clears the slot.
    cp0_write(&tb_cpu, CP0_ENTRYHI, 0x00400008);
    EXPECT_EQ(tc(0x400000).tag, 0u);
}

TEST(Tlb, WriteMasksVpnAndClearsTheCache) {
    boot();
    tb_cpu.tlbc[5].tag = 6;
    // Index 50 wraps to entry 50 % 48 = 2. EntryHi loses bits 8 to 12 and the mask bits 0x6000, so
    // 0x3F21 becomes 0x0021 and ASID 0x21 is kept. The write also empties the whole page cache.
    map_entry(50, 0xFFFFFFFFC0FF3F21ull, 0x41, 0x83, 0x6000);
    EXPECT_EQ(tb_cpu.tlbc[5].tag, 0u);
    const tlb_entry_t& e = tb_cpu.cpu.tlb[50 % 48];
    EXPECT_EQ(e.hi, 0xFFFFFFFFC0FF0021ull);
    EXPECT_EQ(e.mask, 0x6000u);
    EXPECT_EQ(e.lo0, 0x41u);
    EXPECT_EQ(e.lo1, 0x83u);
}

TEST(Tlb, MissVectorsToRefillOnlyWhileExlIsClear) {
    boot({lw(8, 9, 0x10), NOP, NOP});
    // 0x00402010 is a user-segment address that no entry maps, so the load misses.
    tb_cpu.cpu.r[9] = 0x00402000;
    tb_cpu.cpu.r[8] = 0x77;
    cpu_run(&tb_cpu, 1);
    // EXL was clear, so the refill vector is taken and EPC holds the address of the load.
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80000000u);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_EPC], 0xFFFFFFFF80001000ull);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_BADVADDR], 0x00402010u);
    // Context receives 0x00402010 >> 9, masked with 0x7FFFF0.
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CONTEXT], (0x00402010u >> 9) & 0x7FFFF0u);
    // EntryHi receives the VPN2 of the miss with ASID 0, ready for the handler's TLBWR.
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_ENTRYHI], 0x00402000u);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] >> 2 & 31, (uint64_t)EXC_TLBL);
    EXPECT_EQ(tb_cpu.cpu.r[8], 0x77u);
    EXPECT_TRUE(tb_cpu.cpu.cp0[CP0_STATUS] & SR_EXL);

    // The same miss inside a handler: general vector, EPC untouched.
    tb_load_code(0x80002000, {lw(8, 9, 0x10), NOP});
    // EXL is still set from the first miss.
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80000180u);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_EPC], 0xFFFFFFFF80001000ull);

    // With BEV set the vectors are in the boot ROM.
    boot({lw(8, 9, 0x10)});
    tb_cpu.cpu.r[9] = 0x00402000;
    cp0_write(&tb_cpu, CP0_STATUS, SR_BEV);
    cpu_run(&tb_cpu, 1);
    // BEV moves the refill vector into the boot ROM.
    EXPECT_EQ(tb_cpu.cpu.pc, 0xBFC00200u);
}

TEST(Tlb, CleanPageLoadsButStoreRaisesModification) {
    boot({lw(8, 9, 0), sw(8, 9, 4), NOP});
    // Both halves are valid but have no D bit, so loads succeed and stores fault.
    map_entry(0, 0x00400000, lo_for(0x08000000, V | G), lo_for(0x08001000, V | G));
    tb_cpu.ram[RAM0_SIZE] = 0x5A;
    tb_cpu.cpu.r[9] = 0x00400000;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.cpu.r[8], 0x5Au);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80001004u);
    cpu_run(&tb_cpu, 1);
    // The store matched its entry, so it raises Modified at the general vector instead of a
    // refill, and memory is left as it was.
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] >> 2 & 31, (uint64_t)EXC_MOD);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80000180u);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_BADVADDR], 0x00400004u);
    EXPECT_EQ(tb_cpu.ram[RAM0_SIZE + 4], 0);
}

TEST(Tlb, InvalidEntryRaisesAGeneralException) {
    boot({sw(8, 9, 0)});
    // The even half is dirty but not valid. The entry still matches, so the store raises TLBS at
    // the general vector.
    map_entry(0, 0x00400000, lo_for(0x08000000, D | G), lo_for(0x08001000, V | D | G));
    tb_cpu.cpu.r[9] = 0x00400000;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80000180u);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] >> 2 & 31, (uint64_t)EXC_TLBS);
}

TEST(Tlb, ProbeReadAndIndexedWrite) {
    boot({co(C0_TLBP), co(C0_TLBR), co(C0_TLBWI), NOP});
    map_entry(9, 0x00600000, lo_for(0x3000, V | D | G), lo_for(0x4000, V));  // G only in lo0
    map_entry(12, 0x00800000, lo_for(0x5000, V | G), lo_for(0x6000, V | G));
    // Clearing the low 13 bits leaves VPN2 0x00800000 with ASID 0, which is what entry 12 holds.
    cp0_write(&tb_cpu, CP0_ENTRYHI, 0x00800ABC & ~0x1FFFu);
    cpu_run(&tb_cpu, 1);  // TLBP
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_INDEX], 12u);
    cpu_run(&tb_cpu, 1);  // TLBR
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_ENTRYLO0], lo_for(0x5000, V | G));
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_ENTRYLO1], lo_for(0x6000, V | G));
    cp0_write(&tb_cpu, CP0_INDEX, 9);
    // This rewinds to the TLBR so it runs again, this time on entry 9.
    tb_cpu.cpu.pc = 0x80001004, tb_cpu.cpu.npc = 0x80001008;
    cpu_run(&tb_cpu, 1);  // TLBR of the entry whose G bits differ: both read clear
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_ENTRYLO0], lo_for(0x3000, V | D));
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_ENTRYLO1], lo_for(0x4000, V));
    cp0_write(&tb_cpu, CP0_ENTRYHI, 0x00A00000);
    cp0_write(&tb_cpu, CP0_INDEX, 20);
    cpu_run(&tb_cpu, 1);  // TLBWI
    EXPECT_EQ(tb_cpu.cpu.tlb[20].hi, 0x00A00000u);
    tb_cpu.cpu.pc = 0x80001000, tb_cpu.cpu.npc = 0x80001004;
    cp0_write(&tb_cpu, CP0_ENTRYHI, 0x00E00000);
    cpu_run(&tb_cpu, 1);  // TLBP miss
    // A probe that finds nothing sets bit 31 of Index.
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_INDEX], 0x80000000u);
}

TEST(Exceptions, EntryRecordsEpcCauseAndStatus) {
    boot();
    tb_cpu.cpu.cur_pc = 0x80001230;
    tb_cpu.cpu.in_delay = false;
    // Cause starts with BD set, all eight pending bits set and an old ExcCode.
    tb_cpu.cpu.cp0[CP0_CAUSE] = 0x8000FF7C;
    // false leaves BadVAddr unwritten, so 0x1234 is dropped.
    cpu_exception(&tb_cpu, EXC_SYS, 0x1234, false);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_EPC], 0xFFFFFFFF80001230ull);
    // BD and the old code are cleared, the pending bits 0xFF00 stay, and ExcCode becomes EXC_SYS.
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE], 0x0000FF00u | EXC_SYS << 2);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_BADVADDR], 0u);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80000180u);
    EXPECT_EQ(tb_cpu.cpu.npc, 0x80000184u);
    EXPECT_TRUE(tb_cpu.exc_raised);

    boot();
    tb_cpu.cpu.cur_pc = 0x80001234;
    // In a delay slot, the exception is charged to the branch 4 bytes earlier, so EPC is
    // 0x80001230 and BD is set.
    tb_cpu.cpu.in_delay = true;
    tb_cpu.cpu.next_delay = true;
    cpu_exception(&tb_cpu, EXC_ADEL, 0x80000001, true);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_EPC], 0xFFFFFFFF80001230ull);
    EXPECT_TRUE(tb_cpu.cpu.cp0[CP0_CAUSE] & 0x80000000u);
    // The bad address is stored sign-extended to 64 bits.
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_BADVADDR], 0xFFFFFFFF80000001ull);
    EXPECT_FALSE(tb_cpu.cpu.in_delay || tb_cpu.cpu.next_delay);
}

TEST(Exceptions, EretReturnsThroughErrorEpcOrEpc) {
    boot({ERET, NOP});
    // With ERL set, ERET returns through ErrorEPC and clears only ERL, leaving EXL.
    tb_cpu.cpu.cp0[CP0_STATUS] = SR_ERL | SR_EXL;
    tb_cpu.cpu.cp0[CP0_ERROREPC] = 0xFFFFFFFF80004000ull;
    tb_cpu.cpu.cp0[CP0_EPC] = 0xFFFFFFFF80005000ull;
    tb_cpu.cpu.llbit = true;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80004000u);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_STATUS], SR_EXL);
    EXPECT_FALSE(tb_cpu.cpu.llbit);
    // The second ERET, with only EXL set, returns through EPC and clears EXL.
    tb_load_code(0x80004000, {ERET});
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80005000u);
    EXPECT_EQ(tb_cpu.cpu.npc, 0x80005004u);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_STATUS], 0u);
}

TEST(Exceptions, Cop0IsUnusableInUserMode) {
    boot({mfc0(8, CP0_STATUS)});
    // Status 0x10 is user mode with CU0 clear.
    cp0_write(&tb_cpu, CP0_STATUS, 0x10);
    // The CE field is preloaded with 3 so the rewrite to 0, the number of the unusable
    // coprocessor, shows.
    tb_cpu.cpu.cp0[CP0_CAUSE] = 0x30000000;
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] >> 2 & 31, (uint64_t)EXC_CPU);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] >> 28 & 3, 0u);
    boot({mfc0(8, CP0_STATUS)});
    cp0_write(&tb_cpu, CP0_STATUS, 0x10 | SR_CU0);
    cpu_run(&tb_cpu, 1);
    EXPECT_EQ(tb_cpu.cpu.r[8], 0x10u | SR_CU0);
}

TEST(Interrupts, LinesAppearInCauseAndAreTakenWhenEnabled) {
    boot();
    cpu_set_irq(&tb_cpu, 1, true);
    cpu_set_irq(&tb_cpu, 4, true);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] & 0x7C00, 0x4800u);
    cpu_set_irq(&tb_cpu, 4, false);
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] & 0x7C00, 0x0800u);
    struct {
        uint32_t status;
        bool taken;
    } cases[] = {{0x0801, true}, {0x0800, false}, {0x0401, false}, {0x0803, false}, {0x0805, false}, {0xFF01, true}};
    for (auto& c : cases) {
        boot();
        cpu_set_irq(&tb_cpu, 1, true);
        cp0_write(&tb_cpu, CP0_STATUS, c.status);
        cpu_run(&tb_cpu, 1);
        // A taken interrupt runs the handler's first instruction in the same step.
        EXPECT_EQ(tb_cpu.cpu.pc == 0x80000184u, c.taken) << std::hex << c.status;
        if (c.taken) {
            EXPECT_EQ(tb_cpu.cpu.cp0[CP0_EPC], 0xFFFFFFFF80001000ull);
            EXPECT_EQ(tb_cpu.cpu.cp0[CP0_CAUSE] >> 2 & 31, 0u);
        }
    }
}

TEST(Interrupts, TakenAtADelaySlotRecordsTheBranch) {
    boot({beq(0, 0, 3), NOP, NOP, NOP, NOP});
    cpu_run(&tb_cpu, 1);  // the branch
    cpu_set_irq(&tb_cpu, 0, true);
    cp0_write(&tb_cpu, CP0_STATUS, 0x0401);
    cpu_run(&tb_cpu, 1);
    // The interrupt arrives at the delay slot, so EPC names the branch and BD is set.
    EXPECT_EQ(tb_cpu.cpu.cp0[CP0_EPC], 0xFFFFFFFF80001000ull);
    EXPECT_TRUE(tb_cpu.cpu.cp0[CP0_CAUSE] & 0x80000000u);
    // The handler's first instruction ran in the same step.
    EXPECT_EQ(tb_cpu.cpu.pc, 0x80000184u);
    EXPECT_FALSE(tb_cpu.cpu.next_delay);
}

// Each runs in a fresh process: the dump exits, and the switches are the
// process's own.
TEST(Diagnostics, LogExcPrintsEveryExceptionButInterrupts) {
    // The threadsafe style re-executes the test binary for the child instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // ADES (code 5) in a delay slot prints its bad address and the Status it found. The interrupt
    // prints nothing. SYS then shows sr 10000002, because the first exception set EXL.
    EXPECT_EXIT(
        {
            diag.log_exc = true;
            boot();
            tb_cpu.cpu.cp0[CP0_STATUS] = 0x10000000;
            tb_cpu.cpu.cur_pc = 0x80001234;
            tb_cpu.cpu.in_delay = true;
            cpu_exception(&tb_cpu, EXC_ADES, 0x1001, true);
            cpu_exception(&tb_cpu, EXC_INT, 0, false);
            tb_cpu.cpu.cur_pc = 0x80000180;
            cpu_exception(&tb_cpu, EXC_SYS, 0x77, false);
            fflush(stderr);
            exit(0);
        },
        testing::ExitedWithCode(0),
        "^exc 5 at 80001234 \\(delay\\) badva=00001001 sr=10000000\nexc 8 at 80000180 badva=00000077 sr=10000002\n$");
}

// SM2_DUMP_ON_EXC stops the CPU at the fault instead of ending the process:
// nothing more runs, RAM and the registers stay for the program to dump, and
// nothing is printed or written here. A reset starts the CPU again.
TEST(Diagnostics, DumpOnExcStopsTheCpuAtTheFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // ram0.bin is removed first, so its absence afterwards shows that the child, which runs in
    // this directory, wrote nothing.
    std::string dir = std::string(FW_BINARY_DIR) + "/cpu_dump_test";
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir + "/ram0.bin");
    // The child exits 0 only if each of these holds: SYS leaves the CPU running, TLBL stops it,
    // cpu_run then runs nothing and keeps the registers and cur_pc, and a reset lets it run again.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            diag.dump_on_exc = true;
            boot();
            cpu_exception(&tb_cpu, EXC_SYS, 0, false);  // codes outside 1-7 carry on
            bool ok = !tb_cpu.stopped;
            for (int i = 0; i < 32; i++) tb_cpu.cpu.r[i] = 0x1111111111111111ull * (i & 15);
            tb_cpu.cpu.cur_pc = 0x80002000;
            cpu_exception(&tb_cpu, EXC_TLBL, 0x400000, true);
            const cpu_t at_fault = tb_cpu.cpu;
            ok = ok && tb_cpu.stopped && cpu_run(&tb_cpu, 1000) == 0;
            ok = ok && memcmp(tb_cpu.cpu.r, at_fault.r, sizeof tb_cpu.cpu.r) == 0 && tb_cpu.cpu.cur_pc == 0x80002000u;
            cpu_reset(&tb_cpu);
            ok = ok && !tb_cpu.stopped && cpu_run(&tb_cpu, 10) > 0;
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
    EXPECT_FALSE(std::filesystem::exists(dir + "/ram0.bin"));
}

// Exceptions can come as fast as instructions run (a program that faults in a
// loop), so the CPU never reads the environment: the program reads the
// variables once at start-up, and setting one later changes nothing.
TEST(Diagnostics, VariablesAreReadOnceNotAtEveryException) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both variables are cleared inside the child. Setting them after the first exception must
    // change nothing across 1000 more, so only the final line reaches stderr.
    EXPECT_EXIT(
        {
            test_util::set_env("SM2_DUMP_ON_EXC", nullptr);
            test_util::set_env("SM2_LOG_EXC", nullptr);
            boot();
            cpu_exception(&tb_cpu, EXC_ADEL, 0x1001, true);
            test_util::set_env("SM2_DUMP_ON_EXC", "1");
            test_util::set_env("SM2_LOG_EXC", "1");
            for (int i = 0; i < 1000; i++) cpu_exception(&tb_cpu, EXC_ADEL, 0x1001, true);
            fprintf(stderr, "carried on\n");
            exit(0);
        },
        testing::ExitedWithCode(0), "^carried on\n$");
}
