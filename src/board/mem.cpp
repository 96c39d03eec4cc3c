// The board's I/O map: inputs, DIP switches, the sound board's latch and
// reset line, video control and the disk controller's registers.
#include "board/mem.h"

#include <cstdio>
#include <cstring>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "devices/ide.h"

namespace {

// Byte offsets into CPU RAM of the two framebuffers; video control bit 2 selects FB1, and a clear
// bit selects FB0.
constexpr uint32_t FB0 = 0x00030000;
constexpr uint32_t FB1 = 0x00058000;
constexpr uint32_t FB_BYTES = SCREEN_W * SCREEN_H * 2;
// IDE registers sit 8 bytes apart in this 0x40-byte window, so (reg - IDE_BASE) >> 3 gives index 0
// to 7; for example, 0x10000118 is register 3.
constexpr uint32_t IDE_BASE = 0x10000100;
constexpr uint32_t IDE_END = 0x10000140;
constexpr uint32_t IDE_CONTROL = 0x10000170;
// Writes to these two addresses are accepted and dropped without logging.
constexpr uint32_t IGNORED_A = 0x10000178;
constexpr uint32_t IGNORED_B = 0x10000000;
constexpr int UNMAPPED_SHOWN = 8;

// Holds the frame latched at the last vertical blank; shown_valid tells whether it holds one.
uint8_t shown[FB_BYTES];
bool shown_valid;
int unmapped_reads, unmapped_writes;

const uint8_t* live_framebuffer() { return machine_cpu.ram + ((hw.video_ctrl & 4) ? FB1 : FB0); }

const char* more_suffix(int n) { return n == UNMAPPED_SHOWN ? "; no more shown" : ""; }

uint32_t read_register(uint32_t reg) {
    const game_profile_t& g = game;
    if (reg == g.reg_p1_video) return hw.p1;
    if (reg == g.reg_p2_sound_reset) return hw.p2;
    // Bit 1 of the stored misc_in is replaced by the sound board's input-empty flag.
    if (reg == g.reg_sound_status_ctrl) return (hw.misc_in & ~2u) | (machine_devices.sound_input_empty() ? 2u : 0u);
    if (reg == g.reg_dsw) return hw.dsw;
    if (reg == g.reg_sound_data) return 0xFFFFFFFFu;
    if (reg >= IDE_BASE && reg < IDE_END) return (uint32_t)machine_devices.ide_read((int)((reg - IDE_BASE) >> 3));
    if (reg == IDE_CONTROL) return (uint32_t)machine_devices.ide_alt_status();
    if (unmapped_reads < UNMAPPED_SHOWN) {
        unmapped_reads++;
        fprintf(stderr, "io: unmapped read %08x (pc %08x)%s\n", reg, machine_cpu.cpu.cur_pc, more_suffix(unmapped_reads));
    }
    return 0;
}

}  // namespace

uint32_t io_read(uint32_t pa, int size) {
    // Registers are word wide, so the aligned word is read and the addressed lane is shifted down;
    // a byte read at pa & 3 == 2 returns bits 16 to 23.
    uint32_t v = read_register(pa & ~3u);
    if (size == 4) return v;
    v >>= 8 * (pa & 3);
    return size == 1 ? v & 0xFF : v & 0xFFFF;
}

void io_write(uint32_t pa, uint32_t value, int size) {
    // Narrow writes are moved to their lane with zeros elsewhere, and the handlers below store the
    // whole word.
    if (size != 4) value <<= 8 * (pa & 3);
    const uint32_t reg = pa & ~3u;
    const game_profile_t& g = game;
    if (reg == g.reg_sound_status_ctrl) {
        // A rising edge of bit 1 hands the latched command to the sound board.
        bool strobe = !(hw.sound_ctrl & 2) && (value & 2);
        hw.sound_ctrl = value;
        // Only the low 16 bits of the latch are sent, so sound_data must be written before the
        // strobe.
        if (strobe) machine_devices.sound_data_w(hw.sound_data & 0xFFFF);
    } else if (reg == g.reg_p2_sound_reset) {
        hw.sound_reset = value;
        machine_devices.sound_reset_w(value & 1);
    } else if (reg == g.reg_p1_video) {
        hw.video_ctrl = value;
    } else if (reg == g.reg_sound_data) {
        hw.sound_data = value;
    } else if (reg == g.reg_misc_out) {
        hw.misc_out = value;
    } else if (reg == g.reg_dsw || (g.reg_ignored && reg == g.reg_ignored)) {
    } else if (reg >= IDE_BASE && reg < IDE_END) {
        machine_devices.ide_write((int)((reg - IDE_BASE) >> 3), value);
    } else if (reg == IDE_CONTROL) {
        machine_devices.ide_devctl(value);
    } else if (reg == IGNORED_A || reg == IGNORED_B) {
    } else if (unmapped_writes < UNMAPPED_SHOWN) {
        // The DSW register, a nonzero profile ignored register and IGNORED_A/B are all dropped
        // above; anything else is logged here, up to the cap.
        unmapped_writes++;
        fprintf(stderr, "io: unmapped write %08x = %08x (pc %08x)%s\n", pa, value, machine_cpu.cpu.cur_pc,
                more_suffix(unmapped_writes));
    }
}

const uint8_t* video_base() { return shown_valid ? shown : live_framebuffer(); }

void video_vblank() {
    // The copy keeps the shown frame steady while the game draws into the live buffer; before the
    // first latch, video_base returns the live buffer.
    memcpy(shown, live_framebuffer(), FB_BYTES);
    shown_valid = true;
}

void video_invalidate() { shown_valid = false; }
