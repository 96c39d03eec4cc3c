// --test-shaders: every preset under the program's shaders folder loaded and
// drawn for three frames in a window, with the time each took.
#include <SDL.h>

#include <cstdio>
#include <vector>

#include "frontend/shaders/shader.h"
#include "app/main.h"

int shader_test_report() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    if (!video_open("Fistwright shader test", 960, 720)) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    char folder[4200];
    snprintf(folder, sizeof folder, "%sshaders", base_dir());
    std::vector<std::string> names;
    shader_list(folder, &names);
    const int n = (int)names.size();
    // A picture that changes every frame, so history reads differ.
    std::vector<uint32_t> picture(VIDEO_W * VIDEO_H), overlay(VIDEO_W * VIDEO_H, 0);
    const double tick = 1000.0 / (double)SDL_GetPerformanceFrequency();
    int working = 0;
    int i = 0;
    for (; i < n && !SDL_HasEvent(SDL_QUIT); i++) {
        char path[4600], err[1024] = "";
        snprintf(path, sizeof path, "%s/%s", folder, names[i].c_str());
        const uint64_t start = SDL_GetPerformanceCounter();
        const bool ok = video_set_shader(path, err, sizeof err);
        if (ok)
            for (int f = 0; f < 3; f++) {
                for (size_t p = 0; p < picture.size(); p++) picture[p] = (uint32_t)(p * 2654435761u + f * 0x10101u) & 0xFFFFFF;
                video_present(picture.data(), overlay.data(), VIDEO_SHARP, VIDEO_FIT);
            }
        const double ms = (double)(SDL_GetPerformanceCounter() - start) * tick;
        printf("%-4s %-60s %6.1f ms  %d params%s%s\n", ok ? "OK" : "FAIL", names[i].c_str(), ms, ok ? shader_param_count() : 0,
               ok ? "" : "\n     ", ok ? "" : err);
        working += ok;
    }
    // Ctrl-C or SIGTERM ends the run after the preset being loaded.
    if (i < n) printf("stopped after %d of %d presets\n", i, n);
    printf("%d of %d presets work\n", working, n);
    fflush(stdout);
    video_close();
    SDL_Quit();
    return working == n ? 0 : 1;
}
