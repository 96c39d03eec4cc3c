/*
 * Runs a preset of multi-pass GLSL shaders over each game picture. shader_load reads the preset,
 * checks its memory estimate, decodes its look-up images, compiles every pass and looks up its
 * uniforms; when that fails, it reloads the preset that was active before. shader_render uploads
 * the picture into a ring of HISTORY textures. It then draws each pass into its own framebuffer,
 * which becomes the next pass's input; the last pass either draws straight to the viewport or a
 * built-in pass-through program copies its output there. All state lives in file-level variables,
 * so only one preset is active at a time. shader_unload keeps the history textures and the
 * pass-through program, while shader_close frees them too.
 */
#include "frontend/shaders/shader.h"

#define GL_GLEXT_PROTOTYPES  // declarations only: every call goes through video_gl
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/video/video_gl.h"
#include "platform/platform.h"

// LUT images: PNG (every variant presets use) and JPEG; larger images than a
// texture can hold are refused before they are decoded.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_MAX_DIMENSIONS 8192
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

video_gl_t& gl = video_gl;

// The number of past pictures kept. Slot hist_pos always holds the newest.
constexpr int HISTORY = 8;
// The most extra textures one pass can sample. Any further ones found are ignored.
constexpr int BIND_MAX = 48;
// The upper limit on each side of a pass's framebuffer.
constexpr int SIZE_MAX_PX = 8192;
// Framebuffers and look-up textures of one preset together: enough for a
// dozen float passes at 4K, far below what stray scales could ask for.
constexpr uint64_t MEMORY_MAX = 1024ull << 20;

enum { SRC_HISTORY, SRC_PASS, SRC_LUT };

// A sampler uniform found in a pass's program, with its size uniforms (-1 when the program lacks
// them) and the texture unit it reads from.
struct bind_t {
    GLint sampler, texture_size, input_size;
    int unit;
    int kind, index;  // history: frames back; pass: its number (-1 the picture); LUT: its number
};

// A compiled pass. Its framebuffer and texture stay 0 until the pass is first rendered off screen.
// Uniform locations are -1 for names the program doesn't declare.
struct pass_t {
    GLuint program, framebuffer, texture;
    int width, height;
    GLint mvp, frame_count, frame_direction, output_size, texture_size, input_size, source, orig_texture_size,
        orig_input_size;
    int nbinds;
    bind_t binds[BIND_MAX];
    GLint params[SHADER_PARAM_MAX];
};

struct lut_t {
    GLuint texture;
    int width, height;
};

shader_preset_t desc;
pass_t pass[SHADER_PASS_MAX];
int npass;
lut_t lut[SHADER_LUT_MAX];
int nlut;
GLuint hist[HISTORY];
int hist_pos;
unsigned frame_count;
// Path of the loaded preset, or empty when none is loaded.
char current[4096];
bool final_linear = true;
GLuint stock;
int glsl = -1;  // the driver's shading-language version, major * 100 + minor

const char* STOCK =
    "#if __VERSION__ >= 130\n"
    "#define ATTRIBUTE in\n#define TEX texture\n"
    "#ifdef VERTEX\n#define VARYING out\n#else\n#define VARYING in\nout vec4 FragColor;\n#endif\n"
    "#else\n"
    "#define ATTRIBUTE attribute\n#define VARYING varying\n#define TEX texture2D\n#define FragColor gl_FragColor\n"
    "#endif\n"
    "uniform mat4 MVPMatrix;\nVARYING vec2 tex_coord;\n"
    "#ifdef VERTEX\n"
    "ATTRIBUTE vec4 VertexCoord;\nATTRIBUTE vec4 TexCoord;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; tex_coord = TexCoord.xy; }\n"
    "#else\n"
    "uniform sampler2D Texture;\nvoid main() { FragColor = TEX(Texture, tex_coord); }\n"
    "#endif\n";

// Column-major matrix mapping the unit square to clip space as x' = 2x - 1 and y' = 2y - 1, so
// corner (1, 1) maps to (1, 1) and (0, 0) maps to (-1, -1).
const float MVP[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
// The four corners of the unit square in triangle-strip order (0,0), (1,0), (0,1), (1,1), each
// with z 0 and w 1.
const float POSITIONS[16] = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1};
const float COORDS_FRAMEBUFFER[8] = {0, 0, 1, 0, 0, 1, 1, 1};
const float COORDS_SCREEN[8] = {0, 1, 1, 1, 0, 0, 1, 0};  // OpenGL's rows run bottom first

// The version is queried once and cached in glsl. "1.30" gives 130, and an unreadable string gives
// 0.
int driver_glsl() {
    if (glsl < 0) {
        const char* v = reinterpret_cast<const char*>(gl.glGetString(GL_SHADING_LANGUAGE_VERSION));
        int major = 0, minor = 0;
        glsl = v && sscanf(v, "%d.%d", &major, &minor) == 2 ? major * 100 + minor : 0;
    }
    return glsl;
}

// The info log as one piece of text without its trailing line breaks.
void trimmed_log(char* log) {
    size_t n = strlen(log);
    while (n && (log[n - 1] == '\n' || log[n - 1] == '\r' || log[n - 1] == ' ')) log[--n] = 0;
}

// The same text is compiled as both stages, with the #version line that shader_split_version takes
// out placed first and VERTEX or FRAGMENT defined after it. The attribute names follow the order
// of indices 0, 1 and 2, on which shader_render sets positions, coordinates and a constant colour.
// Errors read "label: link: log" or "label (stage): log".
bool build_program(const std::string& text, const char* label, GLuint* out, char* err, size_t errsz) {
    std::string source = text, version;
    shader_split_version(&source, &version, driver_glsl());
    const char* vertex[] = {version.c_str(), "#define VERTEX\n#define PARAMETER_UNIFORM\n", source.c_str()};
    const char* fragment[] = {version.c_str(), "#define FRAGMENT\n#define PARAMETER_UNIFORM\n", source.c_str()};
    const char* attributes[] = {"VertexCoord", "TexCoord", "COLOR"};
    const char* stage = "";
    char log[1024];
    *out = video_gl_program({vertex, 3, fragment, 3, attributes, 3}, &stage, log, sizeof log);
    if (*out) return true;
    trimmed_log(log);
    if (!strcmp(stage, "link"))
        snprintf(err, errsz, "%s: link: %s", label, log);
    else
        snprintf(err, errsz, "%s (%s): %s", label, stage, log);
    return false;
}

// Any value other than the three listed gets clamp to border.
GLint wrap_of(int wrap) {
    switch (wrap) {
        case SHADER_WRAP_REPEAT: return GL_REPEAT;
        case SHADER_WRAP_MIRRORED: return GL_MIRRORED_REPEAT;
        case SHADER_WRAP_EDGE: return GL_CLAMP_TO_EDGE;
        default: return GL_CLAMP_TO_BORDER;
    }
}

// Acts on the texture bound to GL_TEXTURE_2D on the active unit. With mipmaps, minification blends
// levels when linear and takes the nearest level otherwise.
void set_sampling(bool linear, bool mipmap) {
    const GLint mag = linear ? GL_LINEAR : GL_NEAREST;
    const GLint min = !mipmap ? mag : linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
}

void set_wrap(int wrap) {
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap_of(wrap));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap_of(wrap));
}

// Images are decoded forced to four channels. Unpack alignment is 1 for the upload and set back to
// 4 after. When the file can't be opened, err reports "Unable to open file" rather than the reason
// in why.
bool load_lut(const shader_lut_desc_t& d, lut_t* l, char* err, size_t errsz) {
    char why[256];
    FILE* f = plat_open_input(d.path, false, why, sizeof why);
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = f ? stbi_load_from_file(f, &w, &h, &n, 4) : nullptr;
    if (f) fclose(f);
    if (!pixels) {
        snprintf(err, errsz, "%s: %s", d.path, f ? stbi_failure_reason() : "Unable to open file");
        return false;
    }
    gl.glGenTextures(1, &l->texture);
    gl.glBindTexture(GL_TEXTURE_2D, l->texture);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    stbi_image_free(pixels);
    if (d.mipmap) gl.glGenerateMipmap(GL_TEXTURE_2D);
    set_sampling(d.linear, d.mipmap);
    set_wrap(d.wrap);
    l->width = w;
    l->height = h;
    return true;
}

GLint uniform(GLuint program, const std::string& name) { return gl.glGetUniformLocation(program, name.c_str()); }

// Looks up "<name>Texture", then "<name>" when bare is set, then last. A pass that declares none
// of them gets no bind. Units start at 1 because unit 0 holds the pass's input. The sampler
// uniform is set here, so the program must already be in use.
void add_bind(pass_t& p, const std::string& name, int kind, int index, bool bare, const char* last = nullptr) {
    GLint s = uniform(p.program, name + "Texture");
    if (s < 0 && bare) s = uniform(p.program, name);
    if (s < 0 && last) s = uniform(p.program, last);
    if (s < 0 || p.nbinds >= BIND_MAX) return;
    bind_t& b = p.binds[p.nbinds++];
    b.sampler = s;
    b.texture_size = uniform(p.program, name + "TextureSize");
    b.input_size = uniform(p.program, name + "InputSize");
    b.unit = p.nbinds;
    b.kind = kind;
    b.index = index;
    gl.glUniform1i(s, b.unit);
}

// Binds are added in this order: the original picture, the pictures 1 to 7 frames back, PassPrevM,
// PassN, the aliases of earlier passes, then the look-up textures. PassPrevM maps to pass k - M,
// so for k = 2, PassPrev1 is pass 1, PassPrev2 is pass 0 and PassPrev3 is -1, the picture.
void find_uniforms(int k) {
    pass_t& p = pass[k];
    const GLuint g = p.program;
    gl.glUseProgram(g);
    p.mvp = uniform(g, "MVPMatrix");
    p.frame_count = uniform(g, "FrameCount");
    p.frame_direction = uniform(g, "FrameDirection");
    p.output_size = uniform(g, "OutputSize");
    p.texture_size = uniform(g, "TextureSize");
    p.input_size = uniform(g, "InputSize");
    p.source = uniform(g, "Texture");
    // Programs that name their input Source instead of Texture are handled too.
    if (p.source < 0) p.source = uniform(g, "Source");
    p.orig_texture_size = uniform(g, "OrigTextureSize");
    p.orig_input_size = uniform(g, "OrigInputSize");
    // Entries follow desc.params, and each is -1 when this pass doesn't declare that parameter.
    for (int i = 0; i < desc.nparams; i++) p.params[i] = uniform(g, desc.params[i].name);
    p.nbinds = 0;
    add_bind(p, "Orig", SRC_HISTORY, 0, false, "Original");
    add_bind(p, "Prev", SRC_HISTORY, 1, false);
    for (int i = 1; i <= 6; i++) add_bind(p, "Prev" + std::to_string(i), SRC_HISTORY, i + 1, false);
    for (int m = 1; m <= k + 1; m++) add_bind(p, "PassPrev" + std::to_string(m), SRC_PASS, k - m, true);
    for (int j = 0; j < k; j++) add_bind(p, "Pass" + std::to_string(j + 1), SRC_PASS, j, true);
    for (int j = 0; j < k; j++)
        if (*desc.pass[j].alias) add_bind(p, desc.pass[j].alias, SRC_PASS, j, true);
    for (int l = 0; l < nlut; l++) add_bind(p, desc.lut[l].name, SRC_LUT, l, true);
}

// Built only once: a non-zero hist[0] means the textures exist. They start black, so history reads
// before enough frames have passed show black.
void make_history() {
    if (hist[0]) return;
    const std::vector<uint32_t> black(VIDEO_W * VIDEO_H, 0);
    gl.glGenTextures(HISTORY, hist);
    for (GLuint t : hist) {
        gl.glBindTexture(GL_TEXTURE_2D, t);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, VIDEO_W, VIDEO_H, 0, GL_BGRA, GL_UNSIGNED_BYTE, black.data());
        set_sampling(false, false);
        set_wrap(SHADER_WRAP_EDGE);
    }
}

// A pass's output size on one axis.
int output_size(int type, float factor, int input, int viewport) {
    const double s = (type == SHADER_SCALE_SOURCE     ? input * (double)factor
                      : type == SHADER_SCALE_VIEWPORT ? viewport * (double)factor
                                                      : (double)factor) +
                     0.5;
    if (!(s >= 1)) return 1;  // NaN included
    return s > SIZE_MAX_PX ? SIZE_MAX_PX : (int)s;
}

// The size of pass k's framebuffer for its input's size and the viewport's;
// false when the pass draws straight to the screen.
bool target_size(int k, int in_w, int in_h, int vw, int vh, int* w, int* h) {
    const shader_pass_desc_t& d = desc.pass[k];
    // Only the last pass can draw straight to the screen, and only when its descriptor isn't
    // marked scaled.
    if (k == desc.npass - 1 && !d.scaled) return false;
    *w = output_size(d.scale_type_x, d.scale_x, in_w, vw);
    *h = output_size(d.scale_type_y, d.scale_y, in_h, vh);
    return true;
}

// Bytes of the framebuffers for a viewport of vw x vh, with the mipmaps of
// the inputs that ask for them.
uint64_t targets_bytes(int vw, int vh) {
    uint64_t total = 0;
    int in_w = VIDEO_W, in_h = VIDEO_H;
    for (int k = 0; k < desc.npass; k++) {
        int w, h;
        if (!target_size(k, in_w, in_h, vw, vh, &w, &h)) break;
        const uint64_t b = (uint64_t)w * h * (desc.pass[k].float_framebuffer ? 8 : 4);
        total += k + 1 < desc.npass && desc.pass[k + 1].mipmap_input ? b + b / 3 : b;
        in_w = w;
        in_h = h;
    }
    return total;
}

// The largest viewport the window can give: its display's size, or the
// drawable's when that is larger (high-DPI).
void largest_viewport(int* w, int* h) {
    *w = VIDEO_W;
    *h = VIDEO_H;
    SDL_Window* win = video_window();
    if (!win) return;
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(std::max(SDL_GetWindowDisplayIndex(win), 0), &m) == 0) {
        *w = std::max(*w, m.w);
        *h = std::max(*h, m.h);
    }
    int dw, dh;
    SDL_GL_GetDrawableSize(win, &dw, &dh);
    *w = std::max(*w, dw);
    *h = std::max(*h, dh);
}

// The memory the preset needs stays within MEMORY_MAX: the look-up textures
// by their headers, before any is decoded, and the framebuffers at the
// largest viewport.
bool fits_memory(const char* path, char* err, size_t errsz) {
    int vw, vh;
    largest_viewport(&vw, &vh);
    uint64_t total = targets_bytes(vw, vh);
    for (int i = 0; i < desc.nlut; i++) {
        char why[256];
        FILE* f = plat_open_input(desc.lut[i].path, false, why, sizeof why);
        int w = 0, h = 0, n = 0;
        if (f && stbi_info_from_file(f, &w, &h, &n)) {
            const uint64_t b = (uint64_t)w * h * 4;
            total += desc.lut[i].mipmap ? b + b / 3 : b;
        }
        if (f) fclose(f);
    }
    if (total <= MEMORY_MAX) return true;
    snprintf(err, errsz, "%s: needs %llu MB of video memory at %dx%d (at most %llu MB)", path,
             (unsigned long long)((total + (1u << 20) - 1) >> 20), vw, vh, (unsigned long long)(MEMORY_MAX >> 20));
    return false;
}

// A quit asked for (SDL turns SIGINT and SIGTERM into one) while a preset
// loads: the load stops between two steps, so the program can end.
bool quitting(const char* path, char* err, size_t errsz) {
    // Pumping makes a pending quit visible. SDL_HasEvent leaves the event queued, so the main loop
    // still sees it.
    SDL_PumpEvents();
    if (!SDL_HasEvent(SDL_QUIT)) return false;
    snprintf(err, errsz, "%s: loading stopped: the program is quitting", path);
    return true;
}

// Memory is checked before any image is decoded. nlut and npass grow only after each success, and
// pass[i] is cleared before its build, so shader_unload frees exactly what was made when a later
// step fails. Uniforms are looked up once all passes exist. The stock program is built once and
// kept across presets.
bool load(const char* path, char* err, size_t errsz) {
    if (quitting(path, err, errsz) || !shader_preset_read(path, &desc, err, errsz)) return false;
    if (!fits_memory(path, err, errsz)) return false;
    for (int i = 0; i < desc.nlut; i++) {
        if (quitting(path, err, errsz) || !load_lut(desc.lut[i], &lut[i], err, errsz)) return false;
        nlut = i + 1;
    }
    for (int i = 0; i < desc.npass; i++) {
        pass[i] = pass_t{};
        if (quitting(path, err, errsz)) return false;
        if (!build_program(desc.pass[i].source, desc.pass[i].path, &pass[i].program, err, errsz)) return false;
        npass = i + 1;
    }
    for (int i = 0; i < npass; i++) find_uniforms(i);
    make_history();
    if (!stock && !build_program(STOCK, "stock", &stock, err, errsz)) return false;
    final_linear = desc.final_linear;
    snprintf(current, sizeof current, "%s", path);
    frame_count = 0;
    return true;
}

// Replaces the pass's texture and framebuffer with new ones of w x h: half-float, sRGB or 8-bit by
// the descriptor, and cleared to transparent black. The new framebuffer is left bound.
void make_target(pass_t& p, const shader_pass_desc_t& d, int w, int h) {
    if (p.framebuffer) gl.glDeleteFramebuffers(1, &p.framebuffer);
    if (p.texture) gl.glDeleteTextures(1, &p.texture);
    gl.glGenTextures(1, &p.texture);
    gl.glBindTexture(GL_TEXTURE_2D, p.texture);
    if (d.float_framebuffer)
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    else if (d.srgb_framebuffer)
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    else
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    set_sampling(false, false);
    gl.glGenFramebuffers(1, &p.framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.texture, 0);
    gl.glClearColor(0, 0, 0, 0);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    p.width = w;
    p.height = h;
}

// History binds and the picture (pass -1) report VIDEO_W x VIDEO_H and are sampled with the first
// pass's filter. A pass output is sampled with the filter of the pass that reads it as input,
// index + 1. TextureSize and InputSize get the same values.
void bind_textures(const pass_t& p) {
    for (int i = 0; i < p.nbinds; i++) {
        const bind_t& b = p.binds[i];
        GLuint t;
        int w = VIDEO_W, h = VIDEO_H;
        gl.glActiveTexture(GL_TEXTURE0 + b.unit);
        if (b.kind == SRC_LUT) {
            t = lut[b.index].texture;
            w = lut[b.index].width;
            h = lut[b.index].height;
            gl.glBindTexture(GL_TEXTURE_2D, t);
        } else if (b.kind == SRC_HISTORY || b.index < 0) {
            const int back = b.kind == SRC_HISTORY ? b.index : 0;
            // Adding HISTORY keeps the index non-negative: hist_pos 1 with back 7 gives (1 - 7 +
            // 8) % 8 = 2.
            gl.glBindTexture(GL_TEXTURE_2D, hist[(hist_pos - back + HISTORY) % HISTORY]);
            set_sampling(desc.pass[0].filter_linear, false);
        } else {
            w = pass[b.index].width;
            h = pass[b.index].height;
            gl.glBindTexture(GL_TEXTURE_2D, pass[b.index].texture);
            set_sampling(desc.pass[b.index + 1].filter_linear, false);
        }
        if (b.texture_size >= 0) gl.glUniform2f(b.texture_size, (float)w, (float)h);
        if (b.input_size >= 0) gl.glUniform2f(b.input_size, (float)w, (float)h);
    }
}

void draw(bool to_screen) {
    // Attribute 1 is set on every draw because screen draws need flipped rows and framebuffer
    // draws do not.
    gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, to_screen ? COORDS_SCREEN : COORDS_FRAMEBUFFER);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void screen_viewport(const video_viewport_t& v, int drawable_h) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDisable(GL_FRAMEBUFFER_SRGB);
    // GL counts viewport rows from the bottom, so the top-based y is turned around: drawable
    // height 1080, y 60 and height 960 give 60.
    gl.glViewport(v.x, drawable_h - v.y - v.h, v.w, v.h);
}

// Gathers relative paths of .glslp files, matched case-sensitively, down to six folder levels
// below the starting one. Names starting with a dot are skipped, and so are paths SHADER_NAME_MAX
// or more characters long. The callback has no captures, so the context travels through the void
// pointer.
void collect(const std::string& dir, const std::string& rel, int depth, std::vector<std::string>* out) {
    struct ctx_t {
        const std::string& dir;
        const std::string& rel;
        int depth;
        std::vector<std::string>* out;
    } c{dir, rel, depth, out};
    plat_list_dir(dir.c_str(), [](void* vc, const char* name, bool is_dir) {
        const ctx_t& c = *static_cast<ctx_t*>(vc);
        if (name[0] == '.') return;
        const std::string r = c.rel + name;
        if (is_dir) {
            if (c.depth < 7) collect(c.dir + "/" + name, r + "/", c.depth + 1, c.out);
            return;
        }
        const size_t n = r.size();
        if (n >= 6 && r.compare(n - 6, 6, ".glslp") == 0 && n < SHADER_NAME_MAX) c.out->push_back(r);
    }, &c);
}

}  // namespace

// The current path and parameters are saved before unloading. On failure, the previous preset is
// reloaded, when there was one with a different path, and its parameters are restored. err keeps
// the first failure's message. The result is false even when the previous preset comes back.
bool shader_load(const char* path, char* err, size_t errsz) {
    char previous[sizeof current], saved[1024];
    snprintf(previous, sizeof previous, "%s", current);
    shader_params_save(saved, sizeof saved);
    shader_unload();
    if (load(path, err, errsz)) return true;
    shader_unload();
    if (*previous && strcmp(previous, path) != 0) {
        char again[512];
        if (load(previous, again, sizeof again))
            shader_params_apply(saved);
        else
            shader_unload();
    }
    return false;
}

// Frees the passes and look-up textures and forgets the preset. The history textures and the stock
// program are kept for the next preset.
void shader_unload() {
    for (int i = 0; i < npass; i++) {
        pass_t& p = pass[i];
        if (p.program) gl.glDeleteProgram(p.program);
        if (p.framebuffer) gl.glDeleteFramebuffers(1, &p.framebuffer);
        if (p.texture) gl.glDeleteTextures(1, &p.texture);
        p = pass_t{};
    }
    for (int i = 0; i < nlut; i++) gl.glDeleteTextures(1, &lut[i].texture);
    npass = nlut = 0;
    desc.npass = desc.nlut = desc.nparams = 0;
    *current = 0;
}

bool shader_active() { return npass > 0; }

const char* shader_path() { return current; }

int shader_param_count() { return desc.nparams; }

// Returns null for any index outside 0 to nparams - 1.
shader_param_t* shader_param(int index) { return index >= 0 && index < desc.nparams ? &desc.params[index] : nullptr; }

void shader_params_save(char* out, size_t size) { shader_params_format(desc.params, desc.nparams, out, size); }

void shader_params_apply(const char* text) { shader_params_parse(desc.params, desc.nparams, text); }

// picture is VIDEO_W x VIDEO_H pixels uploaded as BGRA. hist_pos moves forward first, so it always
// names the newest picture. With no passes, the loop draws nothing and the stock program copies
// the picture to the screen.
void shader_render(const uint32_t* picture, const video_viewport_t& v, int drawable_h) {
    hist_pos = (hist_pos + 1) % HISTORY;
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, hist[hist_pos]);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, VIDEO_W, VIDEO_H, GL_BGRA, GL_UNSIGNED_BYTE, picture);
    frame_count++;
    gl.glDisable(GL_BLEND);
    gl.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, POSITIONS);
    gl.glEnableVertexAttribArray(0);
    gl.glEnableVertexAttribArray(1);
    gl.glDisableVertexAttribArray(2);
    // Attribute 2 has no array and reads a constant white.
    gl.glVertexAttrib4f(2, 1, 1, 1, 1);

    GLuint input = hist[hist_pos];
    int in_w = VIDEO_W, in_h = VIDEO_H;
    bool on_screen = false;
    for (int k = 0; k < npass; k++) {
        pass_t& p = pass[k];
        const shader_pass_desc_t& d = desc.pass[k];
        int out_w = v.w, out_h = v.h;
        // A pass drawn to the screen keeps the viewport's size as its output size.
        on_screen = !target_size(k, in_w, in_h, v.w, v.h, &out_w, &out_h);
        if (on_screen) {
            screen_viewport(v, drawable_h);
        } else {
            // The target is remade only when its wanted size changes, for instance a
            // viewport-scaled pass after a window resize.
            if (out_w != p.width || out_h != p.height) make_target(p, d, out_w, out_h);
            gl.glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
            gl.glViewport(0, 0, out_w, out_h);
            if (d.srgb_framebuffer)
                gl.glEnable(GL_FRAMEBUFFER_SRGB);
            else
                gl.glDisable(GL_FRAMEBUFFER_SRGB);
        }
        gl.glUseProgram(p.program);
        if (p.mvp >= 0) gl.glUniformMatrix4fv(p.mvp, 1, GL_FALSE, MVP);
        if (p.frame_count >= 0)
            gl.glUniform1i(p.frame_count, (GLint)(d.frame_count_mod ? frame_count % d.frame_count_mod : frame_count));
        if (p.frame_direction >= 0) gl.glUniform1i(p.frame_direction, 1);
        if (p.output_size >= 0) gl.glUniform2f(p.output_size, (float)out_w, (float)out_h);
        if (p.texture_size >= 0) gl.glUniform2f(p.texture_size, (float)in_w, (float)in_h);
        if (p.input_size >= 0) gl.glUniform2f(p.input_size, (float)in_w, (float)in_h);
        if (p.orig_texture_size >= 0) gl.glUniform2f(p.orig_texture_size, VIDEO_W, VIDEO_H);
        if (p.orig_input_size >= 0) gl.glUniform2f(p.orig_input_size, VIDEO_W, VIDEO_H);
        for (int i = 0; i < desc.nparams; i++)
            if (p.params[i] >= 0) gl.glUniform1f(p.params[i], desc.params[i].value);
        // The extra textures are bound first, and the input goes on unit 0 afterwards, which
        // leaves unit 0 active.
        bind_textures(p);
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, input);
        // Mipmaps of the input are rebuilt every frame because its contents change every frame.
        if (d.mipmap_input) gl.glGenerateMipmap(GL_TEXTURE_2D);
        set_sampling(d.filter_linear, d.mipmap_input);
        set_wrap(d.wrap);
        if (p.source >= 0) gl.glUniform1i(p.source, 0);
        draw(on_screen);
        // An off-screen output becomes the next pass's input, at its own size.
        if (!on_screen) {
            input = p.texture;
            in_w = out_w;
            in_h = out_h;
        }
    }
    // When the last pass drew to a framebuffer, or there are no passes, the stock program copies
    // the last output to the viewport filtered by final_linear.
    if (!on_screen) {
        screen_viewport(v, drawable_h);
        gl.glUseProgram(stock);
        gl.glUniformMatrix4fv(gl.glGetUniformLocation(stock, "MVPMatrix"), 1, GL_FALSE, MVP);
        gl.glUniform1i(gl.glGetUniformLocation(stock, "Texture"), 0);
        gl.glBindTexture(GL_TEXTURE_2D, input);
        set_sampling(final_linear, false);
        set_wrap(SHADER_WRAP_EDGE);
        draw(true);
    }
    gl.glDisableVertexAttribArray(1);
}

void shader_list(const char* folder, std::vector<std::string>* names) {
    names->clear();
    collect(folder, "", 1, names);
    // std::string ordering sorts the names byte by byte.
    std::sort(names->begin(), names->end());
}

// The cached GLSL version is dropped so a later context is queried again. hist is zeroed so
// make_history builds fresh textures.
void shader_close() {
    shader_unload();
    if (hist[0]) gl.glDeleteTextures(HISTORY, hist);
    if (stock) gl.glDeleteProgram(stock);
    memset(hist, 0, sizeof hist);
    stock = 0;
    hist_pos = 0;
    glsl = -1;
}
