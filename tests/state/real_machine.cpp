/*
 * Starts the real board for a named game from files on disk, then drives it frame by frame with
 * fixed inputs. The boot ROM, the disk image with its settings file and the sound ROMs load in
 * that order. Any failure returns false with a reason in *why before the board is reset.
 */
#include "state/real_machine.h"

#include <cstdio>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "devices/ide.h"

bool real_machine_start(const std::string& id, const std::string& files_dir, const std::string& settings_path,
                        std::string* why) {
    game_select(game_find(id.c_str()));
    const std::string rom_path = files_dir + "/" + game.versions[0].rom;
    FILE* f = fopen(rom_path.c_str(), "rb");
    // A missing file and one shorter than ROM_SIZE both leave got below ROM_SIZE and end the start
    // with an error.
    size_t got = f ? fread(machine_cpu.rom, 1, ROM_SIZE, f) : 0;
    if (f) fclose(f);
    if (got != ROM_SIZE) {
        *why = rom_path + ": missing or short";
        return false;
    }
    const std::string disk = files_dir + "/" + game.raw_name;
    char err[512];
    if (!ide_open(disk.c_str(), settings_path.c_str(), game.cylinders, game.heads, game.sectors, game.model_word, err,
                  sizeof err)) {
        *why = err;
        return false;
    }
    if (!sound_init(files_dir.c_str())) {
        *why = files_dir + ": sound ROMs missing";
        return false;
    }
    hw.dsw = 0xFFFFFFFFu;
    machine_reset();
    return true;
}

void real_machine_play(int frames) {
    for (int i = 0; i < frames; i++) {
        uint64_t f = machine_frame();
        // Coin (bit 11) at frames 20-24, start (bit 10) at 40-44, then a
        // button now and then: every one of them makes a sound.
        uint16_t p1 = f >= 20 && f < 25 ? 0x800 : f >= 40 && f < 45 ? 0x400 : f % 16 < 2 ? 0x004 : 0;
        const uint16_t inputs[2] = {p1, 0};
        machine_run_inputs(inputs, true);
    }
}
