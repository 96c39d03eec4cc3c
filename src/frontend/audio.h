#pragma once
// Sound output: the sound board's samples resampled to 48000 Hz mono and
// queued to SDL's audio device (no callback), and the queue's fill level
// that the audio pacing waits on.
#include <cstddef>
#include <cstdint>

constexpr int AUDIO_RATE = 48000;
constexpr int AUDIO_BYTES_PER_MS = AUDIO_RATE * 2 / 1000;  // 16-bit mono
constexpr int AUDIO_MAX_OUT = 24576;                        // output samples of one push at most

// Linear interpolation carried across calls: the position's fraction and
// the last input sample of the previous call.
struct audio_resampler_t {
    double pos;
    int16_t last;
};
// Resamples n input samples, advancing `step` input samples per output
// sample, each output scaled by gain / 256; at most max outputs. Returns the
// number written.
int audio_resample(audio_resampler_t* r, const int16_t* in, int n, double step, int gain, int16_t* out, int max);

// Opens the default device (48000 Hz, signed 16-bit, mono, 512-sample
// buffer, no changes accepted) and starts it; false with SDL's reason.
bool audio_open(char* err, size_t errsz);
bool audio_present();
void audio_close();
// Milliseconds of sound waiting in the device's queue (0 without a device).
double audio_queue_ms();
void audio_clear();
void audio_queue_silence(int bytes);
// Moves the sound board's new samples to the device: dropped when discard
// is set or there is no device; else resampled at factor times the board's
// rate at gain / 256 (0-256).
void audio_pump(bool discard, double factor, int gain);
