#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "board/game.h"
#include "frontend/icon.h"
#include "frontend/image_decode.h"
#include "frontend/video/png.h"
#include "frontend/video/screenshot.h"
#include "support/test_util.h"

namespace {

using test_util::temp_dir_t;

std::vector<uint32_t> pattern(int w, int h) {
    std::vector<uint32_t> p((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p[(size_t)y * w + x] = (uint32_t)(x * 7 + y) << 24 | (uint32_t)(x * 255 / std::max(w - 1, 1)) << 16 |
                                   (uint32_t)(y * 255 / std::max(h - 1, 1)) << 8 | (uint32_t)((x ^ y) & 0xFF);
    return p;
}

// Whatever the size and kind, the file decodes to the pixels written: R, G,
// B (and A for RGBA), rows top first.
TEST(Png, DecodesToThePixelsWritten) {
    temp_dir_t dir("png");
    struct {
        int w, h;
        bool alpha;
    } cases[] = {{1, 1, false}, {1, 1, true}, {320, 240, false}, {320, 240, true}, {17, 5, true}, {300, 300, false}};
    for (const auto& c : cases) {
        auto pixels = pattern(c.w, c.h);
        const std::string path = dir.path + "p.png";
        char err[256] = "";
        const bool ok = c.alpha ? png_write_argb(path.c_str(), pixels.data(), c.w, c.h, err, sizeof err)
                                : png_write(path.c_str(), pixels.data(), c.w, c.h, err, sizeof err);
        ASSERT_TRUE(ok) << err;
        auto images = decode_images("png", path);
        ASSERT_EQ(images.size(), 1u) << c.w << "x" << c.h;
        EXPECT_EQ(images[0].width, c.w);
        EXPECT_EQ(images[0].height, c.h);
        EXPECT_EQ(images[0].channels, c.alpha ? 4 : 3);
        EXPECT_EQ(images[0].bytes, expected_bytes(pixels.data(), pixels.size(), c.alpha ? 4 : 3))
            << c.w << "x" << c.h;
    }
}

// An image past the writer's limit is refused with the reason, and a file
// already at the name stays as it was; so does one whose folder is missing.
TEST(Png, RefusedImagesLeaveTheOldFile) {
    temp_dir_t dir("png");
    const std::string path = dir.path + "keep.png";
    test_util::write_file(path, "old");
    std::vector<uint32_t> big(700 * 700);
    char err[256] = "";
    EXPECT_FALSE(png_write(path.c_str(), big.data(), 700, 700, err, sizeof err));
    EXPECT_EQ(std::string(err), "png: " + path + ": a 700 x 700 image is too large");
    EXPECT_EQ(test_util::read_file(path), "old");
    EXPECT_FALSE(test_util::replace_left_over(path));
    // 639 x 639 RGB and 554 x 554 RGBA are the largest squares the limit allows.
    EXPECT_TRUE(png_write(path.c_str(), big.data(), 639, 639, err, sizeof err)) << err;
    EXPECT_FALSE(png_write(path.c_str(), big.data(), 641, 639, err, sizeof err));
    EXPECT_TRUE(png_write_argb(path.c_str(), big.data(), 554, 554, err, sizeof err)) << err;
    EXPECT_FALSE(png_write_argb(path.c_str(), big.data(), 555, 554, err, sizeof err));
    const std::string nowhere = dir.path + "missing/x.png";
    EXPECT_FALSE(png_write(nowhere.c_str(), big.data(), 4, 4, err, sizeof err));
    EXPECT_EQ(std::string(err).rfind("png: " + nowhere + ": ", 0), 0u) << err;
}

std::vector<uint32_t> icon(int size, const char* tag) {
    std::vector<uint32_t> p((size_t)size * size);
    icon_pixels_text(p.data(), size, tag);
    return p;
}

// The .ico file: four 32-bit images of 16, 32, 48 and 64 pixels at the
// documented offsets, each reading back as the drawn icon.
TEST(Icon, IcoHoldsTheFourSizes) {
    temp_dir_t dir("ico");
    const std::string path = dir.path + "fw.ico";
    game_select(game_find("sm2"));
    char err[256] = "";
    ASSERT_TRUE(icon_write_ico(path.c_str(), err, sizeof err)) << err;
    const std::string data = test_util::read_file(path);
    ASSERT_EQ(data.size(), 32038u);
    const uint32_t offsets[4] = {70, 1198, 5462, 15102};
    for (int i = 0; i < 4; i++) {
        uint32_t off = 0;
        for (int b = 3; b >= 0; b--) off = off << 8 | (uint8_t)data[6 + 16 * i + 12 + b];
        EXPECT_EQ(off, offsets[i]);
    }
    auto images = decode_images("ico", path);
    ASSERT_EQ(images.size(), 4u);
    const int sizes[4] = {16, 32, 48, 64};
    for (int i = 0; i < 4; i++) {
        auto want = icon(sizes[i], "FW2");
        EXPECT_EQ(images[i].width, sizes[i]);
        EXPECT_EQ(images[i].bytes, expected_bytes(want.data(), want.size(), 4, true)) << sizes[i];
    }
}

// Stripes lift the red channel above the background's 0.42 only from 17
// pixels up; at 16 the letters touch (5 pixels apart), larger they have a gap.
TEST(Icon, SmallIconHasNoStripesNorLetterSpacing) {
    for (int size : {16, 32, 64}) {
        auto p = icon(size, "FW");
        bool stripe = false;
        std::vector<bool> text_col(size, false);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const uint32_t r = p[y * size + x] >> 16 & 0xFF;
                if (r > 107 && r < 255) stripe = true;
                if (r == 255) text_col[x] = true;
            }
        EXPECT_EQ(stripe, size > 16) << size;
        auto first = std::find(text_col.begin(), text_col.end(), true);
        auto last = std::find(text_col.rbegin(), text_col.rend(), true).base();
        EXPECT_EQ(std::find(first, last, false) == last, size == 16) << size;
    }
}

// The tag's letters: a digit at the end takes the brighter gradient, and the
// corners are transparent, the centre of the background opaque.
TEST(Icon, CornersAndTagColours) {
    auto fw = icon(64, "FW"), fw2 = icon(64, "FW2");
    EXPECT_EQ(fw[0] >> 24, 0u);
    EXPECT_EQ(fw[63] >> 24, 0u);
    EXPECT_EQ(fw[32 * 64 + 2] >> 24, 255u);
    auto greens = [](const std::vector<uint32_t>& p, int x0) {
        int best = 0;
        for (int y = 0; y < 64; y++)
            for (int x = x0; x < 64; x++)
                if ((p[y * 64 + x] >> 16 & 0xFF) == 255) best = std::max(best, (int)(p[y * 64 + x] >> 8 & 0xFF));
        return best;
    };
    EXPECT_EQ(greens(fw, 0), (int)(0.88 * 255));
    EXPECT_EQ(greens(fw2, 44), (int)(0.97 * 255));  // the "2"
}

TEST(Icon, PngSizeLimit) {
    temp_dir_t dir("iconpng");
    char err[256] = "";
    EXPECT_TRUE(icon_write_png((dir.path + "a.png").c_str(), 256, err, sizeof err)) << err;
    EXPECT_FALSE(icon_write_png((dir.path + "b.png").c_str(), 257, err, sizeof err));
    EXPECT_FALSE(test_util::file_exists(dir.path + "b.png"));
}

// --write-icon PATH: ".png" gives a 256 x 256 RGBA picture of the icon
// ("FW": no game is chosen), anything else an .ico; 1 and a line on failure.
TEST(Icon, WriteIconOption) {
    temp_dir_t dir("writeicon");
    auto r = test_util::run_program({"--write-icon", dir.path + "icon.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto images = decode_images("png", dir.path + "icon.png");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 256);
    EXPECT_EQ(images[0].height, 256);
    auto want = icon(256, "FW");
    EXPECT_EQ(images[0].bytes, expected_bytes(want.data(), want.size(), 4));

    // Anything but a name of 5 or more characters ending in ".png".
    for (const char* name : {"icon.ico", "x.PNG", ".png"}) {
        r = test_util::run_program({"--write-icon", name}, {}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(decode_images("ico", dir.path + name).size(), 4u) << name;
    }
    r = test_util::run_program({"--write-icon", dir.path + "no/such/dir/i.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("png: " + dir.path + "no/such/dir/i.png: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// Names in one second: no suffix, then _2 ... _99; after that _99 again.
TEST(Screenshot, NamesWithinOneSecond) {
    temp_dir_t dir("shotnames");
    const std::string d = dir.path + "s";
    std::filesystem::create_directory(d);
    auto name = [&]() {
        char out[4096];
        screenshot_name(d.c_str(), "sm1", "20261214_010203", out, sizeof out);
        return std::string(out);
    };
    EXPECT_EQ(name(), d + "/sm1_20261214_010203.png");
    test_util::write_file(name(), "");
    EXPECT_EQ(name(), d + "/sm1_20261214_010203_2.png");
    for (int n = 2; n <= 98; n++) test_util::write_file(d + "/sm1_20261214_010203_" + std::to_string(n) + ".png", "");
    EXPECT_EQ(name(), d + "/sm1_20261214_010203_99.png");
    test_util::write_file(name(), "");
    EXPECT_EQ(name(), d + "/sm1_20261214_010203_99.png");
}

}  // namespace
