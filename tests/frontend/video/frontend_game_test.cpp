// The front end's pictures of a frame of the test game: the screenshot file
// read back by an independent decoder, and the filters' and the overlay's
// output written to the build tree (build/frontend_shots) to look at.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board/core.h"
#include "frontend/image_decode.h"
#include "frontend/osd.h"
#include "frontend/video/png.h"
#include "frontend/video/screenshot.h"
#include "frontend/video/video.h"
#include "app/main.h"
#include "state/real_machine.h"
#include "support/test_util.h"

namespace fs = std::filesystem;

namespace {

class FrontendGame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test_util::temp_dir_t dir("frontend_game");
        data = dir.path;
        snprintf(data_dir_given, sizeof data_dir_given, "%s", data.c_str());
        std::string why;
        ASSERT_TRUE(real_machine_start("sm1", std::string(TG_FILES) + "/sm1", data + "sm1.settings", &why)) << why;
        real_machine_play(400);  // a coin, a start and a fight under way
    }
    static std::string data;
};
std::string FrontendGame::data;

std::vector<std::string> shots(const std::string& dir) {
    std::vector<std::string> names;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().string());
    return names;
}

// A screenshot holds exactly the picture core_to_rgb gives, in a tenth of
// its raw size; when the folder cannot be made, it fails and says so.
TEST_F(FrontendGame, ScreenshotIsThePicture) {
    const std::string dir = data + "screenshots";
    test_util::write_file(dir, "in the way");
    EXPECT_FALSE(screenshot_save());
    fs::remove(dir);

    ASSERT_TRUE(screenshot_save());
    // "Screenshot saved" is the message drawn now (read at once: it shows
    // for two seconds and decoding below can take that long on a busy machine).
    std::vector<uint32_t> overlay(OSD_W * OSD_H, 0), text(OSD_W * OSD_H, 0);
    osd_draw(overlay.data(), "");
    osd_box(text.data(), 4, 225, 6 * 16 + 8 - 4 + 1, 11, 0xC0000000u);
    osd_text(text.data(), 7, 227, "Screenshot saved", 0xFFFFFF);
    EXPECT_EQ(overlay, text);

    auto names = shots(dir);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(fs::path(names[0]).filename().string().rfind("sm1_", 0), 0u) << names[0];
    auto images = decode_images("png", names[0]);
    ASSERT_EQ(images.size(), 1u);
    std::vector<uint32_t> rgb(CORE_SCREEN_W * CORE_SCREEN_H);
    core_to_rgb(rgb.data());
    EXPECT_EQ(images[0].width, 320);
    EXPECT_EQ(images[0].height, 240);
    EXPECT_EQ(images[0].bytes, expected_bytes(rgb.data(), rgb.size(), 3));
    const auto size = fs::file_size(names[0]);
    EXPECT_LE(size, 320u * 240 * 3 / 10);
    printf("screenshot of a test-game frame: %ju bytes\n", (uintmax_t)size);

}

// The filters and the overlay on a game frame, written as PNGs to look at.
TEST_F(FrontendGame, FilterShotsToLookAt) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const std::string out = std::string(FW_BINARY_DIR) + "/frontend_shots/";
    fs::create_directories(out);
    std::vector<uint32_t> pic(320 * 240), overlay(320 * 240), menu(320 * 240);
    core_to_rgb(pic.data());
    osd_clear(overlay.data());
    osd_message("Saved to slot %d", 1);
    osd_draw(overlay.data(), "60 FPS");
    osd_clear(menu.data());
    const char* rows[] = {"Filter\tCRT", "Scale\tFit", "Volume\t80", "Resume"};
    osd_menu(menu.data(), "SETTINGS", rows, 4, 1, "ESC CLOSE");
    struct {
        const char* name;
        int filter;
        const std::vector<uint32_t>* over;
    } cases[] = {{"sharp", VIDEO_SHARP, &overlay},         {"smooth", VIDEO_SMOOTH, &overlay},
                 {"scanlines", VIDEO_SCANLINES, &overlay}, {"crt", VIDEO_CRT, &overlay},
                 {"menu", VIDEO_SHARP, &menu}};
    char err[256];
    for (const auto& c : cases) {
        ASSERT_NE(video_open("shots", 640, 480), nullptr);
        std::vector<uint32_t> got(640 * 480);
        video_render(pic.data(), c.over->data(), c.filter, VIDEO_FIT);
        ASSERT_TRUE(video_read_drawable(got.data(), 640, 480));
        EXPECT_TRUE(png_write((out + c.name + ".png").c_str(), got.data(), 640, 480, err, sizeof err)) << err;
        video_close();
    }
    // The CRT's aperture mask shows from 960 pixels across: a 480 x 360 crop.
    ASSERT_NE(video_open("shots", 960, 720), nullptr);
    std::vector<uint32_t> got(960 * 720), crop;
    video_render(pic.data(), overlay.data(), VIDEO_CRT, VIDEO_FIT);
    ASSERT_TRUE(video_read_drawable(got.data(), 960, 720));
    for (int y = 180; y < 540; y++) crop.insert(crop.end(), &got[y * 960 + 240], &got[y * 960 + 720]);
    EXPECT_TRUE(png_write((out + "crt960_crop.png").c_str(), crop.data(), 480, 360, err, sizeof err)) << err;
    video_close();
    SDL_Quit();
}

}  // namespace
