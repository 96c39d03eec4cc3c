/*
 * Moves the sound board's samples to SDL's audio queue: audio_pump fetches them, audio_resample
 * converts them by linear interpolation with a position carried from call to call, and
 * SDL_QueueAudio appends the result. audio_queue_ms reads the queue's length back for the pacing.
 */
#include "frontend/audio.h"

#include <SDL.h>

#include <cstdio>

#include "board/core.h"

int audio_resample(audio_resampler_t* r, const int16_t* in, int n, double step, int gain, int16_t* out, int max) {
    if (n <= 0) return 0;
    int count = 0;
    double pos = r->pos;
    while (count < max) {
        const int i = (int)pos;
        if (i >= n) break;
        const double a = i == 0 ? r->last : in[i - 1];
        // Interpolates between the previous sample and this one. At i = 0 the previous sample is
        // the last one of the last call, so pushes join without a step. For example, pos 2.25
        // gives in[1] + 0.25 * (in[2] - in[1]).
        const double s = a + (in[i] - a) * (pos - i);
        out[count++] = (int16_t)((int)s * gain / 256);
        pos += step;
    }
    // With n = 100 and pos 101.3, the next call starts at 1.3. If max ended the loop first, the
    // rest of this input is dropped and only the fraction is kept.
    r->pos = pos >= n ? pos - n : pos - (int)pos;
    r->last = in[n - 1];
    return count;
}

bool audio_open(audio_t* a, char* err, size_t errsz) {
    SDL_AudioSpec want = {}, have = {};
    want.freq = AUDIO_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = 512;
    a->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!a->device) {
        snprintf(err, errsz, "%s", SDL_GetError());
        return false;
    }
    a->resampler = {};
    SDL_PauseAudioDevice(a->device, 0);
    return true;
}

bool audio_present(const audio_t* a) { return a->device != 0; }

void audio_close(audio_t* a) {
    if (a->device) SDL_CloseAudioDevice(a->device);
    a->device = 0;
}

double audio_queue_ms(const audio_t* a) {
    return a->device ? SDL_GetQueuedAudioSize(a->device) * 1000.0 / (AUDIO_RATE * 2) : 0.0;
}

void audio_clear(audio_t* a) {
    if (a->device) SDL_ClearQueuedAudio(a->device);
}

void audio_queue_silence(audio_t* a, int bytes) {
    static const int16_t zeros[AUDIO_RATE / 5] = {};
    if (!a->device) return;
    if (bytes > (int)sizeof zeros) bytes = sizeof zeros;
    SDL_QueueAudio(a->device, zeros, (Uint32)bytes);
}

void audio_pump(audio_t* a, bool discard, double factor, int gain) {
    const int n = core_sound_fetch(a->in, AUDIO_MAX_IN);
    if (!a->device || discard) return;
    const double step = core_sound_rate() / AUDIO_RATE * factor;
    const int count = audio_resample(&a->resampler, a->in, n, step, gain, a->out, AUDIO_MAX_OUT);
    // A queue past 250 ms is stale (the loop was held up): start afresh.
    if (SDL_GetQueuedAudioSize(a->device) > 24000) SDL_ClearQueuedAudio(a->device);
    if (count) SDL_QueueAudio(a->device, a->out, (Uint32)(count * 2));
}
