/*
 * Models a disk and a sound board with state of their own and plugs them into the board through
 * machine_devices. Disk data writes fill a 32 KiB settings area word by word and mark 4 KiB pages
 * dirty. The sound board turns DSP cycles into noise samples in a ring that sound_fetch drains.
 * The state callbacks move only the small records.
 */
#include "state/fake_devices.h"

#include <cstring>

#include "board/machine.h"

fake_ide_t fake_ide;
fake_sound_t fake_sound;

namespace {

uint8_t* ide_tracked() { return fake_ide.tracked; }
void ide_tracked_changed() { fake_ide.changed_calls++; }

// A null buffer only asks for the size, 32 bytes. With load the buffer is copied into the record;
// otherwise the record is copied out.
size_t ide_state(uint8_t* buf, bool load) {
    if (buf && load) memcpy(fake_ide.record, buf, sizeof fake_ide.record);
    else if (buf) memcpy(buf, fake_ide.record, sizeof fake_ide.record);
    return sizeof fake_ide.record;
}

// The data register writes a word into the settings area, like a sector
// write of the real drive.
void ide_write(int reg, uint32_t value) {
    if (reg != 0) return;
    // The pointer counts words and wraps: record[0] = 8193 gives at = 32772 % 32768 = 4, which is
    // page 0.
    uint32_t at = (fake_ide.record[0] * 4) % sizeof fake_ide.tracked;
    memcpy(fake_ide.tracked + at, &value, 4);
    fake_ide.dirty[at >> 12] = 1;
    fake_ide.record[0]++;
    ide_tracked_changed();
}
int ide_read(int) { return 0x50; }
int ide_alt_status() { return 0x50; }
void ide_devctl(uint32_t) {}
void ide_tick(int64_t cycles) { fake_ide.record[1] += (uint32_t)cycles; }
// Clears only the record, so the settings area survives power-on.
void ide_power_on() { memset(fake_ide.record, 0, sizeof fake_ide.record); }
void ide_use_settings(const char*) {}

void sound_power_on() {
    memset(fake_sound.record, 0, sizeof fake_sound.record);
    // The seed is nonzero because a zero generator would stay zero.
    fake_sound.record[1] = 0xACE1;
}
void sound_reset_w(uint32_t) {}
void sound_data_w(uint32_t) {}
int sound_input_empty() { return 1; }

// One sample per 543 DSP cycles (about 31250 Hz), from a noise generator.
void sound_run(int cycles) {
    uint32_t* r = fake_sound.record;
    // Leftover cycles carry over: 500 stored plus 600 run gives 1100, which makes two samples and
    // leaves 14.
    for (r[0] += (uint32_t)cycles; r[0] >= 543; r[0] -= 543) {
        r[1] = (r[1] >> 1) ^ (-(r[1] & 1u) & 0xB400u);
        fake_sound.ring[fake_sound.head++ & 0xFFFF] = (int16_t)(r[1] * 3);
        r[2]++;
    }
}
double sound_rate() { return 31250; }
int sound_fetch(int16_t* out, int max) {
    int n = 0;
    while (n < max && fake_sound.tail != fake_sound.head) out[n++] = fake_sound.ring[fake_sound.tail++ & 0xFFFF];
    return n;
}
size_t sound_state(uint8_t* buf, bool load) {
    if (buf && load) memcpy(fake_sound.record, buf, sizeof fake_sound.record);
    else if (buf) memcpy(buf, fake_sound.record, sizeof fake_sound.record);
    return sizeof fake_sound.record;
}
bool any_record(const uint8_t*) { return true; }

}  // namespace

void fake_devices_reset() {
    memset(&fake_ide, 0, sizeof fake_ide);
    memset(&fake_sound, 0, sizeof fake_sound);
    fake_sound.record[1] = 0xACE1;
    memset(fake_ide.dirty, 1, sizeof fake_ide.dirty);
    machine_devices = {ide_read,       ide_write,      ide_alt_status,    ide_devctl,
                       ide_tick,       ide_power_on,   ide_use_settings,  ide_tracked,
                       fake_ide.dirty, ide_tracked_changed, {ide_state, any_record},
                       sound_power_on, sound_reset_w,  sound_data_w,      sound_input_empty,
                       sound_run,      sound_rate,     sound_fetch,       {sound_state, any_record}};
    machine_connect();
}
