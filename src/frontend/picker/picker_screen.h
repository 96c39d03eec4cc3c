#pragma once
// The window the picker, the welcome screen and the message window share:
// SDL set up, a texture of the canvas size scaled with the window, the
// controllers plugged in while it is open.
#include <SDL.h>

#include <cstdint>

constexpr int PICKER_PADS = 8;

struct picker_screen_t {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    SDL_GameController* pads[PICKER_PADS];
    int w, h;
};

// Opens the window (win_w x win_h, resizable, centred) over a canvas of
// w x h; vsync asks for a synchronised renderer first, icon sets the
// program's icon. False after "AREA: <SDL's error>" on standard error.
bool picker_screen_open(picker_screen_t* s, const char* area, const char* title, int w, int h, int win_w, int win_h,
                        bool vsync, bool icon);
// Shows the canvas.
void picker_screen_present(picker_screen_t* s, const uint32_t* px);
// Opens a controller plugged in (SDL_CONTROLLERDEVICEADDED), up to PICKER_PADS.
void picker_screen_pad_added(picker_screen_t* s, int device_index);
// Closes the controllers, the texture, renderer and window, and forgets the
// keys held and the events pending so the next screen starts clean.
void picker_screen_close(picker_screen_t* s);
