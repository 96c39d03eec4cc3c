// libFuzzer target: any bytes as the zip a launcher names. The launch must
// not crash, and every file it leaves lies in the game's cache folder under
// one of the profile's file names, with no part file left behind. Build and
// run with scripts/fuzz_launch.sh.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "board/game.h"
#include "app/launch.h"
#include "app/main.h"

namespace fs = std::filesystem;

namespace {

std::string dir, zip_path;
std::set<std::string> allowed;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* given = getenv("FW_LAUNCH_FUZZ_DIR");
    char tmpl[] = "/tmp/fw-launch-fuzz-XXXXXX";
    const char* made = given && *given ? given : mkdtemp(tmpl);
    if (!made) abort();
    dir = made;
    fs::create_directories(dir + "/sets");
    fs::create_directories(dir + "/data");
    snprintf(data_dir_given, sizeof data_dir_given, "%s/data/", dir.c_str());
    zip_path = dir + "/sets/svmom.zip";
    for (int p = 0; game_profiles[p]; p++) {
        const game_profile_t& g = *game_profiles[p];
        const std::string cache = dir + "/data/cache/roms/" + g.set_name + "/";
        for (int v = 0; v < game_version_count(&g); v++) allowed.insert(cache + g.versions[v].rom);
        for (const char* s : g.sound_roms) allowed.insert(cache + s);
        allowed.insert(cache + g.chd_name);
        allowed.insert(cache + g.raw_name);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(zip_path.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    char err[4400];
    launch_open(zip_path.c_str(), err, sizeof err);
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path() == zip_path || allowed.count(e.path().string())) continue;
        fprintf(stderr, "launch left %s\n", e.path().c_str());
        abort();
    }
    fs::remove_all(dir + "/data/cache");
    return 0;
}
