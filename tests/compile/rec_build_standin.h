#pragma once
// A stand-in for the translators, so the build driver is tested on its own:
// the "translation" writes a tiny valid module source by hand.
#include <cstdint>
#include <string>
#include <vector>

struct standin_t {
    int nfiles = 2;                      // game-code files rec_000.c ...
    uint64_t image_hash = 0x1122334455667788ull;  // what the translator reports
    uint64_t module_hash = 0x1122334455667788ull; // what the built module says
    const char* game = "sm2";
    bool fail = false;                   // the translation fails
    int generated = 0;                   // translations run
    std::vector<uint8_t> ram2;           // RAM2 of the last snapshot
};
extern standin_t standin;
