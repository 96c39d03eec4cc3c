// The whole board with the real CPU running the frame program: rewinds,
// run-ahead, state files and resets must give the same states as plain
// runs, and the headless run must do what its options and variables say.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/game.h"
#include "board/machine.h"
#include "common/bytes.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "app/headless.h"
#include "app/main.h"
#include "app/main_dis.h"
#include "platform/diag.h"
#include "platform/platform.h"
#include "state/fake_devices.h"
#include "state/state.h"
#include "support/test_util.h"

using namespace test_util;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The frame program's shared record at RAM2 offset 0.
uint32_t prog_frame() {
    uint32_t v;
    // RAM2 follows RAM0 in machine_cpu.ram, so offset RAM0_SIZE is RAM2 offset 0, where the
    // program keeps its frame counter.
    memcpy(&v, machine_cpu.ram + RAM0_SIZE, 4);
    return v;
}
uint32_t prog_inputs(uint32_t frame) {
    uint32_t v;
    // A 1024-word input table starts 8 bytes in and is indexed by frame modulo 1024: frame 1030
    // reads slot 6, at RAM2 offset 8 + 24 = 32.
    memcpy(&v, machine_cpu.ram + RAM0_SIZE + 8 + 4 * (frame & 1023), 4);
    return v;
}

// The program redraws this many framebuffer rows a frame (DIP switches).
constexpr uint32_t QUICK_ROWS = 8;

// Every test runs inside its own temporary directory, so frame_last.ppm, dumps and state files are
// written and read back there.
struct BoardState : ::testing::Test {
    temp_dir_t dir{"stateboard"};
    std::string old_cwd;

    // The ROM is zeroed before the image is copied so nothing from an earlier test outlives it.
    // Devices, game, ROM, inputs and options are all in place before machine_reset runs last, with
    // history off.
    void SetUp() override {
        diag = diag_t{};
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        fake_devices_reset();
        game_select(&game_sm1);
        memset(machine_cpu.rom, 0, ROM_SIZE);
        std::string image = read_file(FRAMES_ROM);
        ASSERT_FALSE(image.empty());
        memcpy(machine_cpu.rom, image.data(), image.size());
        hw = hw_t{0, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, QUICK_ROWS, 0};
        opt = main_options_t{};
        state_set_history(0);
        machine_reset();
    }
    void TearDown() override {
        state_set_history(0);
        diag = diag_t{};
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }

    // headless_run to frame n; returns the exit status, the log in *log.
    int run_to(long n, std::string* log) {
        // opt.headless holds the frame to stop at; only stderr is captured, so the log is what
        // headless_run printed there.
        opt.headless = n;
        CaptureStderr();
        int status = headless_run();
        *log = GetCapturedStderr();
        return status;
    }
    static std::string hash_line(const std::string& log) {
        size_t at = log.find("state hash ");
        // Returns the line from "state hash " up to its newline, or an empty string when the run
        // printed none.
        return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
    }
};

}  // namespace

TEST_F(BoardState, ScriptTableAndFormat) {
    // Both values form one table. A bare frame holds its button for 6 frames (100-105). An unknown
    // button (bogus) or a malformed item (x:coin2, 7) is skipped without stopping the rest, so
    // 500:test:1 still takes effect.
    opt.scripts = {"100:coin1,200:start1:10", "300:bogus:5,400:p2right:2,x:coin2,500:test:1,7"};
    headless_load_script();
    const struct {
        int frame;
        uint32_t p1, p2;
    } cases[] = {
        {99, 0, 0},       {100, 0x800, 0}, {105, 0x800, 0}, {106, 0, 0},  {199, 0, 0},
        {200, 0x400, 0},  {209, 0x400, 0}, {210, 0, 0},     {300, 0, 0},  {304, 0, 0},
        {400, 0, 0x200},  {401, 0, 0x200}, {402, 0, 0},     {500, 0x1000, 0}, {501, 0, 0},
    };
    for (const auto& c : cases) {
        hw.p1 = hw.p2 = 0;
        apply_script(c.frame);
        // apply_script writes the inputs inverted, so a pressed button is a cleared bit and an
        // idle pad is all ones.
        EXPECT_EQ(hw.p1, ~c.p1) << "frame " << c.frame;
        EXPECT_EQ(hw.p2, ~c.p2) << "frame " << c.frame;
    }
    EXPECT_EQ(HEADLESS_BUTTONS, 25);

    // At most 256 entries over all values.
    std::string many;
    // Entries 0..299 sit at frames 0, 10, ..., 2990. Entry 255 at frame 2550 is the 256th and is
    // kept; entry 256 at frame 2560 is the first dropped.
    for (int i = 0; i < 300; i++) many += std::to_string(i * 10) + ":p1up:1,";
    opt.scripts = {many.c_str()};
    headless_load_script();
    apply_script(2550);
    EXPECT_EQ(hw.p1, ~0x40u);
    apply_script(2560);
    EXPECT_EQ(hw.p1, 0xFFFFFFFFu) << "the 257th entry was dropped";
}

TEST_F(BoardState, ProgramSeesExactlyTheScriptedFrames) {
    opt.scripts = {"5:coin1,12:start1:3", "14:p2left:2"};
    std::string log;
    ASSERT_EQ(run_to(30, &log), 0) << log;
    EXPECT_NE(log.find("state hash "), std::string::npos);
    EXPECT_NE(log.find(" at frame 30\n"), std::string::npos);
    EXPECT_EQ(read_file("frame_last.ppm").size(), 15u + 230400u);
    // The program counts frames from its first vertical blank; find where
    // coin 1 starts in its numbering and check every frame from there.
    uint32_t last = prog_frame(), first_coin = 0;
    ASSERT_GT(last, 25u);
    for (uint32_t f = 1; f <= last && !first_coin; f++)
        if (prog_inputs(f) & 0x800) first_coin = f;
    ASSERT_NE(first_coin, 0u);
    // The program's numbering is shifted from the machine's: if it first saw coin 1 at its frame
    // 7, offset is 2 and its frame f read machine frame f - 2.
    const int offset = (int)first_coin - 5;
    for (uint32_t f = 1; f <= last; f++) {
        int k = (int)f - offset;  // the machine frame the program read
        // Coin 1 is held from frame 5 for the default 6 frames and start 1 for 3 frames from 12.
        // p2left is held for 2 frames from 14 in the upper half, where player 2's bits arrive.
        // Every other frame must read 0.
        uint32_t want = (k >= 5 && k < 11 ? 0x800 : 0) | (k >= 12 && k < 15 ? 0x400 : 0) |
                        (k >= 14 && k < 16 ? 0x100u << 16 : 0);
        EXPECT_EQ(prog_inputs(f), want) << "program frame " << f;
    }
}

TEST_F(BoardState, RewindTestReplaysToTheSameHash) {
    opt.rewind_test = 10;
    opt.scripts = {"3:coin1,15:start1:4,21:p1hq:9"};
    std::string log;
    ASSERT_EQ(run_to(40, &log), 0) << log;
    // With rewind_test 10, the tenth frames past the first each step back 10 and compare; frame 10
    // itself is never checked.
    for (int k : {20, 30, 40}) {
        std::string want = "rewind test frame " + std::to_string(k) + ": back 10, match (";
        EXPECT_NE(log.find(want), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("rewind test frame 10:"), std::string::npos) << "only when k > T";
    EXPECT_EQ(log.find("MISMATCH"), std::string::npos);
}

// A poke that the replay does not repeat must be caught.
TEST_F(BoardState, RewindMismatchExitsWithThree) {
    opt.rewind_test = 10;
    // The poke at frame 15 lies inside the stretch that frame 20 rewinds over, and the replay
    // leaves it out, so the hashes differ and the run exits with 3.
    diag.poke = "15:400000:5a";
    std::string log;
    EXPECT_EQ(run_to(20, &log), 3);
    EXPECT_NE(log.find("rewind test frame 20: back 10, MISMATCH"), std::string::npos) << log;
    EXPECT_NE(log.find("1 rewind mismatches\n"), std::string::npos);
}

TEST_F(BoardState, ShortHistoryRewindsWhatItHas) {
    for (int i = 0; i < 5; i++) {
        run_frame();
        state_checkpoint();
    }
    // From here only the newest checkpoint is kept; want is the hash from before the cut.
    state_set_history(1);  // keeps only the newest record
    uint64_t want = state_hash();
    for (int i = 0; i < 3; i++) {
        run_frame();
        state_checkpoint();
    }
    int back = 0;
    while (back < 60 && state_rewind()) back++;
    EXPECT_EQ(back, 1);
    run_frame();
    run_frame();
    state_checkpoint();
    EXPECT_NE(state_hash(), want);
}

TEST_F(BoardState, RunAheadEndsWhereAPlainRunEnds) {
    opt.scripts = {"4:p1left:20,9:coin1"};
    std::string plain, ahead;
    ASSERT_EQ(run_to(25, &plain), 0);
    std::string plain_ppm = read_file("frame_last.ppm");
    // Both runs start from the same device and machine reset, so any difference comes from
    // run-ahead alone.
    fake_devices_reset();
    machine_reset();
    opt.runahead = 2;
    ASSERT_EQ(run_to(25, &ahead), 0);
    EXPECT_EQ(hash_line(ahead), hash_line(plain));
    // Without this check, two runs that printed no hash line would compare equal.
    EXPECT_FALSE(hash_line(plain).empty());
    EXPECT_EQ(read_file("frame_last.ppm"), plain_ppm);
}

TEST_F(BoardState, SavedStateContinuesLikeAnUninterruptedRun) {
    char err[512];
    opt.scripts = {"12:coin1:30,20:start1"};
    opt.save_at_frame = 15;
    opt.save_at_path = "mid.state";
    std::string whole;
    ASSERT_EQ(run_to(30, &whole), 0);
    EXPECT_NE(whole.find("saved mid.state at frame 15\n"), std::string::npos) << whole;

    fake_devices_reset();
    machine_reset();
    // These frames move the machine elsewhere, so frame 15 after the load can only come from the
    // file.
    for (int i = 0; i < 3; i++) run_frame();  // something else entirely
    ASSERT_TRUE(state_load_file("mid.state", err, sizeof err)) << err;
    EXPECT_EQ(machine_frame(), 15u);
    // Frame 15 is not run again, so a save there can never happen: the run
    // is refused before it starts.
    opt.save_at_path = "no/such/dir/x.state";
    std::string refused;
    ASSERT_EQ(run_to(30, &refused), 1);
    EXPECT_EQ(refused, "--save-at 15: the run starts at frame 16, so nothing would be saved\n");
    EXPECT_EQ(machine_frame(), 15u);
    opt.save_at_path = nullptr;
    std::string resumed;
    ASSERT_EQ(run_to(30, &resumed), 0);
    // Frames 16 to 30 run after the load must end on the hash the uninterrupted run printed.
    EXPECT_EQ(hash_line(resumed), hash_line(whole));

    // Already past the end: no frame runs, the picture and hash still come.
    ASSERT_TRUE(state_load_file("mid.state", err, sizeof err)) << err;
    remove("frame_last.ppm");
    std::string none;
    // Stopping at 10 while the state is at 15 runs no frame, yet the picture and hash line for
    // frame 15 are still written.
    ASSERT_EQ(run_to(10, &none), 0);
    EXPECT_TRUE(file_exists("frame_last.ppm"));
    EXPECT_NE(none.find(" at frame 15\n"), std::string::npos) << none;
}

TEST_F(BoardState, ResetTestIsDeterministic) {
    std::string first, second;
    for (const char* frames : {"3", "17"}) {
        // As two runs of the program would: the same disk settings at start.
        fake_devices_reset();
        machine_reset();
        diag.reset_test = frames;
        bool handled = false;
        CaptureStderr();
        EXPECT_EQ(headless_self_tests(&handled), 0);
        (first.empty() ? first : second) = GetCapturedStderr();
        EXPECT_TRUE(handled);
    }
    // The opening line holds the hash after reset, which must not depend on whether 3 or 17 frames
    // ran first.
    EXPECT_EQ(first.substr(0, first.find('\n')), second.substr(0, second.find('\n')));
    EXPECT_EQ(first.rfind("after reset: hash ", 0), 0u) << first;
    // The ide and sound parts, 32 and 16 bytes, equal the fake records' 8 and 4 words. The core
    // file is the sum of all parts: 2384 + 16 + 32 + 16 + 56 = 2504.
    EXPECT_NE(first.find("core parts: cpu 2384 rec 16 ide 32 sound 16 machine 56\n"), std::string::npos) << first;
    EXPECT_EQ(read_file("reset_ram.bin").size(), (size_t)RAM_SIZE);
    EXPECT_EQ(read_file("reset_core.bin").size(), 2384u + 16 + 32 + 16 + 56);
    EXPECT_EQ(machine_frame(), 1000u);
}

TEST_F(BoardState, SwitchTestReportsItsFailures) {
    temp_dir_t roms("switchroms");
    // Both directories point at an empty folder, so the switch test finds no ROM until one is
    // written below.
    snprintf(rom_dir, sizeof rom_dir, "%s", roms.path.c_str());
    snprintf(data_dir_given, sizeof data_dir_given, "%s", roms.path.c_str());
    const struct {
        const char* value;
        int status;
        bool handled;
        const char* message;
    } cases[] = {
        {"2:1", 1, true, "sm-l14.u98 is not there\n"},
        {"oops", 1, true, "SM2_SWITCH_TEST: oops is not FRAMES:VERSION\n"},
    };
    for (const auto& c : cases) {
        diag.switch_test = c.value;
        bool handled = false;
        CaptureStderr();
        // A missing ROM and a value not in FRAMES:VERSION form are both handled, with status 1 and
        // one line on stderr.
        EXPECT_EQ(headless_self_tests(&handled), c.status) << c.value;
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(handled, c.handled);
    }
    write_file(roms.path + "sm-l14.u98", read_file(FRAMES_ROM) + std::string(512 * 1024, '\0'));
    diag.switch_test = "2:1";
    bool handled = true;
    EXPECT_EQ(headless_self_tests(&handled), 0);
    EXPECT_FALSE(handled) << "the run carries on";
    // A passing switch test lets the run go on (handled false) from a machine reset to frame 0.
    EXPECT_EQ(machine_frame(), 0u) << "after a reset";
    // Clearing both globals keeps later tests from looking in this test's folder.
    data_dir_given[0] = rom_dir[0] = 0;
}

TEST_F(BoardState, EnvironmentOutputs) {
    // Poke items are frame:address:byte. Parsing stops at zz, so the frame-3 poke happens and the
    // frame-5 one never does.
    diag.poke = "3:400000:5a,4:800000:11,zz,5:400001:77";
    diag.dump_at = "4";
    diag.wav = "out.wav";
    diag.speed = true;
    opt.shot_every = 5;
    std::string log;
    ASSERT_EQ(run_to(60, &log), 0);
    EXPECT_EQ(machine_cpu.ram[RAM0_SIZE + 0x400000], 0x5A);
    EXPECT_EQ(machine_cpu.ram[RAM0_SIZE + 0x400001], 0) << "parsing stops at the first bad item";
    EXPECT_EQ(read_file("ram0.bin").size(), (size_t)RAM0_SIZE);
    std::string ram2 = read_file("ram2.bin");
    ASSERT_EQ(ram2.size(), (size_t)RAM2_SIZE);
    EXPECT_EQ(ram2[0x400000], 0x5A) << "dumped after the poke of frame 3";
    // shot_every 5 writes a picture on multiples of 5 only, up to the last frame, 60.
    EXPECT_TRUE(file_exists("frame_00005.ppm"));
    EXPECT_TRUE(file_exists("frame_00060.ppm"));
    EXPECT_FALSE(file_exists("frame_00004.ppm"));
    EXPECT_NE(log.find("frame 5 pc="), std::string::npos);
    EXPECT_NE(log.find("frames 1-60: "), std::string::npos) << log;
    EXPECT_NE(log.find("% interpreted, code gen 1\n"), std::string::npos) << log;

    std::string wav = read_file("out.wav");
    ASSERT_GE(wav.size(), 44u);
    // The fake sound board counts each sample it makes in record[2]; the WAV must hold exactly
    // that many.
    uint32_t samples = fake_sound.record[2];
    auto u32 = [&](size_t at) { return get32((const uint8_t*)wav.data() + at); };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // In the RIFF header, the size after the first 8 bytes is 36 header bytes plus 2 per 16-bit
    // sample. The byte rate is 31250 Hz times 2 bytes, or 62500, and block align is 2.
    EXPECT_EQ(u32(4), samples * 2 + 36);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u32(20), 1u | 1u << 16) << "PCM, one channel";
    EXPECT_EQ(u32(24), 31250u);
    EXPECT_EQ(u32(28), 62500u);
    EXPECT_EQ(u32(32), 2u | 16u << 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), samples * 2);
    EXPECT_EQ(wav.size(), 44 + samples * 2);
    // Over 60 frames this averages more than 300 samples a frame.
    EXPECT_GT(samples, 60u * 300);
    EXPECT_NE(log.find("wrote " + std::to_string(samples) + " samples at 31250 Hz\n"), std::string::npos);
}

TEST_F(BoardState, NumberedDumpsAndTheInterpreterHistogram) {
    // With two dump frames, file names carry the frame number and the plain ram0.bin is not
    // written.
    diag.dump_at = "2,3";
    diag.interp_hist = "hist.txt";
    std::string log;
    ASSERT_EQ(run_to(3, &log), 0);
    for (const char* f : {"ram0_00002.bin", "ram2_00002.bin", "ram0_00003.bin", "ram2_00003.bin"})
        EXPECT_TRUE(file_exists(f)) << f;
    EXPECT_FALSE(file_exists("ram0.bin"));
    // The program's drawing loop runs in RAM2 thousands of times a frame.
    std::string hist = read_file("hist.txt");
    unsigned addr, count;
    ASSERT_EQ(sscanf(hist.c_str(), "%x %u", &addr, &count), 2) << hist;
    // The first line, a hex address and a count, must fall in RAM2 from 0x88001000 and exceed
    // 1000.
    EXPECT_GE(addr, 0x88001000u);
    EXPECT_LT(addr, 0x88002000u);
    EXPECT_GT(count, 1000u);
    // The histogram buffer stays on the CPU after the run; the test frees it and clears the
    // pointer so later tests start without one.
    free(machine_cpu.diag.interp_hist);
    machine_cpu.diag.interp_hist = nullptr;
}

TEST_F(BoardState, ListingReadsRomAndSnapshots) {
    opt.dis_addr = 0xBFC00000;
    opt.dis_count = 4;
    CaptureStdout();
    EXPECT_EQ(main_dis_listing(opt.dis_addr, (uint32_t)opt.dis_count), 0);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
    EXPECT_EQ(out.rfind("bfc00000: 3c080040  ", 0), 0u) << out;
    EXPECT_NE(out.find("bfc0000c: "), std::string::npos);

    std::string ram2(RAM2_SIZE, '\0');
    // Bytes 01 00 08 25 read little-endian give 0x25080001, and RAM2 offset 0x100 is address
    // 0x88000100.
    ram2[0x100] = 0x01;  // 0x25080001 at 0x88000100
    ram2[0x103] = 0x25;
    ram2[0x102] = 0x08;
    write_file("ram2.bin", ram2);
    diag.dis_ram = true;
    opt.dis_addr = 0x880000FC;
    opt.dis_count = 3;
    CaptureStdout();
    main_dis_listing(opt.dis_addr, (uint32_t)opt.dis_count);
    out = GetCapturedStdout();
    EXPECT_NE(out.find("88000100: 25080001  "), std::string::npos) << out;
    opt.dis_addr = 0x887FFFFC;  // the last word of RAM2, then nothing mapped
    CaptureStdout();
    main_dis_listing(opt.dis_addr, (uint32_t)opt.dis_count);
    out = GetCapturedStdout();
    // Of the three words only the first is mapped, so one line is printed.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST_F(BoardState, RecompNeedsTheSnapshotAndTheTranslators) {
    opt.recomp_args[0] = "r0.bin";
    opt.recomp_args[1] = "r2.bin";
    opt.recomp_args[2] = "out";
    write_file("r0.bin", std::string(RAM0_SIZE, '\0'));
    // The file is one byte short of RAM2_SIZE, so the snapshot read fails.
    write_file("r2.bin", std::string(RAM2_SIZE - 1, '\0'));
    CaptureStderr();
    EXPECT_EQ(headless_recomp(), 1);
    EXPECT_EQ(GetCapturedStderr(), "recomp: cannot read the snapshot\n");
    // The code: one branch to itself at 0x88000000.
    std::string ram2(RAM2_SIZE, '\0');
    const unsigned char loop[] = {0xff, 0xff, 0x00, 0x10};
    // Read little-endian, these bytes are the word 0x1000FFFF.
    ram2.replace(0, 4, (const char*)loop, 4);
    write_file("r2.bin", ram2);
    CaptureStderr();
    EXPECT_EQ(headless_recomp(), 1);
    // The snapshot now reads, but the out folder does not exist yet, so writing the first file
    // fails with the system's error text.
    EXPECT_EQ(GetCapturedStderr(), "recomp: cannot write out/rec_000.c: No such file or directory\n");
    ASSERT_TRUE(plat_mkdir("out"));
    CaptureStderr();
    EXPECT_EQ(headless_recomp(), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    for (const char* f : {"out/rec_000.c", "out/rec_tab.c", "out/rec_dsp.c", "out/rec_dsp_5.c"})
        EXPECT_TRUE(file_exists(f)) << f;
}

// The frame step and reset that netplay drives keep the history going.
TEST_F(BoardState, NetplayStepCheckpointsAndResetStartsAfresh) {
    // 64 MiB of history, so the steps below are checkpointed.
    state_set_history(64 << 20);
    const uint16_t none[2] = {0, 0}, coin[2] = {0x800, 0};
    machine_run_inputs(none, false);
    uint64_t after_first = state_hash();
    machine_run_inputs(coin, false);
    EXPECT_GT(state_history_bytes(), 0u);
    ASSERT_TRUE(state_rewind());
    EXPECT_EQ(state_hash(), after_first) << "each step ends with a checkpoint";
    machine_run_inputs(coin, true);
    int16_t sample;
    EXPECT_EQ(sound_fetch(&sample, 1), 0) << "a re-simulated frame's sound is thrown away";

    machine_netplay_reset();
    // Like the reset test, the netplay reset leaves the machine at frame 1000.
    EXPECT_EQ(machine_frame(), 1000u);
    EXPECT_EQ(state_history_bytes(), 0u);
    EXPECT_FALSE(state_rewind()) << "the reset ends with a new baseline";
}
