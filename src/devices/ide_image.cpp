// The disk image behind the drive: a CHD or raw file read in blocks through
// a small direct-mapped cache (so a CHD hunk is decompressed once per fill),
// the settings area of sectors 0-63, and sectors written elsewhere.
#include "devices/ide.h"
#include "devices/ide_image.h"

#include "common/fnv.h"
#include "devices/chd.h"
#include "platform/platform.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

constexpr int CACHE_ENTRIES = 64;
constexpr uint32_t RAW_BLOCK_BYTES = 16384;
// A bound on the cache's memory (64 entries of one hunk each): chdman's
// hunks are a few KiB.
constexpr uint32_t MAX_BLOCK_BYTES = 1u << 20;

struct cache_entry_t {
    int64_t block;  // -1 = empty
    uint8_t* data;
};

struct extra_sector_t {
    uint32_t lba;
    uint8_t data[IDE_SECTOR_BYTES];
};

static chd_t* chd;
static FILE* raw;
static std::string image_path;  // a raw copy must never be written over it
static uint32_t block_bytes;
static uint64_t image_size;
static char chd_sha1_hex[41];
static cache_entry_t cache[CACHE_ENTRIES];
static bool reported_unreadable;

static uint8_t tracked[IDE_SETTINGS_BYTES];
static bool tracked_unsaved;
static char flush_error[512];  // why the last save of the area failed
static std::string settings_path;
uint8_t ide_dirty[IDE_SETTINGS_PAGES];

static std::vector<extra_sector_t> extra;
static bool reported_extra;

static void image_close() {
    chd_close(chd);
    chd = nullptr;
    if (raw) fclose(raw);
    raw = nullptr;
    for (cache_entry_t& e : cache) {
        delete[] e.data;
        e.data = nullptr;
    }
    chd_sha1_hex[0] = 0;
}

static bool named_chd(const char* path) {
    const size_t n = strlen(path);
    if (n < 4) return false;
    char ext[5] = {};
    for (int i = 0; i < 4; i++) ext[i] = (char)tolower((unsigned char)path[n - 4 + i]);
    return strcmp(ext, ".chd") == 0;
}

bool ide_image_open(const char* path, char* err, size_t errsz) {
    image_close();
    image_path = path;
    // A folder, FIFO or character device would hang or read as endless bytes.
    char why[256];
    FILE* f = plat_open_input(path, true, why, sizeof why);
    if (!f) {
        snprintf(err, errsz, "%s: %s", path, why);
        return false;
    }
    char magic[8];
    if (fread(magic, 1, 8, f) == 8 && memcmp(magic, "MComprHD", 8) == 0) {
        // The reader takes over the stream already checked (and seeks itself).
        chd_error_t cerr = chd_open_file(f, CHD_OPEN_READ, nullptr, &chd);
        if (cerr != CHDERR_NONE) {
            snprintf(err, errsz, "%s: %s", path, chd_error_string(cerr));
            chd = nullptr;
            return false;
        }
        const chd_header_t* h = chd_get_header(chd);
        if (h->hunkbytes > MAX_BLOCK_BYTES) {
            snprintf(err, errsz, "%s: CHD hunks of %u bytes are too large", path, h->hunkbytes);
            image_close();
            return false;
        }
        image_size = h->logicalbytes;
        block_bytes = h->hunkbytes;
        for (int i = 0; i < 20; i++) snprintf(chd_sha1_hex + 2 * i, 3, "%02x", h->sha1[i]);
    } else if (named_chd(path)) {
        // Read as a raw image, a damaged or wrongly named file would only be
        // "too small" or a disk the game cannot boot from.
        snprintf(err, errsz, "%s: not a CHD image (no CHD header); a raw disk image is named .raw", path);
        fclose(f);
        return false;
    } else {
        raw = f;
        if (!plat_file_size(raw, &image_size)) {
            snprintf(err, errsz, "%s: %s", path, strerror(errno));
            image_close();
            return false;
        }
        block_bytes = RAW_BLOCK_BYTES;
    }
    for (cache_entry_t& e : cache) {
        e.block = -1;
        e.data = new (std::nothrow) uint8_t[block_bytes];
        if (!e.data) {
            snprintf(err, errsz, "%s: out of memory", path);
            image_close();
            return false;
        }
    }
    extra.clear();
    return true;
}

static void fill_block(cache_entry_t* e, uint64_t block) {
    memset(e->data, 0, block_bytes);
    e->block = (int64_t)block;
    if (chd) {
        if (chd_read(chd, (uint32_t)block, e->data) != CHDERR_NONE) {
            // A block that fails part-way may hold partial output: it reads as zeros.
            memset(e->data, 0, block_bytes);
            if (!reported_unreadable)
                fprintf(stderr, "ide: the CHD has an unreadable block (%llu)\n", (unsigned long long)block);
            reported_unreadable = true;
        }
    } else if (plat_seek(raw, block * block_bytes)) {
        size_t got = fread(e->data, 1, block_bytes, raw);
        (void)got;  // a short read near the end leaves the rest zero
    }
}

void ide_image_read(uint64_t offset, void* dst, uint64_t len) {
    auto* out = static_cast<uint8_t*>(dst);
    while (len > 0) {
        uint64_t block = offset / block_bytes;
        uint32_t at = (uint32_t)(offset % block_bytes);
        cache_entry_t* e = &cache[block % CACHE_ENTRIES];
        if (e->block != (int64_t)block) fill_block(e, block);
        uint64_t n = block_bytes - at < len ? block_bytes - at : len;
        memcpy(out, e->data + at, n);
        out += n;
        offset += n;
        len -= n;
    }
}

static extra_sector_t* find_extra(uint32_t lba) {
    for (extra_sector_t& x : extra)
        if (x.lba == lba) return &x;
    return nullptr;
}

void ide_sector_read(uint32_t lba, uint8_t* dst) {
    if (lba < IDE_SETTINGS_BYTES / IDE_SECTOR_BYTES) {
        memcpy(dst, tracked + lba * IDE_SECTOR_BYTES, IDE_SECTOR_BYTES);
    } else if (const extra_sector_t* x = find_extra(lba)) {
        memcpy(dst, x->data, IDE_SECTOR_BYTES);
    } else {
        ide_image_read((uint64_t)lba * IDE_SECTOR_BYTES, dst, IDE_SECTOR_BYTES);
    }
}

void ide_sector_write(uint32_t lba, const uint8_t* src) {
    if (lba < IDE_SETTINGS_BYTES / IDE_SECTOR_BYTES) {
        memcpy(tracked + lba * IDE_SECTOR_BYTES, src, IDE_SECTOR_BYTES);
        tracked_unsaved = true;
        ide_dirty[lba * IDE_SECTOR_BYTES / 4096] = 1;
        return;
    }
    if (!reported_extra) fprintf(stderr, "ide: write to sector %u is kept only until the program closes\n", lba);
    reported_extra = true;
    extra_sector_t* x = find_extra(lba);
    if (!x) {
        extra.push_back(extra_sector_t{lba, {}});
        x = &extra.back();
    }
    memcpy(x->data, src, IDE_SECTOR_BYTES);
}

// Reads the settings file into `tracked`. True when it was whole; false with
// the reason in why when something else is at the path. A missing file is
// neither: it is created at the first flush.
static bool read_settings(const char* path, bool* missing, char* why, size_t size) {
    *missing = false;
    FILE* f = plat_open_input(path, false, why, size);
    if (!f) {
        *missing = plat_missing(path);
        return false;
    }
    uint64_t len = 0;
    bool ok = plat_file_size(f, &len) && len == IDE_SETTINGS_BYTES && plat_seek(f, 0) &&
              fread(tracked, 1, IDE_SETTINGS_BYTES, f) == IDE_SETTINGS_BYTES;
    if (!ok && len != IDE_SETTINGS_BYTES)
        snprintf(why, size, "%llu bytes, not %u", (unsigned long long)len, IDE_SETTINGS_BYTES);
    else if (!ok)
        snprintf(why, size, "can't be read");
    fclose(f);
    return ok;
}

void ide_settings_load(const char* path) {
    settings_path = path ? path : "";
    bool loaded = false, missing = true;
    char why[256];
    if (!settings_path.empty()) loaded = read_settings(settings_path.c_str(), &missing, why, sizeof why);
    if (!loaded && !missing) {
        // Whatever holds the name is not ours to replace: it may be the
        // user's file of another kind, a device or the disk image itself.
        fprintf(stderr, "ide: %s: %s; it is left alone and the game's settings are kept in memory only\n",
                settings_path.c_str(), why);
        settings_path.clear();
    }
    if (!loaded) ide_image_read(0, tracked, IDE_SETTINGS_BYTES);
    tracked_unsaved = false;
    memset(ide_dirty, 1, sizeof ide_dirty);
}

bool ide_flush() {
    if (!tracked_unsaved || settings_path.empty()) return true;
    char err[256], text[sizeof flush_error];
    if (!plat_write_file_replace(settings_path.c_str(), tracked, IDE_SETTINGS_BYTES, err, sizeof err)) {
        // Tried again at every flush: the log says it once.
        snprintf(text, sizeof text, "%s: %s", settings_path.c_str(), err);
        if (strcmp(text, flush_error)) fprintf(stderr, "ide: can't write %s\n", text);
        snprintf(flush_error, sizeof flush_error, "%s", text);
        return false;
    }
    flush_error[0] = 0;
    tracked_unsaved = false;
    return true;
}

const char* ide_flush_error() { return flush_error; }

void ide_use_settings(const char* path) {
    ide_flush();
    ide_settings_load(path);
}

uint8_t* ide_tracked() { return tracked; }
void ide_tracked_changed() { tracked_unsaved = true; }
const char* ide_chd_sha1() { return chd ? chd_sha1_hex : nullptr; }
uint64_t ide_image_size() { return image_size; }

uint64_t ide_image_id() {
    const uint64_t STRIDE = 4u << 20, SAMPLE = 4096;
    uint64_t h = FNV_BASIS ^ image_size;
    uint8_t buf[SAMPLE];
    for (uint64_t off = STRIDE; off <= image_size && SAMPLE <= image_size - off; off += STRIDE) {
        ide_image_read(off, buf, SAMPLE);
        h = fnv1a(h, buf, SAMPLE);
    }
    return h;
}

bool ide_write_raw(const char* path, char* err, size_t errsz) {
    char why[256];
    if (plat_same_file(path, image_path.c_str())) {
        snprintf(err, errsz, "%s: is the disk image being read", path);
        return false;
    }
    plat_replace_t out;
    if (!plat_replace_open(&out, path, why, sizeof why)) {
        snprintf(err, errsz, "%s: %s", path, why);
        return false;
    }
    static uint8_t chunk[65536];
    for (uint64_t off = 0; off < image_size && !out.error; off += sizeof chunk) {
        uint64_t n = image_size - off < sizeof chunk ? image_size - off : sizeof chunk;
        ide_image_read(off, chunk, n);
        plat_replace_write(&out, chunk, n);
    }
    if (!plat_replace_close(&out, why, sizeof why)) {
        snprintf(err, errsz, "%s: %s", path, why);
        return false;
    }
    return true;
}
