// Page packing, the checkpoint history, hashes and state files, with the
// real CPU and board records and stand-ins for the disk and sound board.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "devices/ide.h"
#include "rec/rec.h"
#include "state/fake_devices.h"
#include "state/state.h"
#include "support/test_util.h"

using namespace test_util;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using page_t = std::vector<uint32_t>;
// One run of a packed page: skip words equal to the reference, then count XOR values, one per
// following word.
struct run_t {
    int skip, count;
};

// Walks a packed stream run by run: each run is a 4-byte header of two host-order 16-bit halves
// (skip, then count) followed by count 32-bit values, so a run {10,3} takes 4 + 12 = 16 bytes. The
// stream must end exactly at len, because the loop trusts each header.
std::vector<run_t> runs_of(const uint8_t* packed, size_t len) {
    std::vector<run_t> out;
    size_t pos = 0;
    while (pos < len) {
        uint16_t h[2];
        memcpy(h, packed + pos, 4);
        out.push_back({h[0], h[1]});
        // The count is widened before multiplying so a large count cannot wrap in 16-bit
        // arithmetic.
        pos += 4 + 4 * (size_t)h[1];
    }
    return out;
}

// Packs page against ref, checks the stream unpacks back and returns its runs.
std::vector<run_t> pack_and_check(const page_t& page, const page_t& ref) {
    // The 64 bytes above the limit give a packing that is too long room to be written, so the
    // EXPECT_LE below reports it.
    uint8_t out[STATE_MAX_PACKED + 64];
    size_t n = pack_xor(out, (const uint8_t*)page.data(), (const uint8_t*)ref.data());
    EXPECT_LE(n, (size_t)STATE_MAX_PACKED);
    page_t back = ref;
    // Unpacking applies the stream onto a copy of the reference. It must consume exactly the n
    // bytes written and rebuild the page word for word.
    EXPECT_EQ(unpack_xor((uint8_t*)back.data(), out), n);
    EXPECT_EQ(back, page);
    return runs_of(out, n);
}

// EXPECT_EQ on vectors of runs needs this equality, and the printer shows a mismatch as
// (skip,count) pairs.
bool operator==(const run_t& a, const run_t& b) { return a.skip == b.skip && a.count == b.count; }
std::ostream& operator<<(std::ostream& o, const run_t& r) { return o << "(" << r.skip << "," << r.count << ")"; }

}  // namespace

// Skips count from the end of the previous stretch. For changes at 10 and 14, one stretch covers
// word 10, then skip 3 passes words 11 to 13. A gap of one or two equal words is carried inside
// the stretch as zero values: {10,12} gives {10,3}. Unchanged words after the last stretch close
// the page with a count-0 run, and no closing run is written when a stretch reaches word 1023.
TEST(StatePack, StretchesFollowTheThreeWordRule) {
    const struct {
        const char* what;
        std::vector<int> changed;
        std::vector<run_t> runs;
    } cases[] = {
        {"nothing changed", {}, {{1024, 0}}},
        {"first word", {0}, {{0, 1}, {1023, 0}}},
        {"last word", {1023}, {{1023, 1}}},
        {"one gap travels as a zero", {10, 12}, {{10, 3}, {1011, 0}}},
        {"two gaps too", {10, 13}, {{10, 4}, {1010, 0}}},
        {"three equal words end a stretch", {10, 14}, {{10, 1}, {3, 1}, {1009, 0}}},
        {"two equal words at the end end it", {1020, 1021}, {{1020, 2}, {2, 0}}},
        {"one equal word at the end ends it", {1022}, {{1022, 1}, {1, 0}}},
        {"word before the end pair", {1021}, {{1021, 1}, {2, 0}}},
        {"ends exactly at the page end", {1021, 1023}, {{1021, 3}}},
    };
    for (const auto& c : cases) {
        // A multiplicative pattern gives each word its own value; the XOR then flips the top and
        // bottom bits of each chosen word.
        page_t ref(1024), page(1024);
        for (int i = 0; i < 1024; i++) ref[i] = page[i] = i * 2654435761u;
        for (int w : c.changed) page[w] ^= 0x80000001u;
        std::vector<run_t> runs = pack_and_check(page, ref);
        EXPECT_EQ(runs, c.runs) << c.what;
    }
}

// Against zeros the stream is one 4-byte header, the two words themselves, and a 4-byte closing
// run (1017,0), which makes 16 bytes.
TEST(StatePack, ZeroReferenceCarriesTheWordsAndSkipsZeros) {
    page_t zero(1024), page(1024);
    page[5] = 0x12345678;
    page[6] = 0x9ABCDEF0;
    uint8_t out[STATE_MAX_PACKED];
    size_t n = pack_xor(out, (const uint8_t*)page.data(), (const uint8_t*)zero.data());
    ASSERT_EQ(n, 4u + 8u + 4u);
    uint32_t v[2];
    memcpy(v, out + 4, 8);
    EXPECT_EQ(v[0], 0x12345678u) << "against zeros the values are the words themselves";
    EXPECT_EQ(v[1], 0x9ABCDEF0u);
}

// With stride 1 every word changes, giving the largest stream of 4 + 4096 bytes. Strides 2 and 3
// leave gaps that are carried inside stretches, while strides 4 and 5 split every word into its
// own run.
TEST(StatePack, WorstCasesStayWithinOnePage) {
    page_t ref(1024);
    for (int stride : {1, 2, 3, 4, 5}) {
        page_t page(1024);
        for (int i = 0; i < 1024; i += stride) page[i] = 0xFFFFFFFF;
        auto runs = pack_and_check(page, ref);
        if (stride == 1) {
            EXPECT_EQ(runs, (std::vector<run_t>{{0, 1024}})) << "the largest packing, 4100 bytes";
        }
    }
    // A fixed seed keeps the 300 random pages the same on every run. Each page gets 0 to 63 bit
    // flips at random places, so two flips can cancel and leave a page unchanged.
    std::mt19937 rng(7);
    for (int t = 0; t < 300; t++) {
        page_t page(1024), base(1024);
        for (auto& w : base) w = rng();
        page = base;
        int changes = rng() % 64;
        for (int i = 0; i < changes; i++) page[rng() % 1024] ^= 1u << (rng() % 32);
        pack_and_check(page, base);
    }
}

// Known 64-bit FNV-1a results: hashing nothing returns the basis itself.
TEST(StateHash, Fnv1aVectors) {
    EXPECT_EQ(fnv1a(FNV_BASIS, "", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a(FNV_BASIS, "a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a(FNV_BASIS, "foobar", 6), 0x85944171f73967e8ull);
}

namespace {

// Each test starts from a freshly reset machine on the sm1 game, with a patterned ROM and history
// off. TearDown turns history off again so a budget set by one test cannot reach the next.
struct StateTest : ::testing::Test {
    void SetUp() override {
        fake_devices_reset();
        game_select(&game_sm1);
        for (size_t i = 0; i < ROM_SIZE; i++) machine_cpu.rom[i] = (uint8_t)(i * 31 + 7);
        state_set_history(0);
        machine_reset();
    }
    void TearDown() override {
        state_set_history(0);
        game_select(&game_sm1);
    }

    // Writes a word into RAM as a store would.
    static void poke(uint32_t off, uint32_t v) {
        memcpy(machine_cpu.ram + off, &v, 4);
        machine_cpu.ram_dirty[off >> 12] = 1;
    }
    static uint32_t peek(uint32_t off) {
        uint32_t v;
        memcpy(&v, machine_cpu.ram + off, 4);
        return v;
    }
    // Captures the whole core blob, sized by the parts' combined length.
    static std::vector<uint8_t> core_now() {
        size_t sizes[STATE_CORE_PARTS];
        std::vector<uint8_t> c(state_core_sizes(sizes));
        state_core_capture(c.data());
        return c;
    }
    // Each checkpoint record with no page changes costs 12 bytes plus this length, which the
    // history tests rely on.
    static uint64_t core_len() { return core_now().size(); }
    // A frame's worth of change without running the CPU.
    static void fake_frame(uint32_t i) {
        poke(0x80000 + 0x1000 * (i % 7), i);
        poke(0x30000 + 4 * i, ~i);
        machine_cpu.cpu.r[5] = i;
        fake_sound.record[2] = i * 3;
        hw.misc_out = i;
    }
};

}  // namespace

namespace {

// One flipped byte in each place the machine keeps state; flipping again
// undoes it. part is the core blob part it belongs to, -1 for the pages.
struct change_t {
    // Shown in failure messages.
    const char* what;
    // Applying the same flip twice restores the original value.
    void (*flip)();
    // Index into the core blob: 0 CPU, 1 translator, 2 disk, 3 sound, 4 board; -1 for RAM and the
    // settings area.
    int part;
};
// The page stays marked dirty after a second flip, even though its bytes are back as they were.
void flip_ram(uint32_t off) {
    machine_cpu.ram[off] ^= 0x40;
    machine_cpu.ram_dirty[off >> 12] = 1;
}
// Both ends of RAM0, RAM2 (which starts at RAM0_SIZE) and the settings area, then one field of
// each core part in blob order.
const change_t CHANGES[] = {
    {"first byte of RAM0", [] { flip_ram(0); }, -1},
    {"last byte of RAM0", [] { flip_ram(RAM0_SIZE - 1); }, -1},
    {"first byte of RAM2", [] { flip_ram(RAM0_SIZE); }, -1},
    {"last byte of RAM2", [] { flip_ram(RAM_SIZE - 1); }, -1},
    {"first byte of the settings area", [] { fake_ide.tracked[0] ^= 1; }, -1},
    {"last byte of the settings area", [] { fake_ide.tracked[sizeof fake_ide.tracked - 1] ^= 1; }, -1},
    {"a CPU register", [] { machine_cpu.cpu.r[5] ^= 1ull << 40; }, 0},
    {"the CPU's pc", [] { machine_cpu.cpu.pc ^= 4; }, 0},
    {"the translated-code counter", [] { machine_cpu.rec.code_gen ^= 1; }, 1},
    {"the disk record", [] { fake_ide.record[1] ^= 1; }, 2},
    {"the sound record", [] { fake_sound.record[0] ^= 1; }, 3},
    {"a board word", [] { hw.misc_out ^= 1; }, 4},
};

}  // namespace

// Each part's own size is asked for with a null buffer. The parts must lie back to back in the
// order CPU, translator, disk, sound, board, with start holding their prefix sums.
TEST_F(StateTest, EachPartOwnsItsSliceOfTheCoreBlob) {
    size_t sizes[STATE_CORE_PARTS];
    const size_t total = state_core_sizes(sizes);
    const size_t own[STATE_CORE_PARTS] = {cpu_state(&machine_cpu, nullptr, false), rec_state(&machine_cpu, nullptr, false),
                                          sizeof fake_ide.record, sizeof fake_sound.record,
                                          machine_state(nullptr, false)};
    size_t start[STATE_CORE_PARTS + 1] = {0};
    for (int i = 0; i < STATE_CORE_PARTS; i++) {
        EXPECT_EQ(sizes[i], own[i]) << "part " << i;
        start[i + 1] = start[i] + sizes[i];
    }
    EXPECT_EQ(total, start[STATE_CORE_PARTS]);

    // A change to a part shows in its slice and nowhere else.
    const std::vector<uint8_t> before = core_now();
    for (const change_t& c : CHANGES) {
        c.flip();
        const std::vector<uint8_t> after = core_now();
        c.flip();
        ASSERT_EQ(after.size(), total);
        std::vector<size_t> diff;
        for (size_t i = 0; i < total; i++)
            if (after[i] != before[i]) diff.push_back(i);
        if (c.part < 0) {
            EXPECT_TRUE(diff.empty()) << c.what << " is not in the core blob";
            continue;
        }
        ASSERT_FALSE(diff.empty()) << c.what;
        EXPECT_GE(diff.front(), start[c.part]) << c.what;
        EXPECT_LT(diff.back(), start[c.part + 1]) << c.what;
    }
    // Every flip was undone, so the blob must match its first capture.
    EXPECT_EQ(core_now(), before);
}

// The quick window covers RAM2 bytes 0x1000 to 0x10FF. All RAM2 flips in CHANGES lie at RAM2's
// ends, outside the window, so the quick hash only sees core parts other than the translator's.
TEST_F(StateTest, EqualMachinesHashEqualAndEveryChangeShows) {
    state_set_quick_window(0x1000, 0x100);
    const uint64_t hash = state_hash(), quick = state_quick_hash();
    EXPECT_EQ(state_hash(), hash) << "hashing changes nothing";
    EXPECT_EQ(state_quick_hash(), quick);
    for (const change_t& c : CHANGES) {
        c.flip();
        EXPECT_NE(state_hash(), hash) << c.what;
        // The quick hash covers the core but for the translator's dispatch
        // bookkeeping (the core blob's second slice), and only its window
        // of RAM2.
        if (c.part >= 0 && c.part != 1)
            EXPECT_NE(state_quick_hash(), quick) << c.what;
        else
            EXPECT_EQ(state_quick_hash(), quick) << c.what;
        c.flip();
        EXPECT_EQ(state_hash(), hash) << c.what << " undone";
        EXPECT_EQ(state_quick_hash(), quick) << c.what << " undone";
    }

    // The same byte elsewhere is another machine.
    const uint32_t at[] = {RAM0_SIZE + 0x1000, RAM0_SIZE + 0x1001, RAM0_SIZE + 0x10FF, RAM0_SIZE + 0x2000, 0x40};
    std::vector<uint64_t> seen;
    for (uint32_t off : at) {
        flip_ram(off);
        seen.push_back(state_hash());
        flip_ram(off);
    }
    for (size_t i = 0; i < seen.size(); i++)
        for (size_t j = i + 1; j < seen.size(); j++) EXPECT_NE(seen[i], seen[j]) << at[i] << " and " << at[j];
}

// The window is half-open: offsets start through start + len - 1 count, and start + len does not.
TEST_F(StateTest, QuickHashSeesExactlyItsWindow) {
    const uint32_t start = 0x2000, len = 0x300;
    state_set_quick_window(start, len);
    const uint64_t quick = state_quick_hash();
    const struct {
        uint32_t off;  // into RAM2
        bool seen;
    } cases[] = {{0, false}, {start - 1, false}, {start, true}, {start + 0x123, true},
                 {start + len - 1, true}, {start + len, false}, {RAM2_SIZE - 1, false}};
    for (const auto& c : cases) {
        flip_ram(RAM0_SIZE + c.off);
        EXPECT_EQ(state_quick_hash() != quick, c.seen) << std::hex << c.off;
        flip_ram(RAM0_SIZE + c.off);
    }
}

// The loop is run for two different contents of RAM2's last 8 bytes, so the clipped window's
// equality must hold whatever those bytes hold.
TEST_F(StateTest, QuickHashWindowStaysInsideRam2) {
    // A window past the end of RAM2 counts only the part inside it; one
    // wholly outside is the same as none.
    auto quick_with = [](uint32_t start, uint32_t len) {
        state_set_quick_window(start, len);
        return state_quick_hash();
    };
    for (uint32_t v : {0u, 0x12345678u}) {
        poke(RAM_SIZE - 8, v);
        poke(RAM_SIZE - 4, ~v);
        EXPECT_EQ(quick_with(RAM2_SIZE - 8, 100), quick_with(RAM2_SIZE - 8, 8));
        EXPECT_NE(quick_with(RAM2_SIZE - 8, 100), quick_with(0, 0)) << "the last bytes of RAM2 still count";
        EXPECT_EQ(quick_with(RAM2_SIZE, 100), quick_with(0, 0));
        EXPECT_EQ(quick_with(0, 0), quick_with(0x1000, 0)) << "length 0 is no window";
    }
    // After the last byte is flipped, a window starting at RAM2_SIZE must still equal no window,
    // while the clipped one must change.
    const uint64_t none = quick_with(0, 0), clipped = quick_with(RAM2_SIZE - 8, 100);
    flip_ram(RAM_SIZE - 1);
    EXPECT_EQ(quick_with(RAM2_SIZE, 100), none);
    EXPECT_NE(quick_with(RAM2_SIZE - 8, 100), clipped) << "the last byte of RAM2 is in the window";
    flip_ram(RAM_SIZE - 1);
}

// Peers whose translated code differs (none yet, another compiler's, or
// another build of it) run the same machine: only the boot ROM counts.
TEST_F(StateTest, CompatibilityIdCoversTheRomNotTheTranslatedCode) {
    // A translated-code module is put together from fixed labels and image words so the id can be
    // taken with and without it.
    static const rec_label_t labels[] = {{0x88000010, 3}, {0x88000400, 0x102}};
    static const uint32_t image[] = {0x27BDFFF0, 0x03E00008};
    rec_module_t base{};
    base.nfuncs = 7;
    base.nlabels = 2;
    base.labels = labels;
    base.image_words = 2;
    base.image = image;
    // other differs from base in its function count and image length.
    rec_module_t other = base;
    other.nfuncs = 9;
    other.image_words = 1;
    // Translation is switched off and the module detached after each id, so later tests and
    // CHANGES run without it.
    auto id_with = [](const rec_module_t* mod, bool enabled) {
        machine_cpu.rec.enabled = enabled;
        machine_cpu.rec.mod = mod;
        uint64_t id = state_compat_id();
        machine_cpu.rec.enabled = false;
        machine_cpu.rec.mod = nullptr;
        return id;
    };
    const uint64_t plain = id_with(nullptr, false);
    const struct {
        const char* what;
        const rec_module_t* mod;
        bool enabled;
    } cases[] = {
        {"a module in use", &base, true},
        {"another module in use", &other, true},
        {"a module loaded, not in use", &base, false},
        {"translation on, no module", nullptr, true},
    };
    for (const auto& c : cases) EXPECT_EQ(id_with(c.mod, c.enabled), plain) << c.what;

    // A single ROM bit must change the id; it is restored before the machine-state cases.
    machine_cpu.rom[1000] ^= 1;
    EXPECT_NE(id_with(nullptr, false), plain) << "another boot ROM";
    EXPECT_NE(id_with(&base, true), plain) << "another boot ROM with translated code";
    machine_cpu.rom[1000] ^= 1;

    // The machine's state is no part of it.
    for (const change_t& c : CHANGES) {
        c.flip();
        EXPECT_EQ(id_with(nullptr, false), plain) << c.what;
        c.flip();
    }
}

// The first checkpoint records only the 12-byte header and the core. Rewriting a RAM word with its
// own value, and marking a settings page dirty without changing it, add no page delta.
TEST_F(StateTest, CheckpointWithoutChangesRecordsOnlyTheCore) {
    state_set_history(1 << 20);
    state_checkpoint();
    EXPECT_EQ(state_history_bytes(), 12 + core_len());
    // Written but unchanged pages cost nothing either.
    poke(0x100000, peek(0x100000));
    fake_ide.tracked[5] = fake_ide.tracked[5];
    fake_ide.dirty[0] = 1;
    state_checkpoint();
    EXPECT_EQ(state_history_bytes(), 2 * (12 + core_len()));
    poke(0x100000, 1);
    state_checkpoint();
    // Word 0 of page 0x100 changed: 4 bytes of page number, an 8-byte run (header plus one value)
    // and a 4-byte closing run (1023,0).
    EXPECT_EQ(state_history_bytes(), 3 * (12 + core_len()) + 4 + 8 + 4) << "one delta: page number and two runs";
}

// hashes[i] is the machine after checkpoint i, with hashes[0] before any. A rewind drops the
// unsaved frame and goes to the previous checkpoint, so the first rewind from checkpoint 20 lands
// on hashes[19].
TEST_F(StateTest, RewindWalksBackToTheFirstCheckpoint) {
    state_set_history(64 << 20);
    const int N = 20;
    std::vector<uint64_t> hashes{state_hash()};
    for (int i = 1; i <= N; i++) {
        fake_frame(i);
        state_checkpoint();
        hashes.push_back(state_hash());
    }
    fake_frame(999);  // a frame in progress is dropped by the first rewind
    for (int i = N - 1; i >= 0; i--) {
        ASSERT_TRUE(state_rewind());
        ASSERT_EQ(state_hash(), hashes[i]) << "after rewinding to checkpoint " << i;
    }
    EXPECT_EQ(state_history_bytes(), 0u);
    EXPECT_FALSE(state_rewind());
    EXPECT_EQ(state_hash(), hashes[0]) << "an empty history changes nothing";
    // The baseline is the first checkpoint again: replaying gives the same states.
    for (int i = 1; i <= 3; i++) {
        fake_frame(i);
        state_checkpoint();
        EXPECT_EQ(state_hash(), hashes[i]);
    }
}

// Rollback discards everything since the last checkpoint without using up a record. A settings
// page that was restored is reported as changed to the disk again.
TEST_F(StateTest, RollbackReturnsToTheLastCheckpointAndKeepsHistory) {
    state_set_history(64 << 20);
    fake_frame(1);
    state_checkpoint();
    uint64_t at = state_hash(), bytes = state_history_bytes();
    fake_frame(2);
    fake_frame(3);
    fake_ide.tracked[4096 * 3] ^= 0xFF;
    fake_ide.dirty[3] = 1;
    int changed = fake_ide.changed_calls;
    state_rollback();
    EXPECT_EQ(state_hash(), at);
    EXPECT_EQ(state_history_bytes(), bytes);
    EXPECT_GT(fake_ide.changed_calls, changed) << "a restored settings page is unsaved again";
    ASSERT_TRUE(state_rewind());
    // fake_frame(1) wrote 1 at this address (1 % 7 = 1), so zero proves the state is from before
    // frame 1.
    EXPECT_EQ(peek(0x80000 + 0x1000), 0u) << "back before frame 1";
}

// With history set to 0 the records are gone and rewind fails, but a checkpoint still sets the
// state that rollback returns to.
TEST_F(StateTest, NoHistoryStillMovesTheBaseline) {
    state_set_history(64 << 20);
    for (int i = 1; i <= 5; i++) {
        fake_frame(i);
        state_checkpoint();
    }
    state_set_history(0);
    EXPECT_EQ(state_history_bytes(), 0u);
    EXPECT_FALSE(state_rewind());
    fake_frame(6);
    state_checkpoint();
    EXPECT_EQ(state_history_bytes(), 0u);
    uint64_t at = state_hash();
    fake_frame(7);
    state_rollback();
    EXPECT_EQ(state_hash(), at) << "rollback goes to the newest checkpoint";
}

// The budget fits exactly three records, so six checkpoints keep only the three newest. Rewinding
// three times from hashes[6] therefore ends at hashes[3].
TEST_F(StateTest, BudgetDropsOldestFirstAndKeepsTheNewest) {
    const uint64_t rec = 12 + core_len();
    state_set_history(3 * rec);
    std::vector<uint64_t> hashes{state_hash()};
    for (int i = 1; i <= 6; i++) {
        machine_cpu.cpu.r[7] = i;  // core-only change: every record has the same size
        state_checkpoint();
        hashes.push_back(state_hash());
    }
    EXPECT_EQ(state_history_bytes(), 3 * rec);
    ASSERT_TRUE(state_rewind());
    ASSERT_TRUE(state_rewind());
    ASSERT_TRUE(state_rewind());
    EXPECT_EQ(state_hash(), hashes[3]) << "the three newest records were kept";
    EXPECT_FALSE(state_rewind());

    // A record larger than the whole budget is still kept if it is the newest. Setting a budget it
    // does not fit drops it.
    state_set_history(1);  // smaller than any record
    machine_cpu.cpu.r[7] = 100;
    state_checkpoint();
    machine_cpu.cpu.r[7] = 101;
    state_checkpoint();
    EXPECT_EQ(state_history_bytes(), rec) << "the newest record stays, alone over the budget";
    state_set_history(rec - 1);
    EXPECT_EQ(state_history_bytes(), 0u) << "a new budget drops what does not fit";
}

// Records are capped at STATE_HISTORY_SLOTS whatever the budget. With 10 more checkpoints than
// slots, the oldest surviving record returns the state of checkpoint 9.
TEST_F(StateTest, RingHoldsAtMost16384Records) {
    state_set_history(1ull << 40);
    for (int i = 0; i < STATE_HISTORY_SLOTS + 10; i++) {
        machine_cpu.cpu.r[7] = i;
        state_checkpoint();
    }
    EXPECT_EQ(state_history_bytes(), STATE_HISTORY_SLOTS * (12 + core_len()));
    int back = 0;
    while (state_rewind()) back++;
    EXPECT_EQ(back, STATE_HISTORY_SLOTS);
    EXPECT_EQ(machine_cpu.cpu.r[7], 9u) << "the ten oldest records were dropped";
}

// Byte 32767 lies in settings page 7 (32767 >> 12), which the dirty flag must name. Each rewind
// restores the page and reports it as changed.
TEST_F(StateTest, SettingsPagesTravelWithTheHistory) {
    state_set_history(64 << 20);
    fake_ide.tracked[32767] = 0x11;
    fake_ide.dirty[7] = 1;
    state_checkpoint();
    fake_ide.tracked[32767] = 0x22;
    fake_ide.dirty[7] = 1;
    state_checkpoint();
    int changed = fake_ide.changed_calls;
    ASSERT_TRUE(state_rewind());
    EXPECT_EQ(fake_ide.tracked[32767], 0x11);
    EXPECT_GT(fake_ide.changed_calls, changed);
    ASSERT_TRUE(state_rewind());
    EXPECT_EQ(fake_ide.tracked[32767], 0);
}

// ---- state files ----

namespace {

// Each test gets its own temporary directory and state file path.
struct StateFileTest : StateTest {
    temp_dir_t dir{"statefile"};
    std::string path = dir.path + "s.state";

    // The loop puts recognizable words in RAM2 at 20-byte steps, and the last RAM word is set too.
    // The closing checkpoint makes this filled machine the baseline.
    void fill_machine() {
        for (uint32_t i = 0; i < 40; i++) poke(0x80000 + 4 * i * 5, i * 0x01010101u);
        poke(RAM_SIZE - 4, 0xCAFEF00D);
        fake_ide.tracked[0] = 0x5A;
        fake_ide.record[0] = 42;
        fake_sound.record[1] = 0x1234;
        machine_cpu.cpu.r[4] = 0xFEEDFACE;
        machine_cpu.cpu.pc = 0x88001234;
        hw.dsw = 0xABCD;
        state_checkpoint();
    }
    // What the machine holds, cheaply compared.
    struct look_t {
        uint64_t frame;
        uint32_t r4, pc, ide0, dsw;
        uint8_t tracked0;
        bool operator==(const look_t&) const = default;
    };
    static look_t look() {
        return {machine_frame(), (uint32_t)machine_cpu.cpu.r[4], machine_cpu.cpu.pc, fake_ide.record[0], hw.dsw, fake_ide.tracked[0]};
    }
};

// The reason a load gives; nothing may reach standard error.
std::string load_message(const std::string& path, bool* ok) {
    // err starts non-empty so an empty result shows the loader cleared it.
    char err[512] = "unchanged";
    CaptureStderr();
    *ok = state_load_file(path.c_str(), err, sizeof err);
    EXPECT_EQ(GetCapturedStderr(), "");
    return err;
}

}  // namespace

// A file far smaller than RAM shows zero words cost nothing. After the machine is reset and the
// file loaded, the full hash, the quick hash and the compatibility id must all match what was
// saved.
TEST_F(StateFileTest, SaveThenLoadRestoresEverything) {
    fill_machine();
    state_set_history(64 << 20);
    fake_frame(1);
    state_checkpoint();
    uint64_t want = state_hash(), bytes = state_history_bytes();
    const uint64_t want_quick = state_quick_hash(), want_id = state_compat_id();
    ASSERT_TRUE(state_save_file(path.c_str(), nullptr, 0));
    EXPECT_FALSE(replace_left_over(path));
    std::string file = read_file(path);
    EXPECT_EQ(file.substr(0, 8), "SM2STATE");
    EXPECT_LT(file.size(), 60000u) << "zero words cost nothing";
    EXPECT_EQ(state_history_bytes(), bytes) << "saving leaves the history alone";
    EXPECT_EQ(state_hash(), want);

    machine_reset();
    fake_devices_reset();
    fake_ide.changed_calls = 0;
    bool ok;
    EXPECT_EQ(load_message(path, &ok), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(state_hash(), want);
    EXPECT_EQ(state_quick_hash(), want_quick);
    EXPECT_EQ(state_compat_id(), want_id);
    EXPECT_EQ(fake_ide.tracked[0], 0x5A);
    EXPECT_EQ(hw.dsw, 0xABCDu);
    EXPECT_GT(fake_ide.changed_calls, 0) << "the loaded settings area is written at the next flush";
    // A load clears the history and becomes the new state that rollback returns to.
    EXPECT_EQ(state_history_bytes(), 0u);
    EXPECT_FALSE(state_rewind()) << "a load starts a new baseline";
    uint64_t at = state_hash();
    poke(0x200000, 77);
    state_rollback();
    EXPECT_EQ(state_hash(), at);

    // A second save replaces the first one.
    machine_cpu.cpu.r[4] = 1;
    ASSERT_TRUE(state_save_file(path.c_str(), nullptr, 0));
    EXPECT_NE(read_file(path), file);
    // Saving into a directory that does not exist fails.
    EXPECT_FALSE(state_save_file((dir.path + "no/such/dir/x").c_str(), nullptr, 0));
}

// Every length from 0 bytes up to one short of the file, plus the file with one extra byte, must
// be refused. The machine must stay as it was: look() is checked on every length and the full hash
// on every 257th, to keep the loop fast.
TEST_F(StateFileTest, EveryTruncationAndAnExtraByteAreRejected) {
    fill_machine();
    ASSERT_TRUE(state_save_file(path.c_str(), nullptr, 0));
    const std::string good = read_file(path);
    // Thousands of rewrites: on a memory file system when there is one.
    const bool shm = std::filesystem::is_directory("/dev/shm");
    const std::string bad = shm ? "/dev/shm/fw-truncated-" + std::to_string(getpid()) : dir.path + "bad.state";
    const std::string invalid = bad + " is invalid or truncated";
    // The machine is changed from the saved one, so a partial load would show in look() or the
    // hash.
    machine_reset();
    poke(0x300000, 0x600D);
    state_checkpoint();
    const look_t before = look();
    const uint64_t hash = state_hash();

    for (size_t len = 0; len <= good.size(); len++) {
        write_file(bad, len == good.size() ? good + '\0' : good.substr(0, len));
        bool ok;
        std::string msg = load_message(bad, &ok);
        ASSERT_FALSE(ok) << "length " << len;
        ASSERT_EQ(msg, invalid) << "length " << len;
        ASSERT_TRUE(look() == before) << "length " << len;
        if (len % 257 == 0) {
            ASSERT_EQ(state_hash(), hash) << "length " << len;
        }
    }
    EXPECT_EQ(state_hash(), hash);
    remove(bad.c_str());
    bool ok;
    // An empty slot is no error to show.
    EXPECT_EQ(load_message(dir.path + "missing", &ok), "");
    EXPECT_FALSE(ok);
}

// Changed header fields (magic, version, core length, page count, ROM hash) are reported as coming
// from another build or ROM. Bad run headers in the first page are reported as invalid or
// truncated.
TEST_F(StateFileTest, ForeignAndMalformedFilesAreRejected) {
    fill_machine();
    ASSERT_TRUE(state_save_file(path.c_str(), nullptr, 0));
    const std::string good = read_file(path);
    const std::string bad = dir.path + "bad.state";
    // The first page's packed data starts right after the header and core blob.
    const size_t pages = STATE_FILE_HEADER + core_len();
    auto with = [&](size_t off, std::string bytes) {
        std::string f = good;
        f.replace(off, bytes.size(), bytes);
        return f;
    };
    const struct {
        const char* what;
        std::string file;
        const char* reason;
    } cases[] = {
        {"magic", with(0, "SM2STATF"), "from a different build or ROM"},
        {"version", with(8, std::string("\3", 1)), "from a different build or ROM"},
        {"core length", with(12, std::string("\1", 1)), "from a different build or ROM"},
        {"page count", with(16, std::string("\x89", 1)), "from a different build or ROM"},
        {"ROM hash", with(24, std::string(1, (char)(good[24] ^ 1))), "from a different build or ROM"},
        {"a (0, 0) run", with(pages, std::string("\0\0\0\0", 4)), "invalid or truncated"},
        {"a run past the page", with(pages, std::string("\x01\x04\x00\x00", 4)), "invalid or truncated"},
        {"a count past the page", with(pages, std::string("\x00\x00\x01\x04", 4)), "invalid or truncated"},
    };
    machine_reset();
    const look_t before = look();
    for (const auto& c : cases) {
        write_file(bad, c.file);
        bool ok;
        EXPECT_EQ(load_message(bad, &ok), bad + " is " + c.reason) << c.what;
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(look() == before) << c.what;
    }
    // A valid start followed by 64 MiB of zeros is refused rather than read as pages.
    write_file(bad, good.substr(0, 40) + std::string(64 << 20, '\0'));
    bool ok;
    EXPECT_EQ(load_message(bad, &ok), bad + " is invalid or truncated") << "a huge file";
    EXPECT_FALSE(ok);
    // The good file still loads, with an empty message, after all the refusals.
    write_file(bad, good);
    EXPECT_TRUE(load_message(bad, &ok).empty() && ok);
}
