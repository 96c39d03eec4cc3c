/*
 * Selects the first game's profile and prints the program's name and version.
 */
#include <cstdio>

#include "main/game.h"
#include "main/version.h"

int SDL_main(int, char**) {
    game_select(&game_sm1);
    printf("%s %s\n", FW_PROGRAM_NAME, FW_VERSION);
    return 0;
}
