// A MIPS program built by clang drives the real disk through the board:
// the I/O map, the frame loop with its idle-loop skipping, and the IDE
// drive over a raw image and a chdman-made CHD. What it read, wrote and
// measured is checked against the image and the drive's timing model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/disk_fixture.h"
#include "devices/ide.h"
#include "support/test_util.h"

extern "C" {
#include "disk_prog.h"
}

using namespace test_util;

namespace {

constexpr uint32_t SECTORS = 8192;
constexpr uint32_t FRAME_CYCLES = FRAME_LINES * LINE_CYCLES;
// The drive's command timing in CPU cycles.
constexpr uint32_t T_COMMAND = 200, T_NEXT = 12800, T_SEQUENTIAL = 112800, T_SEEK = 1712800;
// How far a measured wait may stray: the drive sees time in steps of up to
// 256 cycles, and the program's own instructions around the wait.
constexpr uint32_t SLACK = 320;

// Varied contents with every sector stamped with its number, so that a
// sector read from the wrong place never passes.
const std::vector<uint8_t>& image() {
    static std::vector<uint8_t> d = [] {
        std::vector<uint8_t> v = fixture_disk((size_t)SECTORS * 512, 0xD15C);
        for (uint32_t s = 0; s < SECTORS; s++) snprintf((char*)v.data() + s * 512 + 100, 16, "LBA %u", s);
        return v;
    }();
    return d;
}

// The image files live in the test's own folder: CTest runs the cases in
// parallel processes.
std::string raw_path() {
    std::string path = fixture_dir() + "disk.raw";
    EXPECT_TRUE(fixture_write(path, image()));
    return path;
}

std::string chd_path() {
    std::string path = fixture_dir() + "disk.chd", out;
    EXPECT_TRUE(fixture_chdman("createhd -f -i " + raw_path() + " -o " + path, &out)) << out;
    return path;
}

uint32_t step_lba(const dp_step_t& s) {
    return s.mode == DP_LBA ? s.lba : (s.cyl * DP_HEADS + s.head) * DP_SPT + s.sec - 1;
}

uint32_t step_sectors(const dp_step_t& s) { return s.cmd == 0xEC ? 1 : s.count ? s.count : 256; }

struct run_t {
    dp_results_t res;
    uint64_t done_frame = 0;
    uint64_t cycles = 0, interpreted = 0;
    uint32_t vblank_frames_cost = 0;  // instructions interpreted in 3 frames of waiting
    uint32_t vblanks_seen = 0;        // vertical blanks the program saw in them
    std::vector<uint8_t> buffers;
};

// Boots the program on the board with `profile` and the image, and runs
// frames until it says it is done.
void run_program(const game_profile_t* profile, const std::string& image_path, const std::string& settings,
                 bool instant, run_t& r) {
    game_select(profile);
    remove(settings.c_str());
    char ide_err[512];
    ASSERT_TRUE(ide_open(image_path.c_str(), settings.c_str(), game.cylinders, game.heads, game.sectors,
                         game.model_word, ide_err, sizeof ide_err))
        << ide_err;
    hw.instant_disk = instant;
    std::string code = read_file(DISK_ROM);
    ASSERT_GT(code.size(), 0u);
    ASSERT_LE(code.size(), (size_t)ROM_SIZE);
    memset(machine_cpu.rom, 0, ROM_SIZE);
    memcpy(machine_cpu.rom, code.data(), code.size());
    machine_reset();

    uint8_t* ram2 = machine_cpu.ram + RAM0_SIZE;
    auto results = [&] {
        dp_results_t x;
        memcpy(&x, ram2 + DP_RESULTS, sizeof x);
        return x;
    };
    uint64_t c0 = machine_cpu.cpu.cycles, i0 = machine_cpu.diag.interp_count;
    while (results().done != DP_DONE && machine_frame() < 400) run_frame();
    r.done_frame = machine_frame();
    r.cycles = machine_cpu.cpu.cycles - c0;
    r.interpreted = machine_cpu.diag.interp_count - i0;
    r.res = results();
    uint64_t i1 = machine_cpu.diag.interp_count;
    for (int f = 0; f < 3; f++) run_frame();
    r.vblank_frames_cost = (uint32_t)(machine_cpu.diag.interp_count - i1);
    r.vblanks_seen = results().vblanks - r.res.vblanks;
    r.buffers.assign(ram2 + DP_BUFFERS, ram2 + DP_BUFFERS + DP_BUFFER_BYTES);
}

struct config_t {
    const char* game;
    bool chd;
    bool instant;
};

void PrintTo(const config_t& c, std::ostream* os) {
    *os << c.game << (c.chd ? " CHD " : " raw ") << (c.instant ? "instant" : "original");
}

std::string config_name(const testing::TestParamInfo<config_t>& i) {
    return std::string(i.param.game) + (i.param.chd ? "_chd_" : "_raw_") + (i.param.instant ? "instant" : "original");
}

class DiskProgram : public testing::TestWithParam<config_t> {};

TEST_P(DiskProgram, ReadsWritesAndTimingThroughTheBoard) {
    const config_t& c = GetParam();
    const game_profile_t* profile = game_find(c.game);
    ASSERT_NE(profile, nullptr);
    std::string image_path = c.chd ? chd_path() : raw_path();
    std::string settings = fixture_dir() + "disk.settings";
    std::string before = read_file(image_path);
    run_t r;
    run_program(profile, image_path, settings, c.instant, r);
    if (HasFatalFailure()) return;
    const dp_results_t& res = r.res;
    ASSERT_EQ(res.done, DP_DONE) << "the program did not finish in " << r.done_frame << " frames";
    ASSERT_EQ(res.exc_cause, 0u) << "exception at " << std::hex << res.exc_epc;

    // The disk as the program should see it: the image, then what it wrote.
    std::vector<uint8_t> disk = image();
    uint32_t next_lba = 0;  // the sector after the last one a read loaded
    uint64_t modelled = 0;  // cycles the drive makes the program wait
    for (size_t k = 0; k < DP_NSTEPS; k++) {
        const dp_step_t& s = DP_STEPS[k];
        const dp_result_t& o = res.step[k];
        SCOPED_TRACE("step " + std::to_string(k));
        uint32_t lba = step_lba(s), want = step_sectors(s);
        // Sectors that exist; a read stops at the end of the disk.
        if (s.cmd != 0x30) {
            ASSERT_LE(s.buf + (size_t)want * 512, DP_BUFFER_BYTES);
        }
        uint32_t n = s.cmd == 0xEC || s.cmd == 0x30 ? want : lba >= SECTORS ? 0 : std::min(want, SECTORS - lba);
        EXPECT_EQ(o.sectors, n);
        EXPECT_EQ(o.timeouts, 0u);

        if (s.cmd == 0x30) {
            for (uint32_t j = 0; j < n; j++)
                for (uint32_t i = 0; i < 256; i++) {
                    uint16_t w = dp_word(s.seed, j, i);
                    disk[(size_t)(lba + j) * 512 + 2 * i] = (uint8_t)w;
                    disk[(size_t)(lba + j) * 512 + 2 * i + 1] = (uint8_t)(w >> 8);
                }
        } else if (s.cmd == 0x20) {
            EXPECT_EQ(memcmp(r.buffers.data() + s.buf, disk.data() + (size_t)lba * 512, (size_t)n * 512), 0)
                << "sectors " << lba << "+" << n;
        } else {
            const uint16_t* id = (const uint16_t*)(r.buffers.data() + s.buf);
            uint32_t m = profile->model_word;
            EXPECT_EQ(id[0], 0x045A);
            EXPECT_EQ(id[1], profile->cylinders);
            EXPECT_EQ(id[3], profile->heads);
            EXPECT_EQ(id[6], profile->sectors);
            EXPECT_EQ(id[60] | id[61] << 16, SECTORS);
            EXPECT_EQ(id[m], 0x5354);
            EXPECT_EQ(id[m + 1], 0x3931);
            EXPECT_EQ(id[m + 2], 0x3530);
            EXPECT_EQ(id[m + 3], 0x4147);
            EXPECT_EQ(id[m == 27 ? 11 : 27], m == 27 ? 0x3030 : 0x2020) << "the other field keeps its filler";
        }

        // The registers end on the sector after the last one, in the step's addressing.
        bool failed = s.cmd == 0x20 && n < want;
        uint32_t end = s.cmd == 0xEC ? lba : lba + n;
        uint32_t left = s.cmd == 0xEC ? s.count : (s.count - (end - lba)) & 0xFF;
        EXPECT_EQ(o.status, failed ? 0x41u : 0x50u);
        EXPECT_EQ(o.error, failed ? 0x10u : 0u);
        EXPECT_EQ(o.count, left);
        if (s.mode == DP_LBA) {
            EXPECT_EQ(o.sector | o.cyl_lo << 8 | o.cyl_hi << 16 | (o.drive_head & 15) << 24, end);
            EXPECT_EQ(o.drive_head & 0xF0, 0xE0u);
        } else {
            uint32_t per_cyl = profile->heads * profile->sectors, rest = end % per_cyl;
            EXPECT_EQ(o.cyl_lo | o.cyl_hi << 8, end / per_cyl);
            EXPECT_EQ(o.drive_head, 0xA0u | rest / profile->sectors);
            EXPECT_EQ(o.sector, rest % profile->sectors + 1);
        }

        // Timing: what the drive promises, seen by the program through Count.
        bool irq = s.wait == DP_IRQ;
        uint32_t first, next;
        if (s.cmd == 0x20 && n > 0) {
            first = c.instant ? (irq ? T_COMMAND : 0) : lba == next_lba ? T_SEQUENTIAL : T_SEEK;
            next = c.instant ? (irq ? T_COMMAND : 0) : T_NEXT;
            if (!c.instant) next_lba = lba + n;
            EXPECT_EQ(o.status_at_once, c.instant ? 0x58u : 0x80u);
        } else if (s.cmd == 0x20) {
            first = next = 0;
            EXPECT_EQ(o.status_at_once, 0x41u);
        } else {
            first = next = irq ? T_COMMAND : 0;
            EXPECT_EQ(o.status_at_once, 0x58u);
        }
        if (failed && n) next = irq ? T_COMMAND : 0;  // the error after the last good sector
        EXPECT_GE(o.first_wait + SLACK, first);
        EXPECT_LE(o.first_wait, first + SLACK);
        if (want > 1 && n > 0) {
            EXPECT_GE(o.next_min + SLACK, next);
            EXPECT_LE(o.next_max, next + SLACK);
        }
        modelled += first + (uint64_t)(n > 0 ? n - (failed ? 0 : 1) : 0) * next;
        if (irq && first > T_NEXT) {
            // The skipped wait still wore the timeout counter down, one
            // iteration per six instructions (whole iterations per skip).
            EXPECT_LE(o.polls_used * 6u, o.first_wait + SLACK);
            EXPECT_GE(o.polls_used * 6u, o.first_wait - o.first_wait / 32);
        }
    }

    // The program's own clock agrees with the frames it took, and the waits
    // account for them.
    uint64_t program = 2ull * (res.count_end - res.count_start);
    EXPECT_LE(program, r.done_frame * FRAME_CYCLES);
    EXPECT_GE(program, modelled);
    if (c.instant) {
        EXPECT_LE(r.done_frame, 2u);
    } else {
        EXPECT_LE(program, modelled + modelled / 5);
        EXPECT_GE(r.done_frame, modelled / FRAME_CYCLES);
        // The long waits on the interrupt were skipped, not interpreted.
        EXPECT_LT(r.interpreted, r.cycles / 2);
        bool disk_wait = false;
        for (int i = 0; i < machine_cpu.idle.nyes; i++) disk_wait |= machine_cpu.idle.yes[i].kind == 1;
        EXPECT_TRUE(disk_wait) << "the disk wait was recognised";
    }
    EXPECT_EQ(r.vblanks_seen, 3u);
    EXPECT_LT(r.vblank_frames_cost, 10000u) << "waiting for vertical blank costs almost nothing";

    // The settings area reaches its file; the image itself is never written.
    ide_flush();
    std::string saved = read_file(settings);
    ASSERT_EQ(saved.size(), IDE_SETTINGS_BYTES);
    EXPECT_EQ(memcmp(saved.data(), disk.data(), IDE_SETTINGS_BYTES), 0);
    EXPECT_TRUE(read_file(image_path) == before) << "the image is unchanged";
}

INSTANTIATE_TEST_SUITE_P(Board, DiskProgram,
                         testing::Values(config_t{"sm2", false, false}, config_t{"sm2", true, true},
                                         config_t{"sm1", true, false}, config_t{"sm1", false, true}),
                         config_name);

}  // namespace
