/*
 * Builds loadable modules from the test board's RAM and checks translated code against the
 * interpreter, using the shared board globals tb_cpu and tb. rf_build writes the translated CPU
 * code, empty sound-code files and headers into a fresh directory, then compiles them with tcc or
 * cc; rf_adopt installs the result. rf_lockstep runs the board; for each call into translated
 * code, it rolls the CPU, page cache, board and written RAM pages back to their pre-call state,
 * interprets the same cycles and compares the outcomes. rf_run_slices and rf_same_slices compare
 * runs by hashing the CPU state after slices of fixed pseudo-random lengths.
 */
#include "translate/rec_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/test_board.h"
#include "platform/platform.h"
#include "rec/rec.h"
#include "translate/rec_compile.h"
#include "translate/rec_headers.h"
#include "state/state.h"
#include "support/test_util.h"

namespace {

// Keyed by process id, so test processes running at once build in separate trees.
std::string modules_root() {
    return std::string(FW_BINARY_DIR) + "/rec_modules/" + std::to_string(test_util::process_id());
}

// Never throws: a module still loaded (Windows keeps its file open) stays.
void remove_modules() {
    std::error_code ignored;
    std::filesystem::remove_all(modules_root(), ignored);
}

// A fresh directory per build: loading would hand back an earlier module
// loaded from the same path. All of this process's are removed at exit.
std::string module_dir() {
    // n numbers the builds 0, 1, 2 and so on; the first call also registers the cleanup, once.
    static int n = 0;
    if (n == 0) atexit(remove_modules);
    std::string d = modules_root() + "/" + std::to_string(n++);
    // Unlike remove_modules, these calls throw on failure.
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

}  // namespace

// Translates RAM from its start up to RAM0_SIZE, then writes sound-code files with no images and
// the headers. The first failure copies its message into err and returns null; res, if given,
// receives the translation result.
rec_module_init_fn rf_build(const std::string& compiler, recomp_result_t* res, std::string* err) {
    std::string dir = module_dir();
    char e[512] = "";
    recomp_result_t r{};
    if (!recomp_generate(tb_cpu.ram, tb_cpu.ram + RAM0_SIZE, dir.c_str(), &r, e, sizeof e) ||
        !adsprec_generate(nullptr, 0, dir.c_str(), e, sizeof e) || !rec_headers_write(dir.c_str(), e, sizeof e)) {
        *err = e;
        return nullptr;
    }
    if (res) *res = r;
    // The source and command lists start empty and are filled below; the library name gets the
    // platform's suffix.
    rc_module_t m = {compiler, dir, {}, {}, dir + "/rec-module" + PLAT_LIB_SUFFIX};
    for (int i = 0; i < r.nfiles; i++) {
        char name[32];
        // Translated files are numbered with three digits, rec_000.c, rec_001.c and so on,
        // r.nfiles of them.
        snprintf(name, sizeof name, "/rec_%03d.c", i);
        m.srcs.push_back(dir + name);
    }
    m.srcs.push_back(dir + "/rec_tab.c");
    m.srcs.push_back(dir + "/rec_dsp.c");
    // All six piece files are compiled, even though here they hold only the placeholder line.
    for (int k = 0; k < 6; k++) m.srcs.push_back(dir + "/rec_dsp_" + std::to_string(k) + ".c");
    // Freestanding and linked without the C library: a module may need
    // nothing from it.
    if (compiler == "tcc") {
        // tcc compiles and links every source in one command.
        std::string cmd = "tcc -DREC_MODULE -nostdinc -nostdlib -shared -w -I " + dir + " -o " + m.lib;
        for (const std::string& s : m.srcs) cmd += " " + s;
        m.commands.push_back(cmd);
    } else {
        std::string objs;
        // With cc, each source becomes its own object with hidden symbols. The link then uses
        // -z,defs, so any symbol the module uses but does not define fails the build.
        for (const std::string& s : m.srcs) {
            m.commands.push_back(compiler + " -O1 -fPIC -fvisibility=hidden -fno-stack-protector -DREC_MODULE "
                                 "-nostdinc -ffreestanding -w -I " + dir + " -c " + s + " -o " + s + ".o");
            objs += " " + s + ".o";
        }
        m.commands.push_back(compiler + " -shared -nostdlib -Wl,-z,defs -o " + m.lib + objs);
    }
    // rc_build runs the commands and returns the entry found under REC_MODULE_INIT, cast to the
    // init type.
    return (rec_module_init_fn)rc_build(m, REC_MODULE_INIT, err);
}

bool rf_adopt(std::string* err) {
    // Falls back to tcc when the host tools are missing; a module that rec_use_module refuses is
    // reported as such.
    rec_module_init_fn init = rf_build(test_util::host_tools_missing() ? "tcc" : "cc", nullptr, err);
    if (!init) return false;
    if (!rec_use_module(&tb_cpu, init)) {
        *err = "module refused";
        return false;
    }
    return true;
}

namespace {

constexpr uint32_t PAGE = 4096;

// Holds everything a translated call may change except RAM, which rf_lockstep tracks page by page;
// take copies it from the board and put writes it back.
struct snapshot_t {
    cpu_t c;
    std::vector<tlbc_t> t;
    test_board_t b;
    uint32_t gen;
    bool irq;
    void take() {
        c = tb_cpu.cpu;
        t.assign(tb_cpu.tlbc, tb_cpu.tlbc + TLBC_SIZE);
        b = tb;
        gen = tb_cpu.rec.code_gen;
        irq = tb_cpu.irq_dirty;
    }
    void put() const {
        tb_cpu.cpu = c;
        memcpy(tb_cpu.tlbc, t.data(), sizeof(tlbc_t) * TLBC_SIZE);
        tb = b;
        tb_cpu.rec.code_gen = gen;
        tb_cpu.irq_dirty = irq;
    }
};

std::string hex(uint64_t v) {
    char s[24];
    snprintf(s, sizeof s, "%llx", (unsigned long long)v);
    return s;
}

// Returns the first difference as text, or an empty string when the two match. It checks, in
// order, the general registers, hi/lo, pc/npc, cycles and cp0, named by field; then the rest of
// cpu_t byte by byte, the page cache, the code generation, and the board's console, log length and
// done flag.
std::string compare(const snapshot_t& x, const snapshot_t& y) {
    for (int i = 0; i < 32; i++)
        if (x.c.r[i] != y.c.r[i]) return "r" + std::to_string(i) + ": " + hex(x.c.r[i]) + " vs " + hex(y.c.r[i]);
    if (x.c.hi != y.c.hi || x.c.lo != y.c.lo) return "hi/lo: " + hex(x.c.hi) + "/" + hex(x.c.lo) + " vs " + hex(y.c.hi) + "/" + hex(y.c.lo);
    if (x.c.pc != y.c.pc || x.c.npc != y.c.npc) return "pc/npc: " + hex(x.c.pc) + "/" + hex(x.c.npc) + " vs " + hex(y.c.pc) + "/" + hex(y.c.npc);
    if (x.c.cycles != y.c.cycles) return "cycles: " + std::to_string(x.c.cycles) + " vs " + std::to_string(y.c.cycles);
    for (int i = 0; i < 32; i++)
        if (x.c.cp0[i] != y.c.cp0[i]) return "cp0 " + std::to_string(i) + ": " + hex(x.c.cp0[i]) + " vs " + hex(y.c.cp0[i]);
    // cur_pc and in_delay say which instruction the interpreter last ran,
    // which translated code does not keep.
    cpu_t a = x.c, b = y.c;
    a.cur_pc = b.cur_pc = 0;
    a.in_delay = b.in_delay = false;
    if (memcmp(&a, &b, sizeof a)) return "other CPU fields";
    if (memcmp(x.t.data(), y.t.data(), sizeof(tlbc_t) * TLBC_SIZE)) return "page cache";
    if (x.gen != y.gen) return "code generation " + std::to_string(x.gen) + " vs " + std::to_string(y.gen);
    if (x.b.console != y.b.console || x.b.log.size() != y.b.log.size() || x.b.done != y.b.done) return "I/O";
    // Each logged access must match in direction, address, value and size.
    for (size_t i = 0; i < x.b.log.size(); i++) {
        const tb_access_t &p = x.b.log[i], &q = y.b.log[i];
        if (p.write != q.write || p.pa != q.pa || p.value != q.value || p.size != q.size) return "I/O access " + std::to_string(i);
    }
    return "";
}

}  // namespace

std::string rf_lockstep(uint64_t budget, uint64_t* calls) {
    // shadow is RAM as of the last sync, the copy used to undo a translated call's writes.
    std::vector<uint8_t> shadow(tb_cpu.ram, tb_cpu.ram + RAM_SIZE);
    // Copies dirty pages into shadow and clears the flags. Scanning the flags eight at a time
    // first makes a sync with no writes cheap.
    auto sync_shadow = [&] {
        static_assert(RAM_PAGES % 8 == 0);
        bool any = false;
        for (uint32_t i = 0; i < RAM_PAGES && !any; i += 8) {
            uint64_t v;
            memcpy(&v, tb_cpu.ram_dirty + i, 8);
            any = v != 0;
        }
        if (!any) return;
        for (uint32_t p = 0; p < RAM_PAGES; p++)
            if (tb_cpu.ram_dirty[p]) memcpy(&shadow[p * PAGE], tb_cpu.ram + p * PAGE, PAGE);
        memset(tb_cpu.ram_dirty, 0, RAM_PAGES);
    };
    // Flags start clear, so shadow and RAM agree on every clean page.
    memset(tb_cpu.ram_dirty, 0, RAM_PAGES);
    uint64_t start = tb_cpu.cpu.cycles;
    *calls = 0;
    snapshot_t before, trans, interp;
    while (!tb.done && tb_cpu.cpu.cycles - start < budget) {
        uint32_t pc = tb_cpu.cpu.pc, idx = (pc - tb_cpu.rec.image_base) / 4;
        rec_fn_t fn = nullptr;
        // A translated function is used only when translation is on, no interrupt change is
        // pending, no delay slot is due, and pc is word-aligned inside the image. idx is unsigned,
        // so a pc below the image base wraps to a huge index and fails the bound. The map serves
        // when its generation is current; otherwise lookup_slow does.
        if (tb_cpu.rec.enabled && !tb_cpu.irq_dirty && !tb_cpu.cpu.next_delay && idx < tb_cpu.rec.image_words && !(pc & 3))
            fn = tb_cpu.rec.map_gen == tb_cpu.rec.code_gen ? tb_cpu.rec.map[idx] : tb_cpu.rec.lookup_slow(&tb_cpu, pc);
        if (!fn) {
            // Translation is switched off around the step, so cpu_run interprets rather than
            // entering translated code.
            bool on = tb_cpu.rec.enabled;
            tb_cpu.rec.enabled = false;
            cpu_run(&tb_cpu, 1);
            tb_cpu.rec.enabled = on;
            sync_shadow();
            continue;
        }
        ++*calls;
        before.take();
        // Gives the call a deadline 20,000,000 cycles ahead.
        tb_cpu.deadline = tb_cpu.cpu.cycles + 20000000;
        fn(&tb_cpu);
        if (tb_cpu.cpu.cycles == before.c.cycles && tb_cpu.cpu.pc == pc) {
            // Nothing ran (an FPU instruction left to the interpreter at
            // the entry): one instruction interpreted, as the run loop does.
            --*calls;
            tb_cpu.rec.enabled = false;
            cpu_run(&tb_cpu, 1);
            tb_cpu.rec.enabled = true;
            sync_shadow();
            continue;
        }
        cpu_timer_check(&tb_cpu);
        trans.take();
        // Saves the translated contents of the written pages in ascending page order. Each page is
        // then restored from shadow, so the interpreter starts from the memory the call saw.
        std::vector<uint8_t> dirty(tb_cpu.ram_dirty, tb_cpu.ram_dirty + RAM_PAGES);
        std::vector<uint8_t> pages;
        for (uint32_t p = 0; p < RAM_PAGES; p++)
            if (dirty[p]) {
                pages.insert(pages.end(), tb_cpu.ram + p * PAGE, tb_cpu.ram + (p + 1) * PAGE);
                memcpy(tb_cpu.ram + p * PAGE, &shadow[p * PAGE], PAGE);
            }
        memset(tb_cpu.ram_dirty, 0, RAM_PAGES);
        before.put();
        tb_cpu.rec.enabled = false;
        // Interprets until the cycle count reaches the translated one. The 30,000,000-cycle cap
        // ends a replay that never gets there, and compare then reports the mismatch.
        while (tb_cpu.cpu.cycles < trans.c.cycles) {
            cpu_run(&tb_cpu, 1);
            if (tb_cpu.cpu.cycles - before.c.cycles > 30000000) break;
        }
        tb_cpu.rec.enabled = true;
        interp.take();
        std::string d = compare(trans, interp);
        std::string at = d.empty() ? "" : " in the call at " + hex(pc) + " (call " + std::to_string(*calls) + ")";
        if (!d.empty()) return "translated vs interpreted " + d + at;
        // Both runs must also have written the same set of pages.
        if (memcmp(dirty.data(), tb_cpu.ram_dirty, RAM_PAGES)) return "written pages differ in the call at " + hex(pc);
        // pages holds one PAGE per dirty page in ascending order, so off steps through it in the
        // same order as the loop.
        size_t off = 0;
        for (uint32_t p = 0; p < RAM_PAGES; p++)
            if (dirty[p]) {
                if (memcmp(&pages[off], tb_cpu.ram + p * PAGE, PAGE))
                    return "RAM page " + hex(p * PAGE) + " differs in the call at " + hex(pc);
                off += PAGE;
            }
        // RAM now holds the interpreter's results, equal to the translated ones, and the sync
        // brings shadow up to date.
        sync_shadow();
    }
    return "";
}

// A linear congruential seed fixed at 12345 gives every run the same slice lengths, 1 to 700,
// taken from the seed's upper bits. The state buffer is sized once by a null call, refilled after
// each slice and hashed with FNV-1a.
std::vector<uint64_t> rf_run_slices(uint64_t limit) {
    std::vector<uint64_t> hashes;
    uint32_t seed = 12345;
    std::vector<uint8_t> blob(cpu_state(&tb_cpu, nullptr, false));
    while (!tb.done && tb_cpu.cpu.cycles < limit) {
        seed = seed * 1103515245u + 12345u;
        cpu_run(&tb_cpu, 1 + (seed >> 16) % 700);
        cpu_state(&tb_cpu, blob.data(), false);
        hashes.push_back(fnv1a(FNV_BASIS, blob.data(), blob.size()));
    }
    return hashes;
}

// Counts the equal leading hashes; the runs match only when neither list has more. For example,
// with 5 translated and 4 interpreted hashes that all agree, it reports a difference after slice 4
// of 5 and 4.
std::string rf_same_slices(const std::vector<uint64_t>& t, const std::vector<uint64_t>& i) {
    size_t k = 0;
    while (k < t.size() && k < i.size() && t[k] == i[k]) k++;
    if (k == t.size() && k == i.size()) return "";
    return "the CPU's state first differs after slice " + std::to_string(k) + " of " + std::to_string(t.size()) +
           " and " + std::to_string(i.size());
}
