/*
 * Reads a file whole into a vector, stopping one byte past the bound so that an oversized file is
 * detected.
 */
#include "common/file.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

bool file_read_rest(FILE* f, size_t max, std::vector<uint8_t>* out) {
    size_t n = out->size();
    for (;;) {
        if (n == out->size()) {
            if (n > max) break;
            // The buffer starts at 64 KiB and doubles, capped at max + 1; with max 100000 the
            // sizes are 65536 and then 100001.
            size_t next = n ? n * 2 : 1 << 16;
            out->resize(next > max ? max + 1 : next);
        }
        size_t r = fread(out->data() + n, 1, out->size() - n, f);
        n += r;
        if (r == 0) break;
    }
    out->resize(n);
    return !ferror(f);
}

bool file_read_all(const char* path, size_t max, std::vector<uint8_t>* out, char* err, size_t errsz) {
    out->clear();
    FILE* f = plat_open_input(path, false, err, errsz);
    if (!f) return false;
    bool ok = file_read_rest(f, max, out);
    // errno is saved first because fclose may change it.
    int why = errno;
    fclose(f);
    if (!ok)
        snprintf(err, errsz, "%s", strerror(why));
    else if (out->size() > max)
        snprintf(err, errsz, "longer than %zu bytes", max);
    return ok && out->size() <= max;
}
