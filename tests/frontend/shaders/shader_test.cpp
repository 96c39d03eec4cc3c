// Shader presets drawn through OpenGL (Mesa's llvmpipe under SDL's offscreen
// driver) and read back: small presets of the tests' own, each compared with
// values computed on the CPU. The same suite runs with Mesa limited to
// OpenGL 2.1 and GLSL 1.20 (shader_test_gl21).
#include <gtest/gtest.h>

#include <SDL.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/shaders/shader.h"
#include "frontend/video/video.h"
#include "platform/platform.h"
#include "support/test_util.h"

namespace {

using pixels_t = std::vector<uint32_t>;
using test_util::temp_dir_t;
using test_util::write_file;

constexpr int W = 640, H = 480;  // the window: a 2x viewport with fit

// A pass in GLSL 1.10 style (it compiles under 1.10 and 1.30 alike):
// declarations and a main body of the fragment stage.
std::string pass_src(const std::string& decls, const std::string& body, const std::string& head = "") {
    return head +
           "#if defined(VERTEX)\n"
           "attribute vec4 VertexCoord;\nattribute vec4 TexCoord;\nuniform mat4 MVPMatrix;\nvarying vec2 tc;\n"
           "void main() { gl_Position = MVPMatrix * VertexCoord; tc = TexCoord.xy; }\n"
           "#elif defined(FRAGMENT)\n"
           "varying vec2 tc;\nuniform sampler2D Texture;\n" +
           decls + "\nvoid main() {\n" + body + "\n}\n#endif\n";
}

const std::string IDENTITY = pass_src("", "gl_FragColor = texture2D(Texture, tc);");

uint32_t hash_pixel(uint32_t i) {
    i = i * 2654435761u;
    return (i ^ i >> 13) & 0xFFFFFF;
}

pixels_t test_picture(uint32_t seed = 0) {
    pixels_t p(VIDEO_W * VIDEO_H);
    for (uint32_t i = 0; i < p.size(); i++) p[i] = hash_pixel(i + seed * 77777);
    return p;
}

int ch(uint32_t p, int i) { return p >> (16 - 8 * i) & 255; }

// A PNG of the given colour type and depth from ready rows (filter bytes
// included); a palette when given.
std::string png_file(int w, int h, int type, int depth, const std::string& rows, const std::string& plte = "") {
    auto be32 = [](uint32_t v) {
        return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    };
    auto chunk = [&](const char* tag, const std::string& data) {
        const std::string body = tag + data;
        return be32((uint32_t)data.size()) + body +
               be32((uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
    };
    std::string z(compressBound(rows.size()), 0);
    uLongf zn = z.size();
    compress((Bytef*)z.data(), &zn, (const Bytef*)rows.data(), rows.size());
    z.resize(zn);
    std::string ihdr = be32(w) + be32(h) + std::string{(char)depth, (char)type, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + (plte.empty() ? "" : chunk("PLTE", plte)) +
           chunk("IDAT", z) + chunk("IEND", "");
}

class ShaderGl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        ASSERT_NE(video_open("shader test", W, H), nullptr) << SDL_GetError();
        ASSERT_TRUE(video_shaders_supported());
    }
    void TearDown() override { video_close(); }

    temp_dir_t dir{"shader_gl"};

    // Writes the files and loads dir + preset; the error text, "" on success.
    std::string load(const std::string& preset, const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& f : files) write_file(dir.path + f.first, f.second);
        char err[1024] = "";
        const bool ok = video_set_shader((dir.path + preset).c_str(), err, sizeof err);
        EXPECT_EQ(ok, !*err) << err;
        return err;
    }
    pixels_t draw(const pixels_t& pic) {
        const pixels_t clear(VIDEO_W * VIDEO_H, 0);
        video_render(pic.data(), clear.data(), VIDEO_SHARP, VIDEO_FIT);
        pixels_t out(W * H);
        EXPECT_TRUE(video_read_drawable(out.data(), W, H));
        return out;
    }
    // Whether every pixel is within tol of want(x, y) per channel; the first
    // difference goes to *why.
    template <typename F>
    static bool matches(const pixels_t& got, F want, int tol, std::string* why) {
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint32_t w = want(x, y), g = got[y * W + x];
                for (int i = 0; i < 3; i++)
                    if (std::abs(ch(g, i) - ch(w, i)) > tol) {
                        char b[160];
                        snprintf(b, sizeof b, "at %d,%d got %06x want %06x", x, y, g, w);
                        *why = b;
                        return false;
                    }
            }
        return true;
    }
};

// A 2x nearest blow-up of the picture.
uint32_t doubled(const pixels_t& pic, int x, int y) { return pic[(y / 2) * VIDEO_W + x / 2]; }

TEST_F(ShaderGl, IdentityReproducesThePicture) {
    ASSERT_EQ(load("id.glslp", {{"id.glslp", "shaders = 1\nshader0 = id.glsl\n"}, {"id.glsl", IDENTITY}}), "");
    EXPECT_TRUE(shader_active());
    EXPECT_EQ(std::string(shader_path()), dir.path + "id.glslp");
    const pixels_t pic = test_picture();
    std::string why;
    EXPECT_TRUE(matches(draw(pic), [&](int x, int y) { return doubled(pic, x, y); }, 0, &why)) << why;
    // Unscaled last pass, or one scaled at source size copied by the stock program.
    ASSERT_EQ(load("id2.glslp", {{"id2.glslp", "shaders = 1\nshader0 = id.glsl\nscale_type0 = source\n"
                                               "filter_linear1 = false\n"}}),
              "");
    EXPECT_TRUE(matches(draw(pic), [&](int x, int y) { return doubled(pic, x, y); }, 0, &why)) << why;
    char err[64];
    EXPECT_TRUE(video_set_shader("", err, sizeof err));
    EXPECT_FALSE(shader_active());
}

// Pass 0 at half the viewport inverts red under an alias; pass 1 reads it
// by that alias, the picture as Orig and as PassPrev2, and checks its sizes.
TEST_F(ShaderGl, TwoPassesWithViewportScaleAndAlias) {
    const std::string inv = pass_src("", "vec4 c = texture2D(Texture, tc); gl_FragColor = vec4(1.0 - c.r, c.g, c.b, 1.0);");
    const std::string mix = pass_src(
        "uniform sampler2D Inverted;\nuniform sampler2D OrigTexture;\nuniform sampler2D PassPrev2Texture;\n"
        "uniform vec2 InputSize;\nuniform vec2 OutputSize;\nuniform vec2 InvertedTextureSize;\n"
        "uniform vec2 OrigTextureSize;",
        "if (InputSize != vec2(320.0, 240.0) || OutputSize != vec2(640.0, 480.0) ||\n"
        "    InvertedTextureSize != vec2(320.0, 240.0) || OrigTextureSize != vec2(320.0, 240.0)) {\n"
        "  gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); return; }\n"
        "gl_FragColor = vec4(texture2D(Inverted, tc).r, texture2D(OrigTexture, tc).g,\n"
        "                    texture2D(PassPrev2Texture, tc).b, 1.0);");
    ASSERT_EQ(load("two.glslp", {{"two.glslp", "shaders = 2\nshader0 = inv.glsl\nshader1 = mix.glsl\n"
                                               "scale_type0 = viewport\nscale0 = 0.5\nalias0 = Inverted\n"},
                                 {"inv.glsl", inv},
                                 {"mix.glsl", mix}}),
              "");
    const pixels_t pic = test_picture(1);
    std::string why;
    EXPECT_TRUE(matches(draw(pic),
                        [&](int x, int y) {
                            const uint32_t p = doubled(pic, x, y);
                            return (255 - ch(p, 0)) << 16 | (p & 0xFFFF);
                        },
                        0, &why))
        << why;
}

// Look-up textures: a 2-bit palette PNG sampled nearest with repeat, and a
// 16-bit RGB PNG sampled linearly with clamp to edge, both read across twice
// their width.
TEST_F(ShaderGl, LookUpTextures) {
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    std::string plte;
    for (uint32_t c : colours) plte += std::string{(char)(c >> 16), (char)(c >> 8), (char)c};
    // 4 x 2 pixels at 2 bits: row 0 indices 0 1 2 3, row 1 3 2 1 0.
    const std::string pal = png_file(4, 2, 3, 2, std::string("\0\x1b\0\xe4", 4), plte);
    // 4 x 2 pixels of 16-bit RGB: the decoder keeps each sample's high byte.
    const uint16_t deep_px[8][3] = {{0x1000, 0x8000, 0xF0FF}, {0x2000, 0x70AA, 0xE000}, {0x3000, 0x6000, 0xD000},
                                    {0x4000, 0x5000, 0xC000}, {0xFF00, 0x0000, 0x8000}, {0x0000, 0xFF00, 0x8000},
                                    {0x8000, 0x8000, 0x0000}, {0x2200, 0x4400, 0x6600}};
    std::string rows;
    for (int y = 0; y < 2; y++) {
        rows += '\0';
        for (int x = 0; x < 4; x++)
            for (int c = 0; c < 3; c++) rows += std::string{(char)(deep_px[y * 4 + x][c] >> 8), (char)deep_px[y * 4 + x][c]};
    }
    const std::string deep = png_file(4, 2, 2, 16, rows);
    const std::string lut = pass_src("uniform sampler2D Lut;", "gl_FragColor = texture2D(Lut, tc * vec2(2.0, 1.0));");
    struct {
        const char* image;
        const char* options;
        bool linear;
    } cases[] = {{"pal.png", "Lut_wrap_mode = repeat\n", false},
                 {"deep.png", "Lut_linear = true\nLut_wrap_mode = clamp_to_edge\n", true}};
    auto texel = [&](bool is_deep, int x, int y) {
        if (!is_deep) return colours[y == 0 ? x : 3 - x];
        const uint16_t* d = deep_px[y * 4 + x];
        return (uint32_t)(d[0] >> 8) << 16 | (d[1] >> 8) << 8 | d[2] >> 8;
    };
    write_file(dir.path + "pal.png", pal);
    write_file(dir.path + "deep.png", deep);
    for (const auto& c : cases) {
        const bool is_deep = !strcmp(c.image, "deep.png");
        ASSERT_EQ(load("lut.glslp", {{"lut.glslp", std::string("shaders = 1\nshader0 = lut.glsl\ntextures = Lut\n"
                                                               "Lut = ") +
                                                       c.image + "\n" + c.options},
                                     {"lut.glsl", lut}}),
                  "");
        std::string why;
        auto want = [&](int x, int y) -> uint32_t {
            const double u = (x + 0.5) / W * 2, v = (y + 0.5) / H;
            if (!c.linear) {
                const int tx = (int)std::floor((u - std::floor(u)) * 4), ty = (int)std::floor(v * 2);
                return texel(is_deep, tx, ty);
            }
            const double s = std::min(u, 1.0) * 4 - 0.5, t = v * 2 - 0.5;
            const int s0 = (int)std::floor(s), t0 = (int)std::floor(t);
            const double a = s - s0, b = t - t0;
            uint32_t out = 0;
            for (int i = 0; i < 3; i++) {
                auto at = [&](int sx, int sy) {
                    return (double)ch(texel(is_deep, std::clamp(sx, 0, 3), std::clamp(sy, 0, 1)), i);
                };
                const double val = (1 - a) * (1 - b) * at(s0, t0) + a * (1 - b) * at(s0 + 1, t0) +
                                   (1 - a) * b * at(s0, t0 + 1) + a * b * at(s0 + 1, t0 + 1);
                out |= (uint32_t)std::lround(val) << (16 - 8 * i);
            }
            return out;
        };
        // Nearest has texel edges exactly between output pixels nowhere here;
        // linear weights are rounded by the GPU.
        EXPECT_TRUE(matches(draw(test_picture()), want, c.linear ? 2 : 0, &why)) << c.image << ": " << why;
    }
}

// A parameter's default, the preset's override and a saved value each show.
TEST_F(ShaderGl, Parameters) {
    const std::string level = pass_src("uniform float LEVEL;", "gl_FragColor = vec4(LEVEL, LEVEL * 0.5, 0.0, 1.0);",
                                       "#pragma parameter LEVEL \"Brightness\" 0.2 0.0 1.0 0.1\n"
                                       "#ifdef PARAMETER_UNIFORM\n#endif\n");
    write_file(dir.path + "level.glsl", level);
    std::string why;
    auto grey = [](double v) { return (uint32_t)std::lround(v * 255) << 16 | (uint32_t)std::lround(v * 0.5 * 255) << 8; };
    ASSERT_EQ(load("a.glslp", {{"a.glslp", "shaders = 1\nshader0 = level.glsl\n"}}), "");
    ASSERT_EQ(shader_param_count(), 1);
    EXPECT_STREQ(shader_param(0)->desc, "Brightness");
    EXPECT_EQ(shader_param(1), nullptr);
    EXPECT_TRUE(matches(draw(test_picture()), [&](int, int) { return grey(0.2); }, 1, &why)) << why;
    ASSERT_EQ(load("b.glslp", {{"b.glslp", "shaders = 1\nshader0 = level.glsl\nparameters = LEVEL\nLEVEL = 0.6\n"}}),
              "");
    EXPECT_TRUE(matches(draw(test_picture()), [&](int, int) { return grey(0.6); }, 1, &why)) << why;
    char saved[256];
    shader_params_save(saved, sizeof saved);
    EXPECT_STREQ(saved, "");
    shader_params_apply("LEVEL=1");
    shader_params_save(saved, sizeof saved);
    EXPECT_STREQ(saved, "LEVEL=1");
    EXPECT_TRUE(matches(draw(test_picture()), [&](int, int) { return grey(1.0); }, 1, &why)) << why;
}

// Prev is the frame before, Prev6 the frame 7 back (black before there was
// one); PassPrev2 of the second pass is the picture itself.
TEST_F(ShaderGl, FrameHistory) {
    const std::string hist = pass_src(
        "uniform sampler2D PrevTexture;\nuniform sampler2D Prev6Texture;\nuniform sampler2D PassPrev2Texture;",
        "gl_FragColor = vec4(texture2D(PrevTexture, tc).r, texture2D(Prev6Texture, tc).r,\n"
        "                    texture2D(PassPrev2Texture, tc).r, 1.0);");
    ASSERT_EQ(load("h.glslp", {{"h.glslp", "shaders = 2\nshader0 = id.glsl\nshader1 = hist.glsl\n"},
                               {"id.glsl", IDENTITY},
                               {"hist.glsl", hist}}),
              "");
    for (int n = 1; n <= 12; n++) {
        const pixels_t pic(VIDEO_W * VIDEO_H, (uint32_t)(n * 20) << 16);
        const pixels_t got = draw(pic);
        const uint32_t want = (uint32_t)(n - 1) * 20 << 16 | (uint32_t)(n > 7 ? (n - 7) * 20 : 0) << 8 | n * 20;
        std::string why;
        EXPECT_TRUE(matches(got, [&](int, int) { return want; }, 0, &why)) << "frame " << n << ": " << why;
    }
}

TEST_F(ShaderGl, FrameCountModulo) {
    const std::string count = pass_src("uniform int FrameCount;", "gl_FragColor = vec4(float(FrameCount) / 255.0, 0.0, 0.0, 1.0);");
    ASSERT_EQ(load("c.glslp", {{"c.glslp", "shaders = 1\nshader0 = c.glsl\nframe_count_mod0 = 3\n"}, {"c.glsl", count}}),
              "");
    const uint32_t want[6] = {1, 2, 0, 1, 2, 0};
    for (uint32_t w : want) EXPECT_EQ(draw(test_picture())[W * H / 2] >> 16, w);
}

// A float framebuffer holds 4 x the picture; 8-bit storage would clip it.
// An sRGB framebuffer keeps a dark value an 8-bit one rounds to 0.
TEST_F(ShaderGl, FloatAndSrgbFramebuffers) {
    const std::string up = pass_src("", "gl_FragColor = texture2D(Texture, tc) * 4.0;");
    const std::string down = pass_src("", "gl_FragColor = texture2D(Texture, tc) * 0.25;");
    ASSERT_EQ(load("f.glslp", {{"f.glslp", "shaders = 2\nshader0 = up.glsl\nshader1 = down.glsl\nfloat_framebuffer0 = true\n"},
                               {"up.glsl", up},
                               {"down.glsl", down}}),
              "");
    const pixels_t pic = test_picture(3);
    std::string why;
    EXPECT_TRUE(matches(draw(pic), [&](int x, int y) { return doubled(pic, x, y); }, 1, &why)) << why;

    const double dark = 0.3 / 255;
    const std::string put = pass_src("", "gl_FragColor = vec4(" + std::to_string(dark) + ", 0.0, 0.0, 1.0);");
    const std::string gain = pass_src("", "gl_FragColor = texture2D(Texture, tc) * 50.0;");
    auto srgb_encode = [](double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; };
    auto srgb_decode = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double stored = std::round(srgb_encode(dark) * 255) / 255;
    const uint32_t want = (uint32_t)std::lround(srgb_decode(stored) * 50 * 255) << 16;
    ASSERT_GT(want, 0u);
    for (bool srgb : {true, false}) {
        ASSERT_EQ(load("s.glslp", {{"s.glslp", std::string("shaders = 2\nshader0 = put.glsl\nshader1 = gain.glsl\n") +
                                                   "srgb_framebuffer0 = " + (srgb ? "true" : "false") + "\n"},
                                   {"put.glsl", put},
                                   {"gain.glsl", gain}}),
                  "");
        EXPECT_TRUE(matches(draw(pic), [&](int, int) { return srgb ? want : 0u; }, 1, &why)) << srgb << ": " << why;
    }
}

// With mipmap_input the pass can read its input's smallest level (the mean
// of a picture half white, half black); without it the bias changes nothing.
TEST_F(ShaderGl, MipmappedInput) {
    const std::string blur = pass_src("", "gl_FragColor = texture2D(Texture, tc, 16.0);");
    pixels_t pic(VIDEO_W * VIDEO_H);
    for (int i = 0; i < VIDEO_W * VIDEO_H; i++) pic[i] = i % VIDEO_W < VIDEO_W / 2 ? 0xFFFFFF : 0;
    for (bool mip : {true, false}) {
        ASSERT_EQ(load("m.glslp", {{"m.glslp", std::string("shaders = 1\nshader0 = m.glsl\nmipmap_input0 = ") +
                                                   (mip ? "true" : "false") + "\n"},
                                   {"m.glsl", blur}}),
                  "");
        std::string why;
        EXPECT_TRUE(matches(draw(pic), [&](int x, int y) { return mip ? 0x808080u : doubled(pic, x, y); }, mip ? 8 : 0,
                            &why))
            << mip << ": " << why;
    }
}

// Every way a load fails gives its line and leaves the preset before it in
// use, with its adjusted parameter.
TEST_F(ShaderGl, FailuresKeepThePreviousPreset) {
    const std::string level = pass_src("uniform float LEVEL;", "gl_FragColor = vec4(LEVEL, 0.0, 0.0, 1.0);",
                                       "#pragma parameter LEVEL \"Level\" 0.2 0.0 1.0 0.1\n");
    ASSERT_EQ(load("good.glslp", {{"good.glslp", "shaders = 1\nshader0 = level.glsl\n"}, {"level.glsl", level}}), "");
    shader_params_apply("LEVEL=0.6");
    const std::string d = dir.path;
    write_file(d + "id.glsl", IDENTITY);
    write_file(d + "bad.png", "\x89PNG\r\n\x1a\nnot really");
    write_file(d + "nocompile.glsl", pass_src("", "gl_FragColor = nonsense;"));
    write_file(d + "nolink.glsl", "#if defined(VERTEX)\nvec4 f();\nvoid main() { gl_Position = f(); }\n"
                                  "#elif defined(FRAGMENT)\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
    std::string thirty_three = "shaders = 33\n";
    for (int i = 0; i < 33; i++) thirty_three += "shader" + std::to_string(i) + " = id.glsl\n";
    struct {
        const char* text;  // the preset; null: none there
        std::string want;  // the error text starts with this
    } cases[] = {
        {nullptr, d + "x.glslp: cannot read"},
        {"shaders = 0\n", d + "x.glslp: no shaders"},
        {thirty_three.c_str(), d + "x.glslp: 33 passes (at most 32)"},
        {"shaders = 2\nshader0 = id.glsl\n", d + "x.glslp: shader1 missing"},
        {"shaders = 1\nshader0 = gone.glsl\n", d + "gone.glsl: cannot read"},
        {"shaders = 1\nshader0 = id.glsl\ntextures = L\nL = bad.png\n", d + "bad.png: "},
        {"shaders = 1\nshader0 = id.glsl\ntextures = L\nL = none.png\n", d + "none.png: Unable to open file"},
        {"shaders = 1\nshader0 = nocompile.glsl\n", d + "nocompile.glsl (fragment): "},
        {"shaders = 1\nshader0 = nolink.glsl\n", d + "nolink.glsl: link: "},
    };
    const uint32_t kept = (uint32_t)std::lround(0.6 * 255) << 16;
    for (const auto& c : cases) {
        remove((d + "x.glslp").c_str());
        if (c.text) write_file(d + "x.glslp", c.text);
        char err[1024] = "";
        EXPECT_FALSE(video_set_shader((d + "x.glslp").c_str(), err, sizeof err));
        EXPECT_EQ(std::string(err).rfind(c.want, 0), 0u) << err;
        EXPECT_EQ(std::string(shader_path()), d + "good.glslp") << c.want;
        std::string why;
        EXPECT_TRUE(matches(draw(test_picture()), [&](int, int) { return kept; }, 1, &why)) << c.want << ": " << why;
    }
}

// A preset whose framebuffers and look-up textures would need more than
// 1 GB is refused with the size it needs, before any image is decoded, and
// the preset before stays; exactly 1 GB loads.
TEST_F(ShaderGl, VideoMemoryIsCapped) {
    ASSERT_EQ(load("good.glslp", {{"good.glslp", "shaders = 1\nshader0 = id.glsl\n"}, {"id.glsl", IDENTITY}}), "");
    // The header of an 8192 x 8192 image (256 MB as RGBA) with too little data to decode.
    write_file(dir.path + "huge.png", png_file(8192, 8192, 6, 8, std::string(5, 0)));
    auto huge_passes = [](int n) {
        std::string t = "shaders = " + std::to_string(n) + "\n";
        for (int i = 0; i < n; i++) {
            const std::string k = std::to_string(i);
            t += "shader" + k + " = id.glsl\nscale_type" + k + " = absolute\nscale" + k + " = 8192\nfloat_framebuffer" + k +
                 " = true\n";
        }
        return t;
    };
    std::string luts = "shaders = 1\nshader0 = id.glsl\ntextures = \"A;B;C;D;E\"\n";
    for (const char* l : {"A", "B", "C", "D", "E"}) luts += std::string(l) + " = huge.png\n";
    struct {
        std::string text;
        int mb;  // 0: loads
    } cases[] = {
        {huge_passes(3), 1536},
        {huge_passes(32), 16384},
        {luts, 1280},
        {huge_passes(2), 0},
    };
    for (const auto& c : cases) {
        write_file(dir.path + "x.glslp", c.text);
        char err[1024] = "";
        EXPECT_EQ(video_set_shader((dir.path + "x.glslp").c_str(), err, sizeof err), !c.mb) << err;
        if (!c.mb) continue;
        const std::string e = err, want = dir.path + "x.glslp: needs " + std::to_string(c.mb) + " MB of video memory at ";
        EXPECT_EQ(e.rfind(want, 0), 0u) << e;
        EXPECT_EQ(e.substr(e.size() - std::min(e.size(), (size_t)18)), " (at most 1024 MB)") << e;
        EXPECT_EQ(std::string(shader_path()), dir.path + "good.glslp");
    }
}

// SIGTERM (and SIGINT) reach the program as a quit event while a preset
// loads: the load stops with that reason instead of going on, and the preset
// before is not loaded again either.
TEST_F(ShaderGl, SignalStopsALoad) {
    ASSERT_EQ(load("good.glslp", {{"good.glslp", "shaders = 1\nshader0 = id.glsl\n"}, {"id.glsl", IDENTITY}}), "");
    write_file(dir.path + "two.glslp", "shaders = 2\nshader0 = id.glsl\nshader1 = id.glsl\n");
    for (int sig : {SIGTERM, SIGINT}) {
        raise(sig);
        char err[1024] = "";
        EXPECT_FALSE(video_set_shader((dir.path + "two.glslp").c_str(), err, sizeof err));
        EXPECT_EQ(std::string(err), dir.path + "two.glslp: loading stopped: the program is quitting");
        EXPECT_FALSE(shader_active());
        SDL_FlushEvent(SDL_QUIT);
        ASSERT_EQ(load("good.glslp", {}), "");
    }
}

// Sources without a #version line get 130 from a driver that offers it and
// 110 from one limited to GLSL 1.20 (shader_test_gl21), and compile there.
TEST_F(ShaderGl, VersionLine) {
    const std::string which = pass_src("", "gl_FragColor = vec4(__VERSION__ == 130 ? 1.0 : 0.0, __VERSION__ == 110 ? 1.0 : 0.0, 0.0, 1.0);");
    ASSERT_EQ(load("v.glslp", {{"v.glslp", "shaders = 1\nshader0 = v.glsl\n"}, {"v.glsl", which}}), "");
    const bool strict = getenv("MESA_GLSL_VERSION_OVERRIDE") != nullptr;
    EXPECT_EQ(draw(test_picture())[0], strict ? 0x00FF00u : 0xFF0000u);
}

TEST(ShaderList, FindsPresetsSorted) {
    temp_dir_t dir("shader_list");
    for (const char* f : {"b.glslp", "a/z.glslp", "a/B.glslp", "a/x.glsl", ".hidden/h.glslp", "a/.h.glslp",
                          "1/2/3/4/5/6/seven.glslp", "1/2/3/4/5/6/7/eight.glslp", "c.glslp.txt"})
        write_file(dir.path + f, "");
    std::vector<std::string> names;
    shader_list(dir.path.c_str(), &names);
    const std::vector<std::string> want = {"1/2/3/4/5/6/seven.glslp", "a/B.glslp", "a/z.glslp", "b.glslp"};
    EXPECT_EQ(names, want);
}

}  // namespace

// --test-shaders over a shaders folder beside a copy of the program: one
// line per preset, the failing one with its reason, and the total.
TEST(ShaderReport, TestShadersOption) {
    temp_dir_t d("shader_report");
    std::filesystem::copy_file(FW_PROGRAM, d.path + "fistwright");
    const std::string s = d.path + "shaders/";
    write_file(s + "id.glsl", IDENTITY);
    write_file(s + "good.glslp", "shaders = 1\nshader0 = id.glsl\n");
    write_file(s + "crt/two.glslp", "shaders = 2\nshader0 = ../id.glsl\nshader1 = ../id.glsl\nscale_type0 = source\n");
    write_file(s + "bad.glslp", "shaders = 0\n");
    const std::string files = std::string(TG_FILES) + "/sm2/";
    const std::vector<std::string> args = {d.path + "fistwright", "--game", "sm2", "--data-dir", d.path,
                                           "--rom", files + "sm2-l14.u98", "--disk", files + "svmom2.raw",
                                           "--sound", files, "--test-shaders"};
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SM2_CONSOLE=1", "SM2_NOREC=1"};
    auto run = [&] {
        // The copy is run, so its own folder is the base folder.
        return test_util::run_program_copy_within(args[0], 120, std::vector<std::string>(args.begin() + 1, args.end()),
                                                  env);
    };
    test_util::run_result_t r = run();
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
    EXPECT_EQ(lines[0].substr(0, 66), "FAIL bad.glslp" + std::string(52, ' ')) << lines[0];  // "%-4s %-60s "
    EXPECT_EQ(lines[1], "     " + s + "bad.glslp: no shaders");
    EXPECT_EQ(lines[2].rfind("OK   crt/two.glslp ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("OK   good.glslp ", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find(" ms  0 params"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "2 of 3 presets work");
    remove((s + "bad.glslp").c_str());
    r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("2 of 2 presets work\n"), std::string::npos) << r.out;
}

// SIGTERM while the program loads a preset whose 32 passes each take the
// driver seconds to compile: the load stops at the next pass and the program
// ends as it does on closing the window, saying why in its log.
TEST(ShaderSignal, TermDuringALongLoadEndsTheProgram) {
    temp_dir_t d("shader_signal");
    std::filesystem::copy_file(FW_PROGRAM, d.path + "fistwright");
    std::string body;
    for (int i = 0; i < 4000; i++)
        body += "c = c * 0.731 + sin(c.yzxw * " + std::to_string(i) + ".0) * cos(c.wxyz + " + std::to_string(i) + ".0);\n";
    write_file(d.path + "shaders/slow.glsl", pass_src("", "vec4 c = texture2D(Texture, tc);\n" + body + "gl_FragColor = c;"));
    std::string preset = "shaders = 32\n";
    for (int i = 0; i < 32; i++) preset += "shader" + std::to_string(i) + " = slow.glsl\n";
    write_file(d.path + "shaders/slow.glslp", preset);
    test_util::set_env("SDL_VIDEODRIVER", "offscreen");
    test_util::set_env("SM2_NOREC", "1");
    const std::string files = std::string(TG_FILES) + "/sm2/", program = d.path + "fistwright",
                      rom = files + "sm2-l14.u98", disk = files + "svmom2.raw";
    const char* argv[] = {program.c_str(), "--game", "sm2", "--data-dir", d.path.c_str(), "--rom", rom.c_str(),
                          "--disk", disk.c_str(), "--sound", files.c_str(), "--set",
                          "video.shader=shaders/slow.glslp", nullptr};
    const int out = plat_open_append((d.path + "out.txt").c_str());
    long pid;
    char err[256];
    ASSERT_TRUE(plat_spawn(const_cast<char* const*>(argv), out, &pid, err, sizeof err)) << err;
    plat_close(out);
    // Whether the program ended within about `tenths` tenths of a second, or
    // (seen) once the log holds the text.
    const std::string log = d.path + "sm2.log";
    int index, status = -1;
    auto ended_within = [&](int tenths, const char* seen) {
        for (int i = 0; i < tenths; i++) {
            if (seen && test_util::read_file(log).find(seen) != std::string::npos) return false;
            if (plat_wait_any(&pid, 1, 100, &index, &status) != 0) return true;
        }
        return false;
    };
    // The window is open (SDL has its signal handlers) once the log names the output.
    ASSERT_FALSE(ended_within(600, "video: OpenGL")) << test_util::read_file(log);
    plat_kill(pid);
    const bool ended = ended_within(6000, nullptr);  // a guard against a hang only
    if (!ended) {
        plat_kill(pid);
        plat_wait(pid);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(status, 0);
    const std::string text = test_util::read_file(log);
    EXPECT_NE(text.find("\nshader: " + d.path + "shaders/slow.glslp: loading stopped: the program is quitting\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nfrontend: 0 frames"), std::string::npos) << text;
}
