// The SM2_* switches as the program reads them at start-up: each variable's
// name reaches its field, so the tests that set the record in-process stand
// for the variable a user sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/main.h"
#include "platform/diag.h"

namespace {

// Describes one environment variable: the value it is set to, and a test of whether the diag_t
// field it should fill shows it.
struct case_t {
    const char* name;
    const char* value;
    bool (*on)(const diag_t&);
};

// String switches are compared by content, and flags are only checked for true. SM2_CONSOLE and
// SM2_NOADSP are set to the empty string, and SM2_DESYNC_AT expects 0x10 to be read as the number
// 16.
const case_t CASES[] = {
    {"SM2_CONSOLE", "", [](const diag_t& d) { return d.console; }},
    {"SM2_DSW", "ff", [](const diag_t& d) { return d.dsw && std::string(d.dsw) == "ff"; }},
    {"SM2_DISK", "instant", [](const diag_t& d) { return d.disk && std::string(d.disk) == "instant"; }},
    {"SM2_LOAD_MODULE", "m.so", [](const diag_t& d) { return d.load_module && std::string(d.load_module) == "m.so"; }},
    {"SM2_BUILD", "1", [](const diag_t& d) { return d.build; }},
    {"SM2_NOREC", "1", [](const diag_t& d) { return d.norec; }},
    {"SM2_BUILD_WITH", "tcc", [](const diag_t& d) { return d.build_with && std::string(d.build_with) == "tcc"; }},
    {"SM2_RESET_TEST", "3", [](const diag_t& d) { return d.reset_test && std::string(d.reset_test) == "3"; }},
    {"SM2_SWITCH_TEST", "2:1", [](const diag_t& d) { return d.switch_test && std::string(d.switch_test) == "2:1"; }},
    {"SM2_HISTORY", "1", [](const diag_t& d) { return d.history; }},
    {"SM2_WAV", "a.wav", [](const diag_t& d) { return d.wav && std::string(d.wav) == "a.wav"; }},
    {"SM2_POKE", "1:2:3", [](const diag_t& d) { return d.poke && std::string(d.poke) == "1:2:3"; }},
    {"SM2_SPEED", "1", [](const diag_t& d) { return d.speed; }},
    {"SM2_DUMP_AT", "4,5", [](const diag_t& d) { return d.dump_at && std::string(d.dump_at) == "4,5"; }},
    {"SM2_DIS_RAM", "1", [](const diag_t& d) { return d.dis_ram; }},
    {"SM2_INTERP_HIST", "h.txt", [](const diag_t& d) { return d.interp_hist && std::string(d.interp_hist) == "h.txt"; }},
    {"SM2_DESYNC_AT", "0x10", [](const diag_t& d) { return d.desync_at == 16; }},
    {"SM2_COVER", "c.bin", [](const diag_t& d) { return d.cover && std::string(d.cover) == "c.bin"; }},
    {"SM2_LOG_EXC", "1", [](const diag_t& d) { return d.log_exc; }},
    {"SM2_DUMP_ON_EXC", "1", [](const diag_t& d) { return d.dump_on_exc; }},
    {"SM2_LOG_IDE", "1", [](const diag_t& d) { return d.log_ide; }},
    {"SM2_LOG_SOUND", "1", [](const diag_t& d) { return d.log_sound; }},
    {"SM2_NOADSP", "", [](const diag_t& d) { return d.noadsp; }},
};

}  // namespace

// Each variable turns on its own switch and no other; a set but empty
// variable counts as set.
TEST(MainDiag, EachVariableReachesItsOwnSwitch) {
    // Clearing every variable first means one inherited from the test's environment cannot turn on
    // a second switch.
    for (const case_t& c : CASES) unsetenv(c.name);
    for (const case_t& c : CASES) {
        SCOPED_TRACE(c.name);
        setenv(c.name, c.value, 1);
        // The checks of the other fields rely on main_read_diag leaving off every switch whose
        // variable is unset.
        diag_t d;
        main_read_diag(&d);
        // Unsetting at once means the next case starts with none of the variables set.
        unsetenv(c.name);
        // Comparing addresses makes only the case's own entry expected true and every other entry
        // false.
        for (const case_t& other : CASES) EXPECT_EQ(other.on(d), &other == &c) << other.name;
    }
}

