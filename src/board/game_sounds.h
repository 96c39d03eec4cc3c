#pragma once
#include "board/game.h"

// Both games' sound boards boot the same way: the boot pages at ROM words 0
// and 0x1000 (length from their boot headers), and two overlays at 0x0800.
#define GAME_DCS_IMAGES                                                                   \
    {                                                                                     \
        {0x0000, 0x0000, 0, 1}, {0x1000, 0x0000, 0, 1}, {0x0800, 0x0800, 0x300, 0},       \
            {0x2000, 0x0800, 0x400, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}                        \
    }
