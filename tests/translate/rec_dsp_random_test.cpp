// Translated sound code against the DSP interpreter on generated programs:
// every instruction group, DO UNTIL loops ending inside and across pieces,
// calls and jumps within and between pieces and images, poll loops and
// IDLE, the timer and the transmit autobuffer running, interrupts raised
// between slices of pseudo-random lengths, and program memory rewritten by
// the program and from outside while it runs. Both runs start from the
// same state; the DSP record, the board's memory and the samples must be
// identical after every slice.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "devices/adsp.h"
#include "translate/rec_dsp_fixture.h"
#include "support/test_util.h"

namespace {

// Each program: vectors, set-up and body in internal program RAM (two
// pieces), and an image in the board's program memory (two pieces). The
// compiler needs some 40 ms a word, so a module holds two programs.
constexpr unsigned SETUP = 0x20, BODY = 0x60, IPM_WORDS = 0x100;
constexpr unsigned EXT_BASE = 0x1000, EXT_WORDS = 0xC0;
constexpr int PROGRAMS = 2;
constexpr int PIECES_PER_PROGRAM = 4;

struct board_t {
    uint32_t pm[0x4000];
    uint16_t dm[0x4000];
    std::vector<int16_t> samples;
    int rates, reboots;
};
board_t board;

uint32_t pm_read(uint16_t a) { return board.pm[a & 0x3FFF]; }
void pm_write(uint16_t a, uint32_t w) {
    board.pm[a & 0x3FFF] = w;
    adsp_pm_changed(a);
}
uint16_t dm_read(uint16_t a) { return board.dm[a & 0x3FFF]; }
void dm_write(uint16_t a, uint16_t v) { board.dm[a & 0x3FFF] = v; }
void sample(int16_t s) { board.samples.push_back(s); }
void rate(double) { board.rates++; }
void reboot() { board.reboots++; }
const adsp_hooks_t HOOKS = {pm_read, pm_write, dm_read, dm_write, sample, rate, reboot};

// ---- encodings ----
uint32_t imm14(int group, int reg, unsigned v) { return 0x300000u | group << 18 | (v & 0x3FFF) << 4 | reg; }
uint32_t imm16(int reg, unsigned v) { return 0x400000u | (v & 0xFFFF) << 4 | reg; }
uint32_t dm_store(unsigned addr, int reg) { return 0x900000u | (addr & 0x3FFF) << 4 | reg; }
uint32_t jump(unsigned to, int cond) { return 0x180000u | to << 4 | cond; }
uint32_t call(unsigned to, int cond) { return 0x1C0000u | to << 4 | cond; }
uint32_t do_until(unsigned end, int term) { return 0x140000u | end << 4 | term; }
constexpr uint32_t RTI = 0x0A001F, IDLE = 0x028000, ENA_TIMER = 0x0CC000;
constexpr int AX0 = 0, DAG1 = 1, DAG2 = 2, REG3 = 3;

struct program_t {
    std::vector<uint32_t> ipm, ext;
    std::vector<uint16_t> idm, dm;
};

struct gen_t {
    std::mt19937 rng;
    explicit gen_t(uint32_t seed) : rng(seed) {}
    unsigned below(unsigned n) { return (unsigned)(rng() % n); }

    // Somewhere in the program's code: the body or the board's image.
    unsigned code_addr() { return below(4) ? BODY + below(IPM_WORDS - BODY) : EXT_BASE + below(EXT_WORDS); }

    // Any word of a group that does not change the flow of control.
    uint32_t plain() {
        for (;;) {
            unsigned g = below(256);
            if (g == 0x02 || g == 0x0A || g == 0x0B || (g >= 0x14 && g <= 0x1F)) continue;
            return g << 16 | below(0x10000);
        }
    }

    // Within the region [a, end) when close by, else anywhere in the code.
    unsigned near(unsigned a, unsigned end, unsigned span) {
        unsigned t = a + 1 + below(span);
        return t < end ? t : code_addr();
    }

    // A word at address a of a region ending at end.
    uint32_t body(unsigned a, unsigned end) {
        unsigned r = below(100);
        int cond = (int)below(16);
        if (r < 5) return jump(below(3) ? near(a, end, 40) : code_addr(), cond);
        if (r < 8) return call(code_addr(), cond);
        if (r < 10) return 0x0A0000u | (below(2) ? 0x10 : 0) | cond;  // RTS, RTI
        if (r < 14)  // mostly counted loops ending close by, often in the next piece
            return do_until(below(8) ? near(a, end, 60) : code_addr(), below(2) ? 14 : (int)below(16));
        if (r < 15) return 0x0B0000u | below(4) << 6 | (below(2) ? 0x10 : 0) | cond;  // through I4-I7
        if (r < 16) return IDLE;
        if (r < 19) return imm14(REG3, (int)below(16), below(0x4000));  // IMASK, ICNTL, CNTR, TX1, ...
        return plain();
    }

    std::vector<uint32_t> region(unsigned base, unsigned words) {
        std::vector<uint32_t> w;
        while (w.size() < words - 1) {
            unsigned a = base + (unsigned)w.size();
            if (below(64) == 0 && w.size() + 4 < words) {
                // a loop waiting for the autobuffer: AX0 = I3; AR = AX0 - AY0; IF EQ JUMP back
                w.insert(w.end(), {0x0D0103, 0x22E00F, jump(a, 0)});
                continue;
            }
            w.push_back(body(a, base + words - 1));
        }
        w.push_back(jump(BODY, 15));  // never run on into empty memory
        return w;
    }

    program_t program() {
        program_t p;
        p.ipm.assign(IPM_WORDS, 0);
        p.ipm[0] = jump(SETUP, 15);
        for (unsigned v = 4; v < SETUP; v += 4) {
            p.ipm[v] = below(3) ? plain() : jump(code_addr(), 15);
            p.ipm[v + 1] = plain();
            p.ipm[v + 2] = RTI;
            p.ipm[v + 3] = plain();
        }
        // Set-up: index registers into data memory and (DAG2) into the
        // code, the autobuffer through I3/M2, the timer, interrupts.
        std::vector<uint32_t> s;
        for (int r = 0; r < 3; r++) {
            s.push_back(imm14(DAG1, r, below(2) ? 0x3800 + below(0x200) : below(0x3800)));
            s.push_back(imm14(DAG1, 8 + r, below(3) ? 0 : 1u << below(5)));
            s.push_back(imm14(DAG1, 4 + r, below(9) - 4));
        }
        for (int r = 0; r < 4; r++) {
            s.push_back(imm14(DAG2, r, code_addr()));
            s.push_back(imm14(DAG2, 8 + r, 0));
            s.push_back(imm14(DAG2, 4 + r, below(5) - 2));
        }
        s.push_back(imm14(DAG1, 3, 0x3900));     // I3
        s.push_back(imm14(DAG1, 8 + 3, 16));     // L3
        s.push_back(imm14(DAG1, 4 + 3, 1));      // M3
        s.push_back(imm14(DAG1, 4 + 2, 1));      // M2
        auto ctrl = [&](unsigned reg, unsigned v) {
            s.push_back(imm16(AX0, v));
            s.push_back(dm_store(0x3FE0 + reg, AX0));
        };
        ctrl(0x0F, 0x702);  // autobuffer: transmit through I3, M2
        ctrl(0x1F, 0x0800);  // SPORT1 on
        if (below(2)) {
            ctrl(0x11, below(10));  // internal serial clock: 32 .. 320 cycles a sample
            ctrl(0x12, 0x4000);
        }
        ctrl(0x1B, below(4));
        ctrl(0x1C, 20 + below(200));
        ctrl(0x1D, 20 + below(200));
        s.push_back(imm14(REG3, 4, below(0x20)));  // ICNTL
        s.push_back(imm14(REG3, 3, below(0x40)));  // IMASK
        if (below(4)) s.push_back(ENA_TIMER);
        s.push_back(imm14(REG3, 11, 0));  // TX1: start the autobuffer
        s.push_back(imm14(REG3, 5, 1 + below(20)));  // CNTR
        s.push_back(jump(BODY, 15));
        EXPECT_LE(s.size(), BODY - SETUP);
        std::copy(s.begin(), s.end(), p.ipm.begin() + SETUP);
        std::vector<uint32_t> b = region(BODY, IPM_WORDS - BODY);
        std::copy(b.begin(), b.end(), p.ipm.begin() + BODY);
        p.ext = region(EXT_BASE, EXT_WORDS);
        for (int k = 0; k < 0x200; k++) p.idm.push_back((uint16_t)rng());
        for (int k = 0; k < 0x4000; k++) p.dm.push_back((uint16_t)rng());
        return p;
    }
};

// What the test does before a slice: raise or lower an interrupt line,
// pulse one, or rewrite (or restore) a word of the code.
struct event_t {
    int kind;  // 0 none, 1 set a line, 2 pulse a line, 3 store a program word
    int line, state;
    unsigned addr;
    uint32_t word;
    int cycles;
};

std::vector<event_t> events(gen_t& g, const program_t& p, int total) {
    std::vector<event_t> ev;
    for (int used = 0; used < total;) {
        event_t e = {};
        unsigned r = g.below(100);
        if (r < 15) {
            e = {1, (int)g.below(6), (int)g.below(2), 0, 0, 0};
        } else if (r < 25) {
            e = {2, (int)g.below(6), 0, 0, 0, 0};
        } else if (r < 35) {
            e.kind = 3;
            e.addr = g.code_addr();
            uint32_t orig = e.addr < IPM_WORDS ? p.ipm[e.addr] : p.ext[e.addr - EXT_BASE];
            e.word = g.below(2) ? orig : g.plain();
        }
        e.cycles = g.below(8) ? 1 + (int)g.below(2500) : 1 + (int)g.below(20);
        used += e.cycles;
        ev.push_back(e);
    }
    return ev;
}

void load(const program_t& p) {
    memset(board.pm, 0, sizeof board.pm);
    std::copy(p.ext.begin(), p.ext.end(), board.pm + EXT_BASE);
    std::copy(p.dm.begin(), p.dm.end(), board.dm);
    board.samples.clear();
    board.rates = board.reboots = 0;
    adsp_init(&HOOKS);
    adsp_reset();
    adsp_t* a = adsp_core();
    std::copy(p.ipm.begin(), p.ipm.end(), a->ipm);
    std::copy(p.idm.begin(), p.idm.end(), a->idm);
    adsp_code_reload();
}

void apply(const event_t& e) {
    if (e.kind == 1) adsp_set_irq(e.line, e.state);
    if (e.kind == 2) adsp_pulse_irq(e.line);
    if (e.kind == 3) {
        if (e.addr < IPM_WORDS) {
            adsp_core()->ipm[e.addr] = e.word;
            adsp_pm_changed((uint16_t)e.addr);
        } else {
            pm_write((uint16_t)e.addr, e.word);
        }
    }
}

// The DSP record and the board after one slice.
struct after_t {
    std::vector<uint8_t> dsp;
    std::vector<uint8_t> mem;
    size_t samples;
    int rates, reboots;
};

after_t observe() {
    after_t o;
    o.dsp.resize(adsp_state(nullptr, false));
    adsp_state(o.dsp.data(), false);
    o.mem.assign((const uint8_t*)board.pm, (const uint8_t*)board.pm + sizeof board.pm);
    o.mem.insert(o.mem.end(), (const uint8_t*)board.dm, (const uint8_t*)board.dm + sizeof board.dm);
    o.samples = board.samples.size();
    o.rates = board.rates;
    o.reboots = board.reboots;
    return o;
}

std::string differs(const after_t& t, const after_t& i) {
    for (size_t k = 0; k < t.dsp.size(); k++)
        if (t.dsp[k] != i.dsp[k]) return "DSP record byte " + std::to_string(k);
    for (size_t k = 0; k < t.mem.size(); k++)
        if (t.mem[k] != i.mem[k]) return "board memory byte " + std::to_string(k);
    if (t.samples != i.samples) return "sample count";
    if (t.rates != i.rates || t.reboots != i.reboots) return "hook calls";
    return "";
}

// The module's functions, counted: how many cycles ran translated.
constexpr int MAX_PIECES = 64;
rec_dsp_fn_t real_fn[MAX_PIECES];
uint64_t native_cycles;
template <size_t N> int counted(void* dsp, int c, const uint8_t* ok, int* done) {
    int left = real_fn[N](dsp, c, ok, done);
    native_cycles += (uint64_t)(c - left);
    return left;
}
template <size_t... N> std::array<rec_dsp_fn_t, sizeof...(N)> counted_fns(std::index_sequence<N...>) {
    return {counted<N>...};
}
const std::array<rec_dsp_fn_t, MAX_PIECES> COUNTED = counted_fns(std::make_index_sequence<MAX_PIECES>{});

int env_int(const char* name, int dflt) {
    const char* v = getenv(name);
    return v ? atoi(v) : dflt;
}

}  // namespace

TEST(RecDspRandom, TranslatedRunsMatchTheInterpreterSliceBySlice) {
    if (const char* why = test_util::host_tools_missing()) GTEST_SKIP() << why;
    const int modules = env_int("FW_REC_DSP_RANDOM", 1), seed0 = env_int("FW_REC_DSP_SEED", 1);
    const int cycles = 400000;
    uint64_t total_native = 0, total = 0;
    for (int m = 0; m < modules; m++) {
        gen_t g((uint32_t)(seed0 + m));
        std::vector<program_t> progs;
        std::vector<rec_dsp_image_t> images;
        for (int k = 0; k < PROGRAMS; k++) progs.push_back(g.program());
        for (const program_t& p : progs) {
            images.push_back({nullptr, 0, (uint16_t)IPM_WORDS, p.ipm.data()});
            images.push_back({nullptr, (uint16_t)EXT_BASE, (uint16_t)EXT_WORDS, p.ext.data()});
        }
        dsp_module_t mod;
        std::string err;
        ASSERT_TRUE(rd_build(images.data(), (int)images.size(), "cc", &mod, &err)) << err;
        ASSERT_EQ(mod.images.size(), (size_t)(PROGRAMS * PIECES_PER_PROGRAM));
        ASSERT_EQ(mod.sizeof_adsp, adsp_core_size());
        for (size_t n = 0; n < mod.images.size(); n++) {
            real_fn[n] = mod.images[n].fn;
            mod.images[n].fn = COUNTED[n];
        }
        for (int k = 0; k < PROGRAMS; k++) {
            SCOPED_TRACE("seed " + std::to_string(seed0 + m) + ", program " + std::to_string(k));
            std::vector<event_t> ev = events(g, progs[k], cycles);
            adsp_use_code(nullptr, 0);
            load(progs[k]);
            std::vector<after_t> ref;
            for (const event_t& e : ev) {
                apply(e);
                adsp_run(e.cycles);
                ref.push_back(observe());
            }
            std::vector<int16_t> ref_samples = board.samples;

            load(progs[k]);
            adsp_use_code(&mod.images[(size_t)k * PIECES_PER_PROGRAM], PIECES_PER_PROGRAM);
            native_cycles = 0;
            for (size_t s = 0; s < ev.size(); s++) {
                apply(ev[s]);
                adsp_run(ev[s].cycles);
                std::string d = differs(observe(), ref[s]);
                ASSERT_EQ(d, "") << "after slice " << s << " of " << ev.size() << " (" << ev[s].cycles
                                 << " cycles), sources in " << mod.dir;
            }
            EXPECT_EQ(board.samples, ref_samples);
            adsp_use_code(nullptr, 0);
            total_native += native_cycles;
            total += (uint64_t)cycles;
        }
    }
    // The programs must mostly run translated for the comparison to mean
    // anything (the rest is idle, polling or rewritten code).
    EXPECT_GT(total_native, total / 4) << total_native << " of " << total << " cycles ran translated";
}
