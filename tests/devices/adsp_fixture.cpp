/*
 * Provides a test harness that backs the DSP core's external program and data memory with one
 * global board through plain hook functions, and records output samples, rate changes and reboots
 * in the same board. Tests call adsp_load first, which assembles the source, clears the board,
 * resets the core and places every assembled word. After that, adsp_sym, adsp_dm and
 * adsp_group_function read the state it leaves. The board is shared by all tests, so each test
 * depends on adsp_load wiping it before the next run.
 */
#include "devices/adsp_fixture.h"

#include <cstring>

adsp_board_t board;

// Addresses are masked to 14 bits so any 16-bit address stays inside the 0x4000-word arrays; for
// example, 0x4801 reads entry 0x0801.
static uint32_t hook_pm_read(uint16_t a) { return board.pm[a & 0x3FFF]; }
static void hook_pm_write(uint16_t a, uint32_t w) { board.pm[a & 0x3FFF] = w; }
static uint16_t hook_dm_read(uint16_t a) { return board.dm[a & 0x3FFF]; }
static void hook_dm_write(uint16_t a, uint16_t v) { board.dm[a & 0x3FFF] = v; }
static void hook_sample(int16_t s) { board.samples.push_back(s); }
static void hook_rate(double hz) { board.rates.push_back(hz); }
static void hook_reboot() { board.reboots++; }

dspasm_program_t adsp_load(const std::string& source)
{
    // The hook table is a static so that it stays alive after adsp_init returns, for as long as
    // the core may call through it.
    static const adsp_hooks_t hooks = {hook_pm_read, hook_pm_write, hook_dm_read, hook_dm_write,
                                       hook_sample, hook_rate, hook_reboot};
    dspasm_program_t prog;
    char err[512] = "";
    bool ok = dspasm_assemble(source, "test.asm", &prog, err, sizeof err);
    EXPECT_TRUE(ok) << err;
    // The board is cleared after assembly but before reset, so nothing from an earlier test
    // reaches the new run.
    memset(board.pm, 0, sizeof board.pm);
    memset(board.dm, 0, sizeof board.dm);
    board.samples.clear();
    board.rates.clear();
    board.reboots = 0;
    adsp_init(&hooks);
    adsp_reset();
    adsp_t* a = adsp_core();
    // Program words below 0x400 go to the core's internal program RAM and all others go to the
    // board.
    for (const dspasm_word_t& w : prog.pm) {
        if (w.addr < 0x400)
            a->ipm[w.addr] = w.value;
        else
            board.pm[w.addr] = w.value;
    }
    // Data words from 0x3800 to 0x39FF go to internal data RAM at an offset; for example, 0x3808
    // lands in idm[8].
    for (const dspasm_word_t& w : prog.dm) {
        if (w.addr >= 0x3800 && w.addr < 0x3A00)
            a->idm[w.addr - 0x3800] = (uint16_t)w.value;
        else
            board.dm[w.addr] = (uint16_t)w.value;
    }
    return prog;
}

int adsp_sym(const dspasm_program_t& p, const char* name)
{
    auto it = p.symbols.find(name);
    EXPECT_NE(it, p.symbols.end()) << name;
    // A missing symbol has already failed the test through EXPECT_NE, and -1 is returned so the
    // caller can go on.
    return it == p.symbols.end() ? -1 : it->second;
}

uint16_t adsp_dm(uint16_t addr)
{
    if (addr >= 0x3800 && addr < 0x3A00)
        return adsp_core()->idm[addr - 0x3800];
    return board.dm[addr];
}

const char* adsp_group_function(uint32_t word, const char* none) {
    // The group is taken from the bits above bit 15. ADSP_GROUPS expands to one range test per
    // group, in table order, so the first range that contains g decides the name.
    int g = (int)(word >> 16);
#define ADSP_NAME(lo, hi, fn) \
    if (g >= lo && g <= hi) return #fn;
    ADSP_GROUPS(ADSP_NAME)
#undef ADSP_NAME
    return none;
}
