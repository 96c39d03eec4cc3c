#pragma once
// The drive's side of its image: the image source with its block cache, the
// settings area and the sectors written outside it. Used by ide.cpp only.
#include <cstddef>
#include <cstdint>

// Opens a CHD or raw image, replacing any image opened before; false with
// the reason ("<path>: <why>") in err on failure.
bool ide_image_open(const char* path, char* err, size_t errsz);
// Reads image bytes through the block cache; unreadable parts read as zeros.
void ide_image_read(uint64_t offset, void* dst, uint64_t len);
// A sector as the game sees it: the settings area, a written sector or the image.
void ide_sector_read(uint32_t lba, uint8_t* dst);
// Keeps a written sector: in the settings area or, beyond it, in memory only.
void ide_sector_write(uint32_t lba, const uint8_t* src);
// Makes `path` (nullptr or "" for none) the settings file and loads the
// settings area from it, or from the image when it is not a whole area.
void ide_settings_load(const char* path);
