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

const rec_module_t* rec_mod = nullptr;
static char game_id[9];

void rec_set_game(const char* id) { snprintf(game_id, sizeof game_id, "%s", id ? id : ""); }
const char* rec_game() { return game_id; }

// Cycles at the last map rebuild (0 = none since reset): stores into the
// code image force at most one rebuild per REBUILD_CYCLES.
static uint64_t last_rebuild = 0;
static constexpr uint64_t REBUILD_CYCLES = 1000000;
static uint32_t* func_ok_gen = nullptr;   // generation the function's words last matched
static uint32_t* func_bad_gen = nullptr;  // generation they last differed
static rec_host_t host;
static rec_fn_t lookup_slow(uint32_t pc);

const rec_host_t* rec_host_info() {
    host.abi = REC_ABI_VERSION;
    host.sizeof_cpu = sizeof(cpu_t);
    host.sizeof_tlbc = sizeof(tlbc_t);
    host.cpu = &cpu;
    host.ram = ram;
    host.ram_dirty = ram_dirty;
    host.tlbc = tlbc;
    host.code_lo = &rec_code_lo;
    host.code_size = &rec_code_size;
    host.irq_dirty = &irq_dirty;
    host.cpu_exc = &cpu_exc;
    host.deadline = &rec_deadline;
    host.load = rec_load;
    host.store = rec_store;
    host.op = rec_op;
    host.adsp = adsp_core();
    host.sizeof_adsp = (uint32_t)adsp_core_size();
    host.dsp_pm_written = adsp_pm_changed;
    return &host;
}

static void forget() {
    if (func_ok_gen && rec_mod) {
        memset(func_ok_gen, 0, rec_mod->nfuncs * sizeof(uint32_t));
        memset(func_bad_gen, 0, rec_mod->nfuncs * sizeof(uint32_t));
    }
    rec_map_gen = 0;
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

static bool use(const rec_module_t* m, char* why, size_t whysz) {
    if (!m) return refuse(why, whysz, "it refused this program");
    if (!m->nfuncs) return refuse(why, whysz, "it has no functions");
    if (diag.norec || diag.cover || cpu_trace)
        return refuse(why, whysz, "translated code is turned off");
    if (m->abi != REC_ABI_VERSION || m->sizeof_cpu != sizeof(cpu_t) || m->sizeof_tlbc != sizeof(tlbc_t)) {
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
    free(rec_map), free(func_ok_gen), free(func_bad_gen);
    rec_map = map, func_ok_gen = ok, func_bad_gen = bad;
    rec_mod = m;
    rec_image_base = m->image_base;
    rec_image_words = m->image_words;
    rec_code_lo = m->image_base & 0x1FFFFFFFu;
    rec_code_size = m->image_words * 4;
    rec_map_gen = 0;
    rec_lookup_slow = lookup_slow;
    rec_enabled = true;
    // Page-cache entries made before may still allow fast stores into what
    // is now the code image.
    tlbc_clear();
    fprintf(stderr, "rec: %u functions, %u entry points, %u KB of code\n", m->nfuncs, m->nlabels,
            (m->image_words * 4) >> 10);
    if (m->ndsp && m->sizeof_adsp == adsp_core_size()) adsp_use_code(m->dsp, (int)m->ndsp);
    else adsp_use_code(nullptr, 0);
    return true;
}

bool rec_init() { return use(rec_module_init(rec_host_info()), nullptr, 0); }

bool rec_use_module(rec_module_init_fn init, char* why, size_t whysz) {
    if (!init) return refuse(why, whysz, "it has no entry point");
    return use(init(rec_host_info()), why, whysz);
}

// Sets the map entries of every verified function at generation g.
static void rebuild() {
    uint32_t g = rec_code_gen;
    const rec_module_t* m = rec_mod;
    memset(rec_map, 0, m->image_words * sizeof(rec_fn_t));
    const uint8_t* ram2 = ram + RAM0_SIZE + (rec_code_lo - 0x08000000u);
    for (uint32_t i = 0; i < m->nlabels; i++) {
        const rec_label_t& l = m->labels[i];
        const rec_func_t& f = m->funcs[l.fn];
        if (func_bad_gen[l.fn] == g) continue;
        if (func_ok_gen[l.fn] != g) {
            uint32_t off = f.lo - m->image_base;
            if (memcmp(ram2 + off, (const uint8_t*)m->image + off, f.hi - f.lo) != 0) {
                func_bad_gen[l.fn] = g;
                continue;
            }
            func_ok_gen[l.fn] = g;
        }
        rec_map[(l.pc - m->image_base) / 4] = f.fn;
    }
    rec_map_gen = g;
}

static rec_fn_t lookup_slow(uint32_t pc) {
    if (!rec_enabled || !rec_mod) return nullptr;
    if (last_rebuild && cpu.cycles - last_rebuild < REBUILD_CYCLES) return nullptr;
    last_rebuild = cpu.cycles;
    rebuild();
    uint32_t idx = (pc - rec_image_base) / 4;
    return idx < rec_image_words ? rec_map[idx] : nullptr;
}

void rec_reset() {
    rec_code_gen = 1;
    last_rebuild = 0;
    rec_forget();
}

void rec_forget() {
    if (rec_enabled) forget();
}

void rec_unload() {
    rec_enabled = false;
    rec_mod = nullptr;
    adsp_use_code(nullptr, 0);
}

size_t rec_state(uint8_t* buf, bool load) {
    if (!buf) return REC_STATE_SIZE;
    if (load) {
        // Without translated code the counters mean nothing to the run loop.
        if (!rec_enabled) return REC_STATE_SIZE;
        uint32_t gen;
        memcpy(&gen, buf, 4);
        memcpy(&last_rebuild, buf + 8, 8);
        rec_code_gen = gen;
        if (buf[4]) {
            if (rec_map_gen != gen) rebuild();
        } else {
            rec_map_gen = gen - 1;
        }
    } else {
        memset(buf, 0, REC_STATE_SIZE);
        memcpy(buf, &rec_code_gen, 4);
        buf[4] = rec_map_gen == rec_code_gen;
        memcpy(buf + 8, &last_rebuild, 8);
    }
    return REC_STATE_SIZE;
}

bool rec_state_valid(const uint8_t* buf) {
    // The map-current flag is a bool and the bytes after it are saved as zeros.
    return buf[4] <= 1 && !buf[5] && !buf[6] && !buf[7];
}
