// Costs of the state part: a checkpoint by number of changed pages, a
// rollback, one rewind step, and history bytes per frame for a program that
// redraws a whole framebuffer every frame.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "state/fake_devices.h"
#include "state/state.h"

namespace {

using clock_type = std::chrono::steady_clock;
double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// Changes 16 words spread over each of n RAM2 pages, as a store would.
void change_pages(int n, uint32_t salt) {
    for (int p = 0; p < n; p++) {
        // RAM2 pages start at RAM0_SIZE / 4096 within ram; taking every other page means n = 1000
        // reaches 1998 pages past that start.
        uint32_t page = RAM0_SIZE / 4096 + (uint32_t)p * 2;  // every other page of RAM2
        for (int w = 0; w < 16; w++) {
            // Sixteen words 256 bytes apart span the whole 4096-byte page. A different salt
            // changes every value, so each repetition really alters the page.
            uint32_t off = page * 4096 + w * 256, v = salt * 2654435761u + w;
            memcpy(machine_cpu.ram + off, &v, 4);
        }
        // The memcpy goes straight into ram and sets no dirty flag itself, so the page is flagged
        // here for the checkpoint to find.
        machine_cpu.ram_dirty[page] = 1;
    }
}

void bench_checkpoints() {
    const int reps = 200;
    // n = 0 measures a checkpoint's fixed cost when nothing has changed.
    for (int n : {0, 10, 100, 1000}) {
        for (bool history : {false, true}) {
            state_set_history(history ? 1ull << 32 : 0);
            double total = 0;
            for (int r = 0; r < reps; r++) {
                change_pages(n, (uint32_t)r + 1);
                auto t = clock_type::now();
                state_checkpoint();
                total += ms_since(t);
            }
            uint64_t bytes = state_history_bytes();
            printf("checkpoint, %4d changed pages, history %-3s: %8.3f ms", n, history ? "on" : "off", total / reps);
            // Each repetition adds one checkpoint record, so the history bytes divided by reps
            // give the bytes per record.
            if (history) printf(", %.0f bytes a record", (double)bytes / reps);
            printf("\n");
            state_set_history(0);
        }
    }
}

void bench_rollback_and_rewind() {
    for (int n : {10, 100, 1000}) {
        const int reps = 100;
        double total = 0;
        for (int r = 0; r < reps; r++) {
            change_pages(n, (uint32_t)r + 7);
            auto t = clock_type::now();
            // Each rollback undoes only the n pages changed since the last checkpoint.
            state_rollback();
            total += ms_since(t);
        }
        printf("rollback, %4d changed pages: %8.3f ms\n", n, total / reps);

        // One hundred checkpoints with history on build the records that the rewind loop below
        // walks back through.
        state_set_history(1ull << 32);
        for (int r = 0; r < reps; r++) {
            change_pages(n, (uint32_t)r + 1000);
            state_checkpoint();
        }
        // The whole rewind chain is timed at once and divided by the steps it took.
        auto t = clock_type::now();
        int steps = 0;
        while (state_rewind()) steps++;
        printf("rewind step, %4d changed pages a record: %8.3f ms\n", n, ms_since(t) / steps);
        state_set_history(0);
    }
}

bool load_frame_program() {
    FILE* f = fopen(FRAMES_ROM, "rb");
    if (!f) return false;
    // Zeroing first leaves no earlier ROM bytes beyond the end of a shorter file.
    memset(machine_cpu.rom, 0, ROM_SIZE);
    size_t n = fread(machine_cpu.rom, 1, ROM_SIZE, f);
    fclose(f);
    // An empty file counts as missing.
    return n > 0;
}

void bench_full_redraw() {
    if (!load_frame_program()) {
        printf("full redraw: %s is missing\n", FRAMES_ROM);
        return;
    }
    hw.dsw = 0xFFFFFFFF;  // the program redraws all 240 rows
    machine_reset();
    // Ten frames checkpointed with history off bring the program into its redraw loop before any
    // bytes are counted.
    for (int i = 0; i < 10; i++) {
        run_frame();
        state_checkpoint();
    }
    state_set_history(1ull << 32);
    const int frames = 120;
    double checkpoint_ms = 0;
    for (int i = 0; i < frames; i++) {
        run_frame();
        auto t = clock_type::now();
        state_checkpoint();
        checkpoint_ms += ms_since(t);
    }
    uint64_t bytes = state_history_bytes();
    auto t = clock_type::now();
    int steps = 0;
    while (state_rewind()) steps++;
    printf("full framebuffer redraw: %.0f history bytes a frame (%.1f MB a minute), checkpoint %.3f ms, "
           "rewind step %.3f ms\n",
           (double)bytes / frames, (double)bytes / frames * 58.9634 * 60 / 1048576, checkpoint_ms / frames,
           ms_since(t) / steps);
    state_set_history(0);
}

}  // namespace

int main() {
    fake_devices_reset();
    game_select(&game_sm1);
    machine_reset();
    bench_checkpoints();
    bench_rollback_and_rewind();
    // Runs last because it replaces the ROM and resets the machine that the earlier measurements
    // used.
    bench_full_redraw();
    return 0;
}
