#pragma once
// Program entry: the start-up sequence, the command line, the data and game
// file locations, and the start-up message helper.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/game.h"
#include "platform/diag.h"

constexpr uint32_t ROM_IMAGE_SIZE = 0x80000;  // the boot ROM image is its first 512 KB

// Everything the command line can say; options of subsystems that are not
// part of this build yet are kept here until those subsystems read them.
struct main_options_t {
    const char* game_id;      // --game
    const char* path;         // the bare PATH of a MAME set, CHD or folder
    const char* rom;          // --rom
    const char* version_name; // --game-version
    const char* disk;         // --disk
    const char* settings;     // --settings
    const char* write_raw;    // --write-raw
    const char* sound;        // --sound
    long headless;            // --headless N
    long shot_every;          // --shot-every N
    std::vector<const char*> scripts;  // --script, accumulated
    bool trace;               // --trace
    long trace_from = -1;     // --trace-from F (-1 = none)
    long save_at_frame = -1;  // --save-at F P
    const char* save_at_path;
    const char* load;         // --load
    long rewind_test;         // --rewind-test N
    long runahead;            // --runahead N
    const char* net_test_host;  // --net-host PORT
    const char* net_test_join;  // --net-join HOST:PORT
    long net_delay = 2;       // --net-delay N
    long net_fps = 60;        // --net-fps F
    const char* net_sim;      // --net-sim L:J:P
    bool dis;                 // --dis ADDR N
    uint32_t dis_addr;
    long dis_count;
    const char* state_diff[2];  // --state-diff A B
    bool recomp;              // --recomp RAM0 RAM2 DIR
    const char* recomp_args[3];
};

extern int main_argc;
extern char** main_argv;
extern char data_dir_given[4096];  // "" when --data-dir was not given
extern bool headless_mode;
extern char rom_dir[4096];
extern main_options_t opt;
extern char opt_net_host[256];  // --host: "" = the port of the settings file
extern char opt_net_join[256];  // --join HOST[:PORT]
extern bool opt_host_given;
extern bool net_warmup;
extern bool opt_test_shaders;

// Fills the record from the SM2_* environment variables; main_start does it
// first, and nothing else reads them.
void main_read_diag(diag_t* d);

// Command line.
int option_values(const char* arg, const char* next);
void usage();
// The third pass: every option into `opt`; false (after printing the usage)
// for an unknown option, a missing value or a second bare word, or after a
// one-line message for a value that cannot be used.
bool main_parse_options(int argc, char** argv);
// The decimal digits at the start of text (no sign, no blanks) as a value of
// at most INT32_MAX; *end is the first character after them. False when
// there are none or the value is larger.
bool main_parse_number(const char* text, const char** end, long* out);

// Directories and game files.
const char* base_dir();
const char* appimage_dir();  // nullptr when not running from an AppImage
bool writable_dir(const char* dir);
const char* data_dir();
const char* find_data(const char* name, char* buf, size_t size);
// Whether the path opens as a game file: a regular file or a block device.
bool main_readable(const char* path);
const char* files_help();
void report(bool error, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A message box, or the front end's message window when the system cannot
// show one.
void main_message_box(bool error, const char* title, const char* text);
bool installed(const game_profile_t* profile);
bool any_installed();
bool machine_both_installed();
bool picker_version_there(const game_profile_t* profile, int index);
const char* version_rom(int index, char* buf, size_t size);
const char* settings_for(const char* rom_path, char* buf, size_t size);
// Whether the boot ROM of a listed version of the game in use is there.
bool main_version_available(int index);
// Reads a listed version's boot ROM and switches the machine to it (reset,
// translated module dropped); false with the reason in msg, nothing changed.
bool main_switch_version(int index, char* msg, size_t size);
// Saves the settings and starts the program afresh into the game picker;
// returns only when that fails.
void machine_restart_to_picker();
// The restart's arguments: argv without any "--game" and its value, at most
// max of them, nullptr-terminated (out holds max + 1); returns the count.
int main_restart_args(int argc, char** argv, char** out, int max);

// The boot ROM path: the given one, else the chosen version's; sets
// `version` and `rom_dir`.
void main_boot_rom_path(const char* given, const char* wanted_version, char* path, size_t size);
// Loads the first `size` bytes of a regular file; false with the reason
// ("<path>: <why>") in err.
bool load_file(const char* path, uint8_t* out, size_t size, char* err, size_t errsz);
// The sound ROMs' directory: the given one, or for "." where the first
// sound ROM is found.
void main_sound_dir(const char* given, char* dir, size_t size);
// The list of game files that differ from the known-good dumps (empty when
// all match or nothing is known), at most size-1 characters. Reads the boot
// ROM image and the open disk.
void main_check_dumps(const char* rom_path, const char* sound_dir, char* list, size_t size);

// What the front end above the program lends it before the game: writing
// the icon files (--write-icon PATH; unset says the feature is not part of
// this build), the picker (the chosen profile, null to quit), the welcome
// screen (check's nonzero result, 0 to quit, -1 when it cannot be shown) and
// the message window for when no message box can be shown; without them the
// remembered game starts.
struct main_frontend_t {
    int (*write_icon)(const char* path);
    const game_profile_t* (*choose)(const game_profile_t* const profiles[2], const bool installed[2],
                                    int remembered);
    int (*welcome)(const game_profile_t* const profiles[2], const char* first, const char* second, int (*check)());
    bool (*message)(const char* title, const char* text);
};
extern main_frontend_t main_frontend;
// The program from its command line to a board ready to run (the self
// tests SM2_* asks for run here too). False when the program ends here
// with *status; else the caller runs the chosen front end: headless_run()
// when headless_mode, else the window.
bool main_start(int argc, char** argv, int* status);
// A front end's exit status as the process's: a failure shows what the
// start-up logged on the terminal too.
int main_exit_status(int status);
