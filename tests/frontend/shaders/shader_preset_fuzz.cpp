// libFuzzer target: any bytes as a preset file, read with its includes and
// pass files from a scratch folder, and as a pass source scanned for
// parameter declarations and its version line. Whatever the input, reading
// ends with a record or a one-line reason. Build and run with
// scripts/fuzz_shaders.sh.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "frontend/shaders/shader_preset.h"

namespace {

std::string dir, preset;
std::unique_ptr<shader_preset_t> p;

void put(const std::string& name, const std::string& text) {
    FILE* f = fopen((dir + name).c_str(), "wb");
    if (!f) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* given = getenv("FW_SHADER_FUZZ_DIR");
    dir = std::string(given && *given ? given : "/tmp") + "/";
    preset = dir + "p.glslp";
    // Files the inputs can name: passes, an include and one that includes itself.
    put("a.glsl", "#pragma parameter A \"a\" 0.5 0 1\nvoid main() {}\n");
    put("b.glsl", "#version 120\n#pragma parameter B \"b\" 1 0 2 0.5\n");
    put("r.glslp", "shaders = 1\nshader0 = a.glsl\nscale_type0 = viewport\n");
    put("self.glslp", "#reference \"self.glslp\"\n");
    p = std::make_unique<shader_preset_t>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    put("p.glslp", text);
    char err[512];
    err[0] = 0;
    if (!shader_preset_read(preset.c_str(), p.get(), err, sizeof err)) {
        if (!*err || strchr(err, '\n') || strlen(err) >= sizeof err) abort();
    } else {
        if (p->npass < 1 || p->npass > SHADER_PASS_MAX || p->nlut > SHADER_LUT_MAX || p->nparams > SHADER_PARAM_MAX)
            abort();
        char saved[1024];
        shader_params_parse(p->params, p->nparams, text.c_str());
        shader_params_format(p->params, p->nparams, saved, sizeof saved);
        if (strlen(saved) >= sizeof saved) abort();
    }
    shader_param_t params[SHADER_PARAM_MAX];
    int n = 0;
    shader_scan_params(text, params, &n);
    if (n > SHADER_PARAM_MAX) abort();
    std::string src = text, version;
    shader_split_version(&src, &version, 130);
    if (src.size() != text.size() || version.back() != '\n') abort();
    return 0;
}
