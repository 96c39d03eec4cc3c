// The window shared by the screens before the game, and the message window.
#include "frontend/picker/picker_screen.h"

#include <cstdio>
#include <vector>

#include "frontend/icon.h"
#include "frontend/picker/picker.h"
#include "frontend/video/video.h"

// *s is cleared first so that picker_screen_close can handle whatever was made before a failure.
// The function fails, after printing area and a reason, when SDL's video or controller subsystem
// won't start, no display is visible, or the window or texture can't be made.
bool picker_screen_open(picker_screen_t* s, const char* area, const char* title, int w, int h, int win_w, int win_h,
                        bool vsync, bool icon) {
    *s = {};
    s->w = w;
    s->h = h;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "%s: %s\n", area, SDL_GetError());
        return false;
    }
    if (!video_driver_visible()) {
        fprintf(stderr, "%s: no display to show it on\n", area);
        return false;
    }
    // The value "0" asks SDL for nearest-pixel scaling, so the canvas stays sharp when the window
    // is larger.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    s->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, win_w, win_h,
                                 SDL_WINDOW_RESIZABLE);
    if (!s->window) {
        fprintf(stderr, "%s: %s\n", area, SDL_GetError());
        return false;
    }
    if (icon) {
        static uint32_t small[64 * 64];
        icon_pixels_text(small, 64, "FW");
        // The masks read each 32-bit pixel as 0xAARRGGBB, 64 pixels by 64 with a pitch of 256
        // bytes.
        if (SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(small, 64, 64, 32, 64 * 4, 0x00FF0000u, 0x0000FF00u,
                                                             0x000000FFu, 0xFF000000u)) {
            SDL_SetWindowIcon(s->window, surface);
            SDL_FreeSurface(surface);
        }
    }
    s->renderer = SDL_CreateRenderer(s->window, -1, vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    // When no renderer with the requested flags can be made, a software one is tried. If that
    // fails too, the texture stays null and the check below reports it.
    if (!s->renderer) s->renderer = SDL_CreateRenderer(s->window, -1, SDL_RENDERER_SOFTWARE);
    if (s->renderer)
        s->texture = SDL_CreateTexture(s->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!s->texture) {
        fprintf(stderr, "%s: %s\n", area, SDL_GetError());
        picker_screen_close(s);
        return false;
    }
    // With a logical size, SDL scales the w x h canvas to fit the window at any size the window is
    // resized to.
    SDL_RenderSetLogicalSize(s->renderer, w, h);
    return true;
}

void picker_screen_present(picker_screen_t* s, const uint32_t* px) {
    // px must hold w * h pixels, and each row is w * 4 bytes.
    SDL_UpdateTexture(s->texture, nullptr, px, s->w * 4);
    SDL_RenderClear(s->renderer);
    SDL_RenderCopy(s->renderer, s->texture, nullptr, nullptr);
    SDL_RenderPresent(s->renderer);
}

// Devices that aren't game controllers are ignored. So are controllers already open, matched by
// instance id, so a repeated add event opens nothing new. A new controller goes into the first
// free slot, and nothing is opened when all PICKER_PADS slots are taken.
void picker_screen_pad_added(picker_screen_t* s, int device_index) {
    if (!SDL_IsGameController(device_index)) return;
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    for (SDL_GameController* c : s->pads)
        if (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) return;
    for (SDL_GameController*& c : s->pads)
        if (!c) {
            c = SDL_GameControllerOpen(device_index);
            return;
        }
}

// Each handle is destroyed only when set, texture before renderer before window, so a partly
// opened screen is handled. The SDL subsystems stay initialised.
void picker_screen_close(picker_screen_t* s) {
    for (SDL_GameController*& c : s->pads)
        if (c) {
            SDL_GameControllerClose(c);
            c = nullptr;
        }
    if (s->texture) SDL_DestroyTexture(s->texture);
    if (s->renderer) SDL_DestroyRenderer(s->renderer);
    if (s->window) SDL_DestroyWindow(s->window);
    s->texture = nullptr;
    s->renderer = nullptr;
    s->window = nullptr;
    SDL_ResetKeyboard();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// The message is laid out and drawn once, and the same pixels are shown each frame. The window is
// doubled when twice the layout width is at most 1600, so a 270-pixel layout gets a 540-pixel
// window. The function returns false only when the window can't open.
bool picker_message(const char* title, const char* text) {
    picker_message_layout_t layout;
    picker_message_layout(text, &layout);
    std::vector<uint32_t> px((size_t)layout.w * layout.h);
    picker_message_draw(&layout, px.data());
    const int scale = 2 * layout.w <= 1600 ? 2 : 1;
    picker_screen_t s;
    if (!picker_screen_open(&s, "message", title, layout.w, layout.h, scale * layout.w, scale * layout.h, false,
                            false))
        return false;
    for (bool open = true; open;) {
        SDL_Event e;
        while (open && SDL_PollEvent(&e)) {
            // Quit, window close and any controller button end the loop. The listed keys also end
            // it on key down.
            if (e.type == SDL_QUIT || e.type == SDL_CONTROLLERBUTTONDOWN ||
                (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
                open = false;
            else if (e.type == SDL_KEYDOWN)
                switch (e.key.keysym.sym) {
                case SDLK_RETURN:
                case SDLK_ESCAPE:
                case SDLK_SPACE:
                case SDLK_KP_ENTER: open = false; break;
                default: break;
                }
            else if (e.type == SDL_CONTROLLERDEVICEADDED)
                picker_screen_pad_added(&s, e.cdevice.which);
        }
        picker_screen_present(&s, px.data());
        // Sleeping about 30 ms per frame keeps the loop from spinning.
        SDL_Delay(30);
    }
    picker_screen_close(&s);
    return true;
}
