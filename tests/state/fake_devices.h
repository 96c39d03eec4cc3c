#pragma once
// Stand-ins for the disk and the sound board with state of their own, so
// that checkpoints, rewinds and state files must carry it to come out right.
#include <cstdint>

struct fake_ide_t {
    uint8_t tracked[32768];
    uint8_t dirty[8];       // per 4 KiB page of tracked
    uint32_t record[8];     // the drive record: [0] settings write pointer, [1] cycles ticked
    int changed_calls;      // ide_tracked_changed
};
struct fake_sound_t {
    uint32_t record[4];     // [0] DSP cycles, [1] noise generator, [2] samples made, [3] unused
    int16_t ring[65536];
    uint32_t head, tail;    // ring positions; not part of the state, as on the real board
};
extern fake_ide_t fake_ide;
extern fake_sound_t fake_sound;

// Powers both on with empty settings and plugs them into the board (the
// machine's reset keeps them).
void fake_devices_reset();
