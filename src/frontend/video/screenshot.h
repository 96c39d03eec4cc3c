#pragma once
// Screenshots: the game picture as a PNG in the screenshots folder of the
// data directory, named by the game and the local time.
#include <cstddef>
#include <cstdint>

// "<dir>/<id>_<stamp>.png", or the first of "_2" ... "_99" added when that
// name is taken (after 99 the last name is used again).
void screenshot_name(const char* dir, const char* id, const char* stamp, char* out, size_t size);
// Saves the shown game picture, says so on screen and logs the file's name;
// false (with "Screenshot failed" on screen and the reason logged) otherwise.
bool screenshot_save();
