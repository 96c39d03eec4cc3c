// Launching from a MAME set: scoring the games against the archives and
// folders around the given path, and unpacking the files a game needs once.
#include "main/launch.h"

#include <strings.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "main/main.h"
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

struct entry_t {
    zip_uint64_t index;
    uint32_t crc;
    uint64_t size;
    std::string name;
};

const char* base_name(const char* path) {
    const char* s = strrchr(path, '/');
    const char* b = strrchr(path, '\\');
    if (b > s) s = b;
    return s ? s + 1 : path;
}

bool ends_with_separator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// Opens an archive; one that cannot be read, is empty or is no zip is
// dropped without a word.
void zip_add(const char* path, bool primary) {
    if (nzips == MAX_ZIPS) return;
    char why[256];
    FILE* f = plat_open_input(path, false, why, sizeof why);
    if (!f) return;
    uint64_t size = 0;
    if (!plat_file_size(f, &size) || size == 0 || !plat_seek(f, 0)) {
        fclose(f);
        return;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_filep_create(f, 0, -1, &ze);
    if (!src) {
        fclose(f);
        zip_error_fini(&ze);
        return;
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &ze);
    zip_error_fini(&ze);
    if (!z) {
        zip_source_free(src);  // closes the file
        return;
    }
    zips[nzips++] = {z, primary, path};
}

// With by_crc, the first file entry of that CRC-32 and a ROM's size answers
// at once; otherwise the first whose base name is `name` (any case).
bool zip_find(const archive_t& a, uint32_t crc, bool by_crc, const char* name, entry_t* out) {
    bool found = false;
    const zip_int64_t n = zip_get_num_entries(a.zip, 0);
    for (zip_int64_t i = 0; i < n; i++) {
        zip_stat_t st;
        if (zip_stat_index(a.zip, (zip_uint64_t)i, 0, &st) != 0) continue;
        if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) continue;
        const size_t len = strlen(st.name);
        if (len == 0 || st.name[len - 1] == '/') continue;  // a directory
        const uint32_t entry_crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        entry_t e = {(zip_uint64_t)i, entry_crc, st.size, st.name};
        if (by_crc && (st.valid & ZIP_STAT_CRC) && entry_crc == crc && st.size == ROM_BYTES) {
            *out = e;
            return true;
        }
        if (!found && name && strcasecmp(base_name(st.name), name) == 0) {
            *out = e;
            found = true;
        }
    }
    return found;
}

// A boot ROM in an archive: by CRC-32 when the profile knows it, else by
// its file name; either way of a ROM's size.
bool holds_rom(const archive_t& a, const game_version_t& v) {
    entry_t e;
    if (v.crc) return zip_find(a, v.crc, true, nullptr, &e);
    return zip_find(a, 0, false, v.rom, &e) && e.size == ROM_BYTES;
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

// Extracts into "<target>.part" and renames it into place; libzip checks
// the entry's CRC-32 as it reads the last byte, so a damaged entry fails.
void unpack(const archive_t& a, const entry_t& e, const std::string& target) {
    const std::string part = target + ".part";
    FILE* out = fopen(part.c_str(), "wb");
    if (!out) return;
    if (e.size > ROM_BYTES)
        fprintf(stderr, "launch: unpacking %s (%llu MB), once\n", e.name.c_str(), (unsigned long long)(e.size >> 20));
    bool ok = false;
    if (zip_file_t* zf = zip_fopen_index(a.zip, e.index, 0)) {
        static uint8_t buf[1 << 16];
        uint64_t total = 0;
        zip_int64_t n;
        ok = true;
        while (ok && (n = zip_fread(zf, buf, sizeof buf)) != 0) {
            ok = n > 0 && fwrite(buf, 1, (size_t)n, out) == (size_t)n;
            if (ok) total += (uint64_t)n;
        }
        ok = ok && total == e.size;
        zip_fclose(zf);
    }
    ok = fclose(out) == 0 && ok;
    ok = ok && plat_replace_file(part.c_str(), target.c_str());
    if (!ok) {
        remove(part.c_str());
        fprintf(stderr, "launch: could not unpack %s to %s\n", e.name.c_str(), target.c_str());
    }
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
            if (!zip_find(zips[i], w.crc, w.crc != 0, w.name, &e)) continue;
            // The name written is always the profile's, never the archive's.
            const std::string target = std::string(dirs[0]) + w.name;
            const uint64_t limit = size_limit(g, w.name);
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
    if (dot && strcasecmp(dot, ".zip") == 0) zip_add(path, true);
    for (int p = 0; game_profiles[p]; p++)
        for (int d = 1; d <= 2; d++) {
            char zip_path[DIR_CHARS + 64];
            snprintf(zip_path, sizeof zip_path, "%s%s.zip", dirs[d], game_profiles[p]->set_name);
            if (!plat_path_exists(zip_path) || strcasecmp(zip_path, path) == 0 || plat_same_file(zip_path, path))
                continue;
            zip_add(zip_path, false);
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
