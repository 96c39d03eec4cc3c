// Writing the embedded header texts (the strings are generated at build time).
#include "rec/rec_headers.h"

#include <cstdio>
#include <cstring>
#include <string>

bool rec_headers_write(const char* dir, char* err, size_t errsz) {
    for (const rec_header_t& h : rec_headers) {
        std::string path = std::string(dir) + "/" + h.name;
        FILE* f = fopen(path.c_str(), "wb");
        size_t n = strlen(h.text);
        bool ok = f && fwrite(h.text, 1, n, f) == n;
        if (f && fclose(f) != 0) ok = false;
        if (!ok) {
            snprintf(err, errsz, "cannot write %s", path.c_str());
            return false;
        }
    }
    return true;
}
