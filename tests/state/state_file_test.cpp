// State files of the whole board (real disk and sound board, the test game
// running): a file whose parts hold values the board could never have left
// behind, or whose bytes changed after it was written, is refused with the
// "invalid or truncated" line and the machine stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/adsp.h"
#include "devices/ide.h"
#include "rec/rec.h"
#include "state/real_machine.h"
#include "state/state.h"
#include "support/test_util.h"

namespace {

constexpr size_t TRAILER = 16;

// Loads a state file that must load; a refusal shows its reason.
::testing::AssertionResult load_ok(const std::string& path) {
    char err[512];
    if (state_load_file(path.c_str(), err, sizeof err)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << err;
}

// The n low bytes of v as the host stores them.
std::string le(int64_t v, size_t n) { return std::string((const char*)&v, n); }
std::string le(double v) { return std::string((const char*)&v, sizeof v); }

// The file as it was written before files carried a checksum: no flags in
// the header, no trailer.
std::string without_checksum(std::string file) {
    if (file[20] != 1) return file;
    file[20] = 0;
    return file.substr(0, file.size() - TRAILER);
}

class StateFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test_util::temp_dir_t("state-file");
        std::string why;
        started = real_machine_start("sm1", std::string(TG_FILES) + "/sm1", dir->path + "sm1.settings", &why);
        ASSERT_TRUE(started) << why;
        real_machine_play(90);
        good_path = dir->path + "good.state";
        ASSERT_TRUE(state_save_file(good_path.c_str(), nullptr, 0));
        good = test_util::read_file(good_path);
        state_core_sizes(sizes);
    }
    static void TearDownTestSuite() {
        ide_flush();  // nothing is left to write into the removed folder at exit
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(load_ok(good_path));
    }

    // Where part i's blob starts in the file.
    static size_t part_at(int i) {
        size_t at = STATE_FILE_HEADER;
        for (int k = 0; k < i; k++) at += sizes[k];
        return at;
    }
    // Loads the bytes as a state file; the machine must not change when it
    // is refused, and the refusal must be the "invalid or truncated" line.
    static void expect_refused(const std::string& bytes, const std::string& what) {
        const std::string path = dir->path + "bad.state";
        test_util::write_file(path, bytes);
        uint64_t before = state_hash();
        char err[512];
        bool loaded = state_load_file(path.c_str(), err, sizeof err);
        EXPECT_FALSE(loaded) << what;
        EXPECT_EQ(std::string(err), path + " is invalid or truncated") << what;
        if (!loaded) {
            EXPECT_EQ(state_hash(), before) << what;
        }
    }

    static test_util::temp_dir_t* dir;
    static bool started;
    static std::string good_path, good;
    static size_t sizes[STATE_CORE_PARTS];
};

test_util::temp_dir_t* StateFile::dir;
bool StateFile::started;
std::string StateFile::good_path, StateFile::good;
size_t StateFile::sizes[STATE_CORE_PARTS];

enum { CPU, REC, IDE, SOUND, BOARD };

TEST_F(StateFile, SavedFileLoadsWithAndWithoutItsChecksum) {
    // The saved machine has the sound board busy: its DSP is sending samples.
    EXPECT_TRUE(adsp_core()->tx_on);
    const uint64_t saved = state_hash();
    real_machine_play(3);
    ASSERT_NE(state_hash(), saved);
    ASSERT_TRUE(load_ok(good_path));
    EXPECT_EQ(state_hash(), saved);

    // Files written before the checksum end with the last page and have no
    // flags in the header.
    ASSERT_EQ(good[20], 1);
    const std::string old = without_checksum(good);
    const std::string path = dir->path + "old.state";
    test_util::write_file(path, old);
    real_machine_play(3);
    ASSERT_TRUE(load_ok(path));
    EXPECT_EQ(state_hash(), saved);
}

// No check refuses what the board really leaves behind: a state saved at
// every frame of play, sounds and all, loads back.
TEST_F(StateFile, EveryFrameOfPlayLoadsBack) {
    const std::string path = dir->path + "frame.state";
    for (int f = 0; f < 240; f++) {
        real_machine_play(1);
        ASSERT_TRUE(state_save_file(path.c_str(), nullptr, 0));
        ASSERT_TRUE(load_ok(path)) << "frame " << machine_frame();
    }
}

// Values no part could have saved, each written into an otherwise good file
// without a checksum (as files were written before it): every one would
// index past an array of the part, or break a range its code relies on.
TEST_F(StateFile, PartValuesOutOfRangeAreRefused) {
    const size_t board = sizes[SOUND] - adsp_core_size();  // the sound board's own record comes first
    auto dsp = [&](size_t field) { return part_at(SOUND) + board + field; };
    // Fixed offsets: the sound board's record is 2048 RAM words, the bank at
    // 8192, the latch flag at 8196, the rate at 8200; the drive record has
    // heads at 20, the word index at 40, sectors left at 44, reading at 62.
    const struct {
        const char* what;
        size_t at;
        std::string bytes;
    } cases[] = {
        {"DSP PC stack depth 100000", dsp(offsetof(adsp_t, pc_sp)), le(100000, 4)},
        {"DSP PC stack depth -1", dsp(offsetof(adsp_t, pc_sp)), le(-1, 4)},
        {"DSP PC stack depth 17", dsp(offsetof(adsp_t, pc_sp)), le(17, 4)},
        {"DSP counter stack depth 5", dsp(offsetof(adsp_t, cntr_sp)), le(5, 4)},
        {"DSP loop stack depth -3", dsp(offsetof(adsp_t, loop_sp)), le(-3, 4)},
        {"DSP status stack depth 9", dsp(offsetof(adsp_t, stat_sp)), le(9, 4)},
        {"DSP autobuffer I register 8", dsp(offsetof(adsp_t, tx_ireg)), le(8, 4)},
        {"DSP autobuffer M register -1", dsp(offsetof(adsp_t, tx_mreg)), le(-1, 4)},
        {"DSP idle flag 2", dsp(offsetof(adsp_t, idle)), le(2, 1)},
        {"DSP autobuffer flag 0xFF", dsp(offsetof(adsp_t, tx_on)), le(0xFF, 1)},
        {"DSP IRQ2 latch 2", dsp(offsetof(adsp_t, irq_latch) + 2), le(2, 1)},
        {"DSP pc above 14 bits", dsp(offsetof(adsp_t, pc)), le(0x4000, 2)},
        {"DSP PC stack entry above 14 bits", dsp(offsetof(adsp_t, pc_stack) + 2), le(0x8000, 2)},
        {"DSP loop end outside memory", dsp(offsetof(adsp_t, loop_end)), le(0x4001, 2)},
        {"DSP index register above 14 bits", dsp(offsetof(adsp_t, i) + 6), le(0xC000, 2)},
        {"DSP modify register beyond 14 bits", dsp(offsetof(adsp_t, m)), le(0x2000, 2)},
        {"DSP MR not sign-extended", dsp(offsetof(adsp_t, r) + offsetof(regset_t, mr)), le(INT64_MAX, 8)},
        {"DSP IMASK above 6 bits", dsp(offsetof(adsp_t, imask)), le(0x40, 1)},
        {"DSP program word above 24 bits", dsp(offsetof(adsp_t, ipm) + 4 * 7), le(0x01000000, 4)},
        {"DSP prescaler count past its scale", dsp(offsetof(adsp_t, tscale_cnt)), le(0x7FFFFFFF, 4)},
        {"DSP sample period negative", dsp(offsetof(adsp_t, tx_period)), le(-320, 4)},
        {"DSP sample period 0 while sending", dsp(offsetof(adsp_t, tx_period)), le(0, 4)},
        {"DSP sample count negative", dsp(offsetof(adsp_t, tx_cnt)), le(-1, 4)},
        {"sound ROM bank beyond 11 bits", part_at(SOUND) + 8192, le(0x800, 2)},
        {"sound latch flag 2", part_at(SOUND) + 8196, le(2, 1)},
        {"sound rate not a number", part_at(SOUND) + 8200, le(std::nan(""))},
        {"external RAM word above 24 bits", part_at(SOUND) + 4 * 100, le(0x01000000, 4)},
        {"disk word index past the buffer", part_at(IDE) + 40, le(257, 4)},
        {"disk sectors left negative", part_at(IDE) + 44, le(-1, 4)},
        {"disk reading flag 3", part_at(IDE) + 62, le(3, 1)},
        {"disk geometry of 0 heads", part_at(IDE) + 20, le(0, 4)},
        {"CPU LL bit 2", part_at(CPU) + offsetof(cpu_t, llbit), le(2, 1)},
        {"CPU delay flag 7", part_at(CPU) + offsetof(cpu_t, next_delay), le(7, 1)},
        {"dispatch flag 2", part_at(REC) + 4, le(2, 1)},
        {"board sound remainder 10", part_at(BOARD), le(10, 4)},
        {"board overrun negative", part_at(BOARD) + 4, le(-1, 4)},
        {"board instant-disk flag 2", part_at(BOARD) + 52, le(2, 4)},
    };
    for (const auto& c : cases) {
        const std::string base = without_checksum(good);
        std::string bad = base;
        bad.replace(c.at, c.bytes.size(), c.bytes);
        ASSERT_NE(bad, base) << c.what << ": the good file already holds this value";
        expect_refused(bad, c.what);
    }
}

// Any byte changed after the file was written: in the header's informational
// frame number, the core blob, a page's values or the checksum itself.
TEST_F(StateFile, DamagedBytesFailTheChecksum) {
    const size_t pages = part_at(STATE_CORE_PARTS);
    const struct {
        const char* what;
        size_t at;
    } cases[] = {
        {"the header's flags", 20},
        {"frame number", 33},
        {"a CPU register", part_at(CPU) + 8 * 4},
        {"the DSP's data RAM", part_at(SOUND) + sizes[SOUND] - 200},
        {"the first page's run", pages + 6},
        {"the middle of the pages", pages + (good.size() - TRAILER - pages) / 2},
        {"the last value before the trailer", good.size() - TRAILER - 1},
        {"the checksum", good.size() - 3},
        {"the trailer's magic", good.size() - TRAILER + 2},
    };
    for (const auto& c : cases) {
        std::string bad = good;
        bad[c.at] ^= 0x10;
        expect_refused(bad, c.what);
    }
    // A byte appended or cut off, or the whole trailer cut off.
    expect_refused(good + '\0', "one byte appended");
    expect_refused(good.substr(0, good.size() - 1), "one byte missing");
    expect_refused(good.substr(0, good.size() - TRAILER), "the trailer missing");
}

}  // namespace

// A FIFO with no writer in a slot's place would block the load forever; a
// folder is no state file either. Both are refused with the reason and the
// machine keeps running as it was.
TEST_F(StateFile, OnlyRegularFilesAreRead) {
    const std::string fifo = dir->path + "fifo.state", folder = dir->path + "folder.state";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    struct case_t {
        std::string path;
        const char* why;
    } cases[] = {{fifo, "is not a regular file"}, {folder, "is a directory"}};
    for (const case_t& c : cases) {
        uint64_t before = state_hash();
        char err[512];
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(state_load_file(c.path.c_str(), err, sizeof err));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(std::string(err), c.path + ": " + c.why);
        EXPECT_EQ(state_hash(), before);
    }
}
