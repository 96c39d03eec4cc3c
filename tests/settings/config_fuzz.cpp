// libFuzzer target: any bytes as a settings file. The file is loaded and
// saved, and what was saved is loaded and saved again: the two saves must be
// the same, since the program has to read back what it writes. Build and
// run with scripts/fuzz_config.sh.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/game.h"
#include "settings/config.h"

namespace {

std::string dir, ini;

std::string slurp(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        fclose(f);
    }
    return text;
}

// Loads the file, saves it and returns what was saved.
std::string load_and_save() {
    config_load(ini.c_str());
    if (!config_save(nullptr, 0)) abort();
    return slurp(ini);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The second game has every row of the table. Every save is flushed to
    // the disk, so the script gives a folder in memory-backed storage
    // (and removes it: libFuzzer ends a timed run without exit handlers).
    game_select(&game_sm2);
    const char* given = getenv("FW_CONFIG_FUZZ_DIR");
    char tmpl[] = "/tmp/fw-config-fuzz-XXXXXX";
    const char* made = given && *given ? given : mkdtemp(tmpl);
    if (!made) abort();
    dir = made;
    ini = dir + "/sm2.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(ini.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    std::string first = load_and_save();
    std::string second = load_and_save();
    if (first != second) {
        fprintf(stderr, "a saved settings file reads back differently:\n--- first\n");
        fwrite(first.data(), 1, first.size(), stderr);
        fprintf(stderr, "--- second\n");
        fwrite(second.data(), 1, second.size(), stderr);
        abort();
    }
    return 0;
}
