// Where the program writes its files and where it looks for the game's.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board/core.h"
#include "app/launch.h"
#include "app/main.h"
#include "app/version.h"
#include "platform/platform.h"

// data_dir() reads this only on its first call and keeps that answer, so it must be filled before
// anything asks for the data directory.
char data_dir_given[4096];
bool headless_mode;
// version_rom() puts the file name straight after this text, so a directory here must end with its
// separator.
char rom_dir[4096];

const char* base_dir() {
    // Worked out once, on the first call; an empty platform base path gives "./", and callers
    // append file names to the result directly.
    static const char* dir = *plat_base_path() ? plat_base_path() : "./";
    return dir;
}

const char* appimage_dir() {
    static char dir[4096];
    static bool done, have;
    // Read once; the answer, or its absence, holds for the rest of the run.
    if (!done) {
        done = true;
        const char* a = getenv("APPIMAGE");
        // A value longer than 4095 characters is ignored, so the directory part always fits `dir`.
        if (a && *a && strlen(a) <= 4095) {
            const char* slash = strrchr(a, '/');
            // The directory keeps its trailing slash (slash - a + 1 characters), e.g.
            // "/opt/apps/x.AppImage" gives "/opt/apps/"; a bare file name gives "./".
            if (slash)
                snprintf(dir, sizeof dir, "%.*s", (int)(slash - a + 1), a);
            else
                snprintf(dir, sizeof dir, "./");
            have = true;
        }
    }
    return have ? dir : nullptr;
}

bool writable_dir(const char* dir) {
    char probe[4200];
    // The probe name is appended straight to dir, so dir must end with a separator; 4200 bytes
    // leave room for a 4095-character directory and the suffix.
    snprintf(probe, sizeof probe, "%s.sm2-write-test", dir);
    FILE* f = fopen(probe, "w");
    if (!f) return false;
    fclose(f);
    remove(probe);
    return true;
}

// The order is --data-dir, then the base directory if writable, then the AppImage's directory when
// it has a run folder and is writable, then the platform's preferences path if it is not empty,
// and finally the base directory even when it cannot be written.
const char* data_dir() {
    static const char* dir;
    if (dir) return dir;
    char run[4200];
    const char* app = appimage_dir();
    if (*data_dir_given)
        dir = data_dir_given;
    else if (writable_dir(base_dir()))
        dir = base_dir();
    else if (app && (snprintf(run, sizeof run, "%srun", app), plat_is_dir(run)) && writable_dir(app))
        dir = app;
    else if (*plat_pref_path(FW_PROGRAM_NAME))
        dir = plat_pref_path(FW_PROGRAM_NAME);
    else
        dir = base_dir();
    return dir;
}

bool main_readable(const char* path) {
    // Folders and FIFOs are not game files (and opening a FIFO would wait);
    // a block device can be the disk.
    char why[256];
    FILE* f = plat_open_input(path, true, why, sizeof why);
    if (f) fclose(f);
    return f != nullptr;
}

// The search order is the name as given, each launch_dir(i) until it returns null, the base
// directory, then the run folders of the base, AppImage and data directories; the first that opens
// wins.
const char* find_data(const char* name, char* buf, size_t size) {
    snprintf(buf, size, "%s", name);
    if (main_readable(buf)) return buf;
    for (int i = 0; launch_dir(i); i++) {
        snprintf(buf, size, "%s%s", launch_dir(i), name);
        if (main_readable(buf)) return buf;
    }
    snprintf(buf, size, "%s%s", base_dir(), name);
    if (main_readable(buf)) return buf;
    snprintf(buf, size, "%srun/%s", base_dir(), name);
    if (main_readable(buf)) return buf;
    if (appimage_dir()) {
        snprintf(buf, size, "%srun/%s", appimage_dir(), name);
        if (main_readable(buf)) return buf;
    }
    snprintf(buf, size, "%srun/%s", data_dir(), name);
    if (main_readable(buf)) return buf;
    // Nothing opened: buf holds the bare name again, so a later open reports the name as given.
    snprintf(buf, size, "%s", name);
    return buf;
}

const char* files_help() {
    static char text[12288];
    char place[8400];
    const char* app = appimage_dir();
    // When the AppImage's directory differs from the data directory, both run folders are offered;
    // otherwise only the data directory's.
    if (app && strcmp(app, data_dir()))
        snprintf(place, sizeof place, "a folder named run beside the AppImage:\n    %srun\nor:\n    %srun", app,
                 data_dir());
    else
        snprintf(place, sizeof place, "\n    %srun", data_dir());
    // The result lives in one static buffer that each call overwrites; the sound ROMs are named as
    // two ranges, entries 0 to 3 and 4 to 7.
    snprintf(text, sizeof text,
             "Put the game files in %s\n(or set their paths in %s.ini).\n\nNeeded (%s):\n  %s  - boot ROM\n"
             "  %s  - hard disk: MAME's CHD as it is (or a raw image, %s)\n  %s - %s, %s - %s  - sound ROMs",
             place, game.id, game.title, game.versions[0].rom, game.chd_name, game.raw_name, game.sound_roms[0],
             game.sound_roms[3], game.sound_roms[4], game.sound_roms[7]);
    return text;
}

void report(bool error, const char* fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fprintf(stderr, "%s\n", text);
    // The text always goes to stderr, cut at 2047 characters; a box is shown only outside headless
    // mode.
    if (!headless_mode) main_message_box(error, game.app_name, text);
}

void main_message_box(bool error, const char* title, const char* text) {
    // The front end's window is used only when the platform box fails and a message hook is set;
    // otherwise nothing is shown.
    if (!plat_message_box(error, title, text) && main_frontend.message) main_frontend.message(title, text);
}

bool picker_version_there(const game_profile_t* profile, int index) {
    char buf[4096];
    // Only the normal search is used here, unlike version_rom(), which tries rom_dir first.
    return main_readable(find_data(profile->versions[index].rom, buf, sizeof buf));
}

bool installed(const game_profile_t* profile) {
    for (int i = 0; i < game_version_count(profile); i++)
        if (picker_version_there(profile, i)) return true;
    return false;
}

bool any_installed() { return installed(&game_sm1) || installed(&game_sm2); }

bool machine_both_installed() {
    // Computed on the first call only; files added or removed later in the run do not change the
    // answer.
    static const bool both = installed(&game_sm1) && installed(&game_sm2);
    return both;
}

const char* version_rom(int index, char* buf, size_t size) {
    const char* name = game.versions[index].rom;
    if (*rom_dir) {
        snprintf(buf, size, "%s%s", rom_dir, name);
        if (main_readable(buf)) return buf;
    }
    return find_data(name, buf, size);
}

bool main_version_available(int index) {
    // Out-of-range indexes and unnamed slots count as absent.
    if (index < 0 || index >= GAME_VERSIONS || !game.versions[index].name) return false;
    char path[4096];
    return main_readable(version_rom(index, path, sizeof path));
}

bool main_switch_version(int index, char* msg, size_t size) {
    if (!main_version_available(index)) {
        // The ROM's name is used when the index is valid and the slot has one; otherwise a generic
        // phrase.
        const char* name = index >= 0 && index < GAME_VERSIONS && game.versions[index].rom ? game.versions[index].rom
                                                                                            : "that version";
        snprintf(msg, size, "%s is not there", name);
        return false;
    }
    char path[4096], settings[4096], why[4400];
    version_rom(index, path, sizeof path);
    // The static buffer gives the image static storage instead of stack space; each switch reuses
    // it.
    static uint8_t image[CORE_ROM_SIZE];
    // The whole CORE_ROM_SIZE bytes must read; on failure the reason goes to stderr, msg gets a
    // short form and the machine is left as it was.
    if (!load_file(path, image, sizeof image, why, sizeof why)) {
        fprintf(stderr, "%s\n", why);
        snprintf(msg, size, "%s can't be read", path);
        return false;
    }
    // The settings file is derived from the ROM path, so each version keeps its own file.
    core_switch_version(index, image, settings_for(path, settings, sizeof settings));
    fprintf(stderr, "version: switched to %s (%s)\n", game.versions[index].name, path);
    return true;
}

// The file name after the last '/' or '\'.
static const char* file_part(const char* path) {
    const char* s = strrchr(path, '/');
    const char* b = strrchr(path, '\\');
    // Whichever separator comes last wins, e.g. "a/b\c.bin" gives "c.bin".
    if (b > s) s = b;
    return s ? s + 1 : path;
}

const char* settings_for(const char* rom_path, char* buf, size_t size) {
    char saves[4200];
    snprintf(saves, sizeof saves, "%ssaves", data_dir());
    plat_mkdir(saves);
    const char* name = file_part(rom_path);
    // The name is cut at its first '.', e.g. "dir/boot.a.bin" gives "<data
    // dir>saves/boot.settings".
    snprintf(buf, size, "%ssaves/%.*s.settings", data_dir(), (int)strcspn(name, "."), name);
    return buf;
}

bool load_file(const char* path, uint8_t* out, size_t size, char* err, size_t errsz) {
    char why[256];
    FILE* f = plat_open_input(path, false, why, sizeof why);
    if (!f) {
        snprintf(err, errsz, "%s: %s", path, why);
        return false;
    }
    // Exactly size bytes must arrive: a longer file is accepted with only its start used, while a
    // shorter one fails.
    size_t got = fread(out, 1, size, f);
    fclose(f);
    if (got != size) {
        snprintf(err, errsz, "%s: short read", path);
        return false;
    }
    return true;
}
