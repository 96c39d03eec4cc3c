#pragma once
// Save states, the per-frame checkpoint, rollback, the rewind history and the
// state hashes. The machine is seen as 2184 pages of 4 KB (RAM, then the
// disk's settings area) plus the core blob of the stateful parts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/fnv.h"

constexpr int STATE_PAGE_BYTES = 4096;
constexpr int STATE_PAGE_WORDS = STATE_PAGE_BYTES / 4;
constexpr int STATE_RAM_PAGES = 2176;
constexpr int STATE_SETTINGS_PAGES = 8;
constexpr int STATE_PAGES = STATE_RAM_PAGES + STATE_SETTINGS_PAGES;
constexpr int STATE_MAX_PACKED = 4 + STATE_PAGE_BYTES;  // the largest packed page
constexpr int STATE_HISTORY_SLOTS = 16384;
constexpr uint32_t STATE_FILE_VERSION = 2;
constexpr size_t STATE_FILE_HEADER = 40;

// The core blob's parts in order: CPU, translated-code dispatch, disk,
// sound board, board.
constexpr int STATE_CORE_PARTS = 5;

// A part of the core blob: its record (size only with no buffer), and
// whether a record from a file holds values the part can run from.
struct state_part_t {
    size_t (*record)(uint8_t* buf, bool load);
    bool (*valid)(const uint8_t* buf);
};
struct cpu_ctx_t;
// The machine as the state keeper sees it: the CPU (its RAM, boot ROM and
// translated-code dispatch), the parts,
// the disk's settings area (STATE_SETTINGS_PAGES pages with their dirty
// flags, and what to tell the disk when pages of it were restored), and the
// frame count written into files.
struct state_board_t {
    state_part_t parts[STATE_CORE_PARTS];
    uint8_t* (*settings)();
    uint8_t* settings_dirty;
    void (*settings_changed)();
    uint64_t (*frame)();
    cpu_ctx_t* cpu;
};
void state_connect(const state_board_t& board);
// The RAM2 window the quick hash covers besides the core blob (the part of
// it inside RAM2 counts).
void state_set_quick_window(uint32_t start, uint32_t len);

// New baseline: mirrors every page and the core blob, clears the dirty flags
// and drops the history.
void state_init();
// Records the frame that just ended and moves the baseline to it.
void state_checkpoint();
// Back to the last checkpoint; the history is unchanged.
void state_rollback();
// Back to the checkpoint before the last one, consuming a history record;
// false (nothing changed) when the history is empty.
bool state_rewind();
// History budget in bytes; 0 turns history off.
void state_set_history(uint64_t bytes);
uint64_t state_history_bytes();

uint64_t state_hash();
uint64_t state_quick_hash();
uint64_t state_compat_id();

// Writes the state file; false with the reason in err.
bool state_save_file(const char* path, char* err, size_t errsz);

// The sizes of the core blob's parts and their total.
size_t state_core_sizes(size_t sizes[STATE_CORE_PARTS]);
// Captures the core blob as it is now (the total of the sizes, in bytes).
void state_core_capture(uint8_t* dst);
// Loads a state file written by state_save_file; on failure nothing of the
// machine changes and err holds the reason ("<path> is ..."), empty for a
// file too short to be a state or one that can't be read (no more to say).
bool state_load_file(const char* path, char* err, size_t errsz);
// Reads and checks a state file as state_load_file does, without touching
// the machine: the core blob followed by every page unpacked.
bool state_read_file(const char* path, std::vector<uint8_t>* image, char* err, size_t errsz);

// Compares two state files part by part (CPU registers, CP0, FPU, TLB,
// timers, translated code, disk, sound board, DSP, board, each page of RAM
// and of the disk's settings area): one line for each part that differs,
// then a closing line. False with the reason in err when a file cannot be read.
bool state_diff_files(const char* a, const char* b, void (*line)(const char* text), char* err, size_t errsz);

// A 4 KB page as XOR runs against a reference page; returns the bytes
// written (at most STATE_MAX_PACKED).
size_t pack_xor(uint8_t* out, const uint8_t* page, const uint8_t* ref);
// XORs packed runs into a page; returns the bytes consumed.
size_t unpack_xor(uint8_t* page, const uint8_t* in);
