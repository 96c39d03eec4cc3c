// The command line: how many values each option takes, the usage text, and
// the pass that reads every option.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/headless.h"
#include "app/main.h"

// Fields without a default initializer start as zero or null, since `opt` has static storage.
main_options_t opt;
char opt_net_host[256];
char opt_net_join[256];
bool opt_host_given;
bool net_warmup;
bool opt_test_shaders;

// Options taking exactly one following argument. A new such option needs an entry here as well as
// a branch in main_parse_options, or its value would be read as a bare PATH or an option.
// --data-dir and --set are handled by earlier passes but are listed so that this pass skips their
// values.
static const char* const ONE_VALUE[] = {
    "--rom",      "--game-version", "--game",      "--disk",     "--settings", "--write-raw",
    "--sound",    "--headless",     "--data-dir",  "--set",      "--shot-every", "--script",
    "--trace-from", "--load",       "--rewind-test", "--runahead", "--join",   "--net-host",
    "--net-join", "--net-delay",    "--net-fps",   "--net-sim"};

int option_values(const char* arg, const char* next) {
    for (const char* o : ONE_VALUE)
        if (!strcmp(arg, o)) return 1;
    if (!strcmp(arg, "--save-at") || !strcmp(arg, "--dis") || !strcmp(arg, "--state-diff")) return 2;
    if (!strcmp(arg, "--recomp")) return 3;
    // The port is optional: the next argument counts as it only when present and not starting with
    // '-', e.g. "--host 7000" takes 1 value, "--host --game sm2" takes 0.
    if (!strcmp(arg, "--host")) return next && next[0] != '-' ? 1 : 0;
    // Flags, unknown options and bare words take no value here; unknown options are rejected later
    // by the parse.
    return 0;
}

void usage() {
    // The seven %s fields take, in order, the title, the id, the first version's ROM, the CHD
    // name, the first sound ROM, then the id twice; text changes must keep them in step, and "%%"
    // prints a percent sign.
    const game_profile_t& g = game;
    fprintf(stderr,
            "usage: fistwright [options]\n"
            "  --version       print the program's version and exit\n"
            "  --game sm1|sm2  Savage Momentum or Savage Momentum 2 (default: a picker\n"
            "                  when both are installed); the options below are for %s\n"
            "  --data-dir DIR  keep settings, saves, states, screenshots, logs and the\n"
            "                  built game code in DIR (made if needed); DIR/run is\n"
            "                  searched for the game files\n"
            "  --fullscreen, --windowed  start that way (this session only)\n"
            "  --set SECTION.KEY=VALUE  any setting of %s.ini, e.g. --set video.filter=crt\n"
            "                  (this session only: the file keeps its value unless you\n"
            "                  change it in the game); may be given more than once\n"
            "  --rom PATH      boot ROM (%s)\n"
            "  --disk PATH     disk image: MAME's %s, or a raw image extracted from it\n"
            "  --settings PATH file for the game's settings and high scores (default: saves/)\n"
            "  --game-version V  which version to run (as in the menu, e.g. 1.4)\n"
            "  --write-raw PATH  write the disk image out as a raw file and exit\n"
            "  --sound DIR     directory holding the 8 sound ROMs (%s...)\n"
            "  --headless N    run N frames without a window\n"
            "  --shot-every N  in headless mode, save a PPM every N frames\n"
            "  --script S      headless input, e.g. \"3600:coin1:6,3700:start1:6\"\n"
            "  --trace         log every executed instruction\n"
            "  --save-at F P   in headless mode, save a state file P after frame F\n"
            "  --load P        start from state file P (--state-diff A B: which parts differ)\n"
            "  --rewind-test N headless: every N frames rewind N, replay, and check the state matches\n"
            "  --runahead N    headless: run N frames ahead and roll back after each frame\n"
            "  PATH            play the game in PATH (a MAME set's zip, its CHD or a folder), as\n"
            "                  launchers start it: Esc quits instead of opening the menu (F1 opens it)\n"
            "  --host [PORT]   host a netplay game (default port from %s.ini, 7845)\n"
            "  --join HOST[:PORT]  join a netplay game\n"
            "  --net-host PORT / --net-join HOST:PORT\n"
            "                  headless netplay test: play this side of --script until frame N\n"
            "  --net-delay N, --net-fps F, --net-sim LATENCY:JITTER:LOSS%%  (testing)\n"
            "Settings, key bindings and hotkeys are in %s.ini beside the executable\n"
            "(written with defaults on first run). See README.md.\n",
            g.title, g.id, g.versions[0].rom, g.chd_name, g.sound_roms[0], g.id, g.id);
}

// Truncates to size-1 characters and always terminates.
static void copy(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src); }

bool main_parse_number(const char* text, const char** end, long* out) {
    const char* p = text;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        // Checked after every digit, so "2147483648" fails at its last digit; on that failure *end
        // and *out are left untouched.
        if (v > INT32_MAX) return false;
    }
    *end = p;
    *out = v;
    // With no digits, *end is text and *out is 0, e.g. "x" fails while "007" gives 7.
    return p != text;
}

// A decimal number and nothing else (atol would take "12x" as 12 and "x" as 0).
static bool whole_number(const char* text, long* out) {
    const char* end;
    // The digits must reach the end of the text: "12x" and "" both fail.
    return main_parse_number(text, &end, out) && !*end;
}

// A frame count above 0, the whole text.
static bool parse_frames(const char* text, long* out) {
    // Rejects "0" as well as non-numbers.
    return whole_number(text, out) && *out > 0;
}

bool main_parse_options(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        int n = option_values(a, i + 1 < argc ? argv[i + 1] : nullptr);
        // All n values must exist, e.g. "--save-at 10" as the last argument gives i + 2 == argc,
        // so the usage is printed.
        if (i + n >= argc) {
            usage();
            return false;
        }
        // Null for flags and for a --host given without a port.
        const char* v = n ? argv[i + 1] : nullptr;
        auto is = [a](const char* name) { return strcmp(a, name) == 0; };
        if (a[0] != '-') {
            // Only one PATH is allowed; any second bare word (an empty argument counts as one)
            // prints the usage.
            if (opt.path && opt.path != a) {
                usage();
                return false;
            }
            opt.path = a;
        } else if (is("--game")) opt.game_id = v;
        else if (is("--data-dir") || is("--set") || is("--fullscreen") || is("--windowed")) {
            // taken by the earlier passes
        } else if (is("--rom")) opt.rom = v;
        else if (is("--game-version")) opt.version_name = v;
        else if (is("--disk")) opt.disk = v;
        else if (is("--settings")) opt.settings = v;
        else if (is("--write-raw")) opt.write_raw = v;
        else if (is("--sound")) opt.sound = v;
        else if (is("--headless")) {
            // "--headless 0" or "--headless 10x" stops with this message, without the usage text.
            if (!parse_frames(v, &opt.headless)) {
                fprintf(stderr, "--headless %s: expected a number of frames above 0\n", v);
                return false;
            }
        } else if (is("--shot-every")) opt.shot_every = atol(v);
        else if (is("--script")) {
            char err[256];
            // Each script is checked now, so a bad one fails before anything runs; all the valid
            // ones are kept in order.
            if (!headless_check_script(v, err, sizeof err)) {
                fprintf(stderr, "--script %s\n", err);
                return false;
            }
            opt.scripts.push_back(v);
        }
        else if (is("--trace")) opt.trace = true;
        else if (is("--trace-from")) opt.trace_from = atol(v);
        else if (is("--save-at")) {
            // Frame 0 is allowed; the path argument is taken as it stands, and its presence was
            // ensured by the n = 2 check.
            if (!whole_number(v, &opt.save_at_frame)) {
                fprintf(stderr, "--save-at %s %s: the frame is not a number\n", v, argv[i + 2]);
                return false;
            }
            opt.save_at_path = argv[i + 2];
        } else if (is("--load")) opt.load = v;
        else if (is("--state-diff")) {
            opt.state_diff[0] = v;
            // Both names exist because option_values gave 2.
            opt.state_diff[1] = argv[i + 2];
        }
        else if (is("--rewind-test")) opt.rewind_test = atol(v);
        else if (is("--runahead")) opt.runahead = atol(v);
        else if (is("--host")) {
            // Set even without a port; an empty opt_net_host then means the port of the settings
            // file.
            opt_host_given = true;
            copy(opt_net_host, sizeof opt_net_host, v ? v : "");
        } else if (is("--join")) copy(opt_net_join, sizeof opt_net_join, v);
        else if (is("--net-host")) opt.net_test_host = v;
        else if (is("--net-join")) opt.net_test_join = v;
        else if (is("--net-delay")) opt.net_delay = atol(v);
        else if (is("--net-fps")) opt.net_fps = atol(v);
        else if (is("--net-sim")) opt.net_sim = v;
        else if (is("--net-warmup")) net_warmup = true;
        else if (is("--test-shaders")) opt_test_shaders = true;
        else if (is("--dis")) {
            opt.dis = true;
            // The address is read as hex, with or without "0x"; unreadable text gives 0, as does a
            // count that is not a number.
            opt.dis_addr = (uint32_t)strtoul(v, nullptr, 16);
            opt.dis_count = atol(argv[i + 2]);
        } else if (is("--recomp")) {
            opt.recomp = true;
            // The three arguments are copied in order; their presence was checked above.
            for (int k = 0; k < 3; k++) opt.recomp_args[k] = argv[i + 1 + k];
        } else {
            // Unknown option.
            usage();
            return false;
        }
        // Skips the values just taken; the loop's i++ then moves to the next argument.
        i += n;
    }
    return true;
}
