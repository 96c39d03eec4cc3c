// The difficulty setting in the operator-settings block, in both of its
// forms, on settings areas built here and loaded through a settings file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/game.h"
#include "common/bytes.h"
#include "devices/adjust.h"
#include "devices/ide.h"
#include "support/test_util.h"

using namespace test_util;

namespace {

// The games' checksum written out bit by bit: a 33-bit register rotated right
// by one, XORed with itself shifted left by 12 (kept to 32 bits), then with
// the byte and bits 20-31 of the rotated value.
uint32_t reference_checksum(const uint8_t* p, size_t n) {
    // Example for the first byte: h = 1 rotates to bit 32 (0x100000000), XOR with 1 << 12 gives t
    // = 0x100001000, whose bits 20-31 are zero, so h becomes 0x100001000 ^ p[0] and the low 32
    // bits are 0x1000 ^ p[0]. With no bytes the result is the starting 1.
    uint64_t h = 1;
    for (size_t i = 0; i < n; i++) {
        uint64_t rot = 0;
        for (int bit = 0; bit < 33; bit++)
            if (h >> bit & 1) rot |= 1ull << ((bit + 32) % 33);
        uint64_t t = rot ^ (h << 12 & 0xFFFFFFFFull);
        h = t ^ p[i] ^ (t >> 20 & 0xFFF);
    }
    return (uint32_t)h;
}

uint32_t get32(const std::vector<uint8_t>& a, uint32_t at) { return ::get32(a.data() + at); }
void put32(std::vector<uint8_t>& a, uint32_t at, uint32_t v) { ::put32(a.data() + at, v); }

// Sums the block of whichever profile is selected, so game_select must come before it.
uint32_t block_sum(const std::vector<uint8_t>& a) {
    return reference_checksum(a.data() + game.settings_start, game.settings_len);
}

// A settings area of the current game with a valid block holding
// difficulty byte `stored`; in the record form, record i's counters start at
// 10 x (i + 1).
std::vector<uint8_t> make_area(uint8_t stored) {
    std::vector<uint8_t> a(IDE_SETTINGS_BYTES);
    // A varied filler, so that a stray write to any other byte shows in the comparisons.
    for (size_t i = 0; i < a.size(); i++) a[i] = (uint8_t)(i * 31 + (i >> 9));
    // The difficulty byte is set before summing, so the block checksum covers it.
    a[game.difficulty_off] = stored;
    uint32_t h = block_sum(a);
    // A profile without record offsets keeps the block checksum at settings_cksum_off alone.
    if (!game.record_off[0]) {
        put32(a, game.settings_cksum_off, h);
        return a;
    }
    // Each record gets its counter at the start and the end, the block checksum at +4, and then
    // its own checksum over its first 504 bytes at +504; writing +4 first keeps that sum covering
    // it.
    for (int r = 0; r < 2; r++) {
        uint32_t off = game.record_off[r];
        put32(a, off, 10 * (r + 1));
        put32(a, off + 508, 10 * (r + 1));
        put32(a, off + 4, h);
        put32(a, off + 504, reference_checksum(a.data() + off, 504));
    }
    return a;
}

struct AdjustTest : ::testing::Test {
    temp_dir_t dir{"adjust"};
    std::string path = dir.path + "settings.nv";

    // Loads the area through a settings file, so ide_flush shows whether it
    // was marked as changed; the dirty flags start clear.
    void load(const std::vector<uint8_t>& a) {
        write_file(path, std::string(a.begin(), a.end()));
        ide_use_settings(path.c_str());
        // Cleared after loading, so only what the adjust calls mark shows in dirty().
        memset(ide_dirty, 0, sizeof ide_dirty);
    }
    std::vector<uint8_t> area() { return std::vector<uint8_t>(ide_tracked(), ide_tracked() + IDE_SETTINGS_BYTES); }
    std::vector<uint8_t> dirty() { return std::vector<uint8_t>(ide_dirty, ide_dirty + IDE_SETTINGS_PAGES); }
    // Flushes the last loaded area and reselects game_sm1, so the next test does not inherit a
    // profile changed here.
    void TearDown() override {
        ide_flush();
        game_select(&game_sm1);
    }
};

}  // namespace

TEST_F(AdjustTest, ChecksumMatchesTheBitwiseDefinition) {
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * i + 7);
    for (size_t n : {0, 1, 2, 33, 504, 1000})
        EXPECT_EQ(adjust_checksum(data.data(), n), reference_checksum(data.data(), n)) << n;
    EXPECT_EQ(adjust_checksum(data.data(), 0), 1u);
}

TEST_F(AdjustTest, SingleFormSetsLevelAndChecksum) {
    game_select(&game_sm2);
    std::vector<uint8_t> before = make_area(2);
    load(before);
    // The stored byte is the level minus one: 2 reads as 3, and setting 5 stores 4 below.
    EXPECT_EQ(adjust_difficulty(), 3);
    ASSERT_TRUE(adjust_set_difficulty(5));
    EXPECT_EQ(adjust_difficulty(), 5);
    std::vector<uint8_t> after = area();
    EXPECT_EQ(after[0xA1C], 4);
    EXPECT_EQ(after[0xA04], 1) << "the block's first byte marks it as set";
    EXPECT_EQ(get32(after, 0xA00), block_sum(after));
    for (uint32_t i = 0; i < IDE_SETTINGS_BYTES; i++) {
        // Only the difficulty byte, the set marker and the four checksum bytes may differ.
        bool written = i == 0xA1C || i == 0xA04 || (i >= 0xA00 && i < 0xA04);
        ASSERT_TRUE(written || after[i] == before[i]) << i;
    }
    EXPECT_EQ(dirty(), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    ide_flush();
    EXPECT_EQ(read_file(path), std::string(after.begin(), after.end())) << "marked for saving";
}

TEST_F(AdjustTest, RecordFormUpdatesBothRecords) {
    game_select(&game_sm1);
    std::vector<uint8_t> before = make_area(0);
    load(before);
    EXPECT_EQ(adjust_difficulty(), 1);
    ASSERT_TRUE(adjust_set_difficulty(4));
    EXPECT_EQ(adjust_difficulty(), 4);
    std::vector<uint8_t> after = area();
    EXPECT_EQ(after[0x1A18], 3);
    EXPECT_EQ(after[0x1A00], 1);
    uint32_t h = block_sum(after);
    for (int r = 0; r < 2; r++) {
        uint32_t off = game.record_off[r];
        SCOPED_TRACE(off);
        // Setting the level advances both records' counters by one at each end: 10 to 11 and 20 to
        // 21.
        EXPECT_EQ(get32(after, off), 10u * (r + 1) + 1);
        EXPECT_EQ(get32(after, off + 508), 10u * (r + 1) + 1);
        EXPECT_EQ(get32(after, off + 4), h);
        EXPECT_EQ(get32(after, off + 504), reference_checksum(after.data() + off, 504));
        EXPECT_EQ(memcmp(after.data() + off + 8, before.data() + off + 8, 496), 0) << "the rest is untouched";
    }
    EXPECT_EQ(dirty(), (std::vector<uint8_t>{0, 1, 1, 0, 0, 0, 0, 0}));
    ide_flush();
    EXPECT_EQ(read_file(path), std::string(after.begin(), after.end()));
}

TEST_F(AdjustTest, SettingTheStoredLevelWritesNothing) {
    for (const game_profile_t* g : {&game_sm1, &game_sm2}) {
        game_select(g);
        std::vector<uint8_t> before = make_area(1);
        load(before);
        // Stored 1 is level 2, so this set succeeds without writing or marking anything.
        EXPECT_TRUE(adjust_set_difficulty(2));
        EXPECT_EQ(area(), before);
        EXPECT_EQ(dirty(), std::vector<uint8_t>(IDE_SETTINGS_PAGES, 0));
        ide_tracked()[0] ^= 0xFF;  // a change nobody announced is not saved
        ide_flush();
        EXPECT_EQ(read_file(path), std::string(before.begin(), before.end())) << g->id;
    }
}

TEST_F(AdjustTest, RefusalsLeaveTheAreaAlone) {
    for (const game_profile_t* g : {&game_sm1, &game_sm2}) {
        game_select(g);
        SCOPED_TRACE(g->id);
        std::vector<uint8_t> good = make_area(2);
        load(good);
        // Levels 1 to 5 are accepted; these values just outside that range are refused.
        for (int level : {0, 6, -1, 100}) EXPECT_FALSE(adjust_set_difficulty(level)) << level;
        EXPECT_EQ(area(), good);

        std::vector<uint8_t> bad = good;
        bad[game.settings_start + 0x30] ^= 1;  // one byte changed, checksum not
        load(bad);
        EXPECT_EQ(adjust_difficulty(), -1);
        EXPECT_FALSE(adjust_set_difficulty(4));
        EXPECT_EQ(area(), bad);
        EXPECT_EQ(dirty(), std::vector<uint8_t>(IDE_SETTINGS_PAGES, 0));

        // Stored 5 would be level 6, so reading fails, but the checksum is still valid.
        std::vector<uint8_t> high = make_area(5);
        load(high);
        EXPECT_EQ(adjust_difficulty(), -1) << "stored byte above 4";
        EXPECT_TRUE(adjust_set_difficulty(1)) << "a valid block can still be set";
        EXPECT_EQ(adjust_difficulty(), 1);

        load(good);
        // A zero-length block stands for a profile without one.
        game.settings_len = 0;
        game_select(&game);
        EXPECT_EQ(adjust_difficulty(), -1) << "no block in the profile";
        EXPECT_FALSE(adjust_set_difficulty(3));
    }
}

TEST_F(AdjustTest, RecordFormJudgesTheFirstRecordOnly) {
    game_select(&game_sm1);
    std::vector<uint8_t> a = make_area(2);
    a[game.record_off[1] + 100] ^= 1;  // second record's own checksum broken
    load(a);
    // A broken second record does not matter; a broken first record makes the block unreadable and
    // unsettable.
    EXPECT_EQ(adjust_difficulty(), 3);
    a = make_area(2);
    a[game.record_off[0] + 100] ^= 1;
    load(a);
    EXPECT_EQ(adjust_difficulty(), -1);
    EXPECT_FALSE(adjust_set_difficulty(1));
}
