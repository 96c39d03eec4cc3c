// The graphics page and the shader parameters page.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/menu/menu.h"
#include "frontend/menu/menu_pages.h"
#include "frontend/osd.h"
#include "frontend/shaders/shader.h"
#include "frontend/video/video.h"
#include "settings/config.h"
#include "app/main.h"

namespace {

// Caps both the modes listed and the sizes remembered for de-duplication.
constexpr int MODES_MAX = 64;
// Window sizes run from 320x240 at scale 1 to 2560x1920 at scale 8.
constexpr int WINDOW_SCALE_MAX = 8;

enum { ENTRY_FILTER, ENTRY_UP, ENTRY_FOLDER, ENTRY_PRESET };

// One entry of the shader browser: a filter (by its index), "..", a subfolder or a preset. The
// name is relative to the folder shown.
struct entry_t {
    int kind;
    int filter;
    std::string name;  // in the folder: "..", "name/", "name.glslp"
};

// The display's modes at least 640 wide, the first of each size, as
// "%dx%d@%d"; the count.
int display_modes(char (*out)[32]) {
    SDL_Window* w = video_window();
    // Uses the window's display, or display 0 when there is no window or SDL reports a negative
    // index.
    const int d = std::max(w ? SDL_GetWindowDisplayIndex(w) : 0, 0);
    int n = 0;
    int sizes[MODES_MAX][2];
    for (int i = 0; i < SDL_GetNumDisplayModes(d) && n < MODES_MAX; i++) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(d, i, &m) != 0 || m.w < 640) continue;
        bool seen = false;
        // Only the first mode of each size is kept, so the refresh rate listed is whichever one
        // SDL reports first for that size.
        for (int j = 0; j < n; j++) seen |= sizes[j][0] == m.w && sizes[j][1] == m.h;
        if (seen) continue;
        sizes[n][0] = m.w;
        sizes[n][1] = m.h;
        snprintf(out[n++], 32, "%dx%d@%d", m.w, m.h, m.refresh_rate);
    }
    return n;
}

// The display change is deferred. want_display holds the mode (0 off, 1 borderless, 2 exclusive)
// and display_due the tick MENU_DISPLAY_DELAY_MS from now. menu_close applies a pending mode at
// once.
void display_due_soon(frontend_t* fe, int mode) {
    fe->video.want_display = mode;
    fe->video.display_due = SDL_GetTicks() + MENU_DISPLAY_DELAY_MS;
}

// The window is locked while fullscreen is pending, or while fullscreen is on and nothing is
// pending. A pending 0 unlocks it before the switch happens.
bool window_locked(frontend_t* fe) {
    return fe->video.want_display > 0 || (fe->video.want_display < 0 && frontend_fullscreen_on(fe));
}

void browse_scan(frontend_t* fe) {
    char folder[4400];
    snprintf(folder, sizeof folder, "%sshaders", base_dir());
    // Fills the preset list from the shaders folder under base_dir() and marks it scanned, so
    // later calls reuse the list until menu_shader_row_reset.
    shader_list(folder, &fe->menu.browse.presets);
    fe->menu.browse.scanned = true;
}

// The preset the settings name, relative to shaders/ ("" when the settings
// name a filter or a preset elsewhere).
std::string chosen_preset(frontend_t* fe) {
    // Only a setting that starts with "shaders/" and is found in the scanned list counts.
    // binary_search depends on that list being sorted.
    if (strncmp(cfg.shader, "shaders/", 8) != 0) return "";
    const std::string name = cfg.shader + 8;
    return std::binary_search(fe->menu.browse.presets.begin(), fe->menu.browse.presets.end(), name) ? name : "";
}

// The entries of the folder shown, in byte order.
std::vector<entry_t> browse_entries(frontend_t* fe) {
    std::vector<entry_t> out;
    // At the top level the filters come first; inside a folder, ".." does. Either way out is not
    // empty when the folder check below reads out.back().
    if (fe->menu.browse.dir.empty())
        for (int f = 0; f < VIDEO_FILTERS; f++) out.push_back({ENTRY_FILTER, f, ""});
    else
        out.push_back({ENTRY_UP, 0, ".."});
    for (const std::string& p : fe->menu.browse.presets) {
        if (p.compare(0, fe->menu.browse.dir.size(), fe->menu.browse.dir) != 0) continue;
        const std::string rest = p.substr(fe->menu.browse.dir.size());
        // Inside "", the presets "crt/a.glslp" and "crt/b.glslp" add one "crt/" entry, while
        // "x.glslp" adds a preset entry.
        const size_t slash = rest.find('/');
        if (slash == std::string::npos)
            out.push_back({ENTRY_PRESET, 0, rest});
        else if (out.back().name != rest.substr(0, slash + 1))  // sorted: a folder's presets are together
            out.push_back({ENTRY_FOLDER, 0, rest.substr(0, slash + 1)});
    }
    return out;
}

// Where the row stands among the entries; -1 for a choice not among them.
int browse_current(frontend_t* fe, const std::vector<entry_t>& entries) {
    const std::string chosen = chosen_preset(fe);
    for (int i = 0; i < (int)entries.size(); i++) {
        const entry_t& e = entries[i];
        // Checked in order. A shown folder or failed preset matches by name. An empty shader
        // setting matches the clamped filter. Otherwise the preset whose folder plus name equals
        // the chosen preset matches. A preset outside shaders/ finds nothing.
        if (!fe->menu.browse.shown.empty() ? e.name == fe->menu.browse.shown
            : !*cfg.shader ? e.kind == ENTRY_FILTER && e.filter == std::clamp(cfg.filter, 0, VIDEO_FILTERS - 1)
                           : e.kind == ENTRY_PRESET && !chosen.empty() && fe->menu.browse.dir + e.name == chosen)
            return i;
    }
    return -1;
}

// Shows the settings' choice again, in its folder.
void browse_follow_choice(frontend_t* fe) {
    const std::string chosen = chosen_preset(fe);
    // "crt/sub/z.glslp" gives dir "crt/sub/"; a top-level preset, or no chosen preset, gives "".
    fe->menu.browse.dir = chosen.substr(0, chosen.rfind('/') + 1);  // npos + 1 == 0
    fe->menu.browse.shown.clear();
}

// A preset's name as the row shows it: no folder, no extension.
void preset_label(const char* name, char* out, size_t size) {
    // "crt/z.glslp" shows as "z"; a name without a dot is kept whole.
    const char* base = strrchr(name, '/');
    base = base ? base + 1 : name;
    const char* dot = strrchr(base, '.');
    snprintf(out, size, "%.*s", dot ? (int)(dot - base) : (int)strlen(base), base);
}

// Tries the preset; the settings name it only once it has loaded, so a
// broken one never replaces the working choice in the file.
void choose_preset(frontend_t* fe, const std::string& name) {
    // Without shader support the preset is only shown as failed, and the settings stay as they
    // were.
    if (!video_shaders_supported()) {
        osd_message("Shaders need OpenGL");
        fe->menu.browse.shown = name;
        return;
    }
    // The old shader and parameters are kept so that a failed load restores both exactly.
    char old_shader[sizeof cfg.shader], old_params[sizeof cfg.shader_params];
    snprintf(old_shader, sizeof old_shader, "%s", cfg.shader);
    snprintf(old_params, sizeof old_params, "%s", cfg.shader_params);
    // The parameters are cleared as well, so values saved for the previous preset do not apply to
    // the new one.
    snprintf(cfg.shader, sizeof cfg.shader, "shaders/%s%s", fe->menu.browse.dir.c_str(), name.c_str());
    *cfg.shader_params = 0;
    if (frontend_apply_shader()) {
        fe->menu.browse.shown.clear();
        fe->menu.changed = true;
        return;
    }
    snprintf(cfg.shader, sizeof cfg.shader, "%s", old_shader);
    snprintf(cfg.shader_params, sizeof cfg.shader_params, "%s", old_params);
    // The failed name stays shown, so the row reads "(failed)" and the next step starts from that
    // entry.
    fe->menu.browse.shown = name;
}

// Whether the row shows a folder or ".." rather than a preset or filter.
bool shown_folder(frontend_t* fe) {
    // ".." or a name ending in "/" is a folder; a failed preset name never ends that way.
    return !fe->menu.browse.shown.empty() && (fe->menu.browse.shown == ".." || fe->menu.browse.shown.back() == '/');
}

// Left/Right move along the folder's entries, applying filters and presets;
// Enter opens a folder or goes up, else scans again and moves on.
void change_shader(frontend_t* fe, int delta) {
    const bool on_folder = shown_folder(fe);
    // Scans on first use, and rescans on select unless the row is on a folder. Selecting a preset
    // or filter therefore picks up new files before stepping.
    if (!fe->menu.browse.scanned || (!delta && !on_folder)) browse_scan(fe);
    // An empty shown means the row stands on the settings' choice, so the browser opens that
    // choice's folder first.
    if (fe->menu.browse.shown.empty()) browse_follow_choice(fe);
    const std::vector<entry_t> entries = browse_entries(fe);
    const int n = (int)entries.size(), cur = browse_current(fe, entries);
    // Select on a folder enters it and stands on "..". Select on ".." goes up one level and stands
    // on the folder just left: dir "a/b/" finds cut 1 and keep 2, leaving dir "a/" and shown "b/".
    // dir is never empty here, because ".." exists only inside a folder.
    if (!delta && on_folder && cur >= 0) {
        if (entries[cur].kind == ENTRY_FOLDER) {
            fe->menu.browse.dir += entries[cur].name;
            fe->menu.browse.shown = "..";
        } else {
            const size_t cut = fe->menu.browse.dir.rfind('/', fe->menu.browse.dir.size() - 2);
            const size_t keep = cut == std::string::npos ? 0 : cut + 1;
            fe->menu.browse.shown = fe->menu.browse.dir.substr(keep);
            fe->menu.browse.dir.resize(keep);
        }
        return;
    }
    const int step = delta ? delta : 1;
    // With no current entry, a forward step starts at the first entry and a back step at the last.
    // Otherwise it wraps: cur 0 with step -1 among 6 entries gives 5.
    const int next = cur < 0 ? (step > 0 ? 0 : n - 1) : ((cur + step) % n + n) % n;
    const entry_t& e = entries[next];
    if (e.kind == ENTRY_PRESET) {
        choose_preset(fe, e.name);
    } else if (e.kind == ENTRY_FILTER) {
        // A filter clears the shader and its parameters; whether applying succeeds is not checked.
        cfg.filter = e.filter;
        *cfg.shader = 0;
        *cfg.shader_params = 0;
        frontend_apply_shader();
        fe->menu.browse.shown.clear();
        fe->menu.changed = true;
    } else {
        // Stepping onto a folder or ".." only shows it; opening it needs select.
        fe->menu.browse.shown = e.name;
    }
}

// The shader row's value.
void shader_label(frontend_t* fe, char* out, size_t size) {
    // Indexed by the filter setting clamped to VIDEO_FILTERS - 1, so the array needs a name for
    // each filter.
    static const char* const filters[] = {"Sharp", "Smooth", "Scanlines", "CRT"};
    if (!fe->menu.browse.scanned) browse_scan(fe);
    if (shown_folder(fe)) {
        snprintf(out, size, "%s", fe->menu.browse.shown.c_str());
    } else if (!fe->menu.browse.shown.empty()) {
        preset_label(fe->menu.browse.shown.c_str(), out, size);
        // The suffix goes after the preset name, within what is left of the buffer.
        snprintf(out + strlen(out), size - strlen(out), " (failed)");
    } else if (!*cfg.shader) {
        snprintf(out, size, "%s", filters[std::clamp(cfg.filter, 0, VIDEO_FILTERS - 1)]);
    } else if (!chosen_preset(fe).empty()) {
        preset_label(cfg.shader, out, size);
    } else {
        // A shader set outside shaders/, or missing from the scan, is shown as "(custom)".
        snprintf(out, size, "(custom)");
    }
}

void change_window_size(frontend_t* fe, int delta) {
    if (window_locked(fe)) {
        osd_message("Leave fullscreen to resize the window");
        return;
    }
    SDL_Window* w = video_window();
    if (!w) return;
    int width, height;
    SDL_GetWindowSize(w, &width, &height);
    // Rounds the height to the nearest multiple of 240, then steps and wraps within 1..8. A
    // 720-high window gives (720+120)/240 = 3, so right sets 1280x960.
    int k = (height + 120) / 240 + delta;
    if (k < 1) k = WINDOW_SCALE_MAX;
    if (k > WINDOW_SCALE_MAX) k = 1;
    SDL_SetWindowSize(w, 320 * k, 240 * k);
    const int d = std::max(SDL_GetWindowDisplayIndex(w), 0);
    // The resized window is centred on the display it was on, or on display 0 when SDL reports an
    // error.
    SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED_DISPLAY(d), SDL_WINDOWPOS_CENTERED_DISPLAY(d));
    cfg.window_scale = k;
    fe->menu.changed = true;
}

void change_exclusive_mode(frontend_t* fe, int delta) {
    char modes[MODES_MAX][32];
    const int n = display_modes(modes);
    int cur = -1;  // "Desktop"
    // The current mode is found by its text. No match means Desktop (-1), which is also where
    // stepping past either end leads. From Desktop, right goes to the first mode and left to the
    // last.
    for (int i = 0; i < n; i++)
        if (!strcmp(modes[i], cfg.fullscreen_mode)) cur = i;
    int next = cur < 0 ? (delta < 0 ? n - 1 : 0) : cur + delta;
    if (next < 0 || next >= n) next = -1;
    snprintf(cfg.fullscreen_mode, sizeof cfg.fullscreen_mode, "%.31s", next < 0 ? "" : modes[next]);
    // The change is applied only when exclusive fullscreen is the mode in effect or pending.
    if (menu_display_mode(fe) == 2) display_due_soon(fe, 2);
    fe->menu.changed = true;
}

const char* pacing_suffix(frontend_t* fe) {
    if (cfg.pacing == 1) return "";
    if (fe->video.vsync_broken) return ": not working";
    // Auto reports which pacing took effect. Audio shows no suffix at all. Vsync shows only its
    // name unless vsync was found not to work.
    if (cfg.pacing == 0) return fe->video.vsync ? ": vsync" : ": audio";
    return "";
}

int graphics_count(frontend_t*) { return 9; }

void graphics_row(frontend_t* fe, int row, char* out, size_t size, bool*) {
    static const char* const modes[] = {"Off", "Borderless", "Exclusive"};
    static const char* const scales[] = {"Fit 4:3", "Integer", "Stretch"};
    static const char* const pacings[] = {"Auto", "Audio", "Vsync"};
    switch (row) {
    case 0: snprintf(out, size, "Fullscreen\t< %s >", modes[menu_display_mode(fe)]); break;
    case 1: snprintf(out, size, "Exclusive mode\t< %s >", *cfg.fullscreen_mode ? cfg.fullscreen_mode : "Desktop"); break;
    case 2: {
        int w = 0, h = 0;
        if (video_window()) SDL_GetWindowSize(video_window(), &w, &h);
        snprintf(out, size, "Window size\t< %dx%d >", w, h);
        break;
    }
    case 3: snprintf(out, size, "Scaling\t< %s >", scales[std::clamp(cfg.scale, 0, 2)]); break;
    case 4: {
        char label[SHADER_NAME_MAX + 16];
        shader_label(fe, label, sizeof label);
        snprintf(out, size, "Shader\t< %s >", label);
        break;
    }
    case 5:
        if (shader_active() && shader_param_count() > 0)
            snprintf(out, size, "Shader parameters...\t%d", shader_param_count());
        else
            snprintf(out, size, "Shader parameters\t(none)");
        break;
    case 6:
        snprintf(out, size, "Frame pacing\t< %s%s >", pacings[std::clamp(cfg.pacing, 0, 2)], pacing_suffix(fe));
        break;
    case 7: snprintf(out, size, "Performance overlay\t%s", menu_on_off(cfg.performance_overlay)); break;
    default: snprintf(out, size, "Back"); break;
    }
}

void graphics_change(frontend_t* fe, int row, int delta) {
    const int step = delta ? delta : 1;
    switch (row) {
    case 0: {
        // Cycles Off, Borderless, Exclusive, with select stepping forward. Only the exclusive flag
        // is stored in the settings; the switch itself waits in want_display.
        const int mode = (menu_display_mode(fe) + step + 3) % 3;
        cfg.fullscreen_exclusive = mode == 2;
        display_due_soon(fe, mode);
        fe->menu.changed = true;
        break;
    }
    case 1: change_exclusive_mode(fe, step); break;
    case 2: change_window_size(fe, step); break;
    case 3:
        cfg.scale = (std::clamp(cfg.scale, 0, 2) + step + 3) % 3;
        fe->menu.changed = true;
        break;
    case 4: change_shader(fe, delta); break;
    case 5:
        // Opens only on select while a shader with parameters is active.
        if (!delta && shader_active() && shader_param_count() > 0) menu_goto(fe, MENU_SHADER_PARAMS, 0);
        break;
    case 6:
        // Clearing vsync_broken lets the new pacing choice try vsync again.
        fe->video.vsync_broken = false;
        cfg.pacing = (std::clamp(cfg.pacing, 0, 2) + step + 3) % 3;
        frontend_choose_pacing(fe);
        fe->menu.changed = true;
        break;
    case 7:
        cfg.performance_overlay = !cfg.performance_overlay;
        fe->menu.changed = true;
        break;
    default:
        if (!delta) menu_back(fe);
        break;
    }
}

void graphics_footer(frontend_t* fe, char* out, size_t size) { menu_adjust_footer(fe, out, size); }

// ---- Shader parameters ------------------------------------------------------

int params_count(frontend_t*) { return shader_param_count() + 2; }

void params_row(frontend_t*, int row, char* out, size_t size, bool*) {
    const int n = shader_param_count();
    if (row < n) {
        const shader_param_t* p = shader_param(row);
        // A "*" marks a value moved off its default. %.4g keeps the number short, and descriptions
        // are cut to 30 characters.
        snprintf(out, size, "%.30s\t%s%.4g", p->desc, p->value != p->def ? "*" : "", p->value);
    } else {
        snprintf(out, size, "%s", row == n ? "Reset all to defaults" : "Back");
    }
}

void params_change(frontend_t* fe, int row, int delta) {
    const int n = shader_param_count();
    if (row < n) {
        shader_param_t* p = shader_param(row);
        if (delta) {
            // Moves one step, kept within the parameter's range. A result within 1e-6 of zero
            // snaps to 0, so stepping through zero does not show a leftover float error.
            float v = std::clamp(p->value + delta * p->step, p->min, p->max);
            if (std::fabs(v) < 1e-6f) v = 0;
            p->value = v;
        } else {
            // Select on a parameter resets that parameter alone to its default.
            p->value = p->def;
        }
    } else if (row == n && !delta) {
        for (int i = 0; i < n; i++) shader_param(i)->value = shader_param(i)->def;
    } else {
        // This is the Back row, or left/right on the reset row; only select leaves, and neither
        // marks a change.
        if (!delta) menu_back(fe);
        return;
    }
    fe->menu.changed = true;
}

void params_footer(frontend_t*, char* out, size_t size) { snprintf(out, size, "LEFT/RIGHT ADJUST   ENTER RESETS ONE"); }

}  // namespace

const menu_page_t menu_page_graphics = {"GRAPHICS", graphics_count, graphics_row, graphics_change, graphics_footer,
                                        MENU_MAIN, 4};
// Back returns to row 5 of the graphics page, the shader parameters row.
const menu_page_t menu_page_shader_params = {"SHADER PARAMETERS", params_count, params_row, params_change,
                                             params_footer, MENU_GRAPHICS, 5};

// Forces a rescan the next time the shader row is used, and puts the row back on the settings'
// choice. menu_open calls it each time the menu opens.
void menu_shader_row_reset(frontend_t* fe) {
    fe->menu.browse.scanned = false;
    fe->menu.browse.shown.clear();
}

// A pending request wins over the window's state. Otherwise the full SDL_WINDOW_FULLSCREEN_DESKTOP
// bits mean borderless (1), and any other fullscreen means exclusive (2). Both bits are compared
// because that flag includes SDL_WINDOW_FULLSCREEN.
int menu_display_mode(frontend_t* fe) {
    if (fe->video.want_display >= 0) return fe->video.want_display;
    if (!frontend_fullscreen_on(fe)) return 0;
    const uint32_t flags = video_window() ? SDL_GetWindowFlags(video_window()) : 0;
    return (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP ? 1 : 2;
}
