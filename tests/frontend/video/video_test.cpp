// What the window shows, read back from OpenGL (Mesa's llvmpipe under SDL's
// offscreen driver, or under Xvfb when FW_TEST_VIDEODRIVER=x11) and compared
// with the filters' formulas computed on the CPU.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frontend/osd.h"
#include "frontend/video/video.h"
#include "frontend/video/video_reference.h"

namespace {

using pixels_t = std::vector<uint32_t>;

// Edges, lit single pixels, a colour ramp and text.
pixels_t test_picture() {
    pixels_t p(320 * 240, 0);
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 320; x++) p[y * 320 + x] = (x * 255 / 319) << 16 | (y * 3) << 8 | (255 - x * 255 / 319);
    for (int x = 0; x < 320; x++) p[x] = p[239 * 320 + x] = 0xFFFFFF;
    for (int y = 0; y < 240; y++) p[y * 320] = p[y * 320 + 319] = 0xFFFFFF;
    for (int y = 90; y < 140; y += 7)
        for (int x = 5 + y % 3; x < 315; x += 9) p[y * 320 + x] = y % 2 ? 0xFF2040 : 0xFFFFFF;
    for (int y = 150; y < 190; y++)
        for (int x = 20; x < 300; x++) p[y * 320 + x] = (x / 40 + y / 10) % 2 ? 0x00C0FF : 0x402000;
    pixels_t text(320 * 240, 0);
    osd_text(text.data(), 10, 200, "FISTWRIGHT 0123456789 <>?", 0xFFFF80);
    osd_text(text.data(), 10, 212, "ROUND 1  FIGHT!", 0x80FF40);
    for (size_t i = 0; i < p.size(); i++)
        if (text[i]) p[i] = text[i] & 0xFFFFFF;
    return p;
}

// Text, an opaque box, a half-transparent box and lone pixels over it.
pixels_t test_overlay() {
    pixels_t o(320 * 240, 0);
    osd_box(o.data(), 200, 100, 60, 30, 0x80102030);
    osd_box(o.data(), 30, 160, 20, 10, 0xFF00FF00);
    osd_text(o.data(), 120, 20, "OVERLAY 42", 0xFFFF00);
    o[5 * 320 + 5] = 0xFFFF0000;
    o[230 * 320 + 310] = 0x40FFFFFF;
    return o;
}

struct diff_t {
    int max = 0;
    long over = 0;     // pixels beyond the tolerance
    long skipped = 0;  // pixels where the reference cannot tell
    std::string worst;
};

int channel(uint32_t p, int i) { return p >> (16 - 8 * i) & 255; }

// Compares the drawable with the reference: black outside the viewport; the
// filter's colour (with the overlay blended over it) inside. Pixels whose
// overlay texel is ambiguous (sampled exactly on a texel boundary) are
// skipped when the overlay differs there.
diff_t compare(const pixels_t& got, int W, int H, int filter, int scale, const pixels_t& pic, const pixels_t& over,
               int tolerance) {
    const video_viewport_t v = video_viewport(W, H, scale);
    diff_t d;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint32_t g = got[y * W + x];
            uint32_t want[3] = {0, 0, 0};
            int tol = 0;
            if (x >= v.x && x < v.x + v.w && y >= v.y && y < v.y + v.h) {
                const int px = x - v.x, py = y - v.y;
                const double tx = (px + 0.5) * 320 / v.w, ty = (py + 0.5) * 240 / v.h;
                const double fx = tx - std::floor(tx), fy = ty - std::floor(ty);
                const bool edge = fx < 0.002 || fx > 0.998 || fy < 0.002 || fy > 0.998;
                const uint32_t o = over[(int)ty * 320 + (int)tx];
                if (edge && (o || over[(int)(ty - 0.01) * 320 + (int)(tx - 0.01)] ||
                             over[(int)ty * 320 + (int)(tx - 0.01)] || over[(int)(ty - 0.01) * 320 + (int)tx])) {
                    d.skipped++;
                    continue;
                }
                const rgb_t c = ref_filter(filter, pic.data(), px, py, v.w, v.h, v.x);
                if (std::isnan(c[0])) {
                    d.skipped++;
                    continue;
                }
                const uint32_t a = o >> 24;
                for (int i = 0; i < 3; i++) {
                    const double base = std::round(c[i] * 255);
                    want[i] = (uint32_t)std::lround((channel(o, i) * a + base * (255 - a)) / 255.0);
                }
                tol = a == 255 ? 0 : tolerance + (a ? 1 : 0);
            }
            for (int i = 0; i < 3; i++) {
                const int e = std::abs(channel(g, i) - (int)want[i]);
                if (e > d.max) {
                    d.max = e;
                    d.worst = "at " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(i) +
                              ": got " + std::to_string(channel(g, i)) + " want " + std::to_string(want[i]);
                }
                if (e > tol) {
                    d.over++;
                    break;
                }
            }
        }
    return d;
}

// Runs fn with standard error going to a private temporary file (the
// suite's cases run in parallel processes); returns what was written.
std::string capture_stderr(const std::function<void()>& fn) {
    FILE* f = tmpfile();
    fflush(stderr);
    int saved = dup(2);
    dup2(fileno(f), 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;) out += char(c);
    fclose(f);
    return out;
}

const char* driver() {
    const char* d = getenv("FW_TEST_VIDEODRIVER");
    return d && *d ? d : "offscreen";
}

class Video : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", driver(), 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void TearDown() override {
        video_close();
        video_set_gl_loader(nullptr);
        unsetenv("SM2_NO_GL");
    }
    // Opens a window of w x h, draws one frame and reads it back.
    pixels_t draw(int w, int h, int filter, int scale, const pixels_t& pic, const pixels_t& over) {
        video_close();
        EXPECT_NE(video_open("video test", w, h), nullptr) << SDL_GetError();
        int dw = 0, dh = 0;
        video_drawable_size(&dw, &dh);
        EXPECT_EQ(dw, w);
        EXPECT_EQ(dh, h);
        pixels_t out((size_t)w * h);
        video_render(pic.data(), over.data(), filter, scale);
        EXPECT_TRUE(video_read_drawable(out.data(), w, h));
        return out;
    }
};

TEST(VideoViewport, ScaleModes) {
    struct {
        int W, H, scale;
        video_viewport_t want;
    } cases[] = {
        {1920, 1080, VIDEO_FIT, {240, 0, 1440, 1080}},
        {1920, 1080, VIDEO_INTEGER, {320, 60, 1280, 960}},
        {1920, 1080, VIDEO_STRETCH, {0, 0, 1920, 1080}},
        {960, 720, VIDEO_INTEGER, {0, 0, 960, 720}},
        {1000, 1000, VIDEO_FIT, {0, 125, 1000, 750}},
        {1000, 1000, VIDEO_INTEGER, {20, 140, 960, 720}},
        {300, 200, VIDEO_INTEGER, {17, 0, 266, 200}},  // below 320 x 240: the fit area
        {319, 1000, VIDEO_INTEGER, {0, 380, 319, 239}},
        {100, 50, VIDEO_STRETCH, {0, 0, 100, 50}},
    };
    for (const auto& c : cases) {
        const video_viewport_t v = video_viewport(c.W, c.H, c.scale);
        EXPECT_EQ(v.x, c.want.x) << c.W << "x" << c.H << " mode " << c.scale;
        EXPECT_EQ(v.y, c.want.y) << c.W << "x" << c.H << " mode " << c.scale;
        EXPECT_EQ(v.w, c.want.w) << c.W << "x" << c.H << " mode " << c.scale;
        EXPECT_EQ(v.h, c.want.h) << c.W << "x" << c.H << " mode " << c.scale;
    }
}

// Every filter at whole and fractional scales against its formula: sharp
// exactly at whole scales, the others (and sharp between pixels) within a
// few steps of 255, as the GPU's texture filtering rounds its weights.
TEST_F(Video, FiltersMatchTheirFormulas) {
    const pixels_t pic = test_picture(), over = test_overlay();
    struct {
        int filter, w, h, tolerance;
    } cases[] = {
        {VIDEO_SHARP, 640, 480, 0},     {VIDEO_SHARP, 960, 720, 0},     {VIDEO_SHARP, 1000, 600, 2},
        {VIDEO_SMOOTH, 640, 480, 2},    {VIDEO_SMOOTH, 1000, 600, 2},   {VIDEO_SCANLINES, 640, 480, 3},
        {VIDEO_SCANLINES, 1000, 600, 3}, {VIDEO_CRT, 959, 719, 3},      {VIDEO_CRT, 960, 720, 3},
    };
    ASSERT_NE(video_open("video test", 320, 240), nullptr);
    ASSERT_STREQ(video_backend(), "OpenGL");
    for (const auto& c : cases) {
        const pixels_t got = draw(c.w, c.h, c.filter, VIDEO_FIT, pic, over);
        const diff_t d = compare(got, c.w, c.h, c.filter, VIDEO_FIT, pic, over, c.tolerance);
        EXPECT_EQ(d.over, 0) << "filter " << c.filter << " at " << c.w << "x" << c.h << ", worst " << d.worst;
        EXPECT_LT(d.skipped, c.w * c.h / 50) << "filter " << c.filter << " at " << c.w << "x" << c.h;
        printf("filter %d at %dx%d: largest difference %d (%s), %ld pixels not judged\n", c.filter, c.w, c.h, d.max,
               d.worst.c_str(), d.skipped);
    }
}

// The aperture mask needs a viewport 960 pixels wide: on grey, neighbouring
// columns then differ in hue; at 959 they do not.
TEST_F(Video, CrtMaskFrom960Pixels) {
    const pixels_t grey(320 * 240, 0x404040), clear(320 * 240, 0);
    for (int w : {959, 960}) {
        const pixels_t got = draw(w, w * 3 / 4, VIDEO_CRT, VIDEO_FIT, grey, clear);
        const uint32_t a = got[(w * 3 / 8) * w + w / 2], b = got[(w * 3 / 8) * w + w / 2 + 1];
        EXPECT_EQ(a != b, w == 960) << w << ": " << std::hex << a << " " << b;
    }
}

TEST_F(Video, UnknownFilterDrawsAsSharp) {
    const pixels_t pic = test_picture(), over = test_overlay();
    EXPECT_EQ(draw(800, 600, 7, VIDEO_FIT, pic, over), draw(800, 600, VIDEO_SHARP, VIDEO_FIT, pic, over));
    EXPECT_EQ(draw(800, 600, -1, VIDEO_FIT, pic, over), draw(800, 600, VIDEO_SHARP, VIDEO_FIT, pic, over));
}

// The viewport rules as drawn: black bars where the picture is not.
TEST_F(Video, ScaleModesAsDrawn) {
    const pixels_t pic = test_picture(), over = test_overlay();
    struct {
        int w, h, scale;
    } cases[] = {{1920, 1080, VIDEO_FIT}, {1920, 1080, VIDEO_INTEGER}, {1920, 1080, VIDEO_STRETCH},
                 {300, 200, VIDEO_INTEGER}, {700, 700, VIDEO_INTEGER}};
    for (const auto& c : cases) {
        const pixels_t got = draw(c.w, c.h, VIDEO_SHARP, c.scale, pic, over);
        const bool whole = c.scale == VIDEO_INTEGER && c.w >= 320 && c.h >= 240;
        const diff_t d = compare(got, c.w, c.h, VIDEO_SHARP, c.scale, pic, over, whole ? 0 : 2);
        EXPECT_EQ(d.over, 0) << c.w << "x" << c.h << " mode " << c.scale << ", worst " << d.worst;
    }
}

// The renderer backend draws the picture and the overlay with nearest
// sampling: at a whole scale, each pixel a square block.
TEST_F(Video, RendererWithoutOpenGL) {
    setenv("SM2_NO_GL", "1", 1);
    const pixels_t pic = test_picture(), over = test_overlay();
    const pixels_t got = draw(640, 480, VIDEO_SHARP, VIDEO_INTEGER, pic, over);
    EXPECT_STREQ(video_backend(), "SDL renderer");
    EXPECT_FALSE(video_shaders_supported());
    char err[256] = "";
    EXPECT_FALSE(video_set_shader("shaders/crt.glslp", err, sizeof err));
    EXPECT_STREQ(err, "shaders need OpenGL");
    const diff_t d = compare(got, 640, 480, VIDEO_SHARP, VIDEO_INTEGER, pic, over, 0);
    EXPECT_EQ(d.over, 0) << d.worst;
}

TEST_F(Video, ShaderPresetsWithOpenGL) {
    ASSERT_NE(video_open("video test", 320, 240), nullptr);
    EXPECT_TRUE(video_shaders_supported());
    char err[256] = "";
    EXPECT_TRUE(video_set_shader("", err, sizeof err));
    EXPECT_TRUE(video_set_shader(nullptr, err, sizeof err));
    video_set_vsync(true);
    video_set_vsync(false);
}

// Each way OpenGL can fail leaves the renderer drawing, with its line.
const char* hidden;        // a function the loader says is missing
const char* broken_match;  // a shader source holding this is replaced
const char* broken_with;
PFNGLSHADERSOURCEPROC real_shader_source;

void broken_shader_source(GLuint s, GLsizei n, const GLchar* const* src, const GLint* len) {
    std::string all;
    for (GLsizei i = 0; i < n; i++) all += src[i];
    if (all.find(broken_match) != std::string::npos) {
        n = 1;
        src = &broken_with;
    }
    real_shader_source(s, n, src, len);
}

void* test_loader(const char* name) {
    if (hidden && strcmp(name, hidden) == 0) return nullptr;
    if (strcmp(name, "glShaderSource") == 0 && broken_match) {
        real_shader_source = (decltype(real_shader_source))SDL_GL_GetProcAddress(name);
        return (void*)broken_shader_source;
    }
    return SDL_GL_GetProcAddress(name);
}

TEST_F(Video, FallsBackToTheRenderer) {
    struct {
        const char* hide;
        const char* match;
        const char* with;
        const char* line;
    } cases[] = {
        {"glGenTextures", nullptr, nullptr, "video: missing glGenTextures\n"},
        {"glUniform4f", nullptr, nullptr, "video: missing glUniform4f\n"},
        {"glCheckFramebufferStatus", nullptr, nullptr, "video: missing glCheckFramebufferStatus\n"},
        {nullptr, "weights(", "#version 120\nvoid main() { nonsense; }\n", "video: shader error:\n"},
        {nullptr, "vec3 scan", "#version 120\nvec4 f();\nvoid main() { gl_FragColor = f(); }\n",
         "video: link error:\n"},
        {nullptr, "gl_FragColor = texture2D(tex, uv);", "#version 120\nvec4 f();\nvoid main() { gl_FragColor = f(); }\n",
         "video: link error:\n"},
    };
    const pixels_t pic = test_picture(), over = test_overlay();
    for (const auto& c : cases) {
        hidden = c.hide;
        broken_match = c.match;
        broken_with = c.with;
        video_set_gl_loader(test_loader);
        pixels_t got;
        const std::string err = capture_stderr([&] { got = draw(640, 480, VIDEO_SHARP, VIDEO_INTEGER, pic, over); });
        EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
        EXPECT_STREQ(video_backend(), "SDL renderer") << c.line;
        EXPECT_EQ(compare(got, 640, 480, VIDEO_SHARP, VIDEO_INTEGER, pic, over, 0).over, 0) << c.line;
    }
    hidden = broken_match = nullptr;
}

// A video driver without OpenGL (SDL's dummy): the window is made again
// without it and the renderer draws.
TEST_F(Video, NoContextFallsBack) {
    SDL_VideoQuit();
    setenv("SDL_VIDEODRIVER", "dummy", 1);  // SDL offers it only when asked by name
    ASSERT_EQ(SDL_VideoInit("dummy"), 0) << SDL_GetError();
    pixels_t got;
    const std::string err = capture_stderr([&] {
        ASSERT_NE(video_open("video test", 640, 480), nullptr) << SDL_GetError();
        video_render(test_picture().data(), test_overlay().data(), VIDEO_SHARP, VIDEO_INTEGER);
    });
    EXPECT_EQ(err.rfind("video: no OpenGL context: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_STREQ(video_backend(), "SDL renderer");
    video_close();
    SDL_VideoQuit();
    setenv("SDL_VIDEODRIVER", driver(), 1);
    ASSERT_EQ(SDL_VideoInit(driver()), 0) << SDL_GetError();
}

}  // namespace
