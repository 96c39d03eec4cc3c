// The machine's driving calls, passed on to the board, the state keeper,
// the sound board and the translator.
#include "board/core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/game.h"
#include "board/machine.h"
#include "board/mem.h"
#include "cpu/cpu.h"
#include "devices/adjust.h"
#include "devices/dcs.h"
#include "devices/ide.h"
#include "rec/rec.h"
#include "translate/recomp.h"
#include "state/state.h"

// The drivers see only core.h's constants. These checks tie each one to the board's own value, so
// changing one side without the other stops the build.
static_assert(CORE_SCREEN_W == SCREEN_W && CORE_SCREEN_H == SCREEN_H);
static_assert(CORE_RAM0_SIZE == RAM0_SIZE && CORE_RAM2_SIZE == RAM2_SIZE);
static_assert(CORE_STATE_PARTS == STATE_CORE_PARTS);
static_assert(CORE_ROM_SIZE == ROM_SIZE);
static_assert(CORE_HIST_WORDS == INTERP_HIST_WORDS);

// Callers pass set-when-pressed bits but the board reads active-low words, so each word is
// inverted. For example, p1 = 0x1 (bit 0 pressed) is stored as 0xFFFFFFFE, and 0 is stored as
// 0xFFFFFFFF.
void core_set_inputs(uint32_t p1, uint32_t p2) {
    hw.p1 = ~p1;
    hw.p2 = ~p2;
}

void core_set_cabinet(uint32_t word) { hw.misc_in = word; }

void core_run_frame() { run_frame(); }
void core_run_inputs(const uint16_t inputs[2], bool discard_sound) { machine_run_inputs(inputs, discard_sound); }
uint64_t core_frame() { return machine_frame(); }

const uint8_t* core_framebuffer() { return video_base(); }
void core_to_rgb(uint32_t* dst) { to_rgb(dst); }
bool core_save_ppm(const char* path, char* err, size_t errsz) { return save_ppm(path, err, errsz); }

int core_sound_fetch(int16_t* out, int max) { return machine_devices.sound_fetch(out, max); }
double core_sound_rate() { return machine_devices.sound_rate(); }

void core_reset() { machine_reset(); }
void core_netplay_reset() { machine_netplay_reset(); }
int core_version() { return machine_version(); }
int core_difficulty() { return adjust_difficulty(); }
int core_reset_difficulty() {
    // Unreadable at the reset: the game writes a fresh block as it boots,
    // and the first level read after that is the one it plays.
    if (machine_reset_difficulty < 0) machine_reset_difficulty = adjust_difficulty();
    return machine_reset_difficulty;
}
bool core_set_difficulty(int level) { return adjust_set_difficulty(level); }

// The new ROM and settings file go in first. The translated module is then dropped, so the reset
// boots the board on the new image with no translated code in use.
void core_switch_version(int index, const uint8_t* rom_image, const char* settings_path) {
    machine_use_version(index, rom_image, settings_path);
    rec_unload(&machine_cpu);
    machine_reset();
}

void core_set_dip(uint32_t word) { hw.dsw = word; }
uint32_t core_dip() { return hw.dsw; }
void core_set_instant_disk(bool instant) { hw.instant_disk = instant; }
bool core_instant_disk() { return machine_instant_disk(); }
// The error text is passed as an argument to "%s", never as the format, and is cut to fit errsz.
bool core_flush_disk(char* err, size_t errsz) {
    if (ide_flush()) return true;
    snprintf(err, errsz, "%s", ide_flush_error());
    return false;
}

static_assert(CORE_DISK_BLOCK == IDE_SETTINGS_BYTES);
const uint8_t* core_disk_block() { return machine_devices.ide_tracked(); }
// After the copy is announced through ide_tracked_changed, one dirty flag per 4096-byte page is
// set. 32768 / 4096 gives 8 flags, so the next checkpoint stores the whole area.
void core_set_disk_block(const uint8_t* block) {
    const machine_devices_t& d = machine_devices;
    memcpy(d.ide_tracked(), block, IDE_SETTINGS_BYTES);
    d.ide_tracked_changed();
    memset(d.ide_dirty, 1, IDE_SETTINGS_BYTES / 4096);
}
uint64_t core_compat_id() { return state_compat_id(); }
uint64_t core_disk_id() { return ide_image_id(); }

void core_checkpoint() { state_checkpoint(); }
void core_rollback() { state_rollback(); }
bool core_rewind() { return state_rewind(); }
void core_set_history(uint64_t bytes) { state_set_history(bytes); }
uint64_t core_history_bytes() { return state_history_bytes(); }
uint64_t core_hash() { return state_hash(); }
uint64_t core_quick_hash() { return state_quick_hash(); }
bool core_save_state(const char* path, char* err, size_t errsz) { return state_save_file(path, err, errsz); }
bool core_load_state(const char* path, char* err, size_t errsz) { return state_load_file(path, err, errsz); }
size_t core_state_sizes(size_t sizes[CORE_STATE_PARTS]) { return state_core_sizes(sizes); }
void core_state_capture(uint8_t* dst) { state_core_capture(dst); }

const uint8_t* core_ram() { return machine_cpu.ram; }

// ram holds RAM0 then RAM2, hence the RAM0_SIZE offset. The page's dirty flag lets the checkpoints
// see the write; for example, off 0x1234 lands at 0x81234 and flags page 0x81.
void core_poke_ram2(uint32_t off, uint8_t value) {
    machine_cpu.ram[RAM0_SIZE + off] = value;
    machine_cpu.ram_dirty[(RAM0_SIZE + off) >> 12] = 1;
}

core_game_t core_game() { return {game.id, game.title, game.tag, game.app_name}; }

// All offsets count from RAM2's start. Credits are read only when the profile gives an address (0
// means none), and player 2's bytes sit player_stride after player 1's.
core_watch_t core_watch() {
    const uint8_t* ram2 = machine_cpu.ram + RAM0_SIZE;
    core_watch_t w = {};
    w.has_credits = game.credits_addr != 0;
    if (w.has_credits) w.credits = ram2[game.credits_addr];
    w.credits_to_start = (uint8_t)game.credits_to_start;
    for (int p = 0; p < 2; p++) {
        const uint32_t step = game.player_stride * (uint32_t)p;
        w.health[p] = ram2[game.health_off + step];
        w.bars[p] = ram2[game.bars_off + step];
        w.breaker[p] = ram2[game.breaker_off + step];
        w.control[p] = ram2[game.control_off + step];
    }
    w.timer = ram2[game.timer_off];
    w.fight_check[0] = ram2[game.fight_check1];
    w.fight_check[1] = ram2[game.fight_check2];
    return w;
}

void core_set_trace(bool on) { machine_cpu.diag.trace = on; }
uint32_t core_pc() { return machine_cpu.cpu.pc; }
bool core_stopped() { return machine_cpu.stopped; }

// Returns cur_pc rather than pc; after a fault this is the faulting address.
uint32_t core_registers(uint64_t r[32]) {
    for (int i = 0; i < 32; i++) r[i] = machine_cpu.cpu.r[i];
    return machine_cpu.cpu.cur_pc;
}
bool core_translated() { return machine_cpu.rec.enabled; }
core_stats_t core_stats() { return {machine_cpu.cpu.cycles, machine_cpu.diag.interp_count, machine_cpu.rec.code_gen}; }

// The buffer is allocated once and zeroed, so a second call keeps the counts gathered so far.
void core_interp_hist_start() {
    if (!machine_cpu.diag.interp_hist) machine_cpu.diag.interp_hist = (uint32_t*)calloc(INTERP_HIST_WORDS, 4);
}
const uint32_t* core_interp_hist() { return machine_cpu.diag.interp_hist; }

// With &&, the sound programs are translated only after the CPU code succeeded, so err carries the
// first failure.
bool core_translate_snapshot(const uint8_t* ram0, const uint8_t* ram2, const char* dir, char* err, size_t errsz) {
    rec_dsp_image_t images[SOUND_MAX_IMAGES];
    int nimages = sound_code_images(images, SOUND_MAX_IMAGES);
    return recomp_generate(ram0, ram2, dir, nullptr, err, errsz) && adsprec_generate(images, nimages, dir, err, errsz);
}

// The DIP word and a copy of the settings area are taken first, so the run can leave them as they
// were. Progress is reported every 15 frames: 60 frames report 0, 0.25, 0.5 and 0.75, never 1.
bool core_boot_capture(int frames, uint8_t* dst, void (*progress)(double done)) {
    const uint32_t dsw = hw.dsw;
    const machine_devices_t& d = machine_devices;
    std::vector<uint8_t> settings(d.ide_tracked(), d.ide_tracked() + IDE_SETTINGS_BYTES);
    machine_reset();
    for (int i = 0; i < frames && !machine_cpu.stopped; i++) {
        hw.p1 = hw.p2 = 0xFFFFFFFFu;
        run_frame();
        if (progress && i % 15 == 0) progress((double)i / frames);
    }
    memcpy(dst, machine_cpu.ram, RAM0_SIZE + RAM2_SIZE);
    // The area is written back only when the run changed it, so an untouched area raises no change
    // notice.
    if (memcmp(settings.data(), d.ide_tracked(), IDE_SETTINGS_BYTES) != 0) {
        memcpy(d.ide_tracked(), settings.data(), IDE_SETTINGS_BYTES);
        d.ide_tracked_changed();
    }
    hw.dsw = dsw;
    // A stopped CPU returns before the second reset, so its RAM and registers stay as they
    // stopped. The copy into dst has still been made.
    if (machine_cpu.stopped) return false;
    machine_reset();
    return true;
}
