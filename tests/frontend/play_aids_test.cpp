// The pure parts of play: the resampler, the stick and SOCD cleaning,
// auto-coin and the input display's rows.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frontend/audio.h"
#include "frontend/input/input.h"
#include "frontend/input/pad.h"

namespace {

constexpr double BOARD_RATE = 31250;

// Frequency from the rising zero crossings between the first and the last.
double zero_crossing_hz(const std::vector<int16_t>& s, double rate) {
    int first = -1, last = -1, n = 0;
    for (size_t i = 1; i < s.size(); i++)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0) first = (int)i;
            last = (int)i;
            n++;
        }
    return n > 1 ? (n - 1) * rate / (last - first) : 0;
}

// A 1 kHz tone at the board's rate, fed frame by frame in uneven pieces,
// comes out at 48000 Hz with the same pitch, the level scaled by the gain
// and no jump at the joins.
TEST(PlayAudio, ResamplesToTheOutputRateAtThePitchAndLevel) {
    struct {
        int gain;
        double factor;
    } cases[] = {{256, 1.0}, {128, 1.0}, {0, 1.0}, {256, 1.005}};
    for (auto c : cases) {
        audio_resampler_t r = {};
        std::vector<int16_t> out;
        double phase = 0;
        for (int frame = 0; frame < 600; frame++) {
            const int n = 530 + frame % 3;  // about a frame's worth, not always the same
            std::vector<int16_t> in(n);
            for (auto& v : in) {
                v = (int16_t)lrint(20000 * sin(phase));
                phase += 2 * M_PI * 1000 / BOARD_RATE;
            }
            int16_t buf[AUDIO_MAX_OUT];
            const int got = audio_resample(&r, in.data(), n, BOARD_RATE / AUDIO_RATE * c.factor, c.gain, buf, AUDIO_MAX_OUT);
            out.insert(out.end(), buf, buf + got);
        }
        const double seconds = 600 * 531 / BOARD_RATE;
        EXPECT_NEAR(out.size(), seconds * AUDIO_RATE / c.factor, 2) << c.gain;
        int peak = 0, step = 0;
        for (size_t i = 0; i < out.size(); i++) {
            peak = std::max(peak, abs(out[i]));
            if (i) step = std::max(step, abs(out[i] - out[i - 1]));
        }
        EXPECT_NEAR(peak, 20000 * c.gain / 256, 60) << c.gain;
        if (c.gain == 0) continue;
        EXPECT_NEAR(zero_crossing_hz(out, AUDIO_RATE / c.factor), 1000, 1) << c.gain;
        // A 1 kHz sine moves at most 2 pi 1000 / 48000 of its amplitude a sample.
        EXPECT_LE(step, 20000 * c.gain / 256 * 2 * M_PI * 1000 / AUDIO_RATE * c.factor + 40) << c.gain;
    }
}

// One push never writes more than its buffer, whatever the step.
TEST(PlayAudio, StopsAtTheOutputLimit) {
    audio_resampler_t r = {};
    std::vector<int16_t> in(8192, 100);
    std::vector<int16_t> out(AUDIO_MAX_OUT + 16, -1);
    EXPECT_EQ(audio_resample(&r, in.data(), 8192, 0.1, 256, out.data(), AUDIO_MAX_OUT), AUDIO_MAX_OUT);
    EXPECT_EQ(out[AUDIO_MAX_OUT], -1);
    EXPECT_EQ(audio_resample(&r, in.data(), 0, 0.65, 256, out.data(), AUDIO_MAX_OUT), 0);
}

constexpr uint32_t UP = 1u << 6, DOWN = 1u << 7, LEFT = 1u << 8, RIGHT = 1u << 9, QP = 1u << 0;

TEST(PlayInput, StickDeadzoneAndSocd) {
    struct {
        uint32_t held;
        int x, y, deadzone;
        bool socd;
        uint32_t want;
    } cases[] = {
        {0, 16000, 0, 16000, true, 0},               // at the deadzone: nothing
        {0, 16001, 0, 16000, true, RIGHT},           // past it
        {0, -16001, 0, 16000, true, LEFT},
        {0, 0, -16001, 16000, true, UP},
        {0, 0, 16001, 16000, true, DOWN},
        {LEFT | RIGHT | QP, 0, 0, 8000, true, QP},   // left and right: neither
        {UP | DOWN, 0, 0, 8000, true, UP},           // up and down: up
        {LEFT | RIGHT, 0, 0, 8000, false, LEFT | RIGHT},
        {UP | DOWN, 0, 0, 8000, false, UP | DOWN},
        {LEFT, 20000, 0, 8000, true, 0},             // key left, stick right
    };
    for (auto c : cases)
        EXPECT_EQ(pad_clean(c.held, c.x, c.y, c.deadzone, c.socd), c.want) << c.held << " " << c.x << " " << c.y;
}

TEST(PlayInput, InputDisplayRows) {
    struct {
        uint32_t input;
        const char* text;
    } cases[] = {
        {0, "5"},
        {RIGHT, "6"},
        {DOWN | LEFT, "1"},
        {UP | DOWN | LEFT | RIGHT, "7"},  // up wins over down, left over right
        {DOWN | RIGHT | QP | (1u << 4), "3 QP MK"},
        {0x3F, "5 QP MP FP QK MK FK"},
    };
    for (auto c : cases) {
        char out[64];
        input_entry_text(c.input, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

// Start without enough credits: Start is held back, one coin per 16 frames
// (8 down), a wait for the credits to count, then Start for 10 frames.
TEST(PlayInput, AutoCoinInsertsWhatIsMissingThenStarts) {
    constexpr uint32_t START = 1u << 10, COIN = 1u << 11;
    input_auto_coin_t a = {};
    int credits = 0;
    std::vector<uint32_t> seen;
    for (int f = 0; f < 80; f++) {
        uint32_t w[2] = {f >= 2 && f < 6 ? START : 0u, 0};  // a short press
        input_auto_coin_step(&a, w, credits, 2);
        seen.push_back(w[0]);
        if (f == 40) credits = 2;  // the game counts the coins a little later
    }
    EXPECT_EQ(seen[0], 0u);
    for (int t = 0; t < 32; t++) EXPECT_EQ(seen[2 + t], t % 16 < 8 ? COIN : 0u) << t;
    for (int f = 34; f <= 40; f++) EXPECT_EQ(seen[f], 0u) << f;  // waiting for the credits
    int starts = 0;
    for (int f = 41; f < 80; f++) starts += seen[f] == START;
    EXPECT_EQ(starts, 10);
    EXPECT_FALSE(a.active);

    // Enough credits, or an unreadable count: Start passes untouched.
    for (int c : {2, 150}) {
        input_auto_coin_t b = {};
        uint32_t w[2] = {START, 0};
        input_auto_coin_step(&b, w, c, 2);
        EXPECT_EQ(w[0], START);
        EXPECT_FALSE(b.active);
    }
}

TEST(PlayPads, ButtonNamesWithoutAController) {
    struct {
        int family, button;
        const char* name;
    } cases[] = {
        {PAD_LABEL_AUTO, -1, "-"},         {PAD_LABEL_AUTO, 0, "A"},         {PAD_LABEL_AUTO, 4, "Back"},
        {PAD_LABEL_AUTO, 21, "LT"},        {PAD_LABEL_XBOX, 4, "Back"},      {PAD_LABEL_PLAYSTATION, 0, "Cross"},
        {PAD_LABEL_PLAYSTATION, 3, "Triangle"}, {PAD_LABEL_PLAYSTATION, 4, "Select"},
        {PAD_LABEL_PLAYSTATION, 6, "Options"}, {PAD_LABEL_PLAYSTATION, 22, "R2"}, {PAD_LABEL_SWITCH, 0, "B"},
        {PAD_LABEL_SWITCH, 4, "-"},        {PAD_LABEL_SWITCH, 6, "+"},       {PAD_LABEL_SWITCH, 21, "ZL"},
        {PAD_LABEL_POSITIONS, 2, "West"},  {PAD_LABEL_POSITIONS, 9, "LB"},   {PAD_LABEL_XBOX, 13, "Left"},
    };
    for (auto c : cases) EXPECT_STREQ(pad_button_name(nullptr, c.family, c.button), c.name) << c.family << " " << c.button;
    EXPECT_STREQ(pad_family_name(7), "Auto");
    EXPECT_STREQ(pad_family_name(PAD_LABEL_PLAYSTATION), "PlayStation");
}

}  // namespace
