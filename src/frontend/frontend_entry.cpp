// The process entry (SDL's, on systems where SDL provides main): the
// command line and the board started, then the chosen front end, whose exit
// status goes straight back to the system.
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/icon.h"
#include "frontend/picker/picker.h"
#include "frontend/shaders/shader.h"
#include "app/headless.h"
#include "app/main.h"

namespace {

// --write-icon PATH: a 256 x 256 PNG for a name ending in ".png", else a
// Windows icon file.
int write_icon(const char* path) {
    char err[512];
    const size_t n = strlen(path);
    const bool png = n >= 5 && strcmp(path + n - 4, ".png") == 0;
    const bool ok = png ? icon_write_png(path, ICON_PNG_MAX, err, sizeof err) : icon_write_ico(path, err, sizeof err);
    if (!ok) fprintf(stderr, "%s\n", err);
    return ok ? 0 : 1;
}

}  // namespace

int SDL_main(int argc, char** argv) {
    main_frontend.write_icon = write_icon;
    main_frontend.choose = picker_choose;
    main_frontend.welcome = picker_welcome;
    main_frontend.message = picker_message;
    int status;
    if (!main_start(argc, argv, &status)) return status;
    if (headless_mode) return headless_run();
    if (opt_test_shaders) return shader_test_report();
    return main_exit_status(frontend_run());
}
