#include "frontend/audio.h"

#include <SDL.h>

#include <cstdio>

#include "board/core.h"

namespace {

SDL_AudioDeviceID device;
audio_resampler_t resampler;

}  // namespace

int audio_resample(audio_resampler_t* r, const int16_t* in, int n, double step, int gain, int16_t* out, int max) {
    if (n <= 0) return 0;
    int count = 0;
    double pos = r->pos;
    while (count < max) {
        const int i = (int)pos;
        if (i >= n) break;
        const double a = i == 0 ? r->last : in[i - 1];
        const double s = a + (in[i] - a) * (pos - i);
        out[count++] = (int16_t)((int)s * gain / 256);
        pos += step;
    }
    r->pos = pos >= n ? pos - n : pos - (int)pos;
    r->last = in[n - 1];
    return count;
}

bool audio_open(char* err, size_t errsz) {
    SDL_AudioSpec want = {}, have = {};
    want.freq = AUDIO_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = 512;
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device) {
        snprintf(err, errsz, "%s", SDL_GetError());
        return false;
    }
    resampler = {};
    SDL_PauseAudioDevice(device, 0);
    return true;
}

bool audio_present() { return device != 0; }

void audio_close() {
    if (device) SDL_CloseAudioDevice(device);
    device = 0;
}

double audio_queue_ms() { return device ? SDL_GetQueuedAudioSize(device) * 1000.0 / (AUDIO_RATE * 2) : 0.0; }

void audio_clear() {
    if (device) SDL_ClearQueuedAudio(device);
}

void audio_queue_silence(int bytes) {
    static int16_t zeros[AUDIO_RATE / 5];
    if (!device) return;
    if (bytes > (int)sizeof zeros) bytes = sizeof zeros;
    SDL_QueueAudio(device, zeros, (Uint32)bytes);
}

void audio_pump(bool discard, double factor, int gain) {
    static int16_t in[8192];
    static int16_t out[AUDIO_MAX_OUT];
    const int n = core_sound_fetch(in, 8192);
    if (!device || discard) return;
    const double step = core_sound_rate() / AUDIO_RATE * factor;
    const int count = audio_resample(&resampler, in, n, step, gain, out, AUDIO_MAX_OUT);
    // A queue past 250 ms is stale (the loop was held up): start afresh.
    if (SDL_GetQueuedAudioSize(device) > 24000) SDL_ClearQueuedAudio(device);
    if (count) SDL_QueueAudio(device, out, (Uint32)(count * 2));
}
