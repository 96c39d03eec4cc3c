#pragma once
// Sound output: the sound board's samples resampled to 48000 Hz mono and
// queued to SDL's audio device (no callback), and the queue's fill level
// that the audio pacing waits on.
#include <cstddef>
#include <cstdint>

constexpr int AUDIO_RATE = 48000;
constexpr int AUDIO_BYTES_PER_MS = AUDIO_RATE * 2 / 1000;  // 16-bit mono
constexpr int AUDIO_MAX_OUT = 24576;                        // output samples of one push at most
constexpr int AUDIO_MAX_IN = 8192;                          // board samples taken at once at most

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

// The output device (0 none), the resampler's position and the buffers of
// one push.
struct audio_t {
    uint32_t device;
    audio_resampler_t resampler;
    int16_t in[AUDIO_MAX_IN];
    int16_t out[AUDIO_MAX_OUT];
};

// Opens the default device (48000 Hz, signed 16-bit, mono, 512-sample
// buffer, no changes accepted) and starts it; false with SDL's reason.
bool audio_open(audio_t* a, char* err, size_t errsz);
bool audio_present(const audio_t* a);
void audio_close(audio_t* a);
// Milliseconds of sound waiting in the device's queue (0 without a device).
double audio_queue_ms(const audio_t* a);
void audio_clear(audio_t* a);
void audio_queue_silence(audio_t* a, int bytes);
// Moves the sound board's new samples to the device: dropped when discard
// is set or there is no device; else resampled at factor times the board's
// rate at gain / 256 (0-256).
void audio_pump(audio_t* a, bool discard, double factor, int gain);
