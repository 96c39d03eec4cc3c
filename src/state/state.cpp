// Save states, checkpoints, rollback and the rewind history.
//
// Pages change only through code that also sets a dirty flag, so a checkpoint
// looks only at flagged pages, compares them with their mirror copies and,
// with a history budget, stores the XOR difference needed to come back.
#include "state/state.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "common/file.h"
#include "cpu/cpu.h"
#include "platform/platform.h"
#include "rec/rec.h"

static_assert(std::endian::native == std::endian::little, "pages and records are stored as the host holds them");
static_assert(RAM_PAGES == STATE_RAM_PAGES);

namespace {

state_board_t board;
uint32_t quick_start, quick_len;

constexpr size_t RECORD_HEAD = 12;  // record size (u64) and page-delta count (u32)
// A page encoding can never be longer than a run of head and value per word.
constexpr size_t FILE_PAGE_MAX = 8 * STATE_PAGE_WORDS;
constexpr char MAGIC[8] = {'S', 'M', '2', 'S', 'T', 'A', 'T', 'E'};
// The header word at offset 20 holds flags; files written before the
// checksum hold 0 there. With this flag a trailer follows the last page:
// its magic, then the FNV-1a hash of every byte before the trailer.
constexpr uint32_t FLAG_CHECKSUM = 1;
constexpr char TRAILER_MAGIC[8] = {'S', 'M', '2', 'C', 'H', 'E', 'C', 'K'};
constexpr size_t TRAILER_BYTES = 16;

size_t core_len;
size_t core_cap;  // size the buffers were allocated for
uint8_t* mirror;
uint8_t* core;
uint8_t* core_tmp;
uint8_t* scratch;

uint8_t* hist[STATE_HISTORY_SLOTS];
int hist_head, hist_count;
uint64_t hist_bytes, hist_budget;

const uint8_t zero_page[STATE_PAGE_BYTES] = {};

uint8_t* page_ptr(int p) {
    return p < STATE_RAM_PAGES ? board.cpu->ram + (size_t)p * STATE_PAGE_BYTES
                               : board.settings() + (size_t)(p - STATE_RAM_PAGES) * STATE_PAGE_BYTES;
}
uint8_t* dirty_flag(int p) { return p < STATE_RAM_PAGES ? &board.cpu->ram_dirty[p] : &board.settings_dirty[p - STATE_RAM_PAGES]; }
uint8_t* mirror_page(int p) { return mirror + (size_t)p * STATE_PAGE_BYTES; }

// Writes page p from src; the settings area must know it is unsaved now.
void restore_page(int p, const uint8_t* src) {
    memcpy(page_ptr(p), src, STATE_PAGE_BYTES);
    if (p >= STATE_RAM_PAGES) board.settings_changed();
}

void capture_core(uint8_t* dst) {
    for (const state_part_t& part : board.parts) dst += part.record(dst, false);
}

void load_core(uint8_t* src) {
    for (const state_part_t& part : board.parts) src += part.record(src, true);
}

bool core_valid(const uint8_t* src) {
    for (const state_part_t& part : board.parts) {
        if (!part.valid(src)) return false;
        src += part.record(nullptr, false);
    }
    return true;
}

void clear_dirty() {
    memset(board.cpu->ram_dirty, 0, RAM_PAGES);
    memset(board.settings_dirty, 0, STATE_SETTINGS_PAGES);
}

uint64_t record_size(const uint8_t* r) {
    uint64_t n;
    memcpy(&n, r, 8);
    return n;
}

void drop_oldest() {
    int i = (hist_head - hist_count + STATE_HISTORY_SLOTS) % STATE_HISTORY_SLOTS;
    hist_bytes -= record_size(hist[i]);
    free(hist[i]);
    hist[i] = nullptr;
    hist_count--;
}

void drop_history() {
    while (hist_count) drop_oldest();
    hist_head = 0;
}

uint64_t rom_hash() { return fnv1a(FNV_BASIS, board.cpu->rom, ROM_SIZE); }

// Whether the trailer at data + len holds the checksum of the header and
// the len bytes before it.
bool trailer_matches(const uint8_t* head, const uint8_t* data, size_t len) {
    const uint8_t* t = data + len;
    return !memcmp(t, TRAILER_MAGIC, 8) && get64(t + 8) == fnv1a(fnv1a(FNV_BASIS, head, STATE_FILE_HEADER), data, len);
}

// Checks one packed page of a file; returns its length, or 0 when it is
// malformed or runs past the end of the data.
size_t check_packed(const uint8_t* in, size_t avail) {
    size_t pos = 0;
    uint32_t c = 0;
    while (c < STATE_PAGE_WORDS) {
        if (avail - pos < 4) return 0;
        uint32_t skip = get16(in + pos), count = get16(in + pos + 2);
        pos += 4;
        if ((skip == 0 && count == 0) || skip + count > STATE_PAGE_WORDS - c) return 0;
        if ((avail - pos) / 4 < count) return 0;
        pos += 4 * (size_t)count;
        c += skip + count;
    }
    return pos;
}

}  // namespace

void state_connect(const state_board_t& b) { board = b; }

void state_set_quick_window(uint32_t start, uint32_t len) {
    quick_start = start;
    quick_len = len;
}

size_t state_core_sizes(size_t sizes[STATE_CORE_PARTS]) {
    size_t total = 0;
    for (int i = 0; i < STATE_CORE_PARTS; i++) total += sizes[i] = board.parts[i].record(nullptr, false);
    return total;
}

void state_core_capture(uint8_t* dst) { capture_core(dst); }

size_t pack_xor(uint8_t* out, const uint8_t* page, const uint8_t* ref) {
    uint32_t w[STATE_PAGE_WORDS], r[STATE_PAGE_WORDS];
    memcpy(w, page, STATE_PAGE_BYTES);
    memcpy(r, ref, STATE_PAGE_BYTES);
    constexpr int N = STATE_PAGE_WORDS;
    uint8_t* o = out;
    int pos = 0;
    for (;;) {
        int i = pos;
        while (i < N && w[i] == r[i]) i++;
        if (i == N) {
            uint16_t head[2] = {(uint16_t)(N - pos), 0};
            memcpy(o, head, 4);
            return (size_t)(o + 4 - out);
        }
        // The stretch ends at three equal words in a row, or at equal words
        // that reach the end of the page; shorter gaps travel as zeros.
        int end = N;
        for (int j = i + 1; j < N; j++) {
            if (w[j] != r[j]) continue;
            if (j == N - 1 || (w[j + 1] == r[j + 1] && (j == N - 2 || w[j + 2] == r[j + 2]))) {
                end = j;
                break;
            }
        }
        uint16_t head[2] = {(uint16_t)(i - pos), (uint16_t)(end - i)};
        memcpy(o, head, 4);
        o += 4;
        for (int k = i; k < end; k++) {
            uint32_t x = w[k] ^ r[k];
            memcpy(o, &x, 4);
            o += 4;
        }
        if (end == N) return (size_t)(o - out);
        pos = end;
    }
}

size_t unpack_xor(uint8_t* page, const uint8_t* in) {
    const uint8_t* p = in;
    uint32_t c = 0;
    for (;;) {
        uint32_t skip = get16(p), count = get16(p + 2);
        p += 4;
        if (!skip && !count) break;  // never written; would not advance
        c += skip;
        if (c > STATE_PAGE_WORDS - 1) break;
        for (uint32_t k = 0; k < count && c < STATE_PAGE_WORDS; k++, c++, p += 4) {
            uint32_t x, v;
            memcpy(&x, p, 4);
            memcpy(&v, page + 4 * c, 4);
            v ^= x;
            memcpy(page + 4 * c, &v, 4);
        }
        if (c > STATE_PAGE_WORDS - 1) break;
    }
    return (size_t)(p - in);
}

void state_init() {
    size_t sizes[STATE_CORE_PARTS];
    core_len = state_core_sizes(sizes);
    if (core_len > core_cap) {
        free(core);
        free(core_tmp);
        free(scratch);
        core = (uint8_t*)malloc(core_len);
        core_tmp = (uint8_t*)malloc(core_len);
        scratch = (uint8_t*)malloc(core_len + 16 + (size_t)STATE_PAGES * (STATE_MAX_PACKED + 12));
        core_cap = core_len;
    }
    if (!mirror) mirror = (uint8_t*)malloc((size_t)STATE_PAGES * STATE_PAGE_BYTES);
    if (!mirror || !core || !core_tmp || !scratch) {
        fprintf(stderr, "state: out of memory\n");
        abort();
    }
    for (int p = 0; p < STATE_PAGES; p++) memcpy(mirror_page(p), page_ptr(p), STATE_PAGE_BYTES);
    clear_dirty();
    capture_core(core);
    drop_history();
}

void state_checkpoint() {
    const bool recording = hist_budget != 0;
    uint32_t deltas = 0;
    uint8_t* o = scratch + RECORD_HEAD;
    if (recording) {
        memcpy(o, core, core_len);
        o += core_len;
    }
    for (int p = 0; p < STATE_PAGES; p++) {
        uint8_t* flag = dirty_flag(p);
        if (!*flag) continue;
        *flag = 0;
        const uint8_t* live = page_ptr(p);
        uint8_t* m = mirror_page(p);
        if (!memcmp(live, m, STATE_PAGE_BYTES)) continue;
        if (recording) {
            put32(o, (uint32_t)p);
            o += 4 + pack_xor(o + 4, live, m);
            deltas++;
        }
        memcpy(m, live, STATE_PAGE_BYTES);
    }
    capture_core(core);
    if (!recording) return;

    const uint64_t size = (uint64_t)(o - scratch);
    put64(scratch, size);
    put32(scratch + 8, deltas);
    uint8_t* rec = (uint8_t*)malloc(size);
    if (!rec) return;  // play goes on without this record
    memcpy(rec, scratch, size);
    if (hist_count == STATE_HISTORY_SLOTS) drop_oldest();
    hist[hist_head] = rec;
    hist_head = (hist_head + 1) % STATE_HISTORY_SLOTS;
    hist_count++;
    hist_bytes += size;
    while (hist_bytes > hist_budget && hist_count > 1) drop_oldest();
}

// Pages written since the last checkpoint get their mirror copies back.
static void rollback_pages() {
    for (int p = 0; p < STATE_PAGES; p++) {
        uint8_t* flag = dirty_flag(p);
        if (!*flag) continue;
        *flag = 0;
        restore_page(p, mirror_page(p));
    }
}

void state_rollback() {
    rollback_pages();
    load_core(core);
}

bool state_rewind() {
    if (!hist_count) return false;
    // Back to the last checkpoint first; the record then leads one further.
    // The parts are loaded once, at the end, from the older blob.
    rollback_pages();
    hist_head = (hist_head - 1 + STATE_HISTORY_SLOTS) % STATE_HISTORY_SLOTS;
    uint8_t* rec = hist[hist_head];
    hist[hist_head] = nullptr;
    hist_count--;
    hist_bytes -= record_size(rec);

    uint32_t deltas = get32(rec + 8);
    memcpy(core, rec + RECORD_HEAD, core_len);
    const uint8_t* d = rec + RECORD_HEAD + core_len;
    for (uint32_t i = 0; i < deltas; i++) {
        int p = (int)get32(d);
        d += 4 + unpack_xor(mirror_page(p), d + 4);
        restore_page(p, mirror_page(p));
    }
    free(rec);
    clear_dirty();
    load_core(core);
    return true;
}

void state_set_history(uint64_t bytes) {
    hist_budget = bytes;
    while (hist_count && (bytes == 0 || hist_bytes > bytes)) drop_oldest();
}

uint64_t state_history_bytes() { return hist_bytes; }

uint64_t state_hash() {
    uint64_t h = FNV_BASIS;
    for (int p = 0; p < STATE_PAGES; p++) h = fnv1a(h, page_ptr(p), STATE_PAGE_BYTES);
    capture_core(core_tmp);
    return fnv1a(h, core_tmp, core_len);
}

uint64_t state_quick_hash() {
    capture_core(core_tmp);
    // The translator's dispatch bookkeeping (the part after the CPU's) is
    // left out: a machine on translated code and one on the interpreter are
    // the same machine and differ only there, so netplay peers may differ in
    // whether their translated code is ready.
    const size_t cpu_len = board.parts[0].record(nullptr, false);
    const size_t skip = cpu_len + board.parts[1].record(nullptr, false);
    uint64_t h = fnv1a(fnv1a(FNV_BASIS, core_tmp, cpu_len), core_tmp + skip, core_len - skip);
    // Only the part of the profile's window that lies inside RAM2 counts.
    uint64_t start = quick_start, len = quick_len;
    if (len && start < RAM2_SIZE) {
        if (len > RAM2_SIZE - start) len = RAM2_SIZE - start;
        h = fnv1a(h, board.cpu->ram + RAM0_SIZE + start, (size_t)len);
    }
    return h;
}

uint64_t state_compat_id() {
    // The boot ROM and the state's layout. Whether translated code runs, and
    // which module, is no part of it: both give the same machine.
    uint64_t h = rom_hash();
    h ^= (uint64_t)core_len << 32 ^ 0x202;
    return h * FNV_PRIME;
}

bool state_save_file(const char* path, char* err, size_t errsz) {
    plat_replace_t out;
    if (!plat_replace_open(&out, path, err, errsz)) return false;
    FILE* f = out.f;
    uint8_t head[STATE_FILE_HEADER] = {};
    memcpy(head, MAGIC, 8);
    put32(head + 8, STATE_FILE_VERSION);
    put32(head + 12, (uint32_t)core_len);
    put32(head + 16, STATE_PAGES);
    put32(head + 20, FLAG_CHECKSUM);
    put64(head + 24, rom_hash());
    put64(head + 32, board.frame());
    fwrite(head, 1, sizeof head, f);
    capture_core(core_tmp);
    fwrite(core_tmp, 1, core_len, f);
    uint64_t sum = fnv1a(fnv1a(FNV_BASIS, head, sizeof head), core_tmp, core_len);
    static uint8_t packed[STATE_MAX_PACKED];
    for (int p = 0; p < STATE_PAGES; p++) {
        size_t n = pack_xor(packed, page_ptr(p), zero_page);
        fwrite(packed, 1, n, f);
        sum = fnv1a(sum, packed, n);
    }
    // A file damaged after it was written fails this checksum when loaded.
    uint8_t trailer[TRAILER_BYTES];
    memcpy(trailer, TRAILER_MAGIC, 8);
    put64(trailer + 8, sum);
    fwrite(trailer, 1, sizeof trailer, f);
    // The old file (or a symlink's target) is replaced only by a complete new one.
    return plat_replace_close(&out, err, errsz);
}

bool state_read_file(const char* path, std::vector<uint8_t>* image, char* err, size_t errsz) {
    if (errsz) *err = 0;
    // A FIFO or a device in a slot's place must not hang the program. An
    // empty slot (no file) is no error worth a line: err stays empty.
    char why[256];
    FILE* f = plat_open_input(path, false, why, sizeof why);
    if (!f) {
        if (plat_path_exists(path)) snprintf(err, errsz, "%s: %s", path, why);
        return false;
    }
    uint8_t head[STATE_FILE_HEADER];
    if (fread(head, 1, sizeof head, f) != sizeof head) {
        fclose(f);
        snprintf(err, errsz, "%s is invalid or truncated", path);
        return false;
    }
    if (memcmp(head, MAGIC, 8) || get32(head + 8) != STATE_FILE_VERSION || get32(head + 12) != core_len ||
        get32(head + 16) != STATE_PAGES || get64(head + 24) != rom_hash()) {
        fclose(f);
        snprintf(err, errsz, "%s is from a different build or ROM", path);
        return false;
    }
    // Nothing valid is longer than this, so a huge file is never read whole.
    const size_t max = core_len + STATE_PAGES * FILE_PAGE_MAX + TRAILER_BYTES;
    std::vector<uint8_t> rest;
    bool read = file_read_rest(f, max, &rest);
    fclose(f);
    if (!read) {
        snprintf(err, errsz, "%s: cannot be read", path);
        return false;
    }
    const uint8_t* data = rest.data();
    const size_t got = rest.size();

    // Everything is checked before anything of the machine is touched.
    size_t page_off[STATE_PAGES];
    bool valid = got <= max && got >= core_len;
    size_t pos = core_len;
    for (int p = 0; valid && p < STATE_PAGES; p++) {
        size_t n = check_packed(data + pos, got - pos);
        valid = n != 0;
        page_off[p] = pos;
        pos += n;
    }
    const uint32_t flags = get32(head + 20);
    if (flags == FLAG_CHECKSUM)
        valid = valid && got - pos == TRAILER_BYTES && trailer_matches(head, data, pos);
    else
        valid = valid && flags == 0 && pos == got;  // written before the checksum
    // The parts' values are checked last: every one of them must be safe to
    // run from, whatever wrote the file.
    valid = valid && core_valid(data);
    if (!valid) {
        snprintf(err, errsz, "%s is invalid or truncated", path);
        return false;
    }

    image->assign(core_len + (size_t)STATE_PAGES * STATE_PAGE_BYTES, 0);
    memcpy(image->data(), data, core_len);
    for (int p = 0; p < STATE_PAGES; p++) unpack_xor(image->data() + core_len + (size_t)p * STATE_PAGE_BYTES, data + page_off[p]);
    return true;
}

bool state_load_file(const char* path, char* err, size_t errsz) {
    std::vector<uint8_t> image;
    if (!state_read_file(path, &image, err, errsz)) return false;
    for (int p = 0; p < STATE_PAGES; p++)
        memcpy(page_ptr(p), image.data() + core_len + (size_t)p * STATE_PAGE_BYTES, STATE_PAGE_BYTES);
    rec_forget(board.cpu);
    board.settings_changed();
    memcpy(core, image.data(), core_len);
    load_core(core);
    state_init();
    return true;
}
