/*
 * Holds the active profile as a copy in `game` and looks profiles up by id. Selecting one also
 * passes its sound ROMs, settings-block layout, id and quick-hash window on to the sound board,
 * settings reader, translator and state keeper.
 */
#include "board/game.h"

#include <cstring>

#include "devices/adjust.h"
#include "devices/dcs.h"
#include "rec/rec.h"
#include "state/state.h"

game_profile_t game;

const game_profile_t* const game_profiles[3] = {&game_sm1, &game_sm2, nullptr};

void game_select(const game_profile_t* profile) {
    game = *profile;
    sound_set_roms(game.sound_roms, game.sound_images);
    adjust_set_block({game.settings_cksum_off, game.settings_start, game.settings_len, game.difficulty_off,
                      {game.record_off[0], game.record_off[1]}});
    rec_set_game(game.id);
    state_set_quick_window(game.qhash_start, game.qhash_len);
}

const game_profile_t* game_find(const char* id) {
    if (!id) return nullptr;
    for (int i = 0; game_profiles[i]; i++)
        if (strcmp(game_profiles[i]->id, id) == 0) return game_profiles[i];
    return nullptr;
}

// Stops at GAME_VERSIONS even when all four entries have a name.
int game_version_count(const game_profile_t* profile) {
    int n = 0;
    while (n < GAME_VERSIONS && profile->versions[n].name) n++;
    return n;
}
