// The Linux installation and its tarball: what `cmake --install` puts under a
// prefix (checked file by file, the desktop entry by desktop-file-validate,
// the icon by an independent PNG reader), and the tarball CPack makes,
// unpacked by tar into a folder outside the build tree, playing the test game
// exactly as the program in the build tree does (state hash, frames, sound).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/icon.h"
#include "frontend/image_decode.h"
#include "support/test_util.h"

namespace fs = std::filesystem;
using test_util::read_file;
using test_util::run_result_t;

namespace {

const std::string BUILD = FW_BINARY_DIR;

run_result_t tool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "") {
    return test_util::run_program_copy_within(program, 300, args, {}, cwd);
}

// A fresh folder under the system's temporary directory, away from the
// source and build trees, removed at the end.
struct outside_dir_t {
    std::string path;
    outside_dir_t() {
        std::string pattern = (fs::temp_directory_path() / "fw-unpacked-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern + "/";
    }
    ~outside_dir_t() {
        if (!path.empty()) fs::remove_all(path);
    }
};

// "Fistwright 1.2.8" -> "1.2.8".
std::string program_version(const std::string& program) {
    run_result_t r = test_util::run_program_copy_within(program, 30, {"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(r.out.find(' ') + 1, r.out.find('\n') - r.out.find(' ') - 1);
}

// The value of KEY= in the desktop entry's text.
std::string desktop_value(const std::string& entry, const std::string& key) {
    std::istringstream in(entry);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// Every file and link of the tree, by path from its top.
std::map<std::string, fs::file_status> tree(const std::string& top) {
    std::map<std::string, fs::file_status> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top))
        if (!e.is_directory() || e.is_symlink()) out[e.path().lexically_relative(top).string()] = e.symlink_status();
    return out;
}

TEST(InstallTree, PutsTheProgramItsFilesTheDesktopEntryAndTheIconUnderThePrefix) {
    test_util::temp_dir_t prefix("install-prefix");
    run_result_t r = tool(FW_CMAKE, {"--install", BUILD, "--prefix", prefix.path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Every installed path is one of these (TinyCC's headers aside), and each of these is there.
    const std::string app = "lib/fistwright/";
    struct expect_t {
        std::string path;
        fs::file_type type;
        std::string same_as;  // a file whose bytes it must hold ("" for none)
    };
    const std::vector<expect_t> expected = {
        {"bin/fistwright", fs::file_type::symlink, ""},
        {app + "fistwright", fs::file_type::regular, ""},
        {app + "tools/tcc/libtcc1.a", fs::file_type::regular, std::string(FW_TCC_RUNTIME) + "/libtcc1.a"},
        {app + "tools/tcc/include/stddef.h", fs::file_type::regular, std::string(FW_TCC_RUNTIME) + "/include/stddef.h"},
        {"share/applications/fistwright.desktop", fs::file_type::regular, ""},
        {"share/icons/hicolor/256x256/apps/fistwright.png", fs::file_type::regular, BUILD + "/fistwright.png"},
        {"share/doc/fistwright/README.md", fs::file_type::regular, std::string(FW_SOURCE_DIR) + "/README.md"},
        {"share/doc/fistwright/copyright-tinycc", fs::file_type::regular, ""},
    };
    std::map<std::string, fs::file_status> files = tree(prefix.path);
    for (const expect_t& e : expected) {
        SCOPED_TRACE(e.path);
        auto it = files.find(e.path);
        ASSERT_TRUE(it != files.end()) << "not installed";
        EXPECT_EQ(it->second.type(), e.type);
        if (!e.same_as.empty()) {
            EXPECT_TRUE(read_file(prefix.path + e.path) == read_file(e.same_as)) << "differs from " << e.same_as;
        }
    }
    for (const auto& [path, status] : files) {
        bool listed = path.rfind(app + "tools/tcc/include/", 0) == 0;
        for (const expect_t& e : expected) listed |= e.path == path;
        EXPECT_TRUE(listed) << path << " installed but not expected";
    }

    // The command is a relative link to the program, which runs through it.
    EXPECT_EQ(fs::read_symlink(prefix.path + "bin/fistwright").string(), "../lib/fistwright/fistwright");
    struct stat st;
    ASSERT_EQ(stat((prefix.path + app + "fistwright").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXOTH) << "the program must be executable by everyone";
    EXPECT_EQ(program_version(prefix.path + "bin/fistwright"), program_version(FW_PROGRAM));

    // The desktop entry is valid and names the command and the icon installed.
    const std::string entry = prefix.path + "share/applications/fistwright.desktop";
    r = tool(FW_DESKTOP_VALIDATE, {entry});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "") << "desktop-file-validate has remarks";
    const std::string text = read_file(entry);
    std::string exec = desktop_value(text, "Exec");
    exec = exec.substr(0, exec.find(' '));
    EXPECT_TRUE(files.count("bin/" + exec)) << "Exec=" << exec;
    EXPECT_TRUE(files.count("share/icons/hicolor/256x256/apps/" + desktop_value(text, "Icon") + ".png"));

    // The icon is a 256x256 RGBA PNG of the program's own picture.
    std::vector<decoded_image_t> png = decode_images("png", prefix.path + "share/icons/hicolor/256x256/apps/fistwright.png");
    ASSERT_EQ(png.size(), 1u) << "the PNG reader refused the icon";
    EXPECT_EQ(png[0].width, 256);
    EXPECT_EQ(png[0].height, 256);
    ASSERT_EQ(png[0].channels, 4);
    std::vector<uint32_t> pixels(256 * 256);
    icon_pixels_text(pixels.data(), 256, "FW");
    EXPECT_TRUE(png[0].bytes == expected_bytes(pixels.data(), pixels.size(), 4)) << "the icon's pixels differ";
}

// What a headless run of the test game left: its state hash, frames and sound.
struct play_t {
    run_result_t r;
    std::string hash;
    std::map<std::string, std::string> outputs;  // frames and the WAV by file name
};

play_t play(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& cwd) {
    play_t p;
    std::vector<std::string> all = {"--game", "sm2", "--headless", "300", "--shot-every", "100", "--script",
                                    "100:coin1,110:coin1,130:start1,150:p1right:50,210:p1hf,250:p1up,280:p1lm"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> envs = {"SM2_CONSOLE=1", "SM2_WAV=play.wav"};
    envs.insert(envs.end(), env.begin(), env.end());
    p.r = test_util::run_program_copy_within(program, 300, all, envs, cwd);
    size_t at = p.r.err.rfind("state hash ");
    if (at != std::string::npos) p.hash = p.r.err.substr(at + 11, 16);
    for (const char* f : {"frame_00100.ppm", "frame_00200.ppm", "frame_00300.ppm", "frame_last.ppm", "play.wav"})
        p.outputs[f] = read_file(cwd + f);
    return p;
}

// The tarball CPack makes from this build, unpacked by tar into a folder
// outside the build tree; `top` is the unpacked folder, ending in '/'.
struct unpacked_tarball_t {
    test_util::temp_dir_t out{"install-package"};
    outside_dir_t unpacked;
    std::string top;
};

void unpack_tarball(unpacked_tarball_t& t) {
    run_result_t r = tool(FW_CPACK, {"--config", BUILD + "/CPackConfig.cmake", "-B", t.out.path}, BUILD);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct utsname un;
    ASSERT_EQ(uname(&un), 0);
    const std::string name = "fistwright-" + program_version(FW_PROGRAM) + "-linux-" + un.machine;
    ASSERT_TRUE(test_util::file_exists(t.out.path + name + ".tar.gz")) << r.out;
    ASSERT_FALSE(t.unpacked.path.empty());
    r = tool(FW_TAR, {"-xzf", t.out.path + name + ".tar.gz", "-C", t.unpacked.path});
    ASSERT_EQ(r.status, 0) << r.err;
    t.top = t.unpacked.path + name + "/";
}

TEST(InstallTarball, TheProgramNamesNotTheTreeItWasBuiltFrom) {
    // The sanitizers keep each source file's path in the program for their reports.
    if (FW_SANITIZED) GTEST_SKIP() << "a sanitizer build names its sources";
    unpacked_tarball_t t;
    ASSERT_NO_FATAL_FAILURE(unpack_tarball(t));
    const std::string bytes = read_file(t.top + "lib/fistwright/fistwright");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(FW_SOURCE_DIR), std::string::npos) << "the program names " << FW_SOURCE_DIR;
}

TEST(InstallTarball, UnpackedAnywhereItPlaysTheTestGameAsTheBuildTreeProgramDoes) {
    unpacked_tarball_t t;
    ASSERT_NO_FATAL_FAILURE(unpack_tarball(t));
    const std::string program = t.top + "bin/fistwright";

    const std::string files = std::string(TG_FILES) + "/sm2";
    struct case_t {
        const char* what;
        std::vector<std::string> env;
        bool beside;  // game files in run/ beside the program and no --data-dir, else both in a data directory
        const char* must_log;
    };
    const case_t cases[] = {
        {"interpreted, the demo's way", {"SM2_NOREC=1"}, false, "state hash"},
        {"translated by the TinyCC it carries, from its own folder", {"SM2_BUILD=1", "SM2_BUILD_WITH=tcc"}, true,
         "translated code built with TinyCC"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        test_util::temp_dir_t ref("install-ref");
        fs::create_directory_symlink(files, ref.path + "run");
        play_t want = play(FW_PROGRAM, {"--data-dir", ref.path}, c.env, ref.path);
        ASSERT_EQ(want.r.status, 0) << want.r.err;
        ASSERT_EQ(want.hash.size(), 16u) << want.r.err;
        EXPECT_NE(want.r.err.find(c.must_log), std::string::npos) << want.r.err;

        outside_dir_t cwd;
        std::vector<std::string> args;
        const std::string app = t.top + "lib/fistwright/";
        if (c.beside) {
            fs::create_directory_symlink(files, app + "run");
        } else {
            fs::create_directory_symlink(files, cwd.path + "run");
            args = {"--data-dir", cwd.path};
        }
        play_t got = play(program, args, c.env, cwd.path);
        EXPECT_EQ(got.r.status, 0) << got.r.err;
        EXPECT_NE(got.r.err.find(c.must_log), std::string::npos) << got.r.err;
        EXPECT_EQ(got.hash, want.hash) << got.r.err;
        for (const auto& [file, data] : want.outputs) {
            EXPECT_FALSE(data.empty()) << file;
            EXPECT_TRUE(got.outputs[file] == data) << file << " differs";
        }
        // The settings go to the data directory: the given one, else the unpacked program's own folder.
        EXPECT_TRUE(test_util::file_exists((c.beside ? app : cwd.path) + "sm2.ini"));
        if (c.beside) fs::remove(app + "run");
    }
}

}  // namespace
