#pragma once
// Starting from the one path a game launcher hands over: a MAME set's zip
// file, its CHD, or a folder holding the game files. Decides the game and
// the boot ROM version, unpacks what is needed out of the zip files once
// into cache/roms/<set>/ under the data directory, and gives find_data the
// folders to search.
#include <cstddef>

#include "board/game.h"

// The chosen game, or null with the reason in err ("PATH: not found", or
// "PATH cannot be read as a zip file (REASON).", "PATH holds no boot ROM of
// ... or ...."). Files that cannot be unpacked are
// reported on standard error and the launch goes on.
const game_profile_t* launch_open(const char* path, char* err, size_t errsz);
bool launch_active();
// Search folder i (ending in a separator) while a launch is in effect, else
// null.
const char* launch_dir(int i);
// The version the launch chose, or null when the settings decide.
const char* launch_version();
// The files the launch could not unpack, one "  NAME (from ZIP): reason"
// line each, or "".
const char* launch_unpack_failures();
