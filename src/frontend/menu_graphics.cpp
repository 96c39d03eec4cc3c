// The graphics page and the shader parameters page.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/menu.h"
#include "frontend/menu_pages.h"
#include "frontend/osd.h"
#include "frontend/shader.h"
#include "frontend/video.h"
#include "main/config.h"
#include "main/main.h"

namespace {

// Bounds both the number of distinct sizes kept and the callers' arrays of mode strings.
constexpr int MODES_MAX = 64;
constexpr int WINDOW_SCALE_MAX = 8;

// The list of scanned preset names filled by menu_shader_count. shader_n is -1 until the first
// scan.
char shader_names[MENU_SHADERS_MAX][SHADER_NAME_MAX];
int shader_n = -1;

// The display's modes at least 640 wide, the first of each size, as
// "%dx%d@%d"; the count.
int display_modes(char (*out)[32]) {
    // Falls back to display 0 when there is no window or SDL reports a negative display index.
    SDL_Window* w = video_window();
    const int d = std::max(w ? SDL_GetWindowDisplayIndex(w) : 0, 0);
    int n = 0;
    int sizes[MODES_MAX][2];
    // Skips failed queries and modes narrower than 640 pixels. A size already listed is skipped,
    // so the refresh rate shown is the first one SDL lists for that size. The scan stops once
    // MODES_MAX sizes are held.
    for (int i = 0; i < SDL_GetNumDisplayModes(d) && n < MODES_MAX; i++) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(d, i, &m) != 0 || m.w < 640) continue;
        bool seen = false;
        for (int j = 0; j < n; j++) seen |= sizes[j][0] == m.w && sizes[j][1] == m.h;
        if (seen) continue;
        sizes[n][0] = m.w;
        sizes[n][1] = m.h;
        snprintf(out[n++], 32, "%dx%d@%d", m.w, m.h, m.refresh_rate);
    }
    return n;
}

// Records the wanted mode with a deadline MENU_DISPLAY_DELAY_MS ahead. menu_display_mode reports
// this wanted mode while it is non-negative.
void display_due_soon(int mode) {
    fe.want_display = mode;
    fe.display_due = SDL_GetTicks() + MENU_DISPLAY_DELAY_MS;
}

// The window counts as locked when a fullscreen mode (1 or 2) is pending, or when nothing is
// pending and fullscreen is on.
bool window_locked() { return fe.want_display > 0 || (fe.want_display < 0 && fullscreen_on()); }

// The entry of the shader row: filters 0-3, presets 4..count+3, count+4 "(custom)".
int shader_entry() {
    // With 3 presets, entries 0-3 are filters, 4-6 are presets and 7 is "(custom)". An empty
    // cfg.shader maps to the clamped filter. A shader not of the form "shaders/<listed name>" maps
    // to custom.
    const int n = menu_shader_count(false);
    if (!*cfg.shader) return std::clamp(cfg.filter, 0, VIDEO_FILTERS - 1);
    for (int i = 0; i < n; i++)
        if (!strncmp(cfg.shader, "shaders/", 8) && !strcmp(cfg.shader + 8, shader_names[i])) return 4 + i;
    return n + 4;
}

// A preset's name as the row shows it: no folder, no extension.
void preset_label(const char* name, char* out, size_t size) {
    // Strips the folder and the last extension only. For example, "crt/geom.glslp" becomes "geom"
    // and "a.b.glslp" becomes "a.b".
    const char* base = strrchr(name, '/');
    base = base ? base + 1 : name;
    const char* dot = strrchr(base, '.');
    snprintf(out, size, "%.*s", dot ? (int)(dot - base) : (int)strlen(base), base);
}

// A press also rescans the presets. From "(custom)" the next entry is always 0, whatever the
// delta. Otherwise it wraps: with 2 presets there are 6 entries, so 0 with -1 gives 5, the second
// preset.
void change_shader(int delta) {
    const int n = menu_shader_count(delta == 0);
    const int cur = shader_entry();
    const int next = cur == n + 4 ? 0 : ((cur + (delta ? delta : 1)) % (n + 4) + n + 4) % (n + 4);
    if (next >= 4) {
        if (!video_shaders_supported()) {
            osd_message("Shaders need OpenGL");
            return;
        }
        snprintf(cfg.shader, sizeof cfg.shader, "shaders/%s", shader_names[next - 4]);
        *cfg.shader_params = 0;
        apply_shader();
        if (!shader_active()) *cfg.shader = 0;
    } else {
        // Choosing a filter clears both the shader and its parameters.
        cfg.filter = next;
        *cfg.shader = 0;
        *cfg.shader_params = 0;
        apply_shader();
    }
    menu.changed = true;
}

void change_window_size(int delta) {
    if (window_locked()) {
        osd_message("Leave fullscreen to resize the window");
        return;
    }
    SDL_Window* w = video_window();
    if (!w) return;
    int width, height;
    SDL_GetWindowSize(w, &width, &height);
    // Rounds the height to the nearest multiple of 240, then steps with wrapping between 1 and
    // WINDOW_SCALE_MAX. For example, 720 gives (720+120)/240 = 3, so +1 makes 1280x960, and +1 at
    // 8 wraps to 1. The window is re-centred on its display.
    int k = (height + 120) / 240 + delta;
    if (k < 1) k = WINDOW_SCALE_MAX;
    if (k > WINDOW_SCALE_MAX) k = 1;
    SDL_SetWindowSize(w, 320 * k, 240 * k);
    const int d = std::max(SDL_GetWindowDisplayIndex(w), 0);
    SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED_DISPLAY(d), SDL_WINDOWPOS_CENTERED_DISPLAY(d));
    cfg.window_scale = k;
    menu.changed = true;
}

void change_exclusive_mode(int delta) {
    char modes[MODES_MAX][32];
    const int n = display_modes(modes);
    int cur = -1;  // "Desktop"
    for (int i = 0; i < n; i++)
        if (!strcmp(modes[i], cfg.fullscreen_mode)) cur = i;
    // "Desktop" is cur -1. From there, right picks the first mode and left the last. Stepping past
    // either end returns to Desktop.
    int next = cur < 0 ? (delta < 0 ? n - 1 : 0) : cur + delta;
    if (next < 0 || next >= n) next = -1;
    snprintf(cfg.fullscreen_mode, sizeof cfg.fullscreen_mode, "%.31s", next < 0 ? "" : modes[next]);
    // A new display change is scheduled only while the exclusive mode (2) is the current or
    // pending mode.
    if (menu_display_mode() == 2) display_due_soon(2);
    menu.changed = true;
}

// Audio pacing (1) never gets a suffix. A vsync_broken mark shows ": not working" for Auto and
// Vsync. Auto otherwise names whether vsync or audio is in use.
const char* pacing_suffix() {
    if (cfg.pacing == 1) return "";
    if (fe.vsync_broken) return ": not working";
    if (cfg.pacing == 0) return fe.vsync ? ": vsync" : ": audio";
    return "";
}

// Nine rows, with row 8 as Back.
int graphics_count() { return 9; }

void graphics_row(int row, char* out, size_t size, bool*) {
    static const char* const modes[] = {"Off", "Borderless", "Exclusive"};
    static const char* const scales[] = {"Fit 4:3", "Integer", "Stretch"};
    static const char* const filters[] = {"Sharp", "Smooth", "Scanlines", "CRT"};
    static const char* const pacings[] = {"Auto", "Audio", "Vsync"};
    switch (row) {
    case 0: snprintf(out, size, "Fullscreen\t< %s >", modes[menu_display_mode()]); break;
    case 1: snprintf(out, size, "Exclusive mode\t< %s >", *cfg.fullscreen_mode ? cfg.fullscreen_mode : "Desktop"); break;
    case 2: {
        int w = 0, h = 0;
        // Shows 0x0 when there is no window.
        if (video_window()) SDL_GetWindowSize(video_window(), &w, &h);
        snprintf(out, size, "Window size\t< %dx%d >", w, h);
        break;
    }
    case 3: snprintf(out, size, "Scaling\t< %s >", scales[std::clamp(cfg.scale, 0, 2)]); break;
    case 4: {
        const int e = shader_entry(), n = menu_shader_count(false);
        char label[SHADER_NAME_MAX];
        if (e < 4)
            snprintf(label, sizeof label, "%s", filters[e]);
        else if (e < n + 4)
            preset_label(shader_names[e - 4], label, sizeof label);
        else
            snprintf(label, sizeof label, "(custom)");
        snprintf(out, size, "Shader\t< %s >", label);
        break;
    }
    case 5:
        // The parameter count is shown only while a shader is active and has parameters.
        if (shader_active() && shader_param_count() > 0)
            snprintf(out, size, "Shader parameters...\t%d", shader_param_count());
        else
            snprintf(out, size, "Shader parameters\t(none)");
        break;
    case 6: snprintf(out, size, "Frame pacing\t< %s%s >", pacings[std::clamp(cfg.pacing, 0, 2)], pacing_suffix()); break;
    case 7: snprintf(out, size, "Performance overlay\t%s", menu_on_off(cfg.performance_overlay)); break;
    default: snprintf(out, size, "Back"); break;
    }
}

void graphics_change(int row, int delta) {
    const int step = delta ? delta : 1;
    switch (row) {
    case 0: {
        // Cycles Off, Borderless, Exclusive, so Exclusive with +1 gives Off. The switch itself is
        // deferred through display_due_soon.
        const int mode = (menu_display_mode() + step + 3) % 3;
        cfg.fullscreen_exclusive = mode == 2;
        display_due_soon(mode);
        menu.changed = true;
        break;
    }
    case 1: change_exclusive_mode(step); break;
    case 2: change_window_size(step); break;
    case 3:
        cfg.scale = (std::clamp(cfg.scale, 0, 2) + step + 3) % 3;
        menu.changed = true;
        break;
    case 4: change_shader(delta); break;
    case 5:
        // Opens the parameter page only on a press, and only when the shader has parameters.
        if (!delta && shader_active() && shader_param_count() > 0) menu_goto(MENU_SHADER_PARAMS, 0);
        break;
    case 6:
        // Clears the broken mark before choose_pacing so the new choice starts without the earlier
        // failure.
        fe.vsync_broken = false;
        cfg.pacing = (std::clamp(cfg.pacing, 0, 2) + step + 3) % 3;
        choose_pacing();
        menu.changed = true;
        break;
    case 7:
        cfg.performance_overlay = !cfg.performance_overlay;
        menu.changed = true;
        break;
    default:
        if (!delta) menu_back();
        break;
    }
}

void graphics_footer(char* out, size_t size) { menu_adjust_footer(out, size); }

// ---- Shader parameters ------------------------------------------------------

int params_count() { return shader_param_count() + 2; }

void params_row(int row, char* out, size_t size, bool*) {
    const int n = shader_param_count();
    if (row < n) {
        const shader_param_t* p = shader_param(row);
        // A '*' marks a value that differs from its default. %.4g keeps the value short.
        snprintf(out, size, "%.30s\t%s%.4g", p->desc, p->value != p->def ? "*" : "", p->value);
    } else {
        snprintf(out, size, "%s", row == n ? "Reset all to defaults" : "Back");
    }
}

void params_change(int row, int delta) {
    const int n = shader_param_count();
    if (row < n) {
        shader_param_t* p = shader_param(row);
        if (delta) {
            // Steps by p->step within p->min..p->max. Values within 1e-6 of zero snap to 0, so
            // repeated 0.1 steps back to zero show "0" rather than a tiny %.4g remainder.
            float v = std::clamp(p->value + delta * p->step, p->min, p->max);
            if (std::fabs(v) < 1e-6f) v = 0;
            p->value = v;
        } else {
            p->value = p->def;
        }
    } else if (row == n && !delta) {
        // The "Reset all" row restores every parameter, on a press only. The next row, Back,
        // returns on a press.
        for (int i = 0; i < n; i++) shader_param(i)->value = shader_param(i)->def;
    } else {
        if (!delta) menu_back();
        return;
    }
    menu.changed = true;
}

void params_footer(char* out, size_t size) { snprintf(out, size, "LEFT/RIGHT ADJUST   ENTER RESETS ONE"); }

}  // namespace

const menu_page_t menu_page_graphics = {"GRAPHICS", graphics_count, graphics_row, graphics_change, graphics_footer,
                                        MENU_MAIN, 4};
const menu_page_t menu_page_shader_params = {"SHADER PARAMETERS", params_count, params_row, params_change,
                                             params_footer, MENU_GRAPHICS, 5};

// Scans the shaders folder under base_dir() once, and again only when rescan is true. The count
// and names stay cached in shader_n and shader_names.
int menu_shader_count(bool rescan) {
    if (shader_n < 0 || rescan) {
        char folder[4400];
        snprintf(folder, sizeof folder, "%sshaders", base_dir());
        shader_n = shader_list(folder, shader_names, MENU_SHADERS_MAX);
    }
    return shader_n;
}

// A pending wanted mode takes priority. Otherwise the result is 0 when not fullscreen.
// SDL_WINDOW_FULLSCREEN_DESKTOP includes the plain fullscreen bit, so only a full match of its
// bits means borderless (1), and anything else means exclusive (2).
int menu_display_mode() {
    if (fe.want_display >= 0) return fe.want_display;
    if (!fullscreen_on()) return 0;
    const uint32_t flags = video_window() ? SDL_GetWindowFlags(video_window()) : 0;
    return (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP ? 1 : 2;
}
