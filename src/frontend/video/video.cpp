/*
 * Draws each frame into one window, either through OpenGL 2.1 or, when that cannot be set up,
 * through SDL's 2D renderer; video_open chooses once and records the choice in use_gl. Every
 * public call branches on use_gl and then on ren, so after a failed open or a video_close they do
 * nothing. The OpenGL path loads its entry points into video_gl through gl_loader, builds one
 * program per built-in filter plus an overlay program, and draws a full-screen quad twice per
 * frame: first the game picture, through an active shader preset or a built-in filter, and then
 * the overlay with alpha blending. All state lives in file-scope statics, so there is one window
 * at a time.
 */
#include "frontend/video/video.h"

#define GL_GLEXT_PROTOTYPES  // declarations only: every call goes through `gl`
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/shaders/shader.h"
#include "frontend/video/video_gl.h"
#include "frontend/video/video_shaders.h"

video_gl_t video_gl;

namespace {

constexpr int LOG_MAX = 2048;  // characters of a shader's info log shown

SDL_Window* win;
SDL_GLContext ctx;
// True only after open_gl has fully succeeded; it decides which back end every later call uses.
bool use_gl;
video_gl_t& gl = video_gl;
GLuint prog[VIDEO_FILTERS];
GLuint prog_over;
GLuint tex_game, tex_over;
// -1 until the first filtered draw, which switches tex_game to linear sampling; video_close resets
// it because new textures start with nearest sampling.
int last_filter = -1;
SDL_Renderer* ren;
SDL_Texture* ren_game;
SDL_Texture* ren_over;

void* sdl_loader(const char* name) { return SDL_GL_GetProcAddress(name); }
// Replaced through video_set_gl_loader and read only by load_gl.
void* (*gl_loader)(const char*) = sdl_loader;

// Clip-space corners from -1 to 1, drawn as a triangle strip; they are passed as a client-side
// array, so attribute 0 reads them directly each frame.
const float QUAD[8] = {-1, -1, 1, -1, -1, 1, 1, 1};

bool load_gl() {
#define VIDEO_GL_LOAD(name)                                                     \
    gl.name = reinterpret_cast<decltype(&::name)>(gl_loader(#name));            \
    if (!gl.name) {                                                             \
        fprintf(stderr, "video: missing %s\n", #name);                          \
        return false;                                                           \
    }
    // Each listed function is looked up by name and cast to its declared type; the first null one
    // prints its name and returns false, and open_gl then deletes the context.
    VIDEO_GL_FUNCTIONS(VIDEO_GL_LOAD)
#undef VIDEO_GL_LOAD
    gl.glReadPixels = reinterpret_cast<decltype(&::glReadPixels)>(gl_loader("glReadPixels"));
    return true;
}

// Compiles one stage from count source strings. On failure it writes the info log, truncated to
// log_size, into log, deletes the shader and returns 0, so callers only need to test for zero.
GLuint compile_stage(GLenum kind, const char* const* parts, int count, char* log, size_t log_size) {
    GLuint s = gl.glCreateShader(kind);
    gl.glShaderSource(s, count, parts, nullptr);
    gl.glCompileShader(s);
    GLint ok = 0;
    gl.glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok) return s;
    // Cleared first so that log is an empty string even when the driver writes nothing into it.
    log[0] = 0;
    gl.glGetShaderInfoLog(s, (GLsizei)log_size, nullptr, log);
    gl.glDeleteShader(s);
    return 0;
}

// One of the built-in programs: the common vertex shader and a fragment
// shader in up to two parts (the second may be empty).
GLuint build(const char* fragment, const char* fragment_tail = "") {
    const char* vertex[] = {VIDEO_VERTEX};
    const char* parts[] = {fragment, fragment_tail};
    const char* attributes[] = {"pos"};
    const char* stage = "";
    char log[LOG_MAX + 1];
    GLuint p = video_gl_program({vertex, 1, parts, 2, attributes, 1}, &stage, log, sizeof log);
    if (!p) {
        // Only a link failure gets its own heading; vertex and fragment failures both print as
        // shader errors.
        fprintf(stderr, "video: %s error:\n%s\n", strcmp(stage, "link") ? "shader" : "link", log);
        return 0;
    }
    gl.glUseProgram(p);
    // Points the sampler tex at texture unit 0 once; the program keeps this value, so later draws
    // only need unit 0 to be active.
    gl.glUniform1i(gl.glGetUniformLocation(p, "tex"), 0);
    return p;
}

}  // namespace

// *stage is set before each step, so on failure it names the step that failed; the three steps
// share the same log buffer.
GLuint video_gl_program(const video_gl_source_t& source, const char** stage, char* log, size_t log_size) {
    *stage = "vertex";
    GLuint vs = compile_stage(GL_VERTEX_SHADER, source.vertex, source.vertex_parts, log, log_size);
    if (!vs) return 0;
    *stage = "fragment";
    GLuint fs = compile_stage(GL_FRAGMENT_SHADER, source.fragment, source.fragment_parts, log, log_size);
    if (!fs) {
        gl.glDeleteShader(vs);
        return 0;
    }
    GLuint p = gl.glCreateProgram();
    gl.glAttachShader(p, vs);
    gl.glAttachShader(p, fs);
    // Locations only take effect when bound before linking; the built-in programs rely on pos
    // being location 0, which render_gl feeds.
    for (int i = 0; i < source.attribute_count; i++) gl.glBindAttribLocation(p, i, source.attributes[i]);
    gl.glLinkProgram(p);
    gl.glDeleteShader(vs);  // kept alive by the program
    gl.glDeleteShader(fs);
    GLint ok = 0;
    gl.glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok) return p;
    *stage = "link";
    log[0] = 0;
    gl.glGetProgramInfoLog(p, (GLsizei)log_size, nullptr, log);
    gl.glDeleteProgram(p);
    return 0;
}

namespace {

// Allocates an empty VIDEO_W x VIDEO_H texture; each frame replaces its whole contents with
// glTexSubImage2D, so its size never changes. GL_BGRA with unsigned bytes matches 0xAARRGGBB words
// on a little-endian machine.
GLuint make_texture() {
    GLuint t = 0;
    gl.glGenTextures(1, &t);
    gl.glBindTexture(GL_TEXTURE_2D, t);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, VIDEO_W, VIDEO_H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return t;
}

// Context, functions, programs and textures; false (the context deleted)
// when any of them fails.
bool open_gl() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // win is null when SDL_CreateWindow failed; then no context is tried and video_open goes on to
    // the renderer.
    ctx = win ? SDL_GL_CreateContext(win) : nullptr;
    if (!ctx) {
        fprintf(stderr, "video: no OpenGL context: %s\n", SDL_GetError());
        return false;
    }
    bool ok = load_gl();
    // Indexed in VIDEO_SHARP ... VIDEO_CRT order; scanlines and CRT both start with VIDEO_SCAN_FS,
    // whose scan function their second part calls.
    static const char* const fragments[VIDEO_FILTERS][2] = {
        {VIDEO_SHARP_FS, ""}, {VIDEO_SMOOTH_FS, ""}, {VIDEO_SCAN_FS, VIDEO_SCANLINES_FS}, {VIDEO_SCAN_FS, VIDEO_CRT_FS}};
    // Stops at the first program that fails to build.
    for (int i = 0; ok && i < VIDEO_FILTERS; i++) ok = (prog[i] = build(fragments[i][0], fragments[i][1])) != 0;
    if (ok) ok = (prog_over = build(VIDEO_OVERLAY_FS)) != 0;
    if (!ok) {
        SDL_GL_DeleteContext(ctx);
        ctx = nullptr;
        memset(prog, 0, sizeof prog);
        prog_over = 0;
        return false;
    }
    tex_game = make_texture();
    tex_over = make_texture();
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return true;
}

bool open_renderer() {
    // Reuses the window from video_open when there is one; otherwise it creates a plain resizable
    // one.
    if (!win) win = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                                     SDL_WINDOW_RESIZABLE);
    if (!win) return false;
    ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_ACCELERATED);
    // Falls back to any renderer, software included, when no accelerated one is offered.
    if (!ren) ren = SDL_CreateRenderer(win, -1, 0);
    if (!ren) return false;
    // RGB888 ignores the top byte, so the 0x00RRGGBB game picture shows as opaque; the overlay
    // keeps its alpha and is blended.
    ren_game = SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, VIDEO_W, VIDEO_H);
    ren_over = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, VIDEO_W, VIDEO_H);
    if (!ren_game || !ren_over) return false;
    SDL_SetTextureBlendMode(ren_over, SDL_BLENDMODE_BLEND);
    return true;
}

// Uploads a full frame into texture and draws the quad. The caller has already set the viewport,
// the attribute pointer and the blend state.
void draw_quad(GLuint program, GLuint texture, const uint32_t* pixels) {
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, VIDEO_W, VIDEO_H, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    gl.glUseProgram(program);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void draw_filtered(const uint32_t* picture, int filter, const video_viewport_t& v) {
    if (last_filter < 0) {
        // The filters read between pixels; nearest was only the safe start.
        gl.glBindTexture(GL_TEXTURE_2D, tex_game);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    // Out-of-range values fall back to sharp, so prog is never indexed past its end.
    if (filter < 0 || filter >= VIDEO_FILTERS) filter = VIDEO_SHARP;
    last_filter = filter;
    GLuint p = prog[filter];
    gl.glUseProgram(p);
    // src and dst let the filters work in source pixels and know the output size; for example, a
    // 960 x 720 viewport gives the sharp filter a scale of 3 in each direction.
    gl.glUniform2f(gl.glGetUniformLocation(p, "src"), VIDEO_W, VIDEO_H);
    gl.glUniform2f(gl.glGetUniformLocation(p, "dst"), (float)v.w, (float)v.h);
    // Blending is off, so the opaque picture replaces the black left by the clear.
    gl.glDisable(GL_BLEND);
    draw_quad(p, tex_game, picture);
}

// Clears the whole drawable to black and then limits drawing to the viewport. OpenGL counts y from
// the bottom, so the top offset v.y becomes h - v.y - v.h. Example: a 1280 x 720 drawable in fit
// mode gives a 960 x 720 viewport at x 160, y 0.
void render_gl(const uint32_t* picture, const uint32_t* overlay, int filter, int scale) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(win, &w, &h);
    gl.glViewport(0, 0, w, h);
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    const video_viewport_t v = video_viewport(w, h, scale);
    gl.glViewport(v.x, h - v.y - v.h, v.w, v.h);
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, QUAD);
    gl.glEnableVertexAttribArray(0);
    gl.glActiveTexture(GL_TEXTURE0);

    if (shader_active()) {
        shader_render(picture, v, h);
        // The preset may leave a different viewport and attribute pointer, so both are restored
        // before the overlay is drawn over the same area.
        gl.glViewport(v.x, h - v.y - v.h, v.w, v.h);
        gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, QUAD);
    } else {
        draw_filtered(picture, filter, v);
    }

    // The overlay has straight alpha, so its source alpha weights it over the picture.
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    draw_quad(prog_over, tex_over, overlay);
    gl.glDisable(GL_BLEND);
}

void render_renderer(const uint32_t* picture, const uint32_t* overlay, int filter, int scale) {
    // A logical size of 0 x 0 turns scaling off, so both copies fill the whole output; otherwise
    // SDL letterboxes a 320 x 240 area, with integer steps for VIDEO_INTEGER.
    if (scale == VIDEO_STRETCH)
        SDL_RenderSetLogicalSize(ren, 0, 0);
    else
        SDL_RenderSetLogicalSize(ren, VIDEO_W, VIDEO_H);
    SDL_RenderSetIntegerScale(ren, scale == VIDEO_INTEGER ? SDL_TRUE : SDL_FALSE);
    // Only smooth gets linear sampling; scanlines and CRT have no counterpart here and are drawn
    // with nearest sampling.
    const SDL_ScaleMode mode = filter == VIDEO_SMOOTH ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
    SDL_SetTextureScaleMode(ren_game, mode);
    SDL_SetTextureScaleMode(ren_over, mode);
    // The pitch is four bytes per pixel for both textures.
    SDL_UpdateTexture(ren_game, nullptr, picture, VIDEO_W * 4);
    SDL_UpdateTexture(ren_over, nullptr, overlay, VIDEO_W * 4);
    SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    SDL_RenderClear(ren);
    // Null rectangles copy each whole texture over the whole logical area, with the overlay last
    // so that it lies on top.
    SDL_RenderCopy(ren, ren_game, nullptr, nullptr);
    SDL_RenderCopy(ren, ren_over, nullptr, nullptr);
}

}  // namespace

// Takes the largest 4:3 area that fits: the full width when its 3/4 height fits, otherwise the
// full height at 4/3 width. Integer mode then shrinks this to the largest whole multiple of 320 x
// 240, but only when the area holds at least one; smaller drawables keep the fitted size. Example:
// 1000 x 800 fits 1000 x 750, and integer mode gives k = min(3, 3) = 3, so 960 x 720 at (20, 40).
video_viewport_t video_viewport(int W, int H, int scale) {
    if (scale == VIDEO_STRETCH) return {0, 0, W, H};
    int w = W, h = W * 3 / 4;
    if (H < h) {
        w = H * 4 / 3;
        h = H;
    }
    if (scale == VIDEO_INTEGER && h >= VIDEO_H && w >= VIDEO_W) {
        const int k = std::min(w / VIDEO_W, h / VIDEO_H);
        w = VIDEO_W * k;
        h = VIDEO_H * k;
    }
    return {(W - w) / 2, (H - h) / 2, w, h};
}

SDL_Window* video_window() { return win; }

bool video_driver_visible() {
    const char* driver = SDL_GetCurrentVideoDriver();
    // A missing driver name counts as not visible.
    if (!driver || !strcmp(driver, "dummy")) return false;
    // Any driver other than dummy and offscreen counts as visible.
    if (strcmp(driver, "offscreen")) return true;
    // SDL_VIDEODRIVER may list several drivers, separated by commas.
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    // strspn skips the comma or commas before a name and strcspn moves to the next comma. A name
    // matches, ignoring case, only when the end or a comma follows it, so "offscreenx" does not
    // count.
    for (const char* p = asked; p && *p; p += strcspn(p, ",")) {
        p += strspn(p, ",");
        if (!SDL_strncasecmp(p, "offscreen", 9) && (p[9] == 0 || p[9] == ',')) return true;
    }
    return false;
}

SDL_Window* video_open(const char* title, int width, int height) {
    win = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                           SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_OPENGL);
    // Setting SM2_NO_GL to any value, even an empty one, skips OpenGL.
    use_gl = !getenv("SM2_NO_GL") && open_gl();
    if (use_gl) return win;
    if (open_renderer()) return win;
    // Releases whatever was created and resets every static, so video_open can be tried again.
    video_close();
    return nullptr;
}

// Draws nothing when neither back end is open.
void video_render(const uint32_t* picture, const uint32_t* overlay, int filter, int scale) {
    if (use_gl)
        render_gl(picture, overlay, filter, scale);
    else if (ren)
        render_renderer(picture, overlay, filter, scale);
}

void video_present(const uint32_t* picture, const uint32_t* overlay, int filter, int scale) {
    video_render(picture, overlay, filter, scale);
    if (use_gl)
        SDL_GL_SwapWindow(win);
    else if (ren)
        SDL_RenderPresent(ren);
}

// Both sizes are 0 when nothing is open.
void video_drawable_size(int* w, int* h) {
    *w = *h = 0;
    if (use_gl)
        SDL_GL_GetDrawableSize(win, w, h);
    else if (ren)
        SDL_GetRendererOutputSize(ren, w, h);
}

// out must hold w * h pixels.
bool video_read_drawable(uint32_t* out, int w, int h) {
    if (use_gl) {
        // load_gl leaves this pointer null when the function could not be found; then the drawable
        // cannot be read.
        if (!gl.glReadPixels) return false;
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, out);
        // OpenGL's rows run bottom first.
        for (int y = 0; y < h / 2; y++) std::swap_ranges(out + y * w, out + (y + 1) * w, out + (h - 1 - y) * w);
    } else if (!ren || SDL_RenderReadPixels(ren, nullptr, SDL_PIXELFORMAT_ARGB8888, out, w * 4) != 0) {
        // The renderer path fails when there is no renderer or when SDL cannot read the pixels
        // back.
        return false;
    }
    // Clears the alpha byte so that both back ends give 0x00RRGGBB, the same form as the game
    // picture.
    for (int i = 0; i < w * h; i++) out[i] &= 0xFFFFFFu;
    return true;
}

void video_set_vsync(bool on) {
    // Applies only to the back end that is open now; video_open does not apply it again.
    if (use_gl)
        SDL_GL_SetSwapInterval(on ? 1 : 0);
    else if (ren)
        SDL_RenderSetVSync(ren, on ? 1 : 0);
}

const char* video_backend() { return use_gl ? "OpenGL" : "SDL renderer"; }

bool video_shaders_supported() { return use_gl; }

bool video_set_shader(const char* path, char* err, size_t errsz) {
    if (!use_gl) {
        snprintf(err, errsz, "shaders need OpenGL");
        return false;
    }
    // A non-empty path loads a preset; null or an empty string unloads any preset and always
    // succeeds.
    if (path && *path) return shader_load(path, err, errsz);
    shader_unload();
    return true;
}

void video_close() {
    // The OpenGL objects are deleted while their context still exists, and the context goes last.
    if (ctx) {
        shader_close();
        gl.glDeleteTextures(1, &tex_game);
        gl.glDeleteTextures(1, &tex_over);
        // OpenGL ignores deleting name 0, so slots that were never built need no check.
        for (GLuint& p : prog) gl.glDeleteProgram(p);
        gl.glDeleteProgram(prog_over);
        SDL_GL_DeleteContext(ctx);
    }
    if (ren) SDL_DestroyRenderer(ren);  // its textures go with it
    if (win) SDL_DestroyWindow(win);
    // Every static returns to its starting value so that video_open can run again.
    win = nullptr;
    ctx = nullptr;
    ren = nullptr;
    ren_game = ren_over = nullptr;
    use_gl = false;
    tex_game = tex_over = prog_over = 0;
    memset(prog, 0, sizeof prog);
    last_filter = -1;
}

// Null restores sdl_loader; load_gl reads gl_loader at the next video_open.
void video_set_gl_loader(void* (*loader)(const char* name)) { gl_loader = loader ? loader : sdl_loader; }
