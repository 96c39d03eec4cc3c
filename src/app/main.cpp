// The start-up sequence: from the command line to a running board.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <zlib.h>

#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "devices/ide.h"
#include "settings/config.h"
#include "app/headless.h"
#include "app/launch.h"
#include "app/main.h"
#include "app/main_dis.h"
#include "compile/rec_build.h"
#include "app/version.h"
#include "platform/diag.h"
#include "platform/platform.h"
#include "rec/rec.h"
#include "state/state.h"

int main_argc;
char** main_argv;

static bool is_arg(const char* a, const char* name) { return strcmp(a, name) == 0; }

// Reads `last_game.txt`: the remembered game is sm1 only when it says so.
static const game_profile_t* remembered_game() {
    char path[4200], line[16] = "";
    snprintf(path, sizeof path, "%slast_game.txt", data_dir());
    if (FILE* f = fopen(path, "r")) {
        if (!fgets(line, sizeof line, f)) line[0] = 0;
        fclose(f);
    }
    line[strcspn(line, "\r\n")] = 0;
    return strcmp(line, "sm1") == 0 ? &game_sm1 : &game_sm2;
}

static void remember_game() {
    char path[4200];
    snprintf(path, sizeof path, "%slast_game.txt", data_dir());
    if (FILE* f = fopen(path, "w")) {
        fprintf(f, "%s\n", game.id);
        fclose(f);
    }
}

static const game_profile_t* const PROFILES[2] = {&game_sm1, &game_sm2};

static int files_there() { return any_installed() ? 1 : 0; }

// Picks the game: the named one, the only one installed, or the player's
// choice on the picker (both installed) or after the welcome screen (none);
// returns false when the program should exit with *status.
static bool choose_game(const char* wanted, bool quiet, int* status) {
    const game_profile_t* remembered = remembered_game();
    if (wanted) {
        const game_profile_t* p = game_find(wanted);
        if (!p) {
            fprintf(stderr, "--game %s: unknown (sm1 or sm2)\n", wanted);
            *status = 0;
            return false;
        }
        game_select(p);
        if (!quiet) remember_game();
        return true;
    }
    bool there[2] = {installed(&game_sm1), installed(&game_sm2)};
    if (!quiet && !there[0] && !there[1] && main_frontend.welcome) {
        const char* app = appimage_dir();
        char first[4200], second[4200] = "";
        if (app && strcmp(app, data_dir())) {
            snprintf(first, sizeof first, "%srun", app);
            snprintf(second, sizeof second, "%srun", data_dir());
        } else {
            snprintf(first, sizeof first, "%srun", data_dir());
        }
        fprintf(stderr, "No game files found. Put them in %s%s%s (see README.md).\n", first, *second ? " or " : "",
                second);
        if (main_frontend.welcome(PROFILES, first, second, files_there) == 0) {
            *status = 0;
            return false;
        }
        there[0] = installed(&game_sm1);
        there[1] = installed(&game_sm2);
    }
    const game_profile_t* chosen = remembered;
    if (there[0] != there[1]) {
        chosen = there[0] ? &game_sm1 : &game_sm2;
    } else if (there[0] && !quiet && main_frontend.choose) {
        chosen = main_frontend.choose(PROFILES, there, remembered == &game_sm1 ? 0 : 1);
        if (!chosen) {
            *status = 0;
            return false;
        }
    }
    game_select(chosen);
    if (!quiet) remember_game();
    return true;
}

// The fullscreen overrides and --set, in command-line order; false when a
// --set was refused (each says why).
static bool apply_overrides(int argc, char** argv) {
    bool explicit_fullscreen = false, ok = true;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        int n = option_values(a, i + 1 < argc ? argv[i + 1] : nullptr);
        if (i + n >= argc) break;
        if (is_arg(a, "--set")) {
            ok = config_override(argv[i + 1]) && ok;
            if (!strncasecmp(argv[i + 1], "video.fullscreen=", 17) || !strncasecmp(argv[i + 1], "video/fullscreen=", 17))
                explicit_fullscreen = true;
        } else if (is_arg(a, "--fullscreen") || is_arg(a, "--windowed")) {
            config_override(is_arg(a, "--fullscreen") ? "video.fullscreen=yes" : "video.fullscreen=no");
            explicit_fullscreen = true;
        }
        i += n;
    }
    const char* mode = getenv("RECOMPLAUNCHER_MODE");
    if (mode && !strcmp(mode, "bigpicture") && !explicit_fullscreen) config_override("video.fullscreen=yes");
    return ok;
}

// Chooses the version and its boot ROM when no ROM path was given.
static const char* choose_version_rom(const char* wanted, char* buf, size_t size) {
    int n = game_version_count(&game);
    version = 0;
    bool matched = false;
    for (int i = 0; i < n && !matched; i++)
        if (!strcmp(game.versions[i].name, wanted)) {
            version = i;
            matched = true;
        }
    if (!matched && *wanted) fprintf(stderr, "version %s: unknown, using %s\n", wanted, game.versions[0].name);
    if (!picker_version_there(&game, version)) {
        for (int i = 0; i < n; i++)
            if (picker_version_there(&game, i)) {
                fprintf(stderr, "version %s: %s not found, using %s\n", game.versions[version].name,
                        game.versions[version].rom, game.versions[i].name);
                version = i;
                break;
            }
    }
    return version_rom(version, buf, size);
}

void main_boot_rom_path(const char* given, const char* wanted_version, char* path, size_t size) {
    if (given)
        find_data(given, path, size);
    else
        choose_version_rom(wanted_version, path, size);
    const char* slash = strrchr(path, '/');
    const char* back = strrchr(path, '\\');
    if (back > slash) slash = back;
    snprintf(rom_dir, sizeof rom_dir, "%.*s", slash ? (int)(slash - path + 1) : 0, path);
    if (given) {
        // A given ROM is recognised by its file name alone.
        version = -1;
        const char* file = slash ? slash + 1 : path;
        for (int i = 0; i < game_version_count(&game) && version < 0; i++)
            if (!strcmp(game.versions[i].rom, file)) version = i;
    }
}

// The disk image: the given path, else the first that opens of the raw
// image, the CHD and the CHD inside a folder named after the MAME set.
static void choose_disk(const char* given, char* buf, size_t size) {
    if (given) {
        find_data(given, buf, size);
        return;
    }
    char joined[512];
    snprintf(joined, sizeof joined, "%s/%s", game.set_name, game.chd_name);
    for (const char* name : {game.raw_name, game.chd_name, (const char*)joined})
        if (main_readable(find_data(name, buf, size))) return;
    snprintf(buf, size, "%s", game.chd_name);
}

// Stops the start-up at a stage this build does not have yet.
static int not_built(const char* what) {
    fprintf(stderr, "%s: %s is not part of this build yet\n", FW_PROGRAM_NAME, what);
    return 1;
}

// The log while standard error goes to it ("" otherwise), and where the
// start-up's own lines begin in it.
static char log_path[4200];
static long log_start;

// Sends standard error to the game's log. When the log cannot be opened the
// messages stay where they were rather than going nowhere.
static void open_log() {
    char err[256];
    snprintf(log_path, sizeof log_path, "%s%s.log", data_dir(), game.id);
    if (!plat_redirect_stderr(log_path, err, sizeof err)) {
        fprintf(stderr, "log: cannot open %s: %s\n", log_path, err);
        log_path[0] = 0;
    }
}

// Two programs on one data directory overwrite each other's settings, saves
// and states: the second is told. The lock lasts as long as the process.
static void lock_data_dir() {
    static plat_lock_t lock;
    char path[4200], err[256];
    long holder = 0;
    snprintf(path, sizeof path, "%sfistwright.lock", data_dir());
    const int got = plat_lock_try(&lock, path, &holder, err, sizeof err);
    if (got == 0)
        fprintf(stderr,
                "data: %s is in use by another %s (process %ld); settings, saves and states may be overwritten "
                "by it\n",
                data_dir(), FW_PROGRAM_NAME, holder);
    else if (got < 0)
        fprintf(stderr, "data: cannot lock %s: %s\n", path, err);
}

// A start-up that fails: someone who started the program from a terminal
// sees what it logged there too, not only in the log file.
static int start_failed(int status) {
    char err[256];
    FILE* f = *log_path ? plat_open_input(log_path, false, err, sizeof err) : nullptr;
    if (!f) return status;
    static char text[65536];
    size_t n = log_start > 0 && fseek(f, log_start, SEEK_SET) == 0 ? fread(text, 1, sizeof text, f) : 0;
    fclose(f);
    plat_terminal_write(text, n);
    return status;
}

// Everything from the command line to a board ready to run. Returns the exit
// status with *ready false when the program is to stop here.
static int start(int argc, char** argv, bool* ready) {
    *ready = false;

    if (argc == 2) {
        if (is_arg(argv[1], "--version")) {
            printf("%s %s\n", FW_PROGRAM_NAME, FW_VERSION);
            return 0;
        }
        if (is_arg(argv[1], "--help") || is_arg(argv[1], "-h")) {
            usage();
            return 0;
        }
    }
    if (argc == 3 && is_arg(argv[1], "--write-icon"))
        return main_frontend.write_icon ? main_frontend.write_icon(argv[2]) : not_built("writing the icon");

    // First pass: the game, the data directory, quietness and PATH.
    const char* game_id = nullptr;
    bool quiet = false;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        int n = option_values(a, i + 1 < argc ? argv[i + 1] : nullptr);
        // What follows an option short of values is its own, not PATH; the
        // third pass rejects the command line.
        if (i + n >= argc) break;
        if (is_arg(a, "--game")) game_id = argv[i + 1];
        if (is_arg(a, "--data-dir")) {
            const char* d = argv[i + 1];
            size_t len = strlen(d);
            bool sep = len && (d[len - 1] == '/' || d[len - 1] == '\\');
            snprintf(data_dir_given, sizeof data_dir_given, "%s%s", d, sep ? "" : "/");
            plat_mkdir(d);
        }
        for (const char* q : {"--headless", "--recomp", "--dis", "--write-raw", "--test-shaders"})
            if (is_arg(a, q)) quiet = true;
        if (a[0] != '-' && !opt.path) opt.path = a;
        i += n;
    }

    if (opt.path) {
        char err[4400];
        const game_profile_t* launched = launch_open(opt.path, err, sizeof err);
        if (!launched) {
            fprintf(stderr, "%s\n", err);
            if (!quiet) main_message_box(true, FW_PROGRAM_NAME, err);
            return 1;
        }
        if (!game_id) game_id = launched->id;
    }

    int status = 0;
    if (!choose_game(game_id, quiet, &status)) return status;

    if (!diag.console) open_log();
    fprintf(stderr, "%s %s\n", FW_PROGRAM_NAME, FW_VERSION);
    if (*log_path) log_start = ftell(stderr);
    lock_data_dir();

    char ini[4200];
    snprintf(ini, sizeof ini, "%s%s.ini", data_dir(), game.id);
    config_load(ini);
    if (!apply_overrides(argc, argv)) return 1;

    // Settings give the defaults; the options below overwrite them.
    opt.rom = *cfg.rom ? cfg.rom : nullptr;
    opt.version_name = launch_version() ? launch_version() : cfg.version;
    opt.disk = *cfg.disk ? cfg.disk : nullptr;
    opt.sound = *cfg.sound ? cfg.sound : ".";
    if (!main_parse_options(argc, argv)) return 1;
    headless_mode = opt.headless != 0 || opt.dis || opt.state_diff[0];

    char rom_path[4096];
    main_boot_rom_path(opt.rom, opt.version_name, rom_path, sizeof rom_path);

    char disk_path[4096];
    choose_disk(opt.disk, disk_path, sizeof disk_path);
    char err[512];
    if (opt.write_raw) {
        bool ok = ide_open(disk_path, nullptr, game.cylinders, game.heads, game.sectors, game.model_word, err,
                           sizeof err) &&
                  ide_write_raw(opt.write_raw, err, sizeof err);
        if (!ok) fprintf(stderr, "%s\n", err);
        printf("%s %s\n", ok ? "wrote" : "could not write", opt.write_raw);
        return ok ? 0 : 1;
    }

    if (!load_file(rom_path, machine_cpu.rom, ROM_IMAGE_SIZE, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        report(true, "%s can't start: the boot ROM %s was not found or is incomplete.\n\n%s%s%s", game.app_name,
               rom_path, *launch_unpack_failures() ? "These files of the set could not be unpacked:\n" : "",
               launch_unpack_failures(), files_help());
        return 1;
    }
    if (opt.dis) return main_dis_listing(opt.dis_addr, (uint32_t)opt.dis_count);

    char settings_path[4096];
    if (opt.settings)
        snprintf(settings_path, sizeof settings_path, "%s", opt.settings);
    else
        settings_for(rom_path, settings_path, sizeof settings_path);
    if (!ide_open(disk_path, settings_path, game.cylinders, game.heads, game.sectors, game.model_word, err,
                  sizeof err)) {
        fprintf(stderr, "%s\n", err);
        report(true, "%s can't start: the disk image %s was not found or can't be read.\n\n%s%s%s", game.app_name,
               disk_path, *launch_unpack_failures() ? "These files of the set could not be unpacked:\n" : "",
               launch_unpack_failures(), files_help());
        return 1;
    }

    char sound_dir[4096];
    main_sound_dir(opt.sound, sound_dir, sizeof sound_dir);
    sound_rom_faults_t faults;
    if (!sound_init(sound_dir, &faults)) {
        fputs(faults.lines, stderr);
        // "Not found" only when none is there: otherwise the list says which.
        if (faults.only_absent && faults.unusable == GAME_SOUND_ROMS)
            report(false, "Some sound ROMs were not found in %s, so the game will run without sound.\n\n%s",
                   sound_dir, files_help());
        else
            report(false, "Some sound ROMs in %s can't be used (%s), so %s.\n\n%s", sound_dir, faults.list,
                   faults.silent ? "the game will run without sound" : "the game's sounds may be missing or wrong",
                   files_help());
    }

    if (opt.recomp) return headless_recomp();

    char mismatches[2048];
    main_check_dumps(rom_path, sound_dir, mismatches, sizeof mismatches);
    if (*mismatches)
        report(false,
               "These files don't match the known good dumps of %s:\n%s\nThe game may not work correctly. README.md "
               "(\"Checking your files\") lists the right ones.",
               game.title, mismatches);

    hw.dsw = diag.dsw ? (uint32_t)strtoul(diag.dsw, nullptr, 16) : config_dsw();
    hw.instant_disk = diag.disk ? strcmp(diag.disk, "instant") == 0 : cfg.disk_speed == 1;
    machine_cpu.diag.trace = opt.trace;
    machine_connect();
    cpu_reset(&machine_cpu);
    rec_init(&machine_cpu);
    if (diag.load_module && *diag.load_module) {
        if (!rec_build_load_file(diag.load_module, err, sizeof err)) fprintf(stderr, "%s\n", err);
    }
    if (headless_mode && !machine_cpu.rec.enabled && !diag.norec) {
        char msg[512];
        if (rec_build_load_cached(msg, sizeof msg))
            fprintf(stderr, "rec: %s\n", msg);
        else if (diag.build) {
            rec_build(nullptr, msg, sizeof msg);
            headless_check_stopped();
            fprintf(stderr, "rec: %s\n", msg);
        }
    }

    state_init();
    if (opt.state_diff[0]) {
        if (state_diff_files(opt.state_diff[0], opt.state_diff[1], [](const char* l) { printf("%s\n", l); }, err,
                             sizeof err))
            return 0;
        fprintf(stderr, "state: %s\n", err);
        return 1;
    }
    if (opt.load) {
        if (!state_load_file(opt.load, err, sizeof err)) {
            if (*err) fprintf(stderr, "state: %s\n", err);
            fprintf(stderr, "%s: cannot load state\n", opt.load);
            return 1;
        }
        fprintf(stderr, "loaded %s at frame %llu\n", opt.load, (unsigned long long)machine_frame());
    }
    *ready = true;
    return 0;
}

void main_read_diag(diag_t* d) {
    auto set = [](const char* name) { return getenv(name) != nullptr; };
    const char* desync = getenv("SM2_DESYNC_AT");
    *d = diag_t{};
    d->console = set("SM2_CONSOLE");
    d->dsw = getenv("SM2_DSW");
    d->disk = getenv("SM2_DISK");
    d->load_module = getenv("SM2_LOAD_MODULE");
    d->build = set("SM2_BUILD");
    d->norec = set("SM2_NOREC");
    d->build_with = getenv("SM2_BUILD_WITH");
    d->reset_test = getenv("SM2_RESET_TEST");
    d->switch_test = getenv("SM2_SWITCH_TEST");
    d->history = set("SM2_HISTORY");
    d->wav = getenv("SM2_WAV");
    d->poke = getenv("SM2_POKE");
    d->training = getenv("SM2_TRAINING");
    d->speed = set("SM2_SPEED");
    d->dump_at = getenv("SM2_DUMP_AT");
    d->dis_ram = set("SM2_DIS_RAM");
    d->interp_hist = getenv("SM2_INTERP_HIST");
    d->desync_at = desync ? (uint32_t)strtoul(desync, nullptr, 0) : 0u;
    d->cover = getenv("SM2_COVER");
    d->log_exc = set("SM2_LOG_EXC");
    d->dump_on_exc = set("SM2_DUMP_ON_EXC");
    d->log_ide = set("SM2_LOG_IDE");
    d->log_sound = set("SM2_LOG_SOUND");
    d->noadsp = set("SM2_NOADSP");
    d->display_hz = getenv("SM2_DISPLAY_HZ");
    d->virtual_pads = getenv("SM2_VIRTUAL_PADS");
}

main_frontend_t main_frontend;

bool main_start(int argc, char** argv, int* status) {
    main_read_diag(&diag);
    main_argc = argc;
    main_argv = argv;
    game_select(&game_sm1);
    bool ready;
    *status = start(argc, argv, &ready);
    if (!ready) {
        *status = main_exit_status(*status);
        return false;
    }
    bool handled = false;
    *status = headless_self_tests(&handled);
    return !handled;
}

int main_exit_status(int status) { return status ? start_failed(status) : 0; }

void main_sound_dir(const char* given, char* dir, size_t size) {
    snprintf(dir, size, "%s", given);
    if (strcmp(given, ".") != 0) return;
    // Not chosen: wherever the first sound ROM that is there is found (one
    // missing or unusable ROM must not hide the folder of the others).
    char found[4096];
    for (int i = 0; i < GAME_SOUND_ROMS; i++)
        if (main_readable(find_data(game.sound_roms[i], found, sizeof found))) break;
    const char* cut = strrchr(found, '/');
    if (!cut) cut = strrchr(found, '\\');
    if (cut) snprintf(dir, size, "%.*s", (int)(cut - found), found);
}

int main_restart_args(int argc, char** argv, char** out, int max) {
    int n = 0;
    for (int i = 0; i < argc && n < max; i++) {
        if (i > 0 && is_arg(argv[i], "--game") && i + 1 < argc) {
            i++;  // the picker chooses the game now
            continue;
        }
        out[n++] = argv[i];
    }
    out[n] = nullptr;
    return n;
}

void machine_restart_to_picker() {
    char err[512];
    config_save(err, sizeof err);  // a failure is logged
    // The new process image skips the exit handlers that would save it.
    ide_flush();
    char* args[64];
    main_restart_args(main_argc, main_argv, args, 63);
    plat_exec_self(args, err, sizeof err);
    fprintf(stderr, "could not restart: %s\n", err);
}

void main_check_dumps(const char* rom_path, const char* sound_dir, char* list, size_t size) {
    size_t len = 0;
    list[0] = 0;
    auto add = [&](const char* fmt, auto... args) {
        if (len < size) len += snprintf(list + len, size - len, fmt, args...);
    };
    // A digest of 0 (or "") is unknown: comparing with it would call good files bad.
    uint32_t crc = (uint32_t)crc32(0, machine_cpu.rom, ROM_IMAGE_SIZE);
    bool known = false, match = false;
    for (int i = 0; i < game_version_count(&game); i++) {
        known |= game.versions[i].crc != 0;
        match |= game.versions[i].crc == crc;
    }
    if (known && !match) add("  %s (CRC32 %08x)\n", rom_path, crc);
    static uint8_t buf[ROM_IMAGE_SIZE];
    for (int i = 0; i < GAME_SOUND_ROMS; i++) {
        char path[4200];
        snprintf(path, sizeof path, "%s/%s", sound_dir, game.sound_roms[i]);
        char why[256];
        FILE* f = plat_open_input(path, false, why, sizeof why);
        if (!f) continue;  // sound_init has said why
        size_t got = fread(buf, 1, sizeof buf, f);
        fclose(f);
        uint32_t c = got ? (uint32_t)crc32(0, buf, (uInt)got) : 0;
        if (game.sound_crc[i] && !(got == sizeof buf && c == game.sound_crc[i])) add("  %s (CRC32 %08x)\n", path, c);
    }
    const char* sha1 = ide_chd_sha1();
    if (sha1 && *game.chd_sha1 && strcmp(sha1, game.chd_sha1) != 0) add("  the CHD (SHA1 %s)\n", sha1);
    unsigned long long want = (unsigned long long)game.cylinders * game.heads * game.sectors * 512;
    if (ide_image_size() != want) add("  the disk image (%llu bytes, not %llu)\n", (unsigned long long)ide_image_size(), want);
}
