#include "translate/rec_dsp_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "devices/adsp.h"
#include "platform/platform.h"
#include "translate/rec_compile.h"
#include "rec/rec.h"
#include "translate/rec_headers.h"
#include "translate/recomp.h"
#include "support/test_util.h"

namespace {

// The module keeps its table hidden (rec_module_init reports it); this
// file, compiled into the test's module, hands it out instead.
const char* const SHIM =
    "#include \"rec_abi.h\"\n"
    "extern const rec_dsp_image_t rec_dsp_images_[];\n"
    "extern const uint32_t rec_dsp_nimages_;\n"
    "extern const uint32_t rec_dsp_sizeof_adsp_;\n"
    "void rec_dsp_bind_(const rec_host_t *h);\n"
    "__attribute__((visibility(\"default\"))) const rec_dsp_image_t *rd_images(const rec_host_t *h,\n"
    "    uint32_t *n, uint32_t *size)\n"
    "{\n    rec_dsp_bind_(h);\n    *n = rec_dsp_nimages_;\n    *size = rec_dsp_sizeof_adsp_;\n"
    "    return rec_dsp_images_;\n}\n";

std::string modules_root() {
    return std::string(FW_BINARY_DIR) + "/rec_dsp_modules/" + std::to_string(test_util::process_id());
}

// Never throws: a module still loaded (Windows keeps its file open) stays.
void remove_modules() {
    std::error_code ignored;
    std::filesystem::remove_all(modules_root(), ignored);
}

// A fresh directory per build: loading would hand back an earlier module
// loaded from the same path.
std::string fresh_dir() {
    static int n = 0;
    if (n == 0) atexit(remove_modules);
    std::string d = modules_root() + "/" + std::to_string(n++);
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

}  // namespace

bool rd_build(const rec_dsp_image_t* images, int count, const std::string& compiler, dsp_module_t* out,
              std::string* err) {
    std::string dir = fresh_dir();
    char e[512] = "";
    if (!adsprec_generate(images, count, dir.c_str(), e, sizeof e) || !rec_headers_write(dir.c_str(), e, sizeof e)) {
        *err = e;
        return false;
    }
    test_util::write_file(dir + "/shim.c", SHIM);
    rc_module_t m = {compiler, dir, {dir + "/shim.c", dir + "/rec_dsp.c"}, {}, dir + "/rec-dsp" + PLAT_LIB_SUFFIX};
    for (int k = 0; k < 6; k++) m.srcs.push_back(dir + "/rec_dsp_" + std::to_string(k) + ".c");
    std::string list, objs;
    for (const std::string& s : m.srcs) {
        list += " " + s;
        objs += " " + s + ".o";
    }
    if (compiler == "tcc") {
        m.commands = {"tcc -DREC_MODULE -nostdlib -shared -w -I " + dir + " -o " + m.lib + list};
    } else {
        // The build driver's flags, two compilers at a time as on the
        // test machines.
        m.commands = {"printf '%s\\n'" + list + " | xargs -P 2 -I{} " + compiler +
                      " -O1 -fPIC -fvisibility=hidden -fno-stack-protector -DREC_MODULE -w -I " + dir +
                      " -c {} -o {}.o && " + compiler + " -shared -o " + m.lib + objs};
    }
    auto get = (const rec_dsp_image_t* (*)(const rec_host_t*, uint32_t*, uint32_t*))rc_build(m, "rd_images", err);
    if (!get) return false;
    uint32_t n = 0;
    const rec_dsp_image_t* table = get(rec_host_info(), &n, &out->sizeof_adsp);
    out->images.assign(table, table + n);
    out->dir = dir;
    return true;
}
