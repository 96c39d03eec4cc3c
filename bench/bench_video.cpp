// The front end's cost per frame: converting the picture and drawing the
// overlay on the CPU, and video_present with each filter at two window
// sizes on SDL's offscreen driver (Mesa's llvmpipe draws on the CPU too, so
// these figures bound what a GPU would take). Prints figures only.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/core.h"
#include "frontend/osd.h"
#include "frontend/video/png.h"
#include "frontend/video/video.h"

namespace {

using clock_type = std::chrono::steady_clock;

template <typename F>
double ms_per_call(int n, F&& f) {
    f();  // warm up
    const auto t0 = clock_type::now();
    for (int i = 0; i < n; i++) f();
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count() / n;
}

}  // namespace

int main() {
    std::vector<uint32_t> pic(320 * 240), overlay(320 * 240);
    const char* rows[] = {"Filter\tCRT", "Scale\tFit", "Volume\t80", "Vsync\tOn", "Resume"};
    osd_message("Saved to slot 1");
    printf("core_to_rgb:                       %.4f ms\n", ms_per_call(2000, [&] { core_to_rgb(pic.data()); }));
    printf("overlay: clear, status, message:   %.4f ms\n", ms_per_call(2000, [&] {
               osd_clear(overlay.data());
               osd_draw(overlay.data(), "60 FPS");
           }));
    printf("overlay: clear and a menu:         %.4f ms\n", ms_per_call(2000, [&] {
               osd_clear(overlay.data());
               osd_menu(overlay.data(), "SETTINGS", rows, 5, 2, "ESC CLOSE");
           }));
    char err[256];
    const char* shot = "bench_video_shot.png";
    printf("screenshot PNG of the picture:     %.4f ms\n",
           ms_per_call(20, [&] { png_write(shot, pic.data(), 320, 240, err, sizeof err); }));
    remove(shot);

    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        printf("video: %s\n", SDL_GetError());
        return 1;
    }
    for (int i = 0; i < 320 * 240; i++) pic[i] = (uint32_t)(i * 2654435761u) & 0xFFFFFF;
    static const char* const names[VIDEO_FILTERS] = {"sharp", "smooth", "scanlines", "crt"};
    const int sizes[2][2] = {{960, 720}, {1920, 1080}};
    for (const auto& s : sizes) {
        if (!video_open("bench", s[0], s[1])) {
            printf("video: %s\n", SDL_GetError());
            return 1;
        }
        video_set_vsync(false);
        for (int f = 0; f < VIDEO_FILTERS; f++) {
            const double ms = ms_per_call(60, [&] { video_present(pic.data(), overlay.data(), f, VIDEO_FIT); });
            printf("video_present %-9s %4dx%-4d (%s): %.3f ms\n", names[f], s[0], s[1], video_backend(), ms);
        }
        video_close();
    }
    SDL_Quit();
    return 0;
}
