// Headless runs and self-tests: the frame loop without a window, driven by
// the command line and SM2_ environment variables, reporting on standard
// error and writing its files into the current directory.
#include "app/headless.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/core.h"
#include "common/bytes.h"
#include "settings/config.h"
#include "app/main.h"
#include "netplay/net.h"
#include "compile/rec_build.h"
#include "training/training.h"
#include "platform/diag.h"

// parse_piece matches these names exactly, and each entry gives the input word (player) and the
// bit. The two players share the bit layout, and "test" exists only in player 1's word.
const headless_button_t headless_buttons[HEADLESS_BUTTONS] = {
    {"p1hq", 0, 0x0001},   {"p1hm", 0, 0x0002},    {"p1hf", 0, 0x0004},  {"p1lq", 0, 0x0008},
    {"p1lm", 0, 0x0010},   {"p1lf", 0, 0x0020},    {"p1up", 0, 0x0040},  {"p1down", 0, 0x0080},
    {"p1left", 0, 0x0100}, {"p1right", 0, 0x0200}, {"start1", 0, 0x0400}, {"coin1", 0, 0x0800},
    {"test", 0, 0x1000},   {"p2hq", 1, 0x0001},    {"p2hm", 1, 0x0002},  {"p2hf", 1, 0x0004},
    {"p2lq", 1, 0x0008},   {"p2lm", 1, 0x0010},    {"p2lf", 1, 0x0020},  {"p2up", 1, 0x0040},
    {"p2down", 1, 0x0080}, {"p2left", 1, 0x0100},  {"p2right", 1, 0x0200}, {"start2", 1, 0x0400},
    {"coin2", 1, 0x0800},
};

namespace {

// The button is held for frames start through start + hold - 1; button points into
// headless_buttons.
struct script_entry_t {
    int32_t start, hold;
    const headless_button_t* button;
};
// headless_load_script fills this table and headless_script_inputs reads it; nscript counts the
// entries in use.
script_entry_t script[SCRIPT_MAX];
int nscript;

// Real board frame period times 100, in milliseconds: ms/frame to percent.
constexpr double FULL_SPEED = 1695.9673288853764;
constexpr int SAMPLE_BLOCK = 4096;
constexpr int WAV_HEADER = 44;

const headless_button_t* find_button(const char* name, size_t len) {
    // Lengths are compared first, so a name that is only a prefix, such as "p1u", does not match
    // "p1up".
    for (const auto& b : headless_buttons)
        if (strlen(b.name) == len && !strncmp(b.name, name, len)) return &b;
    return nullptr;
}

// One script piece "FRAME:BUTTON" or "FRAME:BUTTON:HOLD" (6 frames held
// when HOLD is missing); false with what is wrong in err.
bool parse_piece(const char* piece, script_entry_t* e, char* err, size_t errsz) {
    const char* p = piece;
    long start, hold = 6;
    // ':' must follow the number; p is moved past it only when the number parsed.
    bool ok = main_parse_number(p, &p, &start) && *p++ == ':';
    const char* name = p;
    // The button name runs up to the next ':' or the end; an empty one, as in "10:", is rejected
    // below.
    size_t len = ok ? strcspn(p, ":") : 0;
    p += len;
    // For example, "120:p1hq:30" holds frames 120..149, and "120:p1hq" holds frames 120..125.
    if (ok && *p == ':') ok = main_parse_number(p + 1, &p, &hold) && hold > 0;
    // Anything left over, as in "5:p1hq:3x", makes the piece invalid.
    if (!ok || *p || !len) {
        snprintf(err, errsz, "%s: expected FRAME:BUTTON or FRAME:BUTTON:HOLD", piece);
        return false;
    }
    e->button = find_button(name, len);
    if (!e->button) {
        snprintf(err, errsz, "%s: unknown button %.*s", piece, (int)len, name);
        return false;
    }
    e->start = (int32_t)start;
    e->hold = (int32_t)hold;
    return true;
}

// Calls each(piece) for the comma-separated pieces of a --script value,
// skipping empty ones; stops at the first that returns false.
template <typename F>
bool each_piece(const char* value, F each) {
    char buf[4096];
    // The value is copied so that commas can be overwritten with terminators; snprintf cuts off
    // anything past 4095 characters.
    snprintf(buf, sizeof buf, "%s", value);
    for (char* piece = buf; piece;) {
        char* comma = strchr(piece, ',');
        if (comma) *comma = 0;
        // Empty pieces, from ",," or a trailing comma, never reach each.
        if (*piece && !each(piece)) return false;
        piece = comma ? comma + 1 : nullptr;
    }
    return true;
}

struct poke_t {
    int frame;
    uint32_t off, value;
};

// SM2_POKE: "frame:offset:byte" items; parsing stops at the first item
// that does not give all three.
std::vector<poke_t> read_pokes() {
    std::vector<poke_t> out;
    const char* s = diag.poke;
    while (s && *s) {
        poke_t p;
        int used = 0;
        // %n gives the characters consumed. The frame is decimal and the offset and value are hex,
        // so "300:1a0:ff" writes 0xff at offset 0x1a0 on frame 300. The value is cut to a byte
        // when applied.
        if (sscanf(s, "%d:%x:%x%n", &p.frame, &p.off, &p.value, &used) != 3) break;
        out.push_back(p);
        s += used;
        if (*s != ',') break;
        s++;
    }
    return out;
}

std::vector<long> read_frame_list(const char* s, bool* numbered) {
    std::vector<long> out;
    *numbered = s && strchr(s, ',');
    while (s && *s) {
        char* end;
        long v = strtol(s, &end, 10);
        if (end == s) break;
        out.push_back(v);
        s = *end == ',' ? end + 1 : end;
        // The list stops at the first number not followed by a comma: "100,200" gives both, and
        // "100;200" gives only 100.
        if (*end != ',') break;
    }
    return out;
}

bool write_bytes(const char* path, const void* data, size_t n) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, n, f) == n;
    // The fclose result counts too, since buffered data may fail to reach the file only when it is
    // closed.
    return fclose(f) == 0 && ok;
}

void dump_ram(int frame, bool numbered) {
    char a[32], b[32];
    if (numbered) {
        snprintf(a, sizeof a, "ram0_%05d.bin", frame);
        snprintf(b, sizeof b, "ram2_%05d.bin", frame);
    } else {
        snprintf(a, sizeof a, "ram0.bin");
        snprintf(b, sizeof b, "ram2.bin");
    }
    // The two writes take RAM2 as the bytes right after RAM0 in core_ram.
    write_bytes(a, core_ram(), CORE_RAM0_SIZE);
    write_bytes(b, core_ram() + CORE_RAM0_SIZE, CORE_RAM2_SIZE);
}

// One frame, and the end of the program if a fault stopped the CPU in it.
void frame() {
    core_run_frame();
    headless_check_stopped();
}

// The sizes come from the sample count for 16-bit mono: 48000 samples give 96000 data bytes and a
// RIFF size of 96036. The header overwrites the 44 blank bytes written when the file was opened.
void write_wav_header(FILE* f, uint32_t samples, uint32_t rate) {
    uint8_t h[WAV_HEADER];
    memcpy(h, "RIFF", 4);
    put32(h + 4, samples * 2 + 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, rate);
    put32(h + 28, rate * 2);
    put16(h + 32, 2);
    put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put32(h + 40, samples * 2);
    fseek(f, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, f);
}

void write_interp_hist(const char* path) {
    FILE* f = fopen(path, "w");
    if (!f) return;
    const uint32_t* hist = core_interp_hist();
    for (uint32_t i = 0; i < CORE_HIST_WORDS; i++)
        if (hist[i] > 1000) fprintf(f, "%08x %u\n", CORE_HIST_BASE + 4 * i, hist[i]);
    fclose(f);
}

bool load_snapshot(const char* path, uint8_t* dst, size_t size) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    size_t got = fread(dst, 1, size, f);
    fclose(f);
    // A file shorter than size fails the load.
    return got == size;
}

// A picture the run was asked for; a failure is reported and fails the run.
bool shot(const char* name) {
    char err[256];
    if (core_save_ppm(name, err, sizeof err)) return true;
    fprintf(stderr, "can't write %s: %s\n", name, err);
    return false;
}

// Replays frames first..last as the loop ran them.
void replay(int first, int last) {
    // Each frame repeats the main loop's steps in the same order (script, frame, checkpoint), so
    // the rewind test can compare hashes.
    for (int f = first; f <= last; f++) {
        apply_script(f);
        frame();
        core_checkpoint();
    }
}

}  // namespace

void headless_check_stopped() {
    if (!core_stopped()) return;
    // The dump files are unnumbered. Status 2 sets this stop apart from status 1 for errors and
    // status 3 for rewind mismatches.
    dump_ram(0, false);
    uint64_t r[32];
    uint32_t epc = core_registers(r);
    for (int i = 0; i < 32; i++)
        fprintf(stderr, "r%-2d=%016llx%s", i, (unsigned long long)r[i], (i & 3) == 3 ? "\n" : " ");
    fprintf(stderr, "epc=%08x ra=%08x\n", epc, (uint32_t)r[31]);
    exit(2);
}

bool headless_check_script(const char* value, char* err, size_t errsz) {
    script_entry_t e;
    // e is scratch; checking stops at the first bad piece, with its message left in err.
    return each_piece(value, [&](const char* piece) { return parse_piece(piece, &e, err, errsz); });
}

void headless_load_script() {
    // The count is reset, so loading twice does not duplicate entries.
    nscript = 0;
    for (const char* value : opt.scripts)
        each_piece(value, [](const char* piece) {
            // The command line was checked; a piece that is not right adds nothing.
            script_entry_t e;
            char err[256];
            // Entries beyond SCRIPT_MAX are dropped, but the lambda returns true, so the remaining
            // pieces are still read.
            if (parse_piece(piece, &e, err, sizeof err) && nscript < SCRIPT_MAX) script[nscript++] = e;
            return true;
        });
}

void headless_script_inputs(int frame, uint32_t pressed[2]) {
    pressed[0] = pressed[1] = 0;
    for (int i = 0; i < nscript; i++) {
        const script_entry_t& e = script[i];
        // The 64-bit sum keeps start + hold from overflowing; when entries overlap, their bits are
        // ORed together.
        if (e.start <= frame && (int64_t)frame < (int64_t)e.start + e.hold) pressed[e.button->player] |= e.button->bit;
    }
}

void apply_script(int frame) {
    uint32_t pressed[2];
    headless_script_inputs(frame, pressed);
    core_set_inputs(pressed[0], pressed[1]);
}

int headless_run() {
    headless_load_script();
    // The network tests run with the script loaded but skip everything below.
    if (opt.net_test_host || opt.net_test_join) return net_headless_test();
    // The loop continues after the core's current frame; after a state loaded at frame 500 it runs
    // 501 through n_frames.
    const long n_frames = opt.headless, first_frame = (long)core_frame() + 1;
    // A save frame outside the loop's range is rejected before any frame runs.
    if (opt.save_at_path && (opt.save_at_frame > n_frames || opt.save_at_frame < first_frame)) {
        bool late = opt.save_at_frame > n_frames;
        fprintf(stderr, "--save-at %ld: the run %s at frame %ld, so nothing would be saved\n", opt.save_at_frame,
                late ? "ends" : "starts", late ? n_frames : first_frame);
        return 1;
    }
    if (diag.history || opt.rewind_test) core_set_history(0x40000000);
    const char* wav_path = diag.wav;
    FILE* wav = nullptr;
    if (wav_path && *wav_path) {
        wav = fopen(wav_path, "wb");
        if (!wav) {
            fprintf(stderr, "SM2_WAV: cannot write %s: %s\n", wav_path, strerror(errno));
            return 1;
        }
        static const uint8_t blank[WAV_HEADER] = {};
        // This header is only a placeholder; write_wav_header rewrites it at the end, once the
        // sample count is known.
        fwrite(blank, 1, sizeof blank, wav);
    }
    const char* hist_path = diag.interp_hist;
    if (hist_path) core_interp_hist_start();

    const std::vector<poke_t> pokes = read_pokes();
    long training_from = -1;  // SM2_TRAINING: training mode on from this frame
    if (const char* e = diag.training) {
        const char* end;
        if (!main_parse_number(e, &end, &training_from) || *end) {
            fprintf(stderr, "SM2_TRAINING: %s is not a frame number\n", e);
            return 1;
        }
    }
    bool dump_numbered;
    const std::vector<long> dumps = read_frame_list(diag.dump_at, &dump_numbered);
    const bool speed = diag.speed;
    const long rewind_every = opt.rewind_test;
    double time_sum = 0, time_max = 0;
    core_stats_t last = core_stats();
    int mismatches = 0;
    bool outputs_ok = true;  // every file the run was asked to write was written
    uint32_t samples = 0;

    for (long k = first_frame; k <= n_frames; k++) {
        if (opt.trace_from > 0 && k == opt.trace_from) core_set_trace(true);
        apply_script((int)k);
        for (const poke_t& p : pokes)
            if (p.frame == k && p.off < CORE_RAM2_SIZE) core_poke_ram2(p.off, (uint8_t)p.value);
        // From the given frame on, training mode is set again on every frame.
        if (training_from >= 0 && k >= training_from) {
            cfg.training = 1;
            training_apply(true);
        }

        // Only the frame and its checkpoint are timed; run-ahead, saves and the rewind test are
        // not.
        auto t0 = std::chrono::steady_clock::now();
        frame();
        core_checkpoint();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

        if (opt.runahead > 0) {
            // These frames run on the inputs set for frame k, since apply_script is not called for
            // them; core_rollback follows the checkpoint just taken.
            for (long r = 0; r < opt.runahead; r++) frame();
            core_rollback();
        }
        if (opt.save_at_path && k == opt.save_at_frame) {
            char err[256];
            if (core_save_state(opt.save_at_path, err, sizeof err))
                fprintf(stderr, "saved %s at frame %d\n", opt.save_at_path, (int)k);
            else {
                fprintf(stderr, "%s: save failed: %s\n", opt.save_at_path, err);
                outputs_ok = false;
            }
        }
        // The test skips the first multiple: with rewind_every 30, it tests frames 60, 90, and so
        // on. It rewinds up to 30 steps while core_rewind succeeds, replays them and compares
        // hashes.
        if (rewind_every > 0 && k % rewind_every == 0 && k > rewind_every) {
            uint64_t want = core_hash();
            int back = 0;
            while (back < rewind_every && core_rewind()) back++;
            // For example, k 90 with back 30 replays frames 61..90.
            replay((int)k - back + 1, (int)k);
            bool match = core_hash() == want;
            mismatches += !match;
            fprintf(stderr, "rewind test frame %d: back %d, %s (%.1f MB history)\n", (int)k, back,
                    match ? "match" : "MISMATCH", core_history_bytes() / 1048576.0);
        }

        time_sum += ms;
        if (ms > time_max) time_max = ms;
        if (k % 60 == 0) {
            if (speed) {
                double avg = time_sum / 60;
                const core_stats_t now = core_stats();
                uint64_t cycles = now.cycles - last.cycles, interp = now.interpreted - last.interpreted;
                // The + 1 avoids dividing by zero when no cycles ran.
                double interpreted = 100.0 * (double)interp / (double)(cycles + 1);
                fprintf(stderr,
                        "frames %d-%d: %.1f ms/frame (%.0f%% speed) worst %.1f ms, %.0f%% interpreted, code gen %u\n",
                        (int)k - 59, (int)k, avg, FULL_SPEED / avg, time_max, interpreted, now.code_gen);
                last = now;
            }
            // The counters reset every 60 frames even without SM2_SPEED.
            time_sum = time_max = 0;
        }
        for (long d : dumps)
            if (d == k) dump_ram((int)k, dump_numbered);
        if (wav) {
            static int16_t block[SAMPLE_BLOCK];
            int got;
            // Sound is drained in blocks of SAMPLE_BLOCK until the fetch returns 0 or less.
            while ((got = core_sound_fetch(block, SAMPLE_BLOCK)) > 0) {
                fwrite(block, 2, (size_t)got, wav);
                samples += (uint32_t)got;
            }
        }
        if (opt.shot_every > 0 && k % opt.shot_every == 0) {
            char name[32];
            snprintf(name, sizeof name, "frame_%05d.ppm", (int)k);
            // A failed picture does not stop the run; it only changes the exit status.
            outputs_ok &= shot(name);
            fprintf(stderr, "frame %d pc=%08x\n", (int)k, core_pc());
        }
    }

    // The final picture is written on every run that reaches this point.
    outputs_ok &= shot("frame_last.ppm");
    fprintf(stderr, "state hash %016llx at frame %llu\n", (unsigned long long)core_hash(),
            (unsigned long long)core_frame());
    // The histogram and the sound file are completed even when the rewind
    // test failed, so what the run produced can still be examined.
    if (hist_path && core_interp_hist()) write_interp_hist(hist_path);
    bool wav_failed = false;
    if (wav) {
        uint32_t rate = (uint32_t)core_sound_rate();
        write_wav_header(wav, samples, rate);
        // A write that failed on the way (a full disk) shows in the stream's
        // error flag or when the last of it is flushed.
        wav_failed = ferror(wav) != 0;
        wav_failed = fclose(wav) != 0 || wav_failed;
        if (wav_failed)
            fprintf(stderr, "SM2_WAV: could not write %s\n", wav_path);
        else
            fprintf(stderr, "wrote %u samples at %u Hz\n", samples, rate);
    }
    // Mismatches take precedence: status 3, else 1 if any output failed, else 0.
    if (mismatches) {
        fprintf(stderr, "%d rewind mismatches\n", mismatches);
        return 3;
    }
    return outputs_ok && !wav_failed ? 0 : 1;
}

int headless_self_tests(bool* handled) {
    *handled = false;
    if (const char* e = diag.reset_test) {
        *handled = true;
        // atol gives 0 for text that is not a number, so no frames run.
        long n = atol(e);
        for (long i = 0; i < n; i++) frame();
        core_netplay_reset();
        fprintf(stderr, "after reset: hash %016llx quick %016llx\n", (unsigned long long)core_hash(),
                (unsigned long long)core_quick_hash());
        write_bytes("reset_ram.bin", core_ram(), CORE_RAM0_SIZE + CORE_RAM2_SIZE);
        size_t size[CORE_STATE_PARTS];
        // core_state_sizes returns the total size and fills in each part's size, printed in that
        // order below.
        std::vector<uint8_t> blob(core_state_sizes(size));
        core_state_capture(blob.data());
        write_bytes("reset_core.bin", blob.data(), blob.size());
        fprintf(stderr, "core parts: cpu %zu rec %zu ide %zu sound %zu machine %zu\n", size[0], size[1], size[2],
                size[3], size[4]);
        return 0;
    }
    if (const char* e = diag.switch_test) {
        int frames, index;
        // On success, handled stays false, so the caller carries on with the normal run on the
        // switched version.
        if (sscanf(e, "%d:%d", &frames, &index) != 2) {
            *handled = true;
            fprintf(stderr, "SM2_SWITCH_TEST: %s is not FRAMES:VERSION\n", e);
            return 1;
        }
        for (int i = 0; i < frames; i++) frame();
        char msg[256];
        if (!main_switch_version(index, msg, sizeof msg)) {
            *handled = true;
            fprintf(stderr, "%s\n", msg);
            return 1;
        }
        // msg is reused for the cache report.
        if (!diag.norec && rec_build_load_cached(msg, sizeof msg)) fprintf(stderr, "rec: %s\n", msg);
    }
    return 0;
}

int headless_recomp() {
    // The arrays are static, which keeps the RAM-sized buffers off the stack.
    static uint8_t ram0[CORE_RAM0_SIZE], ram2[CORE_RAM2_SIZE];
    if (!load_snapshot(opt.recomp_args[0], ram0, sizeof ram0) ||
        !load_snapshot(opt.recomp_args[1], ram2, sizeof ram2)) {
        fprintf(stderr, "recomp: cannot read the snapshot\n");
        return 1;
    }
    char err[512];
    if (!core_translate_snapshot(ram0, ram2, opt.recomp_args[2], err, sizeof err)) {
        fprintf(stderr, "recomp: %s\n", err);
        return 1;
    }
    return 0;
}
