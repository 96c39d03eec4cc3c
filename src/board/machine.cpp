// One video frame of the whole board, its reset and board-level state, the
// version switch and the conversion of the shown framebuffer to pixels.
#include "board/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/game.h"
#include "board/mem.h"
#include "common/bytes.h"
#include "cpu/cpu.h"
#include "devices/adjust.h"
#include "devices/dcs.h"
#include "devices/ide.h"
#include "platform/diag.h"
#include "platform/platform.h"
#include "rec/rec.h"
#include "state/state.h"

int32_t version = -1;
hw_t hw = {0, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};

const machine_devices_t MACHINE_REAL_DEVICES = {
    ide_read,
    ide_write,
    ide_alt_status,
    ide_devctl,
    ide_tick,
    ide_power_on,
    ide_use_settings,
    ide_tracked,
    ide_dirty,
    ide_tracked_changed,
    {[](uint8_t* b, bool load) { return ide_state(b, load); }, [](const uint8_t* b) { return ide_state_valid(b); }},
    sound_power_on,
    sound_reset_w,
    sound_data_w,
    sound_input_empty,
    sound_run,
    sound_rate,
    sound_fetch,
    {sound_state, sound_state_valid},
};
machine_devices_t machine_devices = MACHINE_REAL_DEVICES;

namespace {

struct frame_t {
    int32_t sound_rem;  // CPU cycles not yet passed on to the sound board (0..9)
    int32_t overrun;    // cycles the CPU ran past earlier steps
    uint64_t frame;
};
frame_t m;

// Passes n CPU cycles of time to the devices.
void tick_devices(int n) {
    machine_devices.ide_tick(n);
    m.sound_rem += n;
    machine_devices.sound_run(m.sound_rem / 10);
    m.sound_rem %= 10;
}

// Runs one scan line in steps of at most 256 cycles, paying back what the
// CPU ran beyond earlier steps and skipping the rest of a line it idles in.
void run_line() {
    int left = LINE_CYCLES;
    while (left > 0) {
        int chunk = left < STEP_CYCLES ? left : STEP_CYCLES;
        int want = chunk - m.overrun;
        int n = chunk;
        if (want <= 0) {
            m.overrun -= chunk;
            left -= chunk;
        } else {
            int ran = (int)cpu_run(&machine_cpu, (uint64_t)want);
            if (!machine_cpu.idle.idle) {
                left -= chunk;
                m.overrun = ran > want ? ran - want : 0;
            } else if (machine_cpu.idle.slice) {
                left -= chunk;
                if (want > ran) {
                    cpu_skip(&machine_cpu, (uint64_t)(want - ran));
                    m.overrun = 0;
                } else {
                    m.overrun = ran - want;
                }
            } else {
                int rest = left - m.overrun;
                if (ran >= rest) {
                    m.overrun = ran - rest;
                } else {
                    cpu_skip(&machine_cpu, (uint64_t)(rest - ran));
                    m.overrun = 0;
                }
                n = left;
                left = 0;
            }
        }
        tick_devices(n);
    }
}


// The sound remainder is 0..9 and the CPU never runs a whole frame ahead;
// anything else would stall the CPU or overflow the step arithmetic.
bool sound_rem_ok(int32_t v) { return v >= 0 && v <= 9; }
bool overrun_ok(int32_t v) { return v >= 0 && v <= FRAME_LINES * LINE_CYCLES; }

}  // namespace

void run_frame() {
    m.frame++;
    cpu_set_irq(&machine_cpu, 0, false);
    // A stopped CPU (a fault under SM2_DUMP_ON_EXC) ends the frame where it is.
    for (int line = 0; line < FRAME_LINES && !machine_cpu.stopped; line++) {
        if (line == VBLANK_LINE) {
            video_vblank();
            cpu_set_irq(&machine_cpu, 0, true);
        }
        run_line();
    }
}

uint64_t machine_frame() { return m.frame; }

bool machine_instant_disk() { return hw.instant_disk != 0; }

cpu_ctx_t machine_cpu;

namespace {

// The board has no record of its own yet: the bus and the parts reach it
// and the CPU by name.
uint32_t bus_read(void*, uint32_t pa, int size) { return io_read(pa, size); }
void bus_write(void*, uint32_t pa, uint32_t value, int size) { io_write(pa, value, size); }
void irq_line(int line, bool level) { cpu_set_irq(&machine_cpu, line, level); }
size_t cpu_part(uint8_t* buf, bool load) { return cpu_state(&machine_cpu, buf, load); }
size_t rec_part(uint8_t* buf, bool load) { return rec_state(&machine_cpu, buf, load); }

}  // namespace

void machine_connect() {
    cpu_set_bus(&machine_cpu, {nullptr, bus_read, bus_write});
    ide_set_host({irq_line, machine_instant_disk});
    const machine_devices_t& d = machine_devices;
    state_connect({{{cpu_part, cpu_state_valid},
                    {rec_part, rec_state_valid},
                    d.ide_state,
                    d.sound_state,
                    {machine_state, machine_state_valid}},
                   d.ide_tracked,
                   d.ide_dirty,
                   d.ide_tracked_changed,
                   machine_frame,
                   &machine_cpu});
}

int machine_reset_difficulty = -1;

void machine_reset() {
    machine_connect();
    memset(machine_cpu.ram, 0, RAM_SIZE);
    m = {};
    video_invalidate();
    hw.video_ctrl = hw.sound_reset = hw.sound_ctrl = hw.sound_data = hw.misc_out = 0;
    hw.p1 = hw.p2 = hw.misc_in = 0xFFFFFFFFu;
    machine_devices.sound_power_on();
    machine_devices.ide_power_on();
    cpu_reset(&machine_cpu);
    rec_reset(&machine_cpu);
    state_init();  // the reset state starts the history
    machine_reset_difficulty = adjust_difficulty();
}

size_t machine_state(uint8_t* buf, bool restore) {
    if (!buf) return MACHINE_STATE_SIZE;
    uint32_t* words = &hw.video_ctrl;
    if (restore) {
        // A damaged blob that was not checked first is made safe.
        m.sound_rem = (int32_t)get32(buf);
        m.overrun = (int32_t)get32(buf + 4);
        if (!sound_rem_ok(m.sound_rem)) m.sound_rem = 0;
        if (!overrun_ok(m.overrun)) m.overrun = 0;
        m.frame = get32(buf + 8) | (uint64_t)get32(buf + 12) << 32;
        for (int i = 0; i < 10; i++) words[i] = get32(buf + 16 + 4 * i);
        video_invalidate();
    } else {
        put32(buf, (uint32_t)m.sound_rem);
        put32(buf + 4, (uint32_t)m.overrun);
        put32(buf + 8, (uint32_t)m.frame);
        put32(buf + 12, (uint32_t)(m.frame >> 32));
        for (int i = 0; i < 10; i++) put32(buf + 16 + 4 * i, words[i]);
    }
    return MACHINE_STATE_SIZE;
}

bool machine_state_valid(const uint8_t* buf) {
    return sound_rem_ok((int32_t)get32(buf)) && overrun_ok((int32_t)get32(buf + 4)) && get32(buf + 52) <= 1;
}

void machine_run_inputs(const uint16_t inputs[2], bool discard_sound) {
    hw.p1 = ~(uint32_t)(inputs[0] & 0xFFF);
    hw.p2 = ~(uint32_t)(inputs[1] & 0xFFF);
    run_frame();
    // The desync test makes this peer's state differ from the frame it names,
    // in a re-run of that frame too: otherwise a rollback across it would
    // undo the difference and the desync would never be seen.
    if (diag.desync_at && diag.desync_at == m.frame) {
        uint32_t off = RAM0_SIZE + game.qhash_start + 16;
        machine_cpu.ram[off] ^= 0x55;
        machine_cpu.ram_dirty[off >> 12] = 1;
    }
    state_checkpoint();
    if (discard_sound) {
        static int16_t sink[4096];
        while (machine_devices.sound_fetch(sink, 4096) > 0) {
        }
    }
}

void machine_netplay_reset() {
    machine_reset();
    for (int i = 0; i < 1000; i++) {
        hw.p1 = hw.p2 = 0xFFFFFFFFu;
        run_frame();
    }
    state_init();
}

int machine_version() { return version; }

void machine_use_version(int index, const uint8_t* image, const char* settings_path) {
    memcpy(machine_cpu.rom, image, ROM_SIZE);
    machine_devices.ide_use_settings(settings_path);
    version = index;
}

void to_rgb(uint32_t* dst) {
    const uint8_t* src = video_base();
    // Whole rows of 16-bit pixels; eight at a time so the compiler keeps
    // the loop in vector registers.
    for (int i = 0; i < SCREEN_W * SCREEN_H; i += 8) {
        for (int k = 0; k < 8; k++) {
            uint32_t p = src[2 * (i + k)] | (uint32_t)src[2 * (i + k) + 1] << 8;
            uint32_t r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
            dst[i + k] = ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
        }
    }
}

bool save_ppm(const char* path, char* err, size_t errsz) {
    static const char HEADER[] = "P6\n320 240\n255\n";
    constexpr size_t HEADER_LEN = sizeof HEADER - 1;
    static uint32_t pixels[SCREEN_W * SCREEN_H];
    static uint8_t bytes[HEADER_LEN + SCREEN_W * SCREEN_H * 3];
    to_rgb(pixels);
    memcpy(bytes, HEADER, HEADER_LEN);
    uint8_t* out = bytes + HEADER_LEN;
    for (int i = 0; i < SCREEN_W * SCREEN_H; i++) {
        out[3 * i] = (uint8_t)(pixels[i] >> 16);
        out[3 * i + 1] = (uint8_t)(pixels[i] >> 8);
        out[3 * i + 2] = (uint8_t)pixels[i];
    }
    return plat_write_file_replace(path, bytes, sizeof bytes, err, errsz);
}
