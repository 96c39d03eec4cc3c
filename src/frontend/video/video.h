#pragma once
// The window and what is drawn on it each frame: the 320 x 240 game picture
// (0x00RRGGBB, rows top first) through one of the built-in filters, and the
// overlay (0xAARRGGBB, straight alpha) blended over it. OpenGL 2.1 when it
// works, else SDL's 2D renderer (nearest or linear sampling only).
#include <cstddef>
#include <cstdint>

struct SDL_Window;

constexpr int VIDEO_W = 320;
constexpr int VIDEO_H = 240;

// cfg.filter; any other value draws as sharp.
enum { VIDEO_SHARP, VIDEO_SMOOTH, VIDEO_SCANLINES, VIDEO_CRT, VIDEO_FILTERS };
// cfg.scale: the largest 4:3 area, the largest whole multiple of 320 x 240,
// the whole window.
enum { VIDEO_FIT, VIDEO_INTEGER, VIDEO_STRETCH };

// Where the picture goes in a drawable of w x h pixels; y counts from the top.
struct video_viewport_t {
    int x, y, w, h;
};
video_viewport_t video_viewport(int drawable_w, int drawable_h, int scale);

// Whether SDL's video driver (initialised) shows windows someone can see:
// not its dummy driver, nor the offscreen one it falls back to when no
// display answers (unless SDL_VIDEODRIVER asked for that one by name). A
// window nobody sees would wait for ever for a key or a close.
bool video_driver_visible();
// Opens the window (centred, resizable) with OpenGL unless SM2_NO_GL is set
// or OpenGL cannot be used, in which case the renderer is used; null when
// neither works (SDL_GetError says why). SDL's video must be initialised.
SDL_Window* video_open(const char* title, int width, int height);
// The open window (null when none).
SDL_Window* video_window();
// Draws the frame and shows it.
void video_present(const uint32_t* picture, const uint32_t* overlay, int filter, int scale);
// Draws the frame without showing it, for video_read_drawable.
void video_render(const uint32_t* picture, const uint32_t* overlay, int filter, int scale);
// The drawable's size in pixels.
void video_drawable_size(int* w, int* h);
// What video_render drew: w x h pixels 0x00RRGGBB of the drawable, rows top
// first (w and h from video_drawable_size); false when it cannot be read.
bool video_read_drawable(uint32_t* out, int w, int h);
void video_set_vsync(bool on);
// "OpenGL" or "SDL renderer".
const char* video_backend();
bool video_shaders_supported();
// A shader preset for the picture (OpenGL only): "" or null unloads it.
// False with the reason in err.
bool video_set_shader(const char* path, char* err, size_t errsz);
// Deletes the context or the renderer and the window; video_open may follow.
void video_close();

// Where OpenGL functions are looked up (SDL_GL_GetProcAddress); a test may
// put its own in front, null restores SDL's. Takes effect at video_open.
void video_set_gl_loader(void* (*loader)(const char* name));
