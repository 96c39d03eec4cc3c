// Shader presets at 1920 x 1080 on SDL's offscreen driver (Mesa's llvmpipe,
// drawing on the CPU): frame time of 1-, 4- and 8-pass presets that read the
// frame history and a look-up texture, and the time to load each preset.
// Prints figures only.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/video/png.h"
#include "frontend/shaders/shader.h"
#include "frontend/video/video.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Calls f n times back to back and returns the mean wall time of one call in milliseconds; there
// is no warm-up call, so a slow first call counts in the average (30 calls taking 60 ms in all
// give 2.0).
template <typename F>
double ms_per_call(int n, F&& f) {
    const auto t0 = clock_type::now();
    for (int i = 0; i < n; i++) f();
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count() / n;
}

// Writes text to path in binary mode; when the file cannot be opened it prints the path and ends
// the process with status 1, so callers need no check of their own.
void put(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        printf("bench: cannot write %s\n", path.c_str());
        exit(1);
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// A pass of typical weight: five taps of its input, the frame before and
// the mask texture.
const char* PASS =
    "#if defined(VERTEX)\n"
    "attribute vec4 VertexCoord;\nattribute vec4 TexCoord;\nuniform mat4 MVPMatrix;\nvarying vec2 tc;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; tc = TexCoord.xy; }\n"
    "#elif defined(FRAGMENT)\n"
    "#pragma parameter GAIN \"Gain\" 1.0 0.0 2.0 0.05\n"
    "varying vec2 tc;\nuniform sampler2D Texture;\nuniform sampler2D PrevTexture;\nuniform sampler2D Mask;\n"
    "uniform vec2 TextureSize;\nuniform float GAIN;\n"
    "void main() {\n"
    "  vec2 d = 1.0 / TextureSize;\n"
    "  vec4 c = texture2D(Texture, tc) * 0.4 + (texture2D(Texture, tc + vec2(d.x, 0.0)) +\n"
    "    texture2D(Texture, tc - vec2(d.x, 0.0)) + texture2D(Texture, tc + vec2(0.0, d.y)) +\n"
    "    texture2D(Texture, tc - vec2(0.0, d.y))) * 0.15;\n"
    "  c = mix(c, texture2D(PrevTexture, tc), 0.1) * texture2D(Mask, tc * 64.0) * GAIN;\n"
    "  gl_FragColor = vec4(c.rgb, 1.0);\n"
    "}\n#endif\n";

// Every pass of the preset reads the same pass.glsl with linear filtering, and the mask is sampled
// linearly and repeated. For passes = 4: pass 0 gets source scale 2.0, passes 1 and 2 get viewport
// scale, and pass 3 gets no scale line, so it draws to the screen. For passes = 1 neither branch
// matches, so the single pass draws straight to the screen.
std::string preset(int passes) {
    std::string p = "shaders = " + std::to_string(passes) + "\ntextures = Mask\nMask = mask.png\n"
                    "Mask_linear = true\nMask_wrap_mode = repeat\n";
    for (int i = 0; i < passes; i++) {
        p += "shader" + std::to_string(i) + " = pass.glsl\nfilter_linear" + std::to_string(i) + " = true\n";
        // The first pass doubles the picture; the others before the last
        // run at the viewport's size, the last draws to the screen.
        if (i == 0 && passes > 1) p += "scale_type0 = source\nscale0 = 2.0\n";
        else if (i < passes - 1) p += "scale_type" + std::to_string(i) + " = viewport\n";
    }
    return p;
}

}  // namespace

int main() {
    // The trailing slash lets file names be appended by plain concatenation.
    const std::string dir = (std::filesystem::temp_directory_path() / "fw_bench_shaders").string() + "/";
    std::filesystem::create_directories(dir);
    put(dir + "pass.glsl", PASS);
    std::vector<uint32_t> mask(4 * 4);
    // Entries 0, 3, 6, 9, 12 and 15 are opaque white and the rest opaque light grey, so the 4-wide
    // rows form a diagonal pattern that tc * 64.0 repeats across the picture.
    for (int i = 0; i < 16; i++) mask[i] = i % 3 == 0 ? 0xFFFFFFFF : 0xFFC0C0C0;
    char err[1024];
    if (!png_write_argb((dir + "mask.png").c_str(), mask.data(), 4, 4, err, sizeof err)) {
        printf("bench: %s\n", err);
        return 1;
    }
    // The last argument 0 keeps a video driver already chosen in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !video_open("bench", 1920, 1080)) {
        printf("video: %s\n", SDL_GetError());
        return 1;
    }
    // Without vsync each present is not held to the display's refresh, so the timings show drawing
    // cost alone.
    video_set_vsync(false);
    std::vector<uint32_t> pic(VIDEO_W * VIDEO_H), overlay(VIDEO_W * VIDEO_H, 0);
    // Scrambling the index gives a varied 24-bit picture, so every tap and filter samples changing
    // colours.
    for (int i = 0; i < VIDEO_W * VIDEO_H; i++) pic[i] = (uint32_t)(i * 2654435761u) & 0xFFFFFF;
    // The baseline, with no preset loaded, that the preset frame times compare against.
    printf("video_present without a preset, 1920x1080 fit: %.2f ms\n",
           ms_per_call(30, [&] { video_present(pic.data(), overlay.data(), VIDEO_SHARP, VIDEO_FIT); }));
    for (int passes : {1, 4, 8}) {
        const std::string path = dir + std::to_string(passes) + ".glslp";
        put(path, preset(passes));
        bool ok = true;
        // Five loads are averaged; once one fails, ok && skips the later loads, so err keeps the
        // first failure's message.
        const double load = ms_per_call(5, [&] { ok = ok && video_set_shader(path.c_str(), err, sizeof err); });
        if (!ok) {
            printf("shader: %s\n", err);
            return 1;
        }
        // This untimed frame keeps the one-off cost of creating the preset's buffers out of the
        // 30-frame average.
        video_present(pic.data(), overlay.data(), VIDEO_SHARP, VIDEO_FIT);  // framebuffers made
        const double frame =
            ms_per_call(30, [&] { video_present(pic.data(), overlay.data(), VIDEO_SHARP, VIDEO_FIT); });
        printf("%d-pass preset, 1920x1080 fit (%s): load %.1f ms, frame %.2f ms\n", passes, video_backend(), load,
               frame);
    }
    video_close();
    SDL_Quit();
    // Removes the preset files, pass.glsl and mask.png written above.
    std::filesystem::remove_all(dir);
    return 0;
}
