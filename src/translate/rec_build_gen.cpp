// The translators' part of a build, kept in a file of its own so that the
// build driver's tests can stand in for it.
#include "translate/rec_build_gen.h"
#include "translate/rec_headers.h"
#include "translate/recomp.h"

bool rec_build_generate(const uint8_t* ram0, const uint8_t* ram2, const rec_dsp_image_t* images, int nimages,
                        const char* dir, rec_build_gen_t* out, char* err, size_t errsz) {
    recomp_result_t r;
    if (!recomp_generate(ram0, ram2, dir, &r, err, errsz) || !adsprec_generate(images, nimages, dir, err, errsz) ||
        !rec_headers_write(dir, err, errsz))
        return false;
    out->nfiles = r.nfiles;
    out->image_hash = r.image_hash;
    return true;
}
