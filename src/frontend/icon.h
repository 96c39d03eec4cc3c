#pragma once
// The program's icon, drawn rather than stored: a rounded dark-red square
// with three slanted stripes and the game's short tag ("FW", "FW2") in the
// on-screen font. It goes on the window and into .ico and .png files.
#include <cstddef>
#include <cstdint>

struct SDL_Window;

constexpr int ICON_PNG_MAX = 256;  // the largest icon PNG written

// size x size pixels 0xAARRGGBB with the text as the tag.
void icon_pixels_text(uint32_t* pixels, int size, const char* text);
// With the selected game's tag, "FW" when no game is selected.
void icon_pixels(uint32_t* pixels, int size);
// Sets the 64 x 64 icon on the window.
void icon_set_window(SDL_Window* window);
// A Windows icon file with the icon at 16, 32, 48 and 64 pixels; false with
// a one-line reason in err.
bool icon_write_ico(const char* path, char* err, size_t errsz);
// An RGBA PNG of size x size (at most ICON_PNG_MAX).
bool icon_write_png(const char* path, int size, char* err, size_t errsz);
