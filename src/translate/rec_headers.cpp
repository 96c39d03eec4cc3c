// Writing the embedded header texts (the strings are generated at build time).
#include "translate/rec_headers.h"

#include "translate/recomp_int.h"

bool rec_headers_write(const char* dir, char* err, size_t errsz) {
    for (const rec_header_t& h : rec_headers)
        if (!rc_write_file(dir, h.name, h.text, err, errsz)) return false;
    return true;
}
