// Launching from a MAME set: scoring the games against the archives and
// folders around the given path, and unpacking the files a game needs once.
#include "app/launch.h"

#include <strings.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "platform/platform.h"

namespace {

constexpr int MAX_ZIPS = 6;
constexpr int MAX_DIRS = 3;
constexpr size_t DIR_CHARS = 4200;
constexpr uint64_t ROM_BYTES = 0x80000;  // every boot and sound ROM

struct archive_t {
    zip_t* zip;
    bool primary;  // the zip the user named
    std::string path;
};
archive_t zips[MAX_ZIPS];
int nzips;
char dirs[MAX_DIRS][DIR_CHARS];
int ndirs;
const char* chosen_version;
bool active;
std::string unpack_failures;  // "  NAME (from ZIP): reason\n" for each file that could not be unpacked

struct entry_t {
    zip_uint64_t index;
    uint32_t crc;
    uint64_t size;
    std::string name;
    int others;  // further entries of the same name that were passed over
};

const char* base_name(const char* path) {
    const char* s = strrchr(path, '/');
    const char* b = strrchr(path, '\\');
    if (b > s) s = b;
    return s ? s + 1 : path;
}

bool ends_with_separator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// Opens an archive. One that cannot be read, is empty or is no zip is
// dropped; why (when given) gets the reason of one that is not empty.
void zip_add(const char* path, bool primary, char* why, size_t whysz) {
    if (nzips == MAX_ZIPS) return;
    char err[256];
    FILE* f = plat_open_input(path, false, err, sizeof err);
    if (!f) {
        if (why) snprintf(why, whysz, "%s", err);
        return;
    }
    uint64_t size = 0;
    if (!plat_file_size(f, &size) || size == 0 || !plat_seek(f, 0)) {
        fclose(f);
        return;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_filep_create(f, 0, -1, &ze);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
    if (!z && why) snprintf(why, whysz, "%s", zip_error_strerror(&ze));
    zip_error_fini(&ze);
    if (!src) fclose(f);
    if (!z) {
        if (src) zip_source_free(src);  // closes the file
        return;
    }
    zips[nzips++] = {z, primary, path};
}

// A symbolic link stored by a Unix zip: its data is a path, never a game file.
bool is_symlink(zip_t* z, zip_uint64_t index) {
    zip_uint8_t system;
    zip_uint32_t attributes;
    return zip_file_get_external_attributes(z, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
           ((attributes >> 16) & 0170000) == 0120000;
}

// Whether a ROM-sized entry's CRC-32 is that of an erased or empty chip.
bool blank_rom(uint32_t crc) {
    static uint32_t blank[2];
    if (!blank[0]) {
        static uint8_t fill[ROM_BYTES];
        for (int b = 0; b < 2; b++) {
            memset(fill, b ? 0x00 : 0xFF, sizeof fill);
            blank[b] = (uint32_t)crc32(0, fill, sizeof fill);
        }
    }
    return crc == blank[0] || crc == blank[1];
}

// The entry for a game file: a file entry of the known CRC-32 (crc, 0 when
// unknown) and a ROM's size answers at once, whatever its name; otherwise the
// best of the entries whose base name is `name` (any case): of the CRC, then
// of a size the file can have (at most limit; a ROM's exactly), then not a
// blank chip, the first of equals. Links and folders are never game files.
bool zip_find(const archive_t& a, uint32_t crc, const char* name, uint64_t limit, entry_t* out) {
    int best = -1, matches = 0;
    const zip_int64_t n = zip_get_num_entries(a.zip, 0);
    for (zip_int64_t i = 0; i < n; i++) {
        zip_stat_t st;
        if (zip_stat_index(a.zip, (zip_uint64_t)i, 0, &st) != 0) continue;
        if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) continue;
        const size_t len = strlen(st.name);
        if (len == 0 || st.name[len - 1] == '/') continue;  // a directory
        if (is_symlink(a.zip, (zip_uint64_t)i)) continue;
        const bool has_crc = (st.valid & ZIP_STAT_CRC) != 0;
        entry_t e = {(zip_uint64_t)i, has_crc ? st.crc : 0, st.size, st.name, 0};
        if (crc && has_crc && e.crc == crc && st.size == ROM_BYTES) {
            *out = e;
            return true;
        }
        if (!name || strcasecmp(base_name(st.name), name) != 0) continue;
        const bool rom = limit == ROM_BYTES;
        const int score = (crc && has_crc && e.crc == crc) * 8 + (st.size <= limit) * 4 +
                          (!rom || st.size == ROM_BYTES) * 2 + !(rom && has_crc && blank_rom(e.crc));
        matches++;
        if (score > best) {
            best = score;
            *out = e;
        }
    }
    if (best >= 0) out->others = matches - 1;
    return best >= 0;
}

// A boot ROM in an archive: by CRC-32 when the profile knows it, else by
// its file name; either way of a ROM's size.
bool holds_rom(const archive_t& a, const game_version_t& v) {
    entry_t e;
    return zip_find(a, v.crc, v.crc ? nullptr : v.rom, ROM_BYTES, &e) && e.size == ROM_BYTES;
}

// The largest file the profile allows under a name: a ROM's size, the raw
// disk's geometry, and for the CHD the geometry with room for its map and
// an incompressible disk.
uint64_t size_limit(const game_profile_t& g, const char* name) {
    const uint64_t disk = (uint64_t)g.cylinders * g.heads * g.sectors * 512;
    if (!strcmp(name, g.raw_name)) return disk;
    if (!strcmp(name, g.chd_name)) return disk + disk / 16 + (1u << 20);
    return ROM_BYTES;
}

// Whether the target already holds the entry: the same size and, for
// ROM-sized entries, the same CRC-32 (a large disk image by size alone).
bool already_unpacked(const std::string& target, const entry_t& e) {
    char why[256];
    FILE* f = plat_open_input(target.c_str(), false, why, sizeof why);
    if (!f) return false;
    uint64_t size = 0;
    bool same = plat_file_size(f, &size) && size == e.size;
    if (same && e.size <= ROM_BYTES) {
        static uint8_t buf[ROM_BYTES];
        size_t got = plat_seek(f, 0) ? fread(buf, 1, sizeof buf, f) : 0;
        same = got == e.size && (uint32_t)crc32(0, buf, (uInt)got) == e.crc;
    }
    fclose(f);
    return same;
}

// Says why a file could not be unpacked, and keeps it for the message of a
// start that then lacks it.
void unpack_failed(const archive_t& a, const entry_t& e, const std::string& target, const char* why) {
    fprintf(stderr, "launch: could not unpack %s to %s: %s\n", e.name.c_str(), target.c_str(), why);
    unpack_failures += "  " + e.name + " (from " + a.path + "): " + why + "\n";
}

// Unpacks through a temporary file that takes the target's name only when
// whole; libzip checks the entry's CRC-32 as it reads the last byte, so a
// damaged entry fails. Reading stops one byte past the size the entry
// declares (which was checked against the game's file), so an entry whose
// data inflates far beyond it never fills the disk.
void unpack(const archive_t& a, const entry_t& e, const std::string& target) {
    plat_replace_t out;
    char why[512] = "";
    if (!plat_replace_open(&out, target.c_str(), why, sizeof why)) {
        unpack_failed(a, e, target, why);
        return;
    }
    if (e.size > ROM_BYTES)
        fprintf(stderr, "launch: unpacking %s (%llu MB), once\n", e.name.c_str(), (unsigned long long)(e.size >> 20));
    zip_file_t* zf = zip_fopen_index(a.zip, e.index, 0);
    if (!zf) snprintf(why, sizeof why, "%s", zip_strerror(a.zip));
    static uint8_t buf[1 << 16];
    uint64_t total = 0;
    while (zf && !*why && !out.error) {
        const uint64_t room = e.size - total + 1;
        const zip_int64_t n = zip_fread(zf, buf, room < sizeof buf ? room : sizeof buf);
        if (n == 0) break;
        if (n < 0)
            snprintf(why, sizeof why, "%s", zip_file_strerror(zf));
        else if ((uint64_t)n > e.size - total)
            snprintf(why, sizeof why, "its data is longer than the %llu bytes it declares",
                     (unsigned long long)e.size);
        else {
            plat_replace_write(&out, buf, (size_t)n);
            total += (uint64_t)n;
        }
    }
    if (!*why && !out.error && total != e.size)
        snprintf(why, sizeof why, "its data ends after %llu of the %llu bytes it declares", (unsigned long long)total,
                 (unsigned long long)e.size);
    if (zf) zip_fclose(zf);
    if (*why) out.error = EIO;  // the temporary file is dropped
    char werr[256];
    if (!plat_replace_close(&out, werr, sizeof werr)) unpack_failed(a, e, target, *why ? why : werr);
}

void unpack_all(const game_profile_t& g) {
    std::string dir = std::string(data_dir()) + "cache";
    plat_mkdir(dir.c_str());
    dir += "/roms";
    plat_mkdir(dir.c_str());
    dir += std::string("/") + g.set_name;
    plat_mkdir(dir.c_str());
    snprintf(dirs[0], DIR_CHARS, "%s/", dir.c_str());

    struct wanted_t {
        const char* name;
        uint32_t crc;  // 0: unknown, found by name
    };
    std::vector<wanted_t> wanted;
    for (int v = 0; v < game_version_count(&g); v++) wanted.push_back({g.versions[v].rom, g.versions[v].crc});
    for (int i = 0; i < GAME_SOUND_ROMS; i++) wanted.push_back({g.sound_roms[i], g.sound_crc[i]});
    wanted.push_back({g.chd_name, 0});
    wanted.push_back({g.raw_name, 0});

    for (const wanted_t& w : wanted) {
        for (int i = 0; i < nzips; i++) {
            entry_t e;
            const uint64_t limit = size_limit(g, w.name);
            if (!zip_find(zips[i], w.crc, w.name, limit, &e)) continue;
            // The name written is always the profile's, never the archive's.
            const std::string target = std::string(dirs[0]) + w.name;
            if (e.others)
                fprintf(stderr, "launch: %s has %d other entr%s named %s; using the one of %llu bytes (CRC-32 %08x)\n",
                        zips[i].path.c_str(), e.others, e.others == 1 ? "y" : "ies", w.name,
                        (unsigned long long)e.size, e.crc);
            if (e.size > limit)
                fprintf(stderr, "launch: %s in %s is %llu bytes, more than %s can be; it is not unpacked\n",
                        e.name.c_str(), zips[i].path.c_str(), (unsigned long long)e.size, w.name);
            else if (!already_unpacked(target, e))
                unpack(zips[i], e, target);
            break;
        }
    }
}

void close_all() {
    for (int i = 0; i < nzips; i++) zip_discard(zips[i].zip);
    nzips = 0;
}

}  // namespace

const game_profile_t* launch_open(const char* path, char* err, size_t errsz) {
    if (!plat_path_exists(path)) {
        snprintf(err, errsz, "%s: not found", path);
        return nullptr;
    }
    // D1: the folder itself, or the one holding the file; D2: its parent.
    std::string d1;
    if (plat_is_dir(path)) {
        d1 = path;
        if (!ends_with_separator(d1)) d1 += "/";
    } else {
        d1.assign(path, (size_t)(base_name(path) - path));
    }
    std::string d2 = d1;
    while (ends_with_separator(d2)) d2.pop_back();
    d2.assign(d2, 0, (size_t)(base_name(d2.c_str()) - d2.c_str()));
    dirs[0][0] = 0;
    snprintf(dirs[1], DIR_CHARS, "%s", d1.empty() ? "./" : d1.c_str());
    snprintf(dirs[2], DIR_CHARS, "%s", !d2.empty() ? d2.c_str() : !d1.empty() ? "./" : "../");
    ndirs = MAX_DIRS;

    const char* base = base_name(path);
    const char* dot = strrchr(base, '.');
    const std::string launch_name(base, dot ? (size_t)(dot - base) : strlen(base));
    nzips = 0;
    unpack_failures.clear();
    char zip_why[256] = "";
    if (dot && strcasecmp(dot, ".zip") == 0) zip_add(path, true, zip_why, sizeof zip_why);
    for (int p = 0; game_profiles[p]; p++)
        for (int d = 1; d <= 2; d++) {
            char zip_path[DIR_CHARS + 64];
            snprintf(zip_path, sizeof zip_path, "%s%s.zip", dirs[d], game_profiles[p]->set_name);
            if (!plat_path_exists(zip_path) || strcasecmp(zip_path, path) == 0 || plat_same_file(zip_path, path))
                continue;
            zip_add(zip_path, false, nullptr, 0);
        }

    // Each game scores its set name and every boot ROM found; a hit in the
    // named zip outweighs everything else.
    const game_profile_t* winner = nullptr;
    int best = -1;
    bool in_primary[GAME_VERSIONS] = {};
    for (int p = 0; game_profiles[p]; p++) {
        const game_profile_t& g = *game_profiles[p];
        int score = strcasecmp(launch_name.c_str(), g.set_name) == 0 ? 100 : 0;
        bool found = false, primary_hits[GAME_VERSIONS] = {};
        for (int v = 0; v < game_version_count(&g); v++) {
            for (int i = 0; i < nzips; i++)
                if (holds_rom(zips[i], g.versions[v])) {
                    score += zips[i].primary ? 1000 : 1;
                    primary_hits[v] |= zips[i].primary;
                    found = true;
                }
            for (int d = 0; d < ndirs; d++) {
                const std::string file = std::string(dirs[d]) + g.versions[v].rom;
                if (main_readable(file.c_str())) {
                    score++;
                    found = true;
                }
            }
        }
        if (found && score > best) {
            best = score;
            winner = &g;
            memcpy(in_primary, primary_hits, sizeof in_primary);
        }
    }
    if (!winner) {
        close_all();
        if (*zip_why)
            snprintf(err, errsz, "%s cannot be read as a zip file (%s).", path, zip_why);
        else
            snprintf(err, errsz, "%s holds no boot ROM of %s or %s.", path, game_sm1.title, game_sm2.title);
        return nullptr;
    }

    chosen_version = nullptr;
    int hits = 0;
    for (int v = 0; v < GAME_VERSIONS; v++)
        if (in_primary[v]) {
            hits++;
            chosen_version = winner->versions[v].name;
        }
    if (hits != 1) chosen_version = nullptr;

    if (nzips) {
        unpack_all(*winner);
        close_all();
    } else {
        snprintf(dirs[0], DIR_CHARS, "%s", dirs[1]);
        snprintf(dirs[1], DIR_CHARS, "%s", dirs[2]);
        ndirs = 2;
    }
    active = true;
    fprintf(stderr, "launch: %s from %s%s%s\n", winner->title, path, chosen_version ? ", version " : "",
            chosen_version ? chosen_version : "");
    return winner;
}

bool launch_active() { return active; }

const char* launch_dir(int i) { return active && i >= 0 && i < ndirs ? dirs[i] : nullptr; }

const char* launch_version() { return chosen_version; }

const char* launch_unpack_failures() { return unpack_failures.c_str(); }
