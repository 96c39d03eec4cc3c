// Headless runs and self-tests: the frame loop without a window, driven by
// the command line and SM2_ environment variables, reporting on standard
// error and writing its files into the current directory.
#include "main/headless.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "devices/ide.h"
#include "main/machine.h"
#include "main/main.h"
#include "rec/rec.h"
#include "rec/rec_build.h"
#include "rec/recomp.h"
#include "state/state.h"

// Each name maps to a player (0 or 1) and a bit of that player's input word; apply_script clears
// the bit while the button is held, so a pressed button reads as 0.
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

// One button held from frame start for hold frames, that is, frames start through start + hold -
// 1.
struct script_entry_t {
    int32_t start, hold;
    const headless_button_t* button;
};
// Filled by headless_load_script; entries beyond SCRIPT_MAX are dropped.
script_entry_t script[SCRIPT_MAX];
int nscript;

// Real board frame period times 100, in milliseconds: ms/frame to percent.
constexpr double FULL_SPEED = 1695.9673288853764;
// Samples fetched per sound_fetch call while SM2_WAV is written.
constexpr int SAMPLE_BLOCK = 4096;
// Bytes in the RIFF header; it is written as zeros first and filled in at the end, once the sample
// count is known.
constexpr int WAV_HEADER = 44;

// Compares exactly len characters, because name points into a longer piece; for example, "p1upx"
// does not match "p1up".
const headless_button_t* find_button(const char* name, size_t len) {
    for (const auto& b : headless_buttons)
        if (strlen(b.name) == len && !strncmp(b.name, name, len)) return &b;
    return nullptr;
}

// One script piece "FRAME:BUTTON" or "FRAME:BUTTON:HOLD" (6 frames held
// when HOLD is missing); false with what is wrong in err.
bool parse_piece(const char* piece, script_entry_t* e, char* err, size_t errsz) {
    const char* p = piece;
    long start, hold = 6;
    // The frame must be followed at once by a colon; p moves past that character only when the
    // number parsed.
    bool ok = main_parse_number(p, &p, &start) && *p++ == ':';
    const char* name = p;
    // The button name runs to the next colon or to the end. len stays 0 after a bad frame, so the
    // error below is reported.
    size_t len = ok ? strcspn(p, ":") : 0;
    p += len;
    // A hold of 0 or less is refused, and any text after the hold fails the *p test. Example:
    // "120:p1hf:30" gives start 120 and hold 30, while "120:p1hf" gives hold 6.
    if (ok && *p == ':') ok = main_parse_number(p + 1, &p, &hold) && hold > 0;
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
    // Copied so that commas can be replaced by terminators; snprintf cuts values longer than the
    // buffer.
    snprintf(buf, sizeof buf, "%s", value);
    for (char* piece = buf; piece;) {
        char* comma = strchr(piece, ',');
        if (comma) *comma = 0;
        // Empty pieces, as in "a,,b" or after a trailing comma, are skipped rather than passed to
        // each.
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
    const char* s = getenv("SM2_POKE");
    while (s && *s) {
        poke_t p;
        int used = 0;
        // The frame is decimal while the offset and byte are hex; %n records how far the item went
        // so the scan can continue after it. Example: "100:1f0:ff" writes 0xff at offset 0x1f0
        // past RAM0 on frame 100.
        if (sscanf(s, "%d:%x:%x%n", &p.frame, &p.off, &p.value, &used) != 3) break;
        out.push_back(p);
        s += used;
        // Items are separated by single commas; any other character ends the list.
        if (*s != ',') break;
        s++;
    }
    return out;
}

// Reads decimal frame numbers separated by commas and stops at the first one that is not a number.
// numbered is true when the text contains a comma, which makes dump_ram put the frame into its
// file names; a single frame writes ram0.bin and ram2.bin.
std::vector<long> read_frame_list(const char* s, bool* numbered) {
    std::vector<long> out;
    *numbered = s && strchr(s, ',');
    while (s && *s) {
        char* end;
        long v = strtol(s, &end, 10);
        if (end == s) break;
        out.push_back(v);
        s = *end == ',' ? end + 1 : end;
        if (*end != ',') break;
    }
    return out;
}

bool write_bytes(const char* path, const void* data, size_t n) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, n, f) == n;
    // fclose is checked as well, because buffered data may only fail to be written when the file
    // is closed.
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
    // Write failures are not reported for these dumps.
    write_bytes(a, ram, RAM0_SIZE);
    write_bytes(b, ram + RAM0_SIZE, RAM2_SIZE);
}

// Sizes count 16-bit mono samples: the RIFF size is the data bytes plus the 36 header bytes that
// follow it, and the byte rate is rate * 2. Example: 48000 samples give a data size of 96000 and a
// RIFF size of 96036.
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
    // Seeks back over the blank header written at the start of the run.
    fseek(f, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, f);
}

void write_interp_hist(const char* path) {
    FILE* f = fopen(path, "w");
    if (!f) return;
    // Lists only entries counted more than 1000 times, each printed as address 0x88000000 + 4 * i.
    for (uint32_t i = 0; i < INTERP_HIST_WORDS; i++)
        if (cpu_interp_hist[i] > 1000) fprintf(f, "%08x %u\n", 0x88000000u + 4 * i, cpu_interp_hist[i]);
    fclose(f);
}

bool load_snapshot(const char* path, uint8_t* dst, size_t size) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    // A short file counts as a failure, even though dst may be partly filled.
    size_t got = fread(dst, 1, size, f);
    fclose(f);
    return got == size;
}

// A picture the run was asked for; a failure is reported and fails the run.
bool shot(const char* name) {
    char err[256];
    if (save_ppm(name, err, sizeof err)) return true;
    fprintf(stderr, "can't write %s: %s\n", name, err);
    return false;
}

// Replays frames first..last as the loop ran them.
void replay(int first, int last) {
    // Repeats the same three steps as the main loop for each frame, so the replayed frames take
    // the same inputs and checkpoints.
    for (int f = first; f <= last; f++) {
        apply_script(f);
        run_frame();
        state_checkpoint();
    }
}

}  // namespace

bool headless_check_script(const char* value, char* err, size_t errsz) {
    script_entry_t e;
    // Parses every piece into a throwaway entry, only to report the first error.
    return each_piece(value, [&](const char* piece) { return parse_piece(piece, &e, err, errsz); });
}

void headless_load_script() {
    // Starts from empty on each call, so loading twice does not duplicate entries.
    nscript = 0;
    for (const char* value : opt.scripts)
        each_piece(value, [](const char* piece) {
            // The command line was checked; a piece that is not right adds nothing.
            script_entry_t e;
            char err[256];
            if (parse_piece(piece, &e, err, sizeof err) && nscript < SCRIPT_MAX) script[nscript++] = e;
            return true;
        });
}

void apply_script(int frame) {
    // Inputs are active-low: all bits set means nothing is pressed, and each entry covering frame
    // clears its button's bit. The end is computed in 64 bits so that start + hold cannot overflow
    // int32_t.
    hw.p1 = hw.p2 = 0xFFFFFFFFu;
    for (int i = 0; i < nscript; i++) {
        const script_entry_t& e = script[i];
        if (e.start <= frame && (int64_t)frame < (int64_t)e.start + e.hold) {
            uint32_t& word = e.button->player ? hw.p2 : hw.p1;
            word &= ~e.button->bit;
        }
    }
}

int headless_run() {
    if (opt.net_test_host || opt.net_test_join) {
        fprintf(stderr, "netplay: the netplay test is not part of this build\n");
        return 1;
    }
    headless_load_script();
    // The loop runs from the frame after the machine's current one through frame opt.headless
    // inclusive.
    const long n_frames = opt.headless, first_frame = (long)machine_frame() + 1;
    // A --save-at frame outside that range is refused before running, because the loop would never
    // reach it.
    if (opt.save_at_path && (opt.save_at_frame > n_frames || opt.save_at_frame < first_frame)) {
        bool late = opt.save_at_frame > n_frames;
        fprintf(stderr, "--save-at %ld: the run %s at frame %ld, so nothing would be saved\n", opt.save_at_frame,
                late ? "ends" : "starts", late ? n_frames : first_frame);
        return 1;
    }
    // Any SM2_HISTORY value, or a rewind test, sets up state history so that state_rewind has
    // states to return to.
    if (getenv("SM2_HISTORY") || opt.rewind_test) state_set_history(0x40000000);
    const char* wav_path = getenv("SM2_WAV");
    FILE* wav = nullptr;
    if (wav_path && *wav_path) {
        wav = fopen(wav_path, "wb");
        if (!wav) {
            fprintf(stderr, "SM2_WAV: cannot write %s: %s\n", wav_path, strerror(errno));
            return 1;
        }
        // A zero header holds the place; write_wav_header overwrites it once the sample count is
        // known.
        static const uint8_t blank[WAV_HEADER] = {};
        fwrite(blank, 1, sizeof blank, wav);
    }
    const char* hist_path = getenv("SM2_INTERP_HIST");
    // Allocated only when asked for and not already present; calloc starts every count at zero.
    if (hist_path && !cpu_interp_hist) cpu_interp_hist = (uint32_t*)calloc(INTERP_HIST_WORDS, 4);

    const std::vector<poke_t> pokes = read_pokes();
    bool dump_numbered;
    const std::vector<long> dumps = read_frame_list(getenv("SM2_DUMP_AT"), &dump_numbered);
    // Any value, even an empty one, turns on the speed report.
    const bool speed = getenv("SM2_SPEED");
    const long rewind_every = opt.rewind_test;
    double time_sum = 0, time_max = 0;
    uint64_t last_cycles = cpu.cycles, last_interp = cpu_interp_count;
    int mismatches = 0;
    bool outputs_ok = true;  // every file the run was asked to write was written
    uint32_t samples = 0;

    for (long k = first_frame; k <= n_frames; k++) {
        // Tracing starts at that frame and stays on for the rest of the run.
        if (opt.trace_from > 0 && k == opt.trace_from) cpu_trace = true;
        apply_script((int)k);
        for (const poke_t& p : pokes)
            if (p.frame == k && p.off <= 0x7FFFFF) {
                ram[RAM0_SIZE + p.off] = (uint8_t)p.value;
                ram_dirty[(RAM0_SIZE + p.off) >> 12] = 1;
            }

        // Only the frame and its checkpoint are timed; run-ahead, saving and the rewind test are
        // left out.
        auto t0 = std::chrono::steady_clock::now();
        run_frame();
        state_checkpoint();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

        // Runs opt.runahead extra frames after the checkpoint and then calls state_rollback.
        if (opt.runahead > 0) {
            for (long r = 0; r < opt.runahead; r++) run_frame();
            state_rollback();
        }
        if (opt.save_at_path && k == opt.save_at_frame) {
            if (state_save_file(opt.save_at_path))
                fprintf(stderr, "saved %s at frame %d\n", opt.save_at_path, (int)k);
            else {
                fprintf(stderr, "%s: save failed\n", opt.save_at_path);
                outputs_ok = false;
            }
        }
        // After the first period, every rewind_every frames it records the hash, rewinds up to
        // rewind_every states, replays those frames and compares the hash. Example with 60: at
        // frame 120, if all 60 states are available, it replays frames 61 through 120.
        if (rewind_every > 0 && k % rewind_every == 0 && k > rewind_every) {
            uint64_t want = state_hash();
            int back = 0;
            while (back < rewind_every && state_rewind()) back++;
            replay((int)k - back + 1, (int)k);
            bool match = state_hash() == want;
            mismatches += !match;
            fprintf(stderr, "rewind test frame %d: back %d, %s (%.1f MB history)\n", (int)k, back,
                    match ? "match" : "MISMATCH", state_history_bytes() / 1048576.0);
        }

        time_sum += ms;
        if (ms > time_max) time_max = ms;
        // Every 60 frames the timing window starts over; with SM2_SPEED it is reported first.
        // Example: an average of 8.48 ms gives FULL_SPEED / 8.48, about 200 percent speed.
        if (k % 60 == 0) {
            if (speed) {
                double avg = time_sum / 60;
                uint64_t cycles = cpu.cycles - last_cycles, interp = cpu_interp_count - last_interp;
                // Adding 1 to cycles keeps the division defined when no cycles ran.
                double interpreted = 100.0 * (double)interp / (double)(cycles + 1);
                fprintf(stderr,
                        "frames %d-%d: %.1f ms/frame (%.0f%% speed) worst %.1f ms, %.0f%% interpreted, code gen %u\n",
                        (int)k - 59, (int)k, avg, FULL_SPEED / avg, time_max, interpreted, rec_code_gen);
                last_cycles = cpu.cycles;
                last_interp = cpu_interp_count;
            }
            time_sum = time_max = 0;
        }
        for (long d : dumps)
            if (d == k) dump_ram((int)k, dump_numbered);
        if (wav) {
            static int16_t block[SAMPLE_BLOCK];
            int got;
            // Drains all the sound produced so far, up to SAMPLE_BLOCK samples per fetch; samples
            // counts 16-bit samples for the header.
            while ((got = sound_fetch(block, SAMPLE_BLOCK)) > 0) {
                fwrite(block, 2, (size_t)got, wav);
                samples += (uint32_t)got;
            }
        }
        if (opt.shot_every > 0 && k % opt.shot_every == 0) {
            char name[32];
            // The frame number is zero-padded to five digits, so the files sort in frame order.
            snprintf(name, sizeof name, "frame_%05d.ppm", (int)k);
            outputs_ok &= shot(name);
            fprintf(stderr, "frame %d pc=%08x\n", (int)k, cpu.pc);
        }
    }

    // frame_last.ppm is written at the end of every run, and a failure to write it fails the run
    // like any other requested file.
    outputs_ok &= shot("frame_last.ppm");
    fprintf(stderr, "state hash %016llx at frame %llu\n", (unsigned long long)state_hash(),
            (unsigned long long)machine_frame());
    // The histogram and the sound file are completed even when the rewind
    // test failed, so what the run produced can still be examined.
    if (hist_path && cpu_interp_hist) write_interp_hist(hist_path);
    bool wav_failed = false;
    if (wav) {
        uint32_t rate = (uint32_t)sound_rate();
        // Written after the loop because only now is the sample count known.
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
    // Rewind mismatches give exit code 3, which takes precedence over output failures, which give
    // 1.
    if (mismatches) {
        fprintf(stderr, "%d rewind mismatches\n", mismatches);
        return 3;
    }
    return outputs_ok && !wav_failed ? 0 : 1;
}

// handled tells the caller whether the test ended the run; a successful switch test leaves it
// false, so the normal run goes on with the new version.
int headless_self_tests(bool* handled) {
    *handled = false;
    if (const char* e = getenv("SM2_RESET_TEST")) {
        *handled = true;
        // atol gives 0 for text that is not a number, and then the reset follows at once.
        long n = atol(e);
        for (long i = 0; i < n; i++) run_frame();
        machine_netplay_reset();  // reset, 1000 frames with nothing pressed, new baseline
        fprintf(stderr, "after reset: hash %016llx quick %016llx\n", (unsigned long long)state_hash(),
                (unsigned long long)state_quick_hash());
        write_bytes("reset_ram.bin", ram, RAM_SIZE);
        size_t size[STATE_CORE_PARTS];
        // state_core_sizes fills in each part's size and returns the total, which sizes the
        // buffer.
        std::vector<uint8_t> blob(state_core_sizes(size));
        state_core_capture(blob.data());
        write_bytes("reset_core.bin", blob.data(), blob.size());
        fprintf(stderr, "core parts: cpu %zu rec %zu ide %zu sound %zu machine %zu\n", size[0], size[1], size[2],
                size[3], size[4]);
        return 0;
    }
    if (const char* e = getenv("SM2_SWITCH_TEST")) {
        int frames, index;
        // Only a malformed value or a failed switch ends the run here, with code 1.
        if (sscanf(e, "%d:%d", &frames, &index) != 2) {
            *handled = true;
            fprintf(stderr, "SM2_SWITCH_TEST: %s is not FRAMES:VERSION\n", e);
            return 1;
        }
        for (int i = 0; i < frames; i++) run_frame();
        char msg[256];
        if (!machine_switch_version(index, msg, sizeof msg)) {
            *handled = true;
            fprintf(stderr, "%s\n", msg);
            return 1;
        }
        // Code for the old version is dropped before the reset; the cached code for the new
        // version is then loaded unless SM2_NOREC is set, and msg says what was loaded.
        rec_unload();
        machine_reset();
        if (!getenv("SM2_NOREC") && rec_build_load_cached(msg, sizeof msg)) fprintf(stderr, "rec: %s\n", msg);
    }
    return 0;
}

// Reads two raw RAM snapshots from recomp_args[0] and [1], whose sizes must match exactly, then
// passes recomp_args[2] as the output to both generators, the second of which gets up to six sound
// code images.
int headless_recomp() {
    // Static so that the large snapshot buffers are not placed on the stack.
    static uint8_t ram0[RAM0_SIZE], ram2[RAM2_SIZE];
    if (!load_snapshot(opt.recomp_args[0], ram0, sizeof ram0) ||
        !load_snapshot(opt.recomp_args[1], ram2, sizeof ram2)) {
        fprintf(stderr, "recomp: cannot read the snapshot\n");
        return 1;
    }
    rec_dsp_image_t images[6];
    int nimages = sound_code_images(images, 6);
    char err[512];
    if (!recomp_generate(ram0, ram2, opt.recomp_args[2], nullptr, err, sizeof err) ||
        !adsprec_generate(images, nimages, opt.recomp_args[2], err, sizeof err)) {
        fprintf(stderr, "recomp: %s\n", err);
        return 1;
    }
    return 0;
}
