// The sound board's edges: ROM loading and its messages, the reset line,
// the command latch, the banked ROM window, the external RAM and its
// mirrors, soft reboot, the output ring, the state blob and the program
// images for the translator. Each case boots a small DSP program from ROMs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/game.h"
#include "devices/adsp.h"
#include "devices/dcs.h"
#include "devices/dcs_fixture.h"
#include "platform/diag.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

struct DcsTest : ::testing::Test {
    void SetUp() override { game_select(&game_sm1); }
    void TearDown() override { diag.log_sound = false; }
};

std::vector<int16_t> fetch_all() {
    std::vector<int16_t> out;
    int16_t buf[4096];
    while (int n = sound_fetch(buf, 4096)) out.insert(out.end(), buf, buf + n);
    return out;
}

// Internal data RAM word i, after the queued cycles ran.
uint16_t idm(int i) {
    sound_rate();
    return adsp_core()->idm[i];
}

// Boots a program from page 0 of otherwise zero ROMs.
void boot(const std::string& source) {
    dcs_roms_t roms;
    dcs_put_boot(roms, 0, dcs_assemble(source));
    ASSERT_TRUE(dcs_boot(roms));
}

// Stores every command the IRQ2 handler reads from 0x3801 on; 0x3800 counts them.
const char* const ECHO =
    ".org 0; JUMP start; .org 4; JUMP irq2; .org 0x20;\n"
    "start: I0 = 0x3801; M0 = 1; L0 = 0; AY0 = 1; AR = 0; ICNTL = 0; IMASK = 0x20;\n"
    "wait: IDLE; JUMP wait;\n"
    "irq2: AX0 = DM(0x3400); DM(I0, M0) = AX0; AR = AR + AY0; DM(0x3800) = AR; RTI;\n";

// Plays 1, 2, 3... through a 32-sample autobuffer refilled at every wrap.
const char* const COUNTER =
    ".org 0; JUMP start; .org 0x10; JUMP irq1; .org 0x20;\n"
    ".dm 0x3820; .var buf[32];\n"
    "start: I4 = ^buf; L4 = %buf; M5 = 1; AY1 = 1; AR = 0;\n"
    "  AX0 = 0x882; DM(0x3FEF) = AX0; AX0 = 0x0800; DM(0x3FFF) = AX0;\n"
    "  ICNTL = 2; IMASK = 4; TX1 = AX0;\n"
    "wait: IDLE; JUMP wait;\n"
    "irq1: I5 = ^buf; M6 = 1; L5 = 0; CNTR = 32;\n"
    "  DO fill UNTIL CE; AR = AR + AY1; fill: DM(I5, M6) = AR;\n"
    "  RTI;\n";

}  // namespace

TEST_F(DcsTest, MissingAndShortRomsAreReportedAndRunSilent) {
    dcs_roms_t roms;
    roms.rom[0].clear();
    roms.rom[6].resize(1000);
    sound_rom_faults_t faults;
    CaptureStderr();
    EXPECT_FALSE(dcs_boot(roms, &faults));
    EXPECT_EQ(GetCapturedStderr(), "") << "the program prints the lines";
    EXPECT_EQ(faults.lines, dcs_dir() + "/u10-l1: No such file or directory\n"
                                        "dcs: " + dcs_dir() + "/u35-l1 has 1000 bytes, not 524288\n"
                                        "dcs: sound ROMs missing, running silent\n");
    rec_dsp_image_t images[6];
    EXPECT_EQ(sound_code_images(images, 6), 0) << "no images without every ROM";
    // The DSP boots from 0xFF bytes (1024 words of 0xFFFFFF, which do nothing).
    EXPECT_EQ(adsp_internal_pm()[0], 0xFFFFFFu);
    EXPECT_EQ(adsp_internal_pm()[1023], 0xFFFFFFu);
    sound_run(5000);
    EXPECT_EQ(fetch_all().size(), 0u);

    dcs_roms_t whole;
    CaptureStderr();
    EXPECT_TRUE(dcs_boot(whole, &faults));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_STREQ(faults.lines, "");
}

// Each unusable ROM is named with what is wrong with it; the board runs
// silent only when the ROM it boots from gave nothing.
TEST_F(DcsTest, UnusableRomsAreNamedWithWhatIsWrong) {
    const struct {
        const char* name;
        std::vector<int> absent, short_roms;  // short ones get 1000 bytes
        const char* summary;
        bool silent, only_absent;
        const char* list;
    } cases[] = {
        {"one short", {}, {5}, "dcs: sound ROMs incomplete, sounds may be missing or wrong\n", false, false,
         "u34-l1: 1000 bytes, not 524288"},
        {"one missing after the boot ROM", {7}, {}, "dcs: sound ROMs incomplete, sounds may be missing or wrong\n",
         false, true, "u36-l1: No such file or directory"},
        {"the boot ROM missing, one short", {0}, {3}, "dcs: sound ROMs missing, running silent\n", true, false,
         "u10-l1: No such file or directory; u13-l1: 1000 bytes, not 524288"},
        {"the boot ROM missing", {0}, {}, "dcs: sound ROMs missing, running silent\n", true, true,
         "u10-l1: No such file or directory"},
    };
    for (const auto& c : cases) {
        dcs_roms_t roms;
        for (int i : c.absent) roms.rom[i].clear();
        for (int i : c.short_roms) roms.rom[i].resize(1000);
        sound_rom_faults_t faults;
        CaptureStderr();
        EXPECT_FALSE(dcs_boot(roms, &faults)) << c.name;
        EXPECT_EQ(GetCapturedStderr(), "") << c.name;
        const std::string lines = faults.lines;
        EXPECT_NE(lines.find(c.summary), std::string::npos) << c.name << "\n" << lines;
        EXPECT_EQ(faults.silent, c.silent) << c.name;
        EXPECT_EQ(faults.only_absent, c.only_absent) << c.name;
        EXPECT_STREQ(faults.list, c.list) << c.name;
    }
}

TEST_F(DcsTest, LatchHoldsTheLastCommandUntilTheDspReadsIt) {
    diag.log_sound = true;
    boot(ECHO);
    sound_run(1000);
    EXPECT_EQ(sound_input_empty(), 1);
    CaptureStderr();
    sound_data_w(0x1111);
    sound_data_w(0xBEEF2222);  // overwrites the unread command; 16 bits are kept
    EXPECT_EQ(GetCapturedStderr(), "dcs: cmd 1111\ndcs: cmd 2222\n");
    EXPECT_EQ(sound_input_empty(), 0);
    sound_run(1000);
    EXPECT_EQ(sound_input_empty(), 1);
    EXPECT_EQ(idm(0), 1) << "one read";
    EXPECT_EQ(idm(1), 0x2222);
    sound_data_w(0x3333);
    sound_run(1000);
    EXPECT_EQ(sound_input_empty(), 1);
    EXPECT_EQ(idm(0), 2);
    EXPECT_EQ(idm(2), 0x3333);
}

TEST_F(DcsTest, ResetHoldsTheDspAndDropsItsCycles) {
    diag.log_sound = true;
    boot(ECHO);
    sound_data_w(0x0101);
    CaptureStderr();
    sound_reset_w(0);
    sound_reset_w(0);
    EXPECT_EQ(GetCapturedStderr(), "dcs: reset asserted\n") << "once per assertion";
    EXPECT_EQ(sound_input_empty(), 1) << "reset empties the latch";
    EXPECT_EQ(idm(0), 0) << "the queued command never reached the DSP";

    sound_data_w(0x0202);
    sound_run(1000);
    sound_run(0x20000);  // the large-slice path is held too
    EXPECT_EQ(sound_input_empty(), 0) << "held: the DSP does not run";
    EXPECT_EQ(adsp_pc(), 0);
    sound_reset_w(1);
    EXPECT_EQ(sound_input_empty(), 0) << "cycles queued while held are gone";
    sound_run(1000);
    EXPECT_EQ(sound_input_empty(), 1);
    EXPECT_EQ(idm(0), 1);
    EXPECT_EQ(idm(1), 0x0202);
    CaptureStderr();
    sound_reset_w(0);
    EXPECT_EQ(GetCapturedStderr(), "dcs: reset asserted\n") << "released in between";
}

TEST_F(DcsTest, BankedRomWindow) {
    // The command is the bank; the handler reads the window's first and last
    // words and the bank register's address into 0x3800-0x3802.
    const char* src =
        ".org 0; JUMP start; .org 4; JUMP irq2; .org 0x20;\n"
        "start: ICNTL = 0; IMASK = 0x20;\n"
        "wait: IDLE; JUMP wait;\n"
        "irq2: AX0 = DM(0x3400); DM(0x3000) = AX0;\n"
        "  AX1 = DM(0x2000); DM(0x3800) = AX1; AX1 = DM(0x2FFF); DM(0x3801) = AX1;\n"
        "  AX1 = DM(0x3000); DM(0x3802) = AX1; RTI;\n";
    dcs_roms_t roms;
    for (int i = 0; i < 8; i++)
        for (uint32_t j = 0; j < DCS_ROM_BYTES; j++) roms.rom[i][j] = (uint8_t)(i * 37 + j * 13 + (j >> 12));
    dcs_put_boot(roms, 0, dcs_assemble(src));
    ASSERT_TRUE(dcs_boot(roms));
    auto word = [&](int rom, uint32_t byte) { return (uint16_t)(0xFF00 | roms.rom[rom][byte]); };
    const struct {
        uint16_t bank;
        uint16_t first, last;
    } cases[] = {
        {0x000, word(0, 0), word(0, 0xFFF)},
        {0x07F, word(0, 0x7F000), word(0, 0x7FFFF)},
        {0x080, 0xFFFF, 0xFFFF},  // past the ROM within its slot
        {0x0FF, 0xFFFF, 0xFFFF},
        {0x100, word(1, 0), word(1, 0xFFF)},
        {0x345, word(3, 0x45000), word(3, 0x45FFF)},
        {0x77F, word(7, 0x7F000), word(7, 0x7FFFF)},
        {0x7FF, 0xFFFF, 0xFFFF},
        {0x803, word(0, 0x3000), word(0, 0x3FFF)},  // 11 bits of bank
    };
    for (const auto& c : cases) {
        sound_data_w(c.bank);
        sound_run(200);
        EXPECT_EQ(sound_input_empty(), 1);
        EXPECT_EQ(idm(0), c.first) << std::hex << c.bank;
        EXPECT_EQ(idm(1), c.last) << std::hex << c.bank;
        EXPECT_EQ(idm(2), 0xFFFF) << "the bank register is write-only";
    }
}

TEST_F(DcsTest, ExternalRamIsProgramAndDataMemory) {
    // PM 0x0923 = 0xABCD56 (through DAG2 with PX), then DM 0x0123 = 0x1234:
    // bits 8-23 change, bits 0-7 stay, and all mirrors see the word.
    boot(".org 0x20;\n"
         "I4 = 0x0923; M4 = 0; L4 = 0; AX0 = 0xABCD; PX = 0x56; PM(I4, M4) = AX0;\n"
         "AX0 = 0x1234; DM(0x0123) = AX0;\n"
         "I5 = 0x1923; M5 = 0; L5 = 0; AY0 = PM(I5, M5); DM(0x3800) = AY0; AX1 = PX; DM(0x3801) = AX1;\n"
         "AX1 = DM(0x1923); DM(0x3802) = AX1;\n"
         "I6 = 0x0500; M6 = 0; L6 = 0; AY1 = PM(I6, M6); DM(0x3803) = AY1;\n"
         "AX1 = DM(0x3100); DM(0x3804) = AX1; AX1 = DM(0x3A00); DM(0x3805) = AX1;\n"
         "AX1 = 0x77; DM(0x3A00) = AX1; AX1 = DM(0x3A00); DM(0x3806) = AX1;\n"
         "IDLE;\n");
    sound_run(200);
    EXPECT_EQ(idm(0), 0x1234);
    EXPECT_EQ(idm(1), 0x56);
    EXPECT_EQ(idm(2), 0x1234);
    EXPECT_EQ(idm(3), 0) << "program memory outside the RAM reads 0";
    EXPECT_EQ(idm(4), 0xFFFF) << "bank register range";
    EXPECT_EQ(idm(5), 0xFFFF) << "unmapped data";
    EXPECT_EQ(idm(6), 0xFFFF) << "unmapped writes are dropped";
}

// Translated code at an external RAM word is entered while the word matches
// and not after the DSP rewrites it through a data-memory mirror.
namespace {
int translated_calls;
uint16_t translated_resume;
int translated_jump(void*, int cycles, const uint8_t*, int*) {
    translated_calls++;
    adsp_core()->pc = translated_resume;
    return cycles - 1;
}
}  // namespace

TEST_F(DcsTest, RamWritesRecheckTranslatedCode) {
    // b1 and b2 share their low four bits, so "JUMP b1" and "JUMP b2" differ
    // only in bits 8-23, which a data write replaces.
    dspasm_program_t prog = dcs_assemble(
        ".org 0x20;\n"
        "I4 = 0x0923; M4 = 0; L4 = 0; AX0 = (0x18000F | (b1 << 4)) >> 8; PX = (b1 << 4 | 0xF) & 0xFF;\n"
        "PM(I4, M4) = AX0; JUMP 0x1123;\n"
        ".org 0x40; b1: AX0 = (0x18000F | (b2 << 4)) >> 8; DM(0x0123) = AX0; JUMP 0x1923;\n"
        ".org 0x50; b2: AX0 = 0x5A; DM(0x3800) = AX0; IDLE;\n");
    dcs_roms_t roms;
    dcs_put_boot(roms, 0, prog);
    ASSERT_TRUE(dcs_boot(roms));
    int b1 = dcs_sym(prog, "b1");
    static uint32_t word;
    word = 0x18000F | (uint32_t)b1 << 4;
    const rec_dsp_image_t images[] = {{translated_jump, 0x0923, 1, &word},
                                      {translated_jump, 0x1123, 1, &word},
                                      {translated_jump, 0x1923, 1, &word}};
    translated_calls = 0;
    translated_resume = (uint16_t)b1;
    adsp_use_code(images, 3);
    sound_run(300);
    sound_rate();  // runs the queue while the images are installed
    adsp_use_code(nullptr, 0);
    EXPECT_EQ(translated_calls, 1) << "entered at 0x1123 only";
    EXPECT_EQ(idm(0), 0x5A) << "the interpreter ran the new word at 0x1923";
}

TEST_F(DcsTest, SoftRebootBootsFromTheCurrentBank) {
    // Page 0 counts its boots in external RAM, selects page 1 and reboots;
    // page 1 copies the count where the test sees it.
    dspasm_program_t page0 = dcs_assemble(
        "AX0 = DM(0x0010); AY0 = 1; AR = AX0 + AY0; DM(0x0010) = AR;\n"
        "AX0 = 1; DM(0x3000) = AX0; AX0 = 0x0200; DM(0x3FFF) = AX0; IDLE;\n");
    dspasm_program_t page1 = dcs_assemble("AX0 = DM(0x0010); DM(0x3800) = AX0; IDLE;\n");
    dcs_roms_t roms;
    dcs_put_boot(roms, 0, page0);
    dcs_put_boot(roms, 0x1000, page1);
    ASSERT_TRUE(dcs_boot(roms));
    sound_run(100);
    EXPECT_EQ(idm(0), 1);
    sound_reset_w(0);
    sound_reset_w(1);
    sound_run(100);
    EXPECT_EQ(idm(0), 2) << "a board reset boots page 0 again; the RAM survives";
}

TEST_F(DcsTest, RingKeepsTheNewestSamples) {
    boot(COUNTER);
    sound_run(100);
    EXPECT_EQ(sound_rate(), 31250);
    int16_t one[1];
    EXPECT_EQ(sound_fetch(one, 0), 0);
    for (int i = 0; i < 40; i++) sound_run(320 * 2000);  // 80000 samples
    int16_t probe[3];
    EXPECT_EQ(sound_fetch(probe, -1), 0);
    std::vector<int16_t> s = fetch_all();
    ASSERT_EQ(s.size(), (size_t)SOUND_RING);
    for (size_t i = 1; i < s.size(); i++) ASSERT_EQ((uint16_t)(s[i] - s[i - 1]), 1) << i;
    // The first 32 samples played the empty buffer, then 1, 2, 3...
    EXPECT_EQ((uint16_t)s.back(), (uint16_t)(80000 - 32));
}

TEST_F(DcsTest, StateReloadReproducesTheSamples) {
    boot(COUNTER);
    sound_run(320 * 1000 + 17);
    fetch_all();
    std::vector<uint8_t> blob(sound_state(nullptr, false));
    EXPECT_EQ(blob.size(), sound_state(blob.data(), false));
    sound_run(320 * 700);
    sound_run(123);
    std::vector<int16_t> first = fetch_all();
    sound_run(320 * 5);  // left in the ring across the load
    sound_rate();    EXPECT_EQ(sound_state(blob.data(), true), blob.size());
    sound_run(320 * 700);
    sound_run(123);
    std::vector<int16_t> again = fetch_all();
    ASSERT_EQ(again.size(), first.size() + 5);
    EXPECT_EQ(std::vector<int16_t>(again.begin() + 5, again.end()), first);
    EXPECT_EQ(again[4], first.back() + 5) << "the unread samples came first";
    sound_run(320 * 100);  // queued, then dropped by the load
    sound_state(blob.data(), true);
    EXPECT_EQ(fetch_all().size(), 0u);
}

TEST_F(DcsTest, StateSaveRunsQueuedCyclesAndLoadDropsThem) {
    boot(ECHO);
    sound_data_w(7);
    sound_run(500);
    std::vector<uint8_t> blob(sound_state(nullptr, false));
    sound_state(blob.data(), false);
    EXPECT_EQ(idm(1), 7) << "saving ran the queue";
    sound_data_w(8);
    sound_run(500);  // queued, then dropped by the load
    sound_state(blob.data(), true);
    EXPECT_EQ(sound_input_empty(), 1);
    EXPECT_EQ(idm(0), 1);
    EXPECT_EQ(idm(2), 0);
    EXPECT_EQ(blob.size(), sound_state(nullptr, false));
    EXPECT_GT(blob.size(), adsp_core_size());
}

TEST_F(DcsTest, ProgramImagesFollowTheProfile) {
    for (const game_profile_t* g : {&game_sm1, &game_sm2}) {
        game_select(g);
        dcs_roms_t roms;
        for (int i = 0; i < 8; i++)
            for (uint32_t j = 0; j < DCS_ROM_BYTES; j++) roms.rom[i][j] = (uint8_t)(j * 7 + (j >> 8) + i);
        roms.rom[0][3] = 11;       // boot page 0: 96 words
        roms.rom[0][0x1003] = 200;  // boot page 1: capped at 1024 words
        ASSERT_TRUE(dcs_boot(roms));
        auto packed = [&](uint32_t at, uint32_t k) {
            const uint8_t* p = roms.rom[0].data() + at + 4 * k;
            return (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
        };
        rec_dsp_image_t im[6];
        ASSERT_EQ(sound_code_images(im, 6), 4);
        const struct {
            uint32_t rom;
            uint16_t base, words;
        } want[] = {{0, 0, 96}, {0x1000, 0, 1024}, {0x800, 0x800, 0x300}, {0x2000, 0x800, 0x400}};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(im[i].fn, nullptr);
            EXPECT_EQ(im[i].base, want[i].base) << i;
            ASSERT_EQ(im[i].words, want[i].words) << i;
            for (uint32_t k = 0; k < want[i].words; k++) ASSERT_EQ(im[i].image[k], packed(want[i].rom, k)) << i << " " << k;
        }
        EXPECT_EQ(sound_code_images(im, 2), 2);
        EXPECT_EQ(sound_code_images(im, 0), 0);
        // What the board boots is the first image.
        EXPECT_EQ(memcmp(adsp_internal_pm(), im[0].image, 96 * 4), 0);
    }
}

TEST_F(DcsTest, BootPagesHoldOnlyWhatTheLoaderLoads) {
    const struct {
        const char* source;
        bool ok;
    } cases[] = {
        {"NOP; IDLE;", true},
        {".org 0x3FF; IDLE;", true},
        {".org 0x400; IDLE;", false},           // external RAM is not booted
        {".var x = 5; IDLE;", false},           // nor is data memory
    };
    for (const auto& c : cases) {
        dspasm_program_t p;
        char err[256] = "";
        ASSERT_TRUE(dspasm_assemble(c.source, "t.asm", &p, err, sizeof err)) << err;
        std::vector<uint8_t> page;
        EXPECT_EQ(dspasm_boot_page(p, &page, err, sizeof err), c.ok) << c.source;
    }
    dspasm_program_t p;
    char err[256];
    ASSERT_TRUE(dspasm_assemble(".org 0x3FF; IDLE;", "t.asm", &p, err, sizeof err));
    std::vector<uint8_t> page;
    ASSERT_TRUE(dspasm_boot_page(p, &page, err, sizeof err));
    EXPECT_EQ(page.size(), 4096u);
    EXPECT_EQ(page[3], 127);
    EXPECT_EQ(page[4 * 0x3FF] << 16 | page[4 * 0x3FF + 1] << 8 | page[4 * 0x3FF + 2], 0x028000);
}

TEST_F(DcsTest, QueuedSlicesGiveTheSameSamplesHoweverTheyAreDrained) {
    // 20000 slices overflow the queue once; big slices take the direct path.
    auto play = [](bool drain_each) {
        boot(COUNTER);
        for (int i = 0; i < 20000; i++) {
            sound_run(16 + i % 7);
            if (drain_each) sound_rate();
        }
        sound_run(0x12345);
        sound_run(0);
        sound_run(-5);
        return fetch_all();
    };
    std::vector<int16_t> lazy = play(false), eager = play(true);
    EXPECT_EQ(lazy, eager);
    double cycles = 20000 * 19.0 - 3 + 0x12345;  // slices average 19 cycles
    EXPECT_NEAR((double)lazy.size(), cycles / 320, 20);
}

TEST_F(DcsTest, InternalSerialClockChangesTheRate) {
    diag.log_sound = true;
    boot(".dm 0x3810; .var buf[16];\n"
         "I4 = ^buf; L4 = %buf; M5 = 1; AX0 = 4; DM(0x3FF1) = AX0; AX0 = 0x4000; DM(0x3FF2) = AX0;\n"
         "AX0 = 0x882; DM(0x3FEF) = AX0; AX0 = 0x0800; DM(0x3FFF) = AX0; TX1 = AX0;\n"
         "wait: IDLE; JUMP wait;\n");
    CaptureStderr();
    sound_run(100);
    EXPECT_EQ(sound_rate(), 62500) << "2 x (4 + 1) x 16 = 160 cycles a sample";
    EXPECT_EQ(GetCapturedStderr(), "dcs: sample rate 62500.0 Hz\n");
    sound_run(160 * 1000);
    EXPECT_NEAR((double)fetch_all().size(), 1000, 2);
}
