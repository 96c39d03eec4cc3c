// The I/O map and the frame loop, with the real CPU and recording stand-ins
// for the disk controller and the sound board.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/game.h"
#include "board/machine.h"
#include "board/mem.h"
#include "common/bytes.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "devices/ide.h"
#include "app/main.h"
#include "platform/diag.h"
#include "state/state.h"
#include "support/test_util.h"

using namespace test_util;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// ---- recording devices ----
namespace {
struct devices_t {
    std::vector<uint32_t> commands;  // sound_data_w
    std::vector<uint32_t> resets;    // sound_reset_w
    int input_empty = 1;
    int64_t ide_cycles = 0, sound_cycles = 0;
    std::vector<std::pair<int64_t, bool>> ticks;  // each ide_tick: cycles, vertical blank line high
    std::vector<int> ide_reads;
    std::vector<std::pair<int, uint32_t>> ide_writes;
    uint32_t devctl = 0;
    int power_ons = 0;
    std::string settings_path;
} dev;

void sound_power_on() { dev.power_ons++; }
void sound_reset_w(uint32_t v) { dev.resets.push_back(v); }
void sound_data_w(uint32_t v) { dev.commands.push_back(v); }
int sound_input_empty() { return dev.input_empty; }
void sound_run(int cycles) { dev.sound_cycles += cycles; }
double sound_rate() { return 31250; }
int sound_fetch(int16_t*, int) { return 0; }
int ide_read(int reg) {
    dev.ide_reads.push_back(reg);
    return 0x50 + reg;
}
void ide_write(int reg, uint32_t value) { dev.ide_writes.push_back({reg, value}); }
int ide_alt_status() { return 0x58; }
void ide_devctl(uint32_t v) { dev.devctl = v; }
void ide_tick(int64_t cycles) {
    dev.ide_cycles += cycles;
    dev.ticks.push_back({cycles, (machine_cpu.cpu.ext_irq & 1) != 0});
}
void ide_power_on() { dev.power_ons++; }
void ide_use_settings(const char* path) { dev.settings_path = path; }
uint8_t settings_dirty[IDE_SETTINGS_PAGES];
uint8_t settings_area[IDE_SETTINGS_BYTES];
uint8_t* ide_tracked() { return settings_area; }
void ide_tracked_changed() {}
size_t no_record(uint8_t*, bool) { return 0; }
bool any_record(const uint8_t*) { return true; }

const machine_devices_t RECORDING = {ide_read,       ide_write,     ide_alt_status, ide_devctl,
                                     ide_tick,       ide_power_on,  ide_use_settings, ide_tracked,
                                     settings_dirty, ide_tracked_changed, {no_record, any_record},
                                     sound_power_on, sound_reset_w, sound_data_w,  sound_input_empty,
                                     sound_run,      sound_rate,    sound_fetch,   {no_record, any_record}};


struct BoardTest : ::testing::Test {
    void SetUp() override {
        dev = devices_t{};
        machine_devices = RECORDING;
        machine_connect();
        game_select(&game_sm1);
        hw = hw_t{0, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    }
    void TearDown() override { machine_devices = MACHINE_REAL_DEVICES; }
};

// A counting loop at 0x88000000 that never idles: addiu t0,t0,1; j loop; nop.
void load_busy_loop() {
    const uint32_t code[] = {0x25080001, 0x0A000000, 0x00000000};
    memcpy(machine_cpu.ram + RAM0_SIZE, code, sizeof code);
    machine_cpu.cpu.pc = 0x88000000;
    machine_cpu.cpu.npc = machine_cpu.cpu.pc + 4;
}

uint32_t overrun_of_state() {
    uint8_t blob[MACHINE_STATE_SIZE];
    machine_state(blob, false);
    return get32(blob + 4);
}

}  // namespace

TEST_F(BoardTest, ReadsTakeTheirByteLane) {
    hw.p1 = 0xA1B2C3D4;
    const struct {
        uint32_t pa;
        int size;
        uint32_t want;
    } cases[] = {
        {0x10000080, 4, 0xA1B2C3D4}, {0x10000081, 1, 0xC3}, {0x10000083, 1, 0xA1},
        {0x10000082, 2, 0xA1B2},     {0x10000080, 2, 0xC3D4}, {0x10000098, 4, 0xFFFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(io_read(c.pa, c.size), c.want) << std::hex << c.pa << " size " << c.size;
}

TEST_F(BoardTest, RegisterAddressesFollowTheGame) {
    hw.p1 = 0x11;
    hw.p2 = 0x22;
    hw.dsw = 0x33;
    hw.misc_in = 0xF0;
    dev.input_empty = 1;
    EXPECT_EQ(io_read(0x10000080, 4), 0x11u);
    EXPECT_EQ(io_read(0x10000090, 4), 0xF2u) << "sound status: misc inputs with bit 1 = input empty";
    EXPECT_EQ(io_read(0x100000A0, 4), 0x33u);
    game_select(&game_sm2);
    EXPECT_EQ(io_read(0x10000098, 4), 0x11u);
    EXPECT_EQ(io_read(0x10000090, 4), 0x22u);
    dev.input_empty = 0;
    hw.misc_in = 0xFF;
    EXPECT_EQ(io_read(0x10000080, 4), 0xFDu);
    EXPECT_EQ(io_read(0x10000088, 4), 0x33u);

    io_write(0x10000098, 4, 4);  // video control on the second game
    EXPECT_EQ(hw.video_ctrl, 4u);
    io_write(0x10000090, 1, 4);
    EXPECT_EQ(hw.sound_reset, 1u);
    EXPECT_EQ(dev.resets, std::vector<uint32_t>{1});
    io_write(0x100000B8, 7, 4);
    EXPECT_EQ(hw.misc_out, 7u);
    CaptureStderr();
    io_write(0x100000B0, 9, 4);  // ignored on the second game
    io_write(0x10000088, 9, 4);  // DIP switches are read-only
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(hw.dsw, 0x33u);
}

TEST_F(BoardTest, SoundCommandStrobe) {
    io_write(0x1000009A, 0x1234, 2);  // halfword into the upper lane
    EXPECT_EQ(hw.sound_data, 0x12340000u);
    io_write(0x10000090, 2, 4);
    EXPECT_EQ(dev.commands, std::vector<uint32_t>{0}) << "the low 16 bits are the command";
    io_write(0x10000098, 0xBEEF, 4);
    io_write(0x10000090, 2, 4);  // bit 1 still set: no new edge
    EXPECT_EQ(dev.commands.size(), 1u);
    io_write(0x10000090, 0, 4);
    io_write(0x10000090, 3, 4);
    EXPECT_EQ(dev.commands, (std::vector<uint32_t>{0, 0xBEEF}));
}

TEST_F(BoardTest, DiskControllerRegisters) {
    EXPECT_EQ(io_read(0x10000138, 4), 0x57u);
    EXPECT_EQ(io_read(0x10000100, 2), 0x50u);
    EXPECT_EQ(io_read(0x10000170, 1), 0x58u);
    io_write(0x10000110, 0x20, 1);
    io_write(0x10000170, 6, 1);
    EXPECT_EQ(dev.ide_reads, (std::vector<int>{7, 0}));
    EXPECT_EQ(dev.ide_writes, (std::vector<std::pair<int, uint32_t>>{{2, 0x20}}));
    EXPECT_EQ(dev.devctl, 6u);
}

TEST_F(BoardTest, UnmappedAccessesAreReportedEightTimes) {
    machine_cpu.cpu.cur_pc = 0x88001234;
    CaptureStderr();
    for (int i = 0; i < 9; i++) EXPECT_EQ(io_read(0x100000B0, 4), 0u);  // misc output of the first game
    std::string log = GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8);
    EXPECT_NE(log.find("io: unmapped read 100000b0 (pc 88001234)\n"), std::string::npos);
    EXPECT_NE(log.find("io: unmapped read 100000b0 (pc 88001234); no more shown\n"), std::string::npos);

    CaptureStderr();
    io_write(0x10000179, 0x12, 1);  // 0x10000178 is ignored whatever the lane
    io_write(0x10000003, 0x12, 1);
    io_write(0x10000201, 0x12, 1);
    log = GetCapturedStderr();
    EXPECT_EQ(log, "io: unmapped write 10000201 = 00001200 (pc 88001234)\n");
}

TEST_F(BoardTest, ShownFrameIsLatchedAtVerticalBlank) {
    machine_cpu.ram[0x30000] = 0x11;
    machine_cpu.ram[0x58000] = 0x22;
    EXPECT_EQ(video_base()[0], 0x11);
    hw.video_ctrl = 4;
    EXPECT_EQ(video_base()[0], 0x22);
    video_vblank();
    hw.video_ctrl = 0;
    machine_cpu.ram[0x58000] = 0x33;
    EXPECT_EQ(video_base()[0], 0x22) << "the latched copy stays until the next vertical blank";
    video_invalidate();
    EXPECT_EQ(video_base()[0], 0x11);
}

TEST_F(BoardTest, FrameRunsItsCyclesAndCarriesTheOverrun) {
    machine_reset();
    EXPECT_EQ(machine_frame(), 0u);
    EXPECT_EQ(dev.power_ons, 2);
    load_busy_loop();
    uint64_t start = machine_cpu.cpu.cycles;
    run_frame();
    EXPECT_EQ(machine_frame(), 1u);
    EXPECT_EQ(machine_cpu.cpu.cycles - start, 1695717u + overrun_of_state());
    EXPECT_EQ(dev.ide_cycles, 1695717);
    EXPECT_EQ(dev.sound_cycles, 169571) << "a tenth, remainder carried";
    EXPECT_TRUE(machine_cpu.cpu.ext_irq & 1) << "vertical blank is raised after line 239";
    run_frame();
    EXPECT_EQ(dev.sound_cycles, 169571 + 169572);
    EXPECT_EQ(machine_cpu.cpu.cycles - start, 2 * 1695717u + overrun_of_state());
}

TEST_F(BoardTest, StateBlobRoundTrips) {
    EXPECT_EQ(machine_state(nullptr, false), 56u);
    machine_reset();
    load_busy_loop();
    run_frame();
    hw.dsw = 0x1234;
    hw.instant_disk = 1;
    uint8_t blob[56];
    machine_state(blob, false);
    hw_t saved = hw;
    run_frame();
    hw.dsw = 0;
    video_vblank();
    machine_state(blob, true);
    EXPECT_EQ(machine_frame(), 1u);
    EXPECT_EQ(memcmp(&hw, &saved, sizeof hw), 0);
    uint8_t again[56];
    machine_state(again, false);
    EXPECT_EQ(memcmp(blob, again, sizeof blob), 0);
}

TEST_F(BoardTest, NetplayInputsArePressedForTheFrame) {
    machine_reset();
    load_busy_loop();
    const uint16_t in[2] = {0x0400, 0xF801};
    machine_run_inputs(in, false);
    EXPECT_EQ(hw.p1, 0xFFFFFBFFu);
    EXPECT_EQ(hw.p2, 0xFFFFF7FEu) << "only the 12 button bits pass";
}

TEST_F(BoardTest, PixelsFromFifteenBitColour) {
    machine_reset();
    uint16_t* fb = (uint16_t*)(machine_cpu.ram + 0x30000);
    for (uint32_t i = 0; i < 320 * 240; i++) fb[i] = (uint16_t)(i & 0xFFFF);
    fb[0] = 0x7FFF, fb[1] = 0x001F, fb[2] = 0x7C00, fb[3] = 0x8000;
    static uint32_t px[320 * 240];
    to_rgb(px);
    EXPECT_EQ(px[0], 0x00FFFFFFu);
    EXPECT_EQ(px[1], 0x00FF0000u);
    EXPECT_EQ(px[2], 0x000000FFu);
    EXPECT_EQ(px[3], 0u) << "bit 15 is ignored";
    for (uint32_t i = 4; i < 320 * 240; i++) {
        uint32_t p = fb[i], r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
        ASSERT_EQ(px[i], ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2)) << i;
    }
    temp_dir_t d("ppm");
    char err[256] = "";
    EXPECT_TRUE(save_ppm((d.path + "f.ppm").c_str(), err, sizeof err)) << err;
    std::string ppm = read_file(d.path + "f.ppm");
    ASSERT_EQ(ppm.size(), 15u + 230400u);
    EXPECT_EQ(ppm.substr(0, 15), "P6\n320 240\n255\n");
    EXPECT_EQ((uint8_t)ppm[15 + 3], 0xFF) << "second pixel is pure red";
    EXPECT_FALSE(save_ppm((d.path + "no/such/dir.ppm").c_str(), err, sizeof err));
    EXPECT_STREQ(err, "No such file or directory");
}

TEST_F(BoardTest, VersionSwitchNeedsTheRom) {
    temp_dir_t d("switch");
    snprintf(data_dir_given, sizeof data_dir_given, "%s", d.path.c_str());
    snprintf(rom_dir, sizeof rom_dir, "%s", d.path.c_str());
    version = 0;
    char msg[256];
    EXPECT_FALSE(main_switch_version(1, msg, sizeof msg));
    EXPECT_STREQ(msg, "sm-l14.u98 is not there");
    EXPECT_FALSE(main_switch_version(2, msg, sizeof msg));
    EXPECT_EQ(version, 0);

    std::string image(512 * 1024, '\x5A');
    write_file(d.path + "sm-l14.u98", image);
    EXPECT_TRUE(main_switch_version(1, msg, sizeof msg));
    EXPECT_EQ(version, 1);
    EXPECT_EQ(machine_cpu.rom[100], 0x5A);
    EXPECT_EQ(dev.settings_path, d.path + "saves/sm-l14.settings");
    EXPECT_EQ(machine_version(), 1);
}

// A game waiting for vertical blank by spinning on Cause costs almost
// nothing, and the skipped time still counts in full.
TEST_F(BoardTest, IdleWaitIsSkippedButTimeStillPasses) {
    machine_reset();
    const uint32_t code[] = {
        0x40086800,  // mfc0 t0, Cause
        0x00000000,  // nop
        0x31080400,  // andi t0, t0, 0x400   (line 0 pending)
        0x1100FFFC,  // beq t0, zero, back to the mfc0
        0x00000000,  // nop
        0x25290001,  // addiu t1, t1, 1     (counts passes through vertical blank)
        0x0A000000,  // j 0x88000000
        0x00000000,  // nop
    };
    memcpy(machine_cpu.ram + RAM0_SIZE, code, sizeof code);
    machine_cpu.cpu.pc = 0x88000000;
    machine_cpu.cpu.npc = machine_cpu.cpu.pc + 4;
    uint64_t start = machine_cpu.cpu.cycles, interpreted = machine_cpu.diag.interp_count;
    for (int f = 1; f <= 3; f++) {
        run_frame();
        EXPECT_EQ(machine_cpu.cpu.cycles - start, f * 1695717u + overrun_of_state()) << "frame " << f;
    }
    EXPECT_LT(machine_cpu.diag.interp_count - interpreted, 3 * 1695717u / 20) << "the wait was skipped, not interpreted";
    EXPECT_GT(machine_cpu.cpu.r[9], 0u) << "the game saw vertical blank";
    EXPECT_EQ(dev.ide_cycles, 3 * 1695717);
    bool whole_line = false;
    for (const auto& t : dev.ticks) whole_line |= t.first > STEP_CYCLES;
    EXPECT_TRUE(whole_line) << "the rest of a line waited in is passed to the devices at once";
}

// Vertical blank: raised exactly when line 240 begins, lowered when the
// next frame begins.
TEST_F(BoardTest, VerticalBlankCoversTheLastTwentyOneLines) {
    machine_reset();
    load_busy_loop();
    for (int f = 0; f < 2; f++) {
        dev.ticks.clear();
        run_frame();
        int64_t at = 0, raised = -1;
        for (const auto& [n, high] : dev.ticks) {
            if (high && raised < 0) raised = at;
            if (raised >= 0) {
                ASSERT_TRUE(high) << "stays high to the end of the frame";
            }
            at += n;
        }
        EXPECT_EQ(raised, (int64_t)VBLANK_LINE * LINE_CYCLES) << "frame " << f;
        EXPECT_EQ(at, (int64_t)FRAME_LINES * LINE_CYCLES);
    }
}

// Cycles the CPU ran past the end of the previous frame (here restored from
// a state) are paid back: the CPU runs that much less while the devices
// still see the whole frame.
TEST_F(BoardTest, OverrunIsPaidBackByTheNextSteps) {
    machine_reset();
    load_busy_loop();
    uint8_t blob[MACHINE_STATE_SIZE];
    machine_state(blob, false);
    blob[4] = 1000 & 0xFF, blob[5] = 1000 >> 8;
    machine_state(blob, true);
    uint64_t start = machine_cpu.cpu.cycles;
    run_frame();
    EXPECT_EQ(machine_cpu.cpu.cycles - start, 1695717u - 1000u + overrun_of_state());
    EXPECT_EQ(dev.ide_cycles, 1695717);
    ASSERT_GE(dev.ticks.size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(dev.ticks[i].first, 256) << "steps the CPU had already run still tick";
}

// A damaged state blob cannot stall the CPU or overflow the step arithmetic:
// a sound remainder outside 0..9 and an overrun below zero or beyond a frame
// are dropped.
TEST_F(BoardTest, DamagedFrameRecordIsMadeSafe) {
    const struct {
        uint32_t rem, overrun;
    } cases[] = {{0x7FFFFFFF, 0x80000000u}, {0xFFFFFFFF, 0xFFFFFFFB}, {10, 1695718}};
    for (const auto& c : cases) {
        machine_reset();
        load_busy_loop();
        dev = devices_t{};
        uint8_t blob[MACHINE_STATE_SIZE];
        machine_state(blob, false);
        for (int i = 0; i < 4; i++) blob[i] = (uint8_t)(c.rem >> 8 * i), blob[4 + i] = (uint8_t)(c.overrun >> 8 * i);
        machine_state(blob, true);
        uint64_t start = machine_cpu.cpu.cycles;
        run_frame();
        EXPECT_EQ(machine_cpu.cpu.cycles - start, 1695717u + overrun_of_state()) << std::hex << c.overrun;
        EXPECT_EQ(dev.sound_cycles, 169571) << std::hex << c.rem;
    }
}

// A disk wait (a discarded load, Cause, a timeout counter) is skipped only
// to the end of each step, so the drive sees time pass in steps of at most
// 256 cycles; the skipped iterations still count down the timeout, and a
// counter near its end is left to the interpreter to run out.
TEST_F(BoardTest, DiskWaitIsSkippedStepByStep) {
    machine_reset();
    const uint32_t code[] = {
        0x3C090010,  // lui t1, 0x10         (timeout 0x100000 iterations)
        0x3C0A8800,  // lui t2, 0x8800
        0x8D400100,  // lw zero, 0x100(t2)
        0x40086800,  // mfc0 t0, Cause
        0x11200003,  // beq t1, zero, out
        0x31080800,  // andi t0, t0, 0x800   (line 1: the disk)
        0x1100FFFB,  // beq t0, zero, back to the lw
        0x2529FFFF,  // addiu t1, t1, -1
        0x0A000008,  // out: j out
        0x00000000,  // nop
    };
    memcpy(machine_cpu.ram + RAM0_SIZE, code, sizeof code);
    machine_cpu.cpu.pc = 0x88000000;
    machine_cpu.cpu.npc = machine_cpu.cpu.pc + 4;
    uint64_t start = machine_cpu.cpu.cycles, interpreted = machine_cpu.diag.interp_count;
    run_frame();
    EXPECT_EQ(machine_cpu.cpu.cycles - start, 1695717u + overrun_of_state());
    EXPECT_LT(machine_cpu.diag.interp_count - interpreted, 1695717u / 20) << "the wait was skipped, not interpreted";
    for (const auto& t : dev.ticks) ASSERT_LE(t.first, 256);
    uint32_t left = (uint32_t)machine_cpu.cpu.r[9];
    EXPECT_NEAR((double)(0x100000 - left), 1695717.0 / 6, 1695717.0 / 6 / 50) << "iterations counted while skipped";
    ASSERT_EQ(machine_cpu.idle.nyes, 1);
    EXPECT_EQ(machine_cpu.idle.yes[0].start, 0x88000008u);
    EXPECT_EQ(machine_cpu.idle.yes[0].kind, 1);

    // Three more frames exceed the timeout: it runs out, interpreted at the end.
    for (int f = 0; f < 3; f++) run_frame();
    EXPECT_EQ((uint32_t)machine_cpu.cpu.r[9], 0u);
    EXPECT_EQ(machine_cpu.cpu.pc & ~4u, 0x88000020u) << "the loop gave up";
}

// Netplay's desync test: the frame SM2_DESYNC_AT names XORs one byte of the
// quick-hash window with 0x55, also when that frame is re-simulated after a
// rollback (else the rollback would hide the desync).
TEST_F(BoardTest, DesyncAtChangesOneByteOfTheQuickHashWindow) {
    struct off_after_t {
        ~off_after_t() { diag.desync_at = 0; }
    } off_after;
    diag.desync_at = 3;
    const uint16_t none[2] = {0, 0};
    state_set_history(64 << 20);
    for (const game_profile_t* g : {&game_sm1, &game_sm2}) {
        game_select(g);
        const uint32_t off = RAM0_SIZE + game.qhash_start + 16;
        for (bool resimulated : {true, false}) {
            machine_reset();
            load_busy_loop();
            machine_run_inputs(none, false);
            machine_run_inputs(none, false);
            machine_run_inputs(none, resimulated);
            EXPECT_EQ(machine_cpu.ram[off], 0x55) << g->id << (resimulated ? " re-simulated" : "");
            machine_run_inputs(none, false);
            EXPECT_EQ(machine_cpu.ram[off], 0x55) << g->id << ": only that frame";
            // The frame's checkpoint recorded the change: going back to the
            // frame before undoes it.
            ASSERT_TRUE(state_rewind());
            ASSERT_TRUE(state_rewind());
            EXPECT_EQ(machine_cpu.ram[off], 0) << g->id;
        }
    }
}
