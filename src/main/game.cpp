/*
 * Keeps the selected game profile as a copy in game and finds profiles by id in game_profiles, a
 * null-terminated list.
 */
#include "main/game.h"

#include <cstring>

game_profile_t game;

const game_profile_t* const game_profiles[3] = {&game_sm1, &game_sm2, nullptr};

void game_select(const game_profile_t* profile) { game = *profile; }

const game_profile_t* game_find(const char* id) {
    if (!id) return nullptr;
    for (int i = 0; game_profiles[i]; i++)
        if (strcmp(game_profiles[i]->id, id) == 0) return game_profiles[i];
    return nullptr;
}

int game_version_count(const game_profile_t* profile) {
    int n = 0;
    while (n < GAME_VERSIONS && profile->versions[n].name) n++;
    return n;
}
