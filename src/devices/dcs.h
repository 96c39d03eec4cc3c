#pragma once
// The DCS sound board: the ADSP-2105 behind a banked window onto eight sound
// ROMs, 2K words of external RAM, the host's command latch and reset line,
// and an output ring the front end drains. The DSP runs lazily: elapsed
// cycles are queued and run when something observes the board.
#include <cstddef>
#include <cstdint>

#include "rec/rec_abi.h"

constexpr int SOUND_RING = 65536;       // samples kept unfetched at most
constexpr int SOUND_QUEUE = 16384;      // queued cycle slices before an early drain
constexpr int SOUND_MAX_IMAGES = 6;     // program images for the sound-code translator
constexpr int SOUND_IMAGE_WORDS = 2048; // longest image
constexpr int SOUND_ROMS = 8;

// A program image for the sound-code translator: the list ends at the first
// entry with neither a word count nor the from-header flag.
struct sound_image_t {
    uint32_t rom_word;
    uint16_t addr;
    uint16_t words;
    uint8_t from_header;  // the length comes from the boot header at rom_word
};

// What is wrong with the sound ROMs when they do not all load whole.
struct sound_rom_faults_t {
    bool silent;       // nothing came from the ROM the DSP boots from, so no program runs
    bool only_absent;  // every unusable ROM failed to open (none is merely short)
    int unusable;      // how many of the ROMs can't be used
    char list[1024];   // "NAME: what is wrong" for each unusable ROM, joined by "; "
    char lines[2048];  // the diagnostic lines for standard error, each ending in a newline
};

// The game's ROM file names and program images; the arrays are kept, not
// copied, and must outlive the board's use of them.
void sound_set_roms(const char* const names[SOUND_ROMS], const sound_image_t images[SOUND_MAX_IMAGES]);
// Loads the game's eight sound ROMs from `dir` and powers the board on
// (also when some are unusable: what is missing reads as 0xFF bytes).
// Returns whether all eight loaded whole; otherwise says what is wrong in
// `faults` (when given), with one diagnostic line per ROM and a summary.
bool sound_init(const char* dir, sound_rom_faults_t* faults = nullptr);
void sound_power_on();
// The host's reset line: 0 asserts and holds reset, anything else releases it.
void sound_reset_w(uint32_t value);
// The host writes the 16-bit command latch.
void sound_data_w(uint32_t value);
// 1 once the DSP has read the latest command, else 0.
int sound_input_empty();
// DSP cycles that have elapsed (queued, run when observed).
void sound_run(int cycles);
// The sample rate in Hz the DSP last set up.
double sound_rate();
// Copies up to `max` samples, oldest first, and removes them from the ring.
int sound_fetch(int16_t* out, int max);
// The board record followed by the DSP's blob; size only with no buffer.
size_t sound_state(uint8_t* buf, bool load);
// Whether a blob of that size holds a board and DSP that can run from it.
bool sound_state_valid(const uint8_t* buf);
// The profile's program images taken from the ROMs, for the translator
// (0 unless all ROMs loaded); the words live in a buffer of the board.
int sound_code_images(rec_dsp_image_t* out, int max);
