#pragma once
// Reading libretro .glslp presets into plain records: the key/value lines
// with their #reference includes, the passes with their options, the
// look-up textures, and the #pragma parameter declarations of the pass
// sources. No OpenGL here; shader.cpp builds the chain from these records.
#include <cstddef>
#include <string>

constexpr int SHADER_PASS_MAX = 32;
constexpr int SHADER_LUT_MAX = 16;
constexpr int SHADER_PARAM_MAX = 160;
constexpr int SHADER_KV_MAX = 1024;
constexpr int SHADER_REF_DEPTH = 8;     // #reference levels below the preset
constexpr int SHADER_REF_FILES = 64;    // preset files read, the preset and its includes
constexpr size_t SHADER_FILE_MAX = 16u << 20;  // larger preset or pass files are refused
constexpr int SHADER_PATH_MAX = 1024 + 512;    // a folder and a value

// Scale types of a pass, per axis.
enum { SHADER_SCALE_SOURCE, SHADER_SCALE_VIEWPORT, SHADER_SCALE_ABSOLUTE };
// Wrap modes; anything the preset names otherwise clamps to the border.
enum { SHADER_WRAP_BORDER, SHADER_WRAP_EDGE, SHADER_WRAP_REPEAT, SHADER_WRAP_MIRRORED };

struct shader_pass_desc_t {
    char path[SHADER_PATH_MAX];
    std::string source;  // the pass file as read
    int scale_type_x, scale_type_y;
    float scale_x, scale_y;
    bool scaled;  // the preset gave a scale type
    bool filter_linear, float_framebuffer, srgb_framebuffer, mipmap_input;
    int wrap;
    unsigned frame_count_mod;
    char alias[64];
};

struct shader_lut_desc_t {
    char name[64];
    char path[SHADER_PATH_MAX];
    bool linear, mipmap;
    int wrap;
};

struct shader_param_t {
    char name[64];
    char desc[96];
    float def, min, max, step, value;
};

struct shader_preset_t {
    int npass;
    shader_pass_desc_t pass[SHADER_PASS_MAX];
    int nlut;
    shader_lut_desc_t lut[SHADER_LUT_MAX];
    bool final_linear;  // filtering of the last copy to the screen
    int nparams;
    shader_param_t params[SHADER_PARAM_MAX];
};

// Reads the preset at path and its pass files into *out. False with the
// one-line reason in err: "<path>: cannot read", "<path>: larger than 16 MB",
// "<path>: no shaders", "<path>: 33 passes (at most 32)", "<path>: shader<i>
// missing", "<path>: more than 1024 keys", "<path>: #reference nested more
// than 8 deep", "<path>: #reference reads more than 64 files".
bool shader_preset_read(const char* path, shader_preset_t* out, char* err, size_t errsz);

// The key/value lines of the text of the preset file at path (its folder
// resolves #reference lines and is recorded with each entry), added after
// those already read; false with the reason in err when an included file
// cannot be read or the keys overflow the table. depth counts #reference
// levels.
bool shader_preset_parse_text(const char* text, size_t len, const char* path, int depth, char* err, size_t errsz);
// Forgets every key.
void shader_preset_clear();
// The value of the last entry with this key, or null.
const char* shader_preset_value(const char* key);
int shader_preset_count();

// Adds the #pragma parameter declarations of a pass source to params
// (skipping names already there and any beyond SHADER_PARAM_MAX).
void shader_scan_params(const std::string& source, shader_param_t* params, int* nparams);

// "name=value" pairs for each parameter whose value differs from its
// default, ";" between them, stopping once fewer than 80 bytes remain.
void shader_params_format(const shader_param_t* params, int nparams, char* out, size_t size);
// Sets the value of each named parameter of a ";"-separated "name=value" text.
void shader_params_parse(shader_param_t* params, int nparams, const char* text);

// The version line rule: when the source holds "#version", that line (with
// "\n") goes to *version and is blanked in *source; otherwise *version is
// "#version 130\n" when glsl (major * 100 + minor) is at least 130, else
// "#version 110\n".
void shader_split_version(std::string* source, std::string* version, int glsl);
