// The parts of replacing a file that only need the C library, shared by the
// systems' implementations.
#include <errno.h>
#include <stdio.h>

#include "platform/platform.h"

void plat_replace_write(plat_replace_t* r, const void* data, size_t len) {
    if (!r->error && fwrite(data, 1, len, r->f) != len) r->error = errno ? errno : EIO;
}

bool plat_write_file_replace(const char* path, const void* data, size_t len, char* err, size_t errsz) {
    plat_replace_t r;
    if (!plat_replace_open(&r, path, err, errsz)) return false;
    plat_replace_write(&r, data, len);
    return plat_replace_close(&r, err, errsz);
}
