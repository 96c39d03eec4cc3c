/*
 * Saves the shown game picture as a PNG. screenshot_save builds the screenshots folder path under
 * the data directory, creates it, stamps the local time, picks an unused name through
 * screenshot_name, converts the core's screen to RGB in a static buffer and writes it, then
 * reports the outcome on screen and on standard error.
 */
#include "frontend/video/screenshot.h"

#include <cstdio>
#include <ctime>

#include "board/core.h"
#include "frontend/osd.h"
#include "frontend/video/png.h"
#include "app/main.h"
#include "platform/platform.h"

void screenshot_name(const char* dir, const char* id, const char* stamp, char* out, size_t size) {
    snprintf(out, size, "%s/%s_%s.png", dir, id, stamp);
    // The existence check runs after each snprintf, so out always holds the last name tried.
    for (int n = 2; n <= 99 && plat_path_exists(out); n++) snprintf(out, size, "%s/%s_%s_%d.png", dir, id, stamp, n);
}

bool screenshot_save() {
    // Static so that a whole screen of pixels is not placed on the stack.
    static uint32_t pixels[CORE_SCREEN_W * CORE_SCREEN_H];
    char dir[4200], path[4400], stamp[32], err[512];
    snprintf(dir, sizeof dir, "%sscreenshots", data_dir());
    const time_t now = time(nullptr);
    struct tm local {};
    bool ok = plat_mkdir(dir);
    // Each failing step fills err, so the single report at the end has a reason; later steps run
    // only while ok holds.
    if (!ok) snprintf(err, sizeof err, "%.400s: cannot create the folder", dir);
    // strftime returns 0 when the stamp does not fit in its buffer, and that is treated the same
    // as a failed local time.
    if (ok && (!plat_localtime((long long)now, &local) || !strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local))) {
        snprintf(err, sizeof err, "no local time");
        ok = false;
    }
    if (ok) {
        screenshot_name(dir, core_game().id, stamp, path, sizeof path);
        core_to_rgb(pixels);
        ok = png_write(path, pixels, CORE_SCREEN_W, CORE_SCREEN_H, err, sizeof err);
    }
    if (!ok) {
        fprintf(stderr, "screenshot: %s\n", err);
        osd_message("Screenshot failed");
        return false;
    }
    fprintf(stderr, "screenshot: %s\n", path);
    osd_message("Screenshot saved");
    return true;
}
