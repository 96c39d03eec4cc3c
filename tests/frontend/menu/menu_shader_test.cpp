// The settings menu's shader row over a shaders folder of the test's own:
// browsing folders with "..", a collection of more presets than a fixed
// list held, and a preset that fails to load. The program's folder is this
// suite's own (its build puts it in a folder of its own), and each case
// keeps to a subfolder of shaders/ so cases may run side by side.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/frontend.h"
#include "frontend/menu/menu.h"
#include "frontend/menu/menu_pages.h"
#include "frontend/shaders/shader.h"
#include "frontend/video/video.h"
#include "settings/config.h"
#include "app/main.h"
#include "state/real_machine.h"
#include "support/test_util.h"

namespace {

// The front end's record the cases drive, made as frontend_run makes it.
frontend_t* const fe = [] {
    frontend_t* f = new frontend_t();
    frontend_init(f);
    return f;
}();

using test_util::write_file;

const char* IDENTITY =
    "#if defined(VERTEX)\n"
    "attribute vec4 VertexCoord;\nattribute vec4 TexCoord;\nuniform mat4 MVPMatrix;\nvarying vec2 tc;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; tc = TexCoord.xy; }\n"
    "#elif defined(FRAGMENT)\n"
    "varying vec2 tc;\nuniform sampler2D Texture;\nvoid main() { gl_FragColor = texture2D(Texture, tc); }\n"
    "#endif\n";

class MenuShader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test_util::temp_dir_t dir("menu_shader_test");
        folder = dir.path;
        snprintf(data_dir_given, sizeof data_dir_given, "%s", dir.path.c_str());
        std::string why;
        ASSERT_TRUE(real_machine_start("sm1", std::string(TG_FILES) + "/sm1", dir.path + "sm1.settings", &why)) << why;
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(video_open("menu shader", 640, 480), nullptr) << SDL_GetError();
        ASSERT_TRUE(video_shaders_supported());
        write_file(std::string(base_dir()) + "shaders/id.glsl", IDENTITY);
    }
    static void TearDownTestSuite() {
        video_close();
        SDL_Quit();
    }
    void SetUp() override {
        ini = folder + "sm1.ini";
        remove(ini.c_str());
        config_load(ini.c_str());  // writes the defaults
        remove(ini.c_str());
        fe->play = frontend_play_t{};
        fe->video.want_display = -1;
        fe->menu.changed = false;
    }
    void TearDown() override {
        if (fe->play.menu_open) menu_close(fe);
        remove(ini.c_str());
    }
    // A preset of one identity pass at shaders/<name>.
    static void preset(const std::string& name, const char* text = nullptr) {
        const size_t depth = std::count(name.begin(), name.end(), '/');
        std::string up;
        for (size_t i = 0; i < depth; i++) up += "../";
        write_file(std::string(base_dir()) + "shaders/" + name,
                   text ? text : "shaders = 1\nshader0 = " + up + "id.glsl\n");
    }
    // The settings choose shaders/<name>; the menu opens on the shader row.
    static void start_with(const std::string& name) {
        snprintf(cfg.shader, sizeof cfg.shader, "shaders/%s", name.c_str());
        ASSERT_TRUE(frontend_apply_shader());
        menu_open(fe);
        menu_goto(fe, MENU_GRAPHICS, 4);
    }
    static std::string row() {
        menu_view_t v;
        menu_view(fe, &v);
        return v.rows[v.selected];
    }
    // Changes the row and returns what it shows then.
    static std::string change(int delta) {
        menu_change(fe, delta);
        return row();
    }
    static std::string loaded() { return std::string(shader_path()).substr(strlen(base_dir())); }
    static std::string folder;
    std::string ini;
};
std::string MenuShader::folder;

// 650 presets in one folder and one in another: each reachable by moving
// along its folder, going up with ".." and into the next folder.
TEST_F(MenuShader, BrowsesFoldersOfAManyPresetCollection) {
    for (int i = 0; i < 650; i++) {
        char name[64];
        snprintf(name, sizeof name, "browse/many/p%03d.glslp", i);
        preset(name);
    }
    preset("browse/zz/last.glslp");
    start_with("browse/many/p000.glslp");
    EXPECT_EQ(row(), "Shader\t< p000 >");
    EXPECT_EQ(change(-1), "Shader\t< .. >");
    EXPECT_EQ(loaded(), "shaders/browse/many/p000.glslp") << "a folder entry loads nothing";
    EXPECT_EQ(change(-1), "Shader\t< p649 >");
    EXPECT_STREQ(cfg.shader, "shaders/browse/many/p649.glslp");
    EXPECT_EQ(loaded(), "shaders/browse/many/p649.glslp");
    EXPECT_EQ(change(+1), "Shader\t< .. >");
    EXPECT_EQ(change(0), "Shader\t< many/ >");
    EXPECT_EQ(change(+1), "Shader\t< zz/ >");
    EXPECT_EQ(change(0), "Shader\t< .. >");
    EXPECT_EQ(change(+1), "Shader\t< last >");
    EXPECT_STREQ(cfg.shader, "shaders/browse/zz/last.glslp");
    EXPECT_EQ(loaded(), "shaders/browse/zz/last.glslp");
    EXPECT_EQ(change(-1), "Shader\t< .. >");
    EXPECT_EQ(change(0), "Shader\t< zz/ >");
    EXPECT_EQ(change(-1), "Shader\t< many/ >");
    EXPECT_EQ(change(0), "Shader\t< .. >");
    EXPECT_EQ(change(+1), "Shader\t< p000 >");
    EXPECT_EQ(change(+1), "Shader\t< p001 >");
    EXPECT_EQ(loaded(), "shaders/browse/many/p001.glslp");
    EXPECT_EQ(change(-1), "Shader\t< p000 >");
    EXPECT_EQ(change(-1), "Shader\t< .. >");
    EXPECT_EQ(change(0), "Shader\t< many/ >");
    EXPECT_EQ(change(-1), "Shader\t< .. >");
    EXPECT_EQ(change(0), "Shader\t< browse/ >");
    EXPECT_STREQ(cfg.shader, "shaders/browse/many/p000.glslp");
    menu_close(fe);
    EXPECT_NE(test_util::read_file(ini).find("\nshader = shaders/browse/many/p000.glslp\n"), std::string::npos);
}

// A preset that fails leaves the one before on screen and in the settings,
// with its adjusted parameters; the row shows the failure and moves on.
TEST_F(MenuShader, BrokenPresetIsNotStored) {
    preset("broken/a.glslp");
    preset("broken/b.glslp", "shaders = 0\n");
    preset("broken/c.glslp");
    snprintf(cfg.shader_params, sizeof cfg.shader_params, "X=1");
    start_with("broken/a.glslp");
    EXPECT_EQ(change(+1), "Shader\t< b (failed) >");
    EXPECT_EQ(loaded(), "shaders/broken/a.glslp");
    EXPECT_STREQ(cfg.shader, "shaders/broken/a.glslp");
    EXPECT_STREQ(cfg.shader_params, "X=1");
    menu_close(fe);
    EXPECT_FALSE(test_util::file_exists(ini)) << "nothing changed";
    menu_open(fe);
    menu_goto(fe, MENU_GRAPHICS, 4);
    EXPECT_EQ(row(), "Shader\t< a >");
    EXPECT_EQ(change(+1), "Shader\t< b (failed) >");
    EXPECT_EQ(change(+1), "Shader\t< c >");
    EXPECT_EQ(loaded(), "shaders/broken/c.glslp");
    menu_close(fe);
    EXPECT_NE(test_util::read_file(ini).find("\nshader = shaders/broken/c.glslp\n"), std::string::npos);
    // From a filter the failed preset leaves the filter chosen.
    *cfg.shader = 0;
    ASSERT_TRUE(frontend_apply_shader());
    menu_open(fe);
    menu_goto(fe, MENU_GRAPHICS, 4);
    cfg.filter = VIDEO_CRT;
    EXPECT_EQ(change(+1), "Shader\t< broken/ >");
    EXPECT_EQ(change(0), "Shader\t< .. >");
    EXPECT_EQ(change(+1), "Shader\t< a >");
    EXPECT_EQ(change(+1), "Shader\t< b (failed) >");
    EXPECT_STREQ(cfg.shader, "shaders/broken/a.glslp");
}

}  // namespace
