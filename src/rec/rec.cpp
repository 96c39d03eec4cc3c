// Taking a translated-code module into use, and the dispatch state the run
// loop reads: the map from image words to functions, verified lazily against
// RAM per function and generation of code writes.
#include "rec/rec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/cpu.h"
#include "devices/adsp.h"
#include "platform/diag.h"

static char game_id[9];

void rec_set_game(const char* id) { snprintf(game_id, sizeof game_id, "%s", id ? id : ""); }
const char* rec_game() { return game_id; }

// Stores into the code image force at most one map rebuild per
// REBUILD_CYCLES (counted from the dispatch record's last_rebuild).
static constexpr uint64_t REBUILD_CYCLES = 1000000;
static rec_fn_t lookup_slow(cpu_ctx_t* c, uint32_t pc);

// The DSP's program memory changed: its translated code there is checked
// again. The DSP core keeps one record for now, so dsp is that one.
static void dsp_pm_written(void*, uint16_t addr) { adsp_pm_changed(addr); }

const rec_host_t* rec_host_info() {
    static const rec_host_t host = {REC_ABI_VERSION, sizeof(cpu_t), sizeof(tlbc_t), sizeof(rec_ctx_t),
                                    (uint32_t)adsp_core_size(), dsp_pm_written};
    return &host;
}

static void forget(cpu_ctx_t* c) {
    if (c->rec.func_ok_gen && c->rec.mod) {
        memset(c->rec.func_ok_gen, 0, c->rec.mod->nfuncs * sizeof(uint32_t));
        memset(c->rec.func_bad_gen, 0, c->rec.mod->nfuncs * sizeof(uint32_t));
    }
    c->rec.map_gen = 0;
}

// Functions, labels and the image must lie where the translator puts them:
// the image in RAM2 through KSEG0, every range and label inside it. A record
// that breaks this (a damaged or foreign module) is refused, so verification
// never reads outside RAM2 or the image and the map is never written outside.
// Null when it holds, else what is wrong.
static const char* record_fault(const rec_module_t* m) {
    if (!m->funcs || !m->labels || !m->image || !m->image_words) return "it has no code image";
    uint32_t base = m->image_base;
    if ((base & 0xE0000000u) != 0x80000000u || (base & 3)) return "its code image is not in RAM2";
    uint64_t pa = base & 0x1FFFFFFFu;
    if (pa < 0x08000000u || pa >= 0x08000000u + RAM2_SIZE) return "its code image is not in RAM2";
    if (pa + (uint64_t)m->image_words * 4 > 0x08000000u + RAM2_SIZE) return "its code image runs past the end of RAM2";
    uint64_t end = (uint64_t)base + (uint64_t)m->image_words * 4;
    for (uint32_t i = 0; i < m->nfuncs; i++) {
        const rec_func_t& f = m->funcs[i];
        if (!f.fn || f.lo < base || f.hi < f.lo || f.hi > end) return "a function lies outside its code image";
    }
    for (uint32_t i = 0; i < m->nlabels; i++) {
        const rec_label_t& l = m->labels[i];
        if (l.fn >= m->nfuncs || l.pc < base || l.pc >= end || (l.pc & 3))
            return "an entry point lies outside its code image";
    }
    return nullptr;
}

static bool refuse(char* why, size_t whysz, const char* text) {
    if (whysz) snprintf(why, whysz, "%s", text);
    return false;
}

static bool use(cpu_ctx_t* c, const rec_module_t* m, char* why, size_t whysz) {
    if (!m) return refuse(why, whysz, "it refused this program");
    if (!m->nfuncs) return refuse(why, whysz, "it has no functions");
    if (diag.norec || diag.cover || c->diag.trace)
        return refuse(why, whysz, "translated code is turned off");
    if (m->abi != REC_ABI_VERSION || m->sizeof_cpu != sizeof(cpu_t) || m->sizeof_tlbc != sizeof(tlbc_t) ||
        m->sizeof_ctx != sizeof(rec_ctx_t)) {
        fprintf(stderr, "rec: translated code is from another version, not used\n");
        return refuse(why, whysz, "it is from another version");
    }
    if (strncmp(m->game, game_id, 8) != 0) {
        char text[32];
        snprintf(text, sizeof text, "it is for %.8s", m->game);
        return refuse(why, whysz, text);
    }
    if (const char* fault = record_fault(m)) {
        fprintf(stderr, "rec: translated code is damaged, not used\n");
        return refuse(why, whysz, fault);
    }
    rec_fn_t* map = (rec_fn_t*)calloc(m->image_words, sizeof(rec_fn_t));
    uint32_t* ok = (uint32_t*)calloc(m->nfuncs, sizeof(uint32_t));
    uint32_t* bad = (uint32_t*)calloc(m->nfuncs, sizeof(uint32_t));
    if (!map || !ok || !bad) {
        free(map), free(ok), free(bad);
        fprintf(stderr, "rec: out of memory, translated code not used\n");
        return refuse(why, whysz, "out of memory");
    }
    free(c->rec.map), free(c->rec.func_ok_gen), free(c->rec.func_bad_gen);
    c->rec.map = map, c->rec.func_ok_gen = ok, c->rec.func_bad_gen = bad;
    c->rec.mod = m;
    c->rec.image_base = m->image_base;
    c->rec.image_words = m->image_words;
    c->code_lo = m->image_base & 0x1FFFFFFFu;
    c->code_size = m->image_words * 4;
    c->rec.map_gen = 0;
    c->rec.lookup_slow = lookup_slow;
    c->rec.enabled = true;
    // Page-cache entries made before may still allow fast stores into what
    // is now the code image.
    tlbc_clear(c);
    fprintf(stderr, "rec: %u functions, %u entry points, %u KB of code\n", m->nfuncs, m->nlabels,
            (m->image_words * 4) >> 10);
    if (m->ndsp && m->sizeof_adsp == adsp_core_size()) adsp_use_code(m->dsp, (int)m->ndsp);
    else adsp_use_code(nullptr, 0);
    return true;
}

bool rec_init(cpu_ctx_t* c) { return use(c, rec_module_init(rec_host_info()), nullptr, 0); }

bool rec_use_module(cpu_ctx_t* c, rec_module_init_fn init, char* why, size_t whysz) {
    if (!init) return refuse(why, whysz, "it has no entry point");
    return use(c, init(rec_host_info()), why, whysz);
}

// Sets the map entries of every verified function at generation g.
static void rebuild(cpu_ctx_t* c) {
    uint32_t g = c->rec.code_gen;
    const rec_module_t* m = c->rec.mod;
    memset(c->rec.map, 0, m->image_words * sizeof(rec_fn_t));
    const uint8_t* ram2 = c->ram + RAM0_SIZE + (c->code_lo - 0x08000000u);
    for (uint32_t i = 0; i < m->nlabels; i++) {
        const rec_label_t& l = m->labels[i];
        const rec_func_t& f = m->funcs[l.fn];
        if (c->rec.func_bad_gen[l.fn] == g) continue;
        if (c->rec.func_ok_gen[l.fn] != g) {
            uint32_t off = f.lo - m->image_base;
            if (memcmp(ram2 + off, (const uint8_t*)m->image + off, f.hi - f.lo) != 0) {
                c->rec.func_bad_gen[l.fn] = g;
                continue;
            }
            c->rec.func_ok_gen[l.fn] = g;
        }
        c->rec.map[(l.pc - m->image_base) / 4] = f.fn;
    }
    c->rec.map_gen = g;
}

static rec_fn_t lookup_slow(cpu_ctx_t* c, uint32_t pc) {
    if (!c->rec.enabled || !c->rec.mod) return nullptr;
    if (c->rec.last_rebuild && c->cpu.cycles - c->rec.last_rebuild < REBUILD_CYCLES) return nullptr;
    c->rec.last_rebuild = c->cpu.cycles;
    rebuild(c);
    uint32_t idx = (pc - c->rec.image_base) / 4;
    return idx < c->rec.image_words ? c->rec.map[idx] : nullptr;
}

void rec_reset(cpu_ctx_t* c) {
    c->rec.code_gen = 1;
    c->rec.last_rebuild = 0;
    rec_forget(c);
}

void rec_forget(cpu_ctx_t* c) {
    if (c->rec.enabled) forget(c);
}

void rec_unload(cpu_ctx_t* c) {
    c->rec.enabled = false;
    c->rec.mod = nullptr;
    adsp_use_code(nullptr, 0);
}

size_t rec_state(cpu_ctx_t* c, uint8_t* buf, bool load) {
    if (!buf) return REC_STATE_SIZE;
    if (load) {
        // Without translated code the counters mean nothing to the run loop.
        if (!c->rec.enabled) return REC_STATE_SIZE;
        uint32_t gen;
        memcpy(&gen, buf, 4);
        memcpy(&c->rec.last_rebuild, buf + 8, 8);
        c->rec.code_gen = gen;
        if (buf[4]) {
            if (c->rec.map_gen != gen) rebuild(c);
        } else {
            c->rec.map_gen = gen - 1;
        }
    } else {
        memset(buf, 0, REC_STATE_SIZE);
        memcpy(buf, &c->rec.code_gen, 4);
        buf[4] = c->rec.map_gen == c->rec.code_gen;
        memcpy(buf + 8, &c->rec.last_rebuild, 8);
    }
    return REC_STATE_SIZE;
}

bool rec_state_valid(const uint8_t* buf) {
    // The map-current flag is a bool and the bytes after it are saved as zeros.
    return buf[4] <= 1 && !buf[5] && !buf[6] && !buf[7];
}
