// The tone player of the test game's sound code, booted from sound ROMs,
// driven through the board's I/O registers by whole frames of the machine,
// its output analysed for rate, pitch and level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "board/game.h"
#include "board/machine.h"
#include "board/mem.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "devices/dcs_fixture.h"

namespace {

constexpr double RATE = 31250;
constexpr int WAVE_AMPLITUDE = 20000;
constexpr uint32_t WAVE_ROM1_BYTE = 0x3100;  // WAVE_ROM in tone.asm, within ROM 1

// The tone program and a sine waveform in ROM 1, as 16-bit big-endian samples.
dcs_roms_t tone_roms() {
    dcs_roms_t roms;
    dcs_put_boot(roms, 0, dcs_assemble(dcs_source("testgame/sound/tone.asm")));
    for (int k = 0; k < 256; k++) {
        auto s = (int16_t)std::lround(WAVE_AMPLITUDE * std::sin(2 * M_PI * k / 256));
        roms.rom[1][WAVE_ROM1_BYTE + 2 * k] = (uint8_t)((uint16_t)s >> 8);
        roms.rom[1][WAVE_ROM1_BYTE + 2 * k + 1] = (uint8_t)s;
    }
    return roms;
}

// The CPU spins in RAM (addiu t0,t0,1; j loop; nop) while the frames run.
void cpu_spin() {
    const uint32_t code[] = {0x25080001, 0x0A000000, 0x00000000};
    memcpy(machine_cpu.ram + RAM0_SIZE, code, sizeof code);
    machine_cpu.cpu.pc = 0x88000000;
    machine_cpu.cpu.npc = machine_cpu.cpu.pc + 4;
}

// The game's way of sending a command: the data register, then a rising
// edge of bit 1 of the sound control register.
void send(uint16_t cmd) {
    io_write(game.reg_sound_data, cmd, 4);
    io_write(game.reg_sound_status_ctrl, 0, 4);
    io_write(game.reg_sound_status_ctrl, 2, 4);
}

bool input_empty() { return io_read(game.reg_sound_status_ctrl, 4) & 2; }

std::vector<int16_t> fetch_all() {
    std::vector<int16_t> out;
    int16_t buf[1000];
    while (int n = sound_fetch(buf, 1000)) out.insert(out.end(), buf, buf + n);
    return out;
}

// Runs frames and returns their samples, checking (once the program plays)
// that the count matches the frames' DSP cycles at 320 cycles a sample.
std::vector<int16_t> frames(int count, bool playing = true) {
    std::vector<int16_t> out;
    for (int i = 0; i < count; i++) {
        run_frame();
        std::vector<int16_t> s = fetch_all();
        out.insert(out.end(), s.begin(), s.end());
    }
    double cycles = count * (double)FRAME_LINES * LINE_CYCLES / 10;
    if (playing) {
        EXPECT_NEAR((double)out.size(), cycles / 320, 1.5);
    }
    return out;
}

// Mean period from rising zero crossings, interpolated between samples.
double zero_crossing_hz(const std::vector<int16_t>& s) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < s.size(); i++) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            double at = (double)(i - 1) + (double)-s[i - 1] / ((double)s[i] - s[i - 1]);
            if (first < 0) first = at;
            last = at;
            crossings++;
        }
    }
    return crossings < 2 ? 0 : RATE * (crossings - 1) / (last - first);
}

// The strongest frequency of a plain DFT over 100-5000 Hz in 5 Hz steps.
double dft_peak_hz(const std::vector<int16_t>& s) {
    double best = 0, best_hz = 0;
    for (double hz = 100; hz <= 5000; hz += 5) {
        double re = 0, im = 0, w = 2 * M_PI * hz / RATE;
        for (size_t i = 0; i < s.size(); i++) {
            re += s[i] * std::cos(w * (double)i);
            im -= s[i] * std::sin(w * (double)i);
        }
        double mag = re * re + im * im;
        if (mag > best) best = mag, best_hz = hz;
    }
    return best_hz;
}

double rms(const std::vector<int16_t>& s) {
    double sum = 0;
    for (int16_t v : s) sum += (double)v * v;
    return std::sqrt(sum / (double)s.size());
}

}  // namespace

TEST(DcsTone, PlaysThePitchAndLevelTheHostAsksFor) {
    game_select(&game_sm1);
    ASSERT_TRUE(dcs_boot(tone_roms()));
    machine_reset();
    cpu_spin();

    std::vector<int16_t> quiet = frames(2, false);  // start-up copies the waveform first
    EXPECT_GT(quiet.size(), 1000u);
    EXPECT_EQ(sound_rate(), RATE);
    for (int16_t v : quiet) ASSERT_EQ(v, 0) << "silent until told to play";

    const struct {
        uint16_t cmd;  // pitch step << 8 | level
    } tones[] = {{0x0880}, {0x1540}, {0x03FF}};
    for (const auto& t : tones) {
        SCOPED_TRACE(t.cmd);
        send(t.cmd);
        EXPECT_FALSE(input_empty()) << "the DSP has not run since the command";
        run_frame();
        EXPECT_TRUE(input_empty()) << "the DSP's IRQ2 handler read the latch";
        fetch_all();  // the change of tone
        std::vector<int16_t> s = frames(8);
        double want_hz = RATE * (t.cmd >> 8) / 256;
        double want_rms = WAVE_AMPLITUDE * (t.cmd & 0xFF) / 256.0 / std::sqrt(2.0);
        EXPECT_NEAR(zero_crossing_hz(s), want_hz, want_hz * 0.002);
        EXPECT_NEAR(dft_peak_hz(s), want_hz, 5);
        EXPECT_NEAR(rms(s), want_rms, want_rms * 0.01);
    }

    send(0x0000);
    run_frame();
    fetch_all();
    for (int16_t v : frames(3)) ASSERT_EQ(v, 0) << "silence after the stop command";

    // The reset line through the board register: held, the DSP plays
    // nothing; released, it starts over and waits for a command.
    send(0x0880);
    frames(1);
    io_write(game.reg_p2_sound_reset, 0, 4);
    EXPECT_EQ(frames(2, false).size(), 0u);
    send(0x0880);  // not read while held
    run_frame();
    EXPECT_FALSE(input_empty());
    io_write(game.reg_p2_sound_reset, 1, 4);
    std::vector<int16_t> restarted = frames(3, false);
    EXPECT_GT(restarted.size(), 1500u);
    EXPECT_NE(rms(restarted), 0) << "the pending command plays once released";
}
