// The build driver: capture, translation, parallel compilation, loading and
// the cache of modules and sources under the data directory.
#include "compile/rec_build.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libtcc.h>
}

#include "board/core.h"
#include "board/game.h"
#include "board/machine.h"
#include "common/fnv.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "devices/ide.h"
#include "app/main.h"
#include "platform/diag.h"
#include "platform/platform.h"
#include "rec/rec.h"
#include "translate/rec_build_gen.h"
#include "state/state.h"

namespace {

constexpr int DSP_IMAGES_MAX = 6;
constexpr int DSP_FILES = 6;
constexpr int JOB_SLOTS = 96;  // arguments plus the terminating null
constexpr size_t LINE_BYTES = 32768;
constexpr int POLL_MS = 50;
constexpr int PARALLEL_MAX = 16;
constexpr double COMPILE_FROM = 0.35, COMPILE_TO = 0.9;
constexpr const char* TCC_MARKER_TEXT = "TinyCC was the only compiler that worked\n";

rec_progress_fn progress_cb;
double compile_from = COMPILE_FROM, compile_to = COMPILE_TO;
int nsources;
// Set to end a background build: its compilers are stopped at the next poll.
std::atomic<bool> cancel_build;

void progress(const char* text, double fraction) {
    if (progress_cb) progress_cb(text, fraction);
}

struct paths_t {
    std::string cache, module, record, src, log, marker, lock;
};

paths_t make_paths() {
    char key[17];
    snprintf(key, sizeof key, "%016llx", (unsigned long long)rec_build_key());
    paths_t p;
    p.cache = std::string(data_dir()) + "cache";
    p.module = p.cache + "/rec-" + key + PLAT_LIB_SUFFIX;
    p.record = p.module + ".sum";
    p.src = p.cache + "/src-" + key;
    p.log = p.src + "/build.log";
    p.marker = p.src + "/use-tinycc";
    p.lock = p.cache + "/build-" + key + ".lock";  // not "rec-": only modules are named so
    return p;
}

// One build of a module at a time, between programs on one data directory:
// the lock file in the cache is held from the translation to the end of
// compiling. Takes it, with wait waiting (until cancel_build) while another
// program holds it: 1 taken at once (or the lock is unusable: the build goes
// on unguarded, said in the log), 2 taken after a wait (the other build may
// have left a module), 0 cancelled, -1 held by another without wait.
int build_lock(const paths_t& p, plat_lock_t* lock, bool wait) {
    plat_mkdir(p.cache.c_str());
    bool waited = false;
    for (;;) {
        long holder = 0;
        char err[256];
        const int got = plat_lock_try(lock, p.lock.c_str(), &holder, err, sizeof err);
        if (got > 0) return waited ? 2 : 1;
        if (got < 0) {
            fprintf(stderr, "rec: cannot lock %s: %s\n", p.lock.c_str(), err);
            return 1;
        }
        if (!waited) fprintf(stderr, "rec: process %ld is building this game's code; waiting for it\n", holder);
        if (!wait) return -1;
        waited = true;
        if (cancel_build) return 0;
        progress("Waiting for another program's build", COMPILE_FROM);
        plat_sleep_ms(200);
    }
}

// Whether the path is a regular file that opens for reading; a FIFO in the
// cache is refused without waiting for a writer.
bool opens(const std::string& path) {
    char why[256];
    FILE* f = plat_open_input(path.c_str(), false, why, sizeof why);
    if (f) fclose(f);
    return f != nullptr;
}

// A module file as its build left it: its size and FNV-1a digest.
struct file_sum_t {
    uint64_t size, digest;
};

bool file_sum(const std::string& path, file_sum_t* sum, char* err, size_t errsz) {
    FILE* f = plat_open_input(path.c_str(), false, err, errsz);
    if (!f) return false;
    std::vector<uint8_t> buf(1 << 16);
    *sum = {0, FNV_BASIS};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) {
        sum->digest = fnv1a(sum->digest, buf.data(), n);
        sum->size += n;
    }
    bool ok = !ferror(f);
    if (!ok) snprintf(err, errsz, "%s", strerror(errno));
    fclose(f);
    return ok;
}

// Notes the freshly linked module's size and digest beside it
// ("<module>.sum"), so that a later start loads the file only while it is
// what was built. False when the module cannot be read; a record that
// cannot be written only costs a rebuild at the next start.
bool record_module(const paths_t& p, char* err, size_t errsz) {
    file_sum_t sum;
    char why[256], text[64];
    if (!file_sum(p.module, &sum, why, sizeof why)) {
        snprintf(err, errsz, "%s: %s", p.module.c_str(), why);
        return false;
    }
    int n = snprintf(text, sizeof text, "%llu %016llx\n", (unsigned long long)sum.size,
                     (unsigned long long)sum.digest);
    if (!plat_write_file_replace(p.record.c_str(), text, (size_t)n, why, sizeof why))
        fprintf(stderr, "rec: cannot write %s: %s; the module is built again at the next start\n",
                p.record.c_str(), why);
    return true;
}

// The loader maps a module and runs its code without any check of its own:
// a truncated file crashes the program inside the loader and a changed one
// runs wrong code. A cached module is therefore loaded only when its size
// and digest are those recorded when it was built.
bool module_intact(const paths_t& p, char* msg, size_t size) {
    file_sum_t now;
    char err[256];
    if (!file_sum(p.module, &now, err, sizeof err)) {
        snprintf(msg, size, "%s: %s", p.module.c_str(), err);
        return false;
    }
    unsigned long long bytes, digest;
    char text[64] = "", extra;
    FILE* f = plat_open_input(p.record.c_str(), false, err, sizeof err);
    size_t n = f ? fread(text, 1, sizeof text - 1, f) : 0;
    if (f) fclose(f);
    text[n] = 0;
    if (sscanf(text, "%llu %16llx%c", &bytes, &digest, &extra) != 3 || extra != '\n') {
        snprintf(msg, size, "%s: no record of its build, not loaded", p.module.c_str());
        return false;
    }
    if (now.size != bytes)
        snprintf(msg, size, "%s: damaged: %llu bytes, %llu when it was built", p.module.c_str(),
                 (unsigned long long)now.size, bytes);
    else if (now.digest != digest)
        snprintf(msg, size, "%s: damaged: its contents changed after it was built", p.module.c_str());
    return now.size == bytes && now.digest == digest;
}

// Source i of a build with n game-code files: rec_000.c.., rec_tab.c,
// rec_dsp.c, rec_dsp_0.c..rec_dsp_5.c.
std::string source_name(const std::string& dir, int i) {
    char name[32];
    if (i < nsources)
        snprintf(name, sizeof name, "rec_%03d.c", i);
    else if (i == nsources)
        snprintf(name, sizeof name, "rec_tab.c");
    else if (i == nsources + 1)
        snprintf(name, sizeof name, "rec_dsp.c");
    else
        snprintf(name, sizeof name, "rec_dsp_%d.c", i - nsources - 2);
    return dir + "/" + name;
}

int source_count() { return nsources + 2 + DSP_FILES; }

// One compiler run.
struct job_t {
    std::vector<std::string> args;
    bool overflow = false;
    void add(const std::string& a) {
        if ((int)args.size() + 1 >= JOB_SLOTS)
            overflow = true;
        else
            args.push_back(a);
    }
};

typedef void (*tick_fn)(int finished, int total);

// The compiler's own words about a failure, from what a run added to the
// log after offset `from`: the first line that reports an error or a
// failure (a full disk, a missing header...), else the last line.
std::string log_reason(const std::string& log, uint64_t from) {
    char why[256];
    FILE* f = plat_open_input(log.c_str(), false, why, sizeof why);
    if (!f) return "";
    std::string text;
    uint64_t size = 0;
    if (plat_file_size(f, &size) && size > from && plat_seek(f, from)) {
        text.resize((size_t)std::min<uint64_t>(size - from, 1 << 20));
        text.resize(fread(&text[0], 1, text.size(), f));
    }
    fclose(f);
    std::string first, last;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        last = line;
        if (first.empty() && (line.find("rror") != std::string::npos || line.find("failed") != std::string::npos))
            first = line;
    }
    std::string r = first.empty() ? last : first;
    return r.size() > 300 ? r.substr(0, 300) : r;
}

// Runs the jobs, at most `limit` at once, their output appended to the log.
// One failure stops further starts; the running ones are still waited for.
// A failure's reason goes into err: the system's, or the compiler's from
// the log.
bool run_all(const std::vector<job_t>& jobs, int limit, const std::string& log, tick_fn tick, char* err,
             size_t errsz) {
    for (const job_t& j : jobs)
        if (j.overflow) {
            snprintf(err, errsz, "%s: too many arguments", j.args[0].c_str());
            return false;
        }
    uint64_t log_from = 0;
    char why[256];
    if (FILE* f = plat_open_input(log.c_str(), false, why, sizeof why)) {
        if (!plat_file_size(f, &log_from)) log_from = 0;
        fclose(f);
    }
    int fd = plat_open_append(log.c_str());
    if (fd < 0) {
        snprintf(err, errsz, "cannot write %s: %s", log.c_str(), strerror(errno));
        return false;
    }
    const int count = (int)jobs.size();
    std::vector<long> running;
    std::vector<int> running_job;
    int started = 0, finished = 0;
    bool failed = false;
    while (finished < count) {
        while ((int)running.size() < limit && started < count && !failed) {
            const job_t& j = jobs[started];
            // The same limit as a quoted command line with a space after
            // each argument, so an over-long job fails before it starts.
            size_t len = 0;
            for (const std::string& a : j.args) {
                if (len + a.size() + 3 + 1 > LINE_BYTES) failed = true;
                len += a.size() + 3;
            }
            if (failed) {
                snprintf(err, errsz, "%s: command line too long", j.args[0].c_str());
                break;
            }
            std::vector<char*> argv;
            for (const std::string& a : j.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            long pid;
            if (!plat_spawn(argv.data(), fd, &pid, err, errsz)) {
                fprintf(stderr, "rec: %s\n", err);
                failed = true;
                break;
            }
            running.push_back(pid);
            running_job.push_back(started);
            started++;
        }
        if (running.empty()) break;
        if (cancel_build && !failed) {
            for (long pid : running) plat_kill(pid);
            snprintf(err, errsz, "stopped");
            failed = true;
        }
        int index, status;
        int r = plat_wait_any(running.data(), (int)running.size(), POLL_MS, &index, &status);
        if (r < 0) {
            if (!failed) snprintf(err, errsz, "cannot wait for the compiler: %s", strerror(errno));
            failed = true;
            break;
        }
        if (r > 0) {
            const std::string& who = jobs[running_job[index]].args[0];
            running.erase(running.begin() + index);
            running_job.erase(running_job.begin() + index);
            finished++;
            if (status != 0 && !failed) {
                failed = true;
                snprintf(err, errsz, "%s: exit status %d", who.c_str(), status);
            }
        }
        if (tick) tick(finished, count);
    }
    for (long pid : running) plat_wait(pid);
    plat_close(fd);
    if (failed && !cancel_build) {
        std::string said = log_reason(log, log_from);
        size_t n = strlen(err);
        if (!said.empty() && n < errsz) snprintf(err + n, errsz - n, ": %s", said.c_str());
    }
    return !failed;
}

void compile_tick(int finished, int total) {
    progress("Compiling the game code", compile_from + (compile_to - compile_from) * finished / total);
}

int parallel_limit() {
    int n = plat_cpu_count();
    return n < 1 ? 1 : n > PARALLEL_MAX ? PARALLEL_MAX : n;
}

// Compiles every source and links the module with one compiler; in Zig mode
// through its "cc" command for this system. False with the reason in err.
bool build_with(const std::string& compiler, bool zig, const paths_t& p, char* err, size_t errsz) {
    auto start = [&](job_t& j) {
        j.add(compiler);
        if (zig) {
            j.add("cc");
            j.add("-target");
            j.add(PLAT_ZIG_TARGET);
        }
    };
    std::vector<job_t> jobs(source_count());
    for (int k = 0; k < source_count(); k++) {
        // The sound pieces compile slowest (every DSP instruction is
        // inlined): started first, they do not hold up the end of the build.
        const int i = k < DSP_FILES ? nsources + 2 + k : k - DSP_FILES;
        job_t& j = jobs[k];
        start(j);
        // Position-independent code: the objects go into a shared library.
        for (const char* a : {"-O1", "-fPIC", "-fvisibility=hidden", "-fno-stack-protector", "-DREC_MODULE", "-w", "-I"})
            j.add(a);
        j.add(p.src);
        j.add("-c");
        j.add(source_name(p.src, i));
        j.add("-o");
        j.add(source_name(p.src, i) + ".o");
    }
    compile_from = COMPILE_FROM;
    compile_to = COMPILE_TO;
    if (!run_all(jobs, parallel_limit(), p.log, compile_tick, err, errsz)) return false;
    std::vector<job_t> link(1);
    start(link[0]);
    link[0].add("-shared");
    link[0].add("-o");
    link[0].add(p.module);
    for (int i = 0; i < source_count(); i++) link[0].add(source_name(p.src, i) + ".o");
    progress("Linking", 0.92);
    return run_all(link, 1, p.log, nullptr, err, errsz) && record_module(p, err, errsz);
}

// TinyCC's runtime files: the tools folder beside the program when present,
// else the system's installation.
std::string tcc_dir() {
    std::string own = std::string(base_dir()) + "tools/tcc";
    return plat_is_dir(own.c_str()) ? own : std::string(REC_TCC_DIR);
}

// The bundled Zig needs Windows 10 or later; a system that reports no
// version of its own has no such limit.
bool zig_runs_here() {
    unsigned long major, minor;
    if (!plat_os_version(&major, &minor) || major > 9) return true;
    fprintf(stderr, "rec: Windows %lu.%lu: the bundled Zig needs Windows 10, trying the other compilers\n", major,
            minor);
    return false;
}

// The compiler state holding the code of the TinyCC module in use.
TCCState* tcc_in_use;

// Compiles the sources in memory with the TinyCC library linked into the
// program: the compiler state holding the code, or null with the reason.
TCCState* tcc_compile(const std::string& src, char* err, size_t errsz) {
    TCCState* s = tcc_new();
    if (!s) {
        snprintf(err, errsz, "TinyCC failed to start");
        return nullptr;
    }
    std::string dir = tcc_dir();
    tcc_set_lib_path(s, dir.c_str());
    tcc_set_options(s, "-w -nostdlib");
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
    tcc_add_include_path(s, src.c_str());
    tcc_define_symbol(s, "REC_MODULE", "1");
    for (int i = 0; i < source_count(); i++) {
        std::string path = source_name(src, i);
        if (cancel_build || tcc_add_file(s, path.c_str()) < 0) {
            snprintf(err, errsz, "TinyCC could not compile %s", path.c_str());
            tcc_delete(s);
            return nullptr;
        }
        progress("Compiling the game code (TinyCC)", COMPILE_FROM + 0.55 * (i + 1) / source_count());
    }
    // Without the C library TinyCC still needs its own helpers (64-bit
    // integer and floating-point conversions); an archive only gives what is
    // missing so far, so it comes after the sources.
    std::string runtime = dir + "/libtcc1.a";
    if (tcc_add_file(s, runtime.c_str()) < 0) {
        snprintf(err, errsz, "TinyCC could not load %s", runtime.c_str());
        tcc_delete(s);
        return nullptr;
    }
    if (tcc_relocate(s, TCC_RELOCATE_AUTO) < 0) {
        snprintf(err, errsz, "TinyCC could not link the game code");
        tcc_delete(s);
        return nullptr;
    }
    return s;
}

// Takes compiled TinyCC code into use. The compiler state is kept while its
// code is in use, that is until another module replaces it.
bool tcc_take(TCCState* s, char* err, size_t errsz) {
    auto init = (rec_module_init_fn)tcc_get_symbol(s, REC_MODULE_INIT);
    char why[256];
    if (!rec_use_module(&machine_cpu, init, why, sizeof why)) {
        snprintf(err, errsz, "TinyCC build is not usable: %s", why);
        tcc_delete(s);
        return false;
    }
    if (tcc_in_use) tcc_delete(tcc_in_use);
    tcc_in_use = s;
    return true;
}

bool load_with_tcc(const std::string& src, char* err, size_t errsz) {
    TCCState* s = tcc_compile(src, err, errsz);
    return s && tcc_take(s, err, errsz);
}

bool write_text(const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
}

// RAM0 and RAM2 after the profile's boot frames; empty when a fault stopped
// the CPU (the machine stays as it stopped, for the program to report).
std::vector<uint8_t> capture() {
    std::vector<uint8_t> snapshot(CORE_RAM0_SIZE + CORE_RAM2_SIZE);
    if (!core_boot_capture((int)game.boot_frames, snapshot.data(),
                           [](double done) { progress("Reading the game's code", 0.3 * done); }))
        return {};
    return snapshot;
}

// What a compile produced: a module file, TinyCC code in memory, or nothing.
enum built_t { BUILT_NONE, BUILT_FILE, BUILT_TCC };
struct built_code_t {
    built_t kind = BUILT_NONE;
    TCCState* tcc = nullptr;
    std::string with;  // the success message
};

// Takes what a compile produced into use; false with the reason in err.
bool take_built(const paths_t& p, const built_code_t& b, char* err, size_t errsz) {
    if (b.kind == BUILT_FILE) return rec_build_load_file(p.module.c_str(), err, errsz);
    if (b.kind != BUILT_TCC || !tcc_take(b.tcc, err, errsz)) return false;
    write_text(p.marker, TCC_MARKER_TEXT);
    return true;
}

// Tries the compilers in order until one builds a module that loads; with
// load unset (a build on a worker thread) until one builds one, which is
// then only described in *built, to be taken into use by the caller. A
// failed compile leaves its reasons in build.log; the last load or TinyCC
// error goes into the message when nothing worked.
bool compile_module(const paths_t& p, bool load, built_code_t* built, char* msg, size_t size) {
    const char* with = diag.build_with;
    char err[512] = "";
    auto done = [&](built_t kind, TCCState* tcc, const char* text) {
        built->kind = kind;
        built->tcc = tcc;
        built->with = text;
        if (load && !take_built(p, *built, err, sizeof err)) {
            *built = built_code_t{};
            return false;
        }
        snprintf(msg, size, "%s", text);
        return true;
    };
    std::string zig = std::string(base_dir()) + "tools/zig/zig" + PLAT_EXE_SUFFIX;
    if (opens(zig) && (!with || !strcmp(with, "zig")) && zig_runs_here()) {
        std::string zig_cache = std::string(data_dir()) + "cache/zig";
        plat_setenv("ZIG_GLOBAL_CACHE_DIR", zig_cache.c_str());
        plat_setenv("ZIG_LOCAL_CACHE_DIR", zig_cache.c_str());
        progress("Compiling the game code (Zig)", COMPILE_FROM);
        if (build_with(zig, true, p, err, sizeof err) && done(BUILT_FILE, nullptr, "translated code built with Zig"))
            return true;
    }
    const bool cc_allowed = !with || !strcmp(with, "cc");
    const bool tcc_allowed = !with || !strcmp(with, "tcc");
    if (cc_allowed) {
        for (const char* name : {"cc", "gcc", "clang"}) {
            char path[4096];
            if (!plat_find_program(name, path, sizeof path)) continue;
            progress("Compiling the game code", COMPILE_FROM);
            const std::string text = std::string("translated code built with ") + name;
            if (build_with(path, false, p, err, sizeof err) && done(BUILT_FILE, nullptr, text.c_str())) return true;
        }
    }
    if (tcc_allowed) {
        TCCState* s = tcc_compile(p.src, err, sizeof err);
        if (s && done(BUILT_TCC, s, "translated code built with TinyCC (slower; see README)")) return true;
    }
    snprintf(msg, size, "no compiler worked (%s); running on the interpreter", err);
    return false;
}

}  // namespace

uint64_t rec_build_key() {
    uint64_t h = fnv1a(FNV_BASIS, machine_cpu.rom, ROM_SIZE);
    h = fnv1a_le(h, ide_image_id(), 8);
    rec_dsp_image_t images[DSP_IMAGES_MAX];
    int n = sound_code_images(images, DSP_IMAGES_MAX);
    for (int i = 0; i < n; i++) {
        h = fnv1a_le(h, images[i].base, 2);
        for (int w = 0; w < images[i].words; w++) h = fnv1a_le(h, images[i].image[w], 4);
    }
    h = fnv1a_le(h, 4, 4);  // version tag
    h = fnv1a_le(h, REC_ABI_VERSION, 4);  // a module of another layout is never looked up
    return h;
}

void rec_build_paths(char* module, char* src_dir, size_t size) {
    paths_t p = make_paths();
    snprintf(module, size, "%s", p.module.c_str());
    snprintf(src_dir, size, "%s", p.src.c_str());
}

bool rec_build_load_file(const char* path, char* msg, size_t size) {
    char err[512];
    void* lib = plat_lib_open(path, err, sizeof err);
    if (!lib) {
        snprintf(msg, size, "%s: %s", path, err);
        return false;
    }
    auto init = (rec_module_init_fn)plat_lib_sym(lib, REC_MODULE_INIT);
    char why[256];
    if (!rec_use_module(&machine_cpu, init, why, sizeof why)) {
        plat_lib_close(lib);
        snprintf(msg, size, "%s: not a usable module: %s", path, why);
        return false;
    }
    if (size) *msg = 0;
    return true;
}

bool rec_build_load_cached(char* msg, size_t size) {
    progress_cb = nullptr;
    paths_t p = make_paths();
    char why[256];
    FILE* f = plat_open_input(p.module.c_str(), false, why, sizeof why);
    if (f) fclose(f);
    if (f || strcmp(why, strerror(ENOENT)) != 0) {
        if (module_intact(p, msg, size) && rec_build_load_file(p.module.c_str(), msg, size)) {
            snprintf(msg, size, "translated code loaded");
            return true;
        }
        // Not silently: the cache is rebuilt or the game runs interpreted.
        fprintf(stderr, "rec: %s\n", msg);
    }
    int n = 0;
    for (;; n++) {
        char name[32];
        snprintf(name, sizeof name, "/rec_%03d.c", n);
        if (!opens(p.src + name)) break;
    }
    if (n == 0 || !opens(p.marker)) return false;
    nsources = n;
    char err[512];
    if (!load_with_tcc(p.src, err, sizeof err)) {
        snprintf(msg, size, "%s", err);
        return false;
    }
    snprintf(msg, size, "translated code built with TinyCC");
    return true;
}

namespace {

// The machine's part of a build, on the caller's thread: the capture run and
// the translation. False with the outcome in msg.
bool build_prepare(const paths_t& p, rec_build_gen_t* gen, char* msg, size_t size) {
    plat_mkdir(p.cache.c_str());
    plat_mkdir(p.src.c_str());
    remove(p.log.c_str());
    std::vector<uint8_t> snapshot = capture();
    if (snapshot.empty()) {
        snprintf(msg, size, "the game stopped at a fault while loading; running on the interpreter");
        return false;
    }
    progress("Translating the game's code", 0.3);
    rec_dsp_image_t images[DSP_IMAGES_MAX];
    int nimages = sound_code_images(images, DSP_IMAGES_MAX);
    char err[512] = "";
    if (!rec_build_generate(snapshot.data(), snapshot.data() + RAM0_SIZE, images, nimages, p.src.c_str(), gen, err,
                            sizeof err)) {
        snprintf(msg, size, "translation failed: %s", err);
        return false;
    }
    nsources = gen->nfiles;
    // A marker left by an earlier build would outlive the compiler it named;
    // the old module and its record make way for the new ones (a FIFO in
    // the module's place would hold up the linker).
    remove(p.marker.c_str());
    remove(p.module.c_str());
    remove(p.record.c_str());
    return true;
}

// A module in use whose code is not what was translated is released.
bool build_verify(const rec_build_gen_t& gen, bool ok, char* msg, size_t size) {
    if (ok && machine_cpu.rec.mod && machine_cpu.rec.mod->image_hash != gen.image_hash) {
        rec_unload(&machine_cpu);
        snprintf(msg, size, "the built code does not match the game; running on the interpreter");
        return false;
    }
    return ok;
}

// The background build: compiling runs on the worker thread, which touches
// nothing of the machine; the caller's thread reads its progress and takes
// the result into use.
struct background_t {
    std::thread worker;
    std::atomic<bool> done{false};
    std::mutex lock;  // guards text and fraction
    std::string text;
    double fraction = 0;
    paths_t paths;
    rec_build_gen_t gen = {};
    built_code_t built;
    char msg[512] = "";
    plat_lock_t build_lock = {};  // the cache's lock of this module
    bool other = false;  // another program builds: its module is taken once its lock is free
};
background_t* bg;

void background_progress(const char* text, double fraction) {
    std::lock_guard<std::mutex> hold(bg->lock);
    bg->text = text;
    bg->fraction = fraction;
}

// Ends the worker and forgets the build; a module file it had not finished
// is removed, so that the next start builds again instead of finding a
// part of one.
void background_end(bool stop) {
    if (!bg) return;
    if (stop) cancel_build = true;
    bg->worker.join();
    cancel_build = false;
    if (bg->built.kind == BUILT_NONE && !bg->other) {
        remove(bg->paths.module.c_str());
        remove(bg->paths.record.c_str());
    }
    if (bg->built.kind == BUILT_TCC && stop) tcc_delete(bg->built.tcc);
    plat_lock_release(&bg->build_lock);
    delete bg;
    bg = nullptr;
    progress_cb = nullptr;
}

}  // namespace

bool rec_build(rec_progress_fn cb, char* msg, size_t size) {
    progress_cb = cb;
    paths_t p = make_paths();
    plat_lock_t lock = {};
    // After another program's build its module serves (the build runs only when it left none).
    if (build_lock(p, &lock, true) == 2 && rec_build_load_cached(msg, size)) {
        progress_cb = cb;
        plat_lock_release(&lock);
        snprintf(msg, size, "translated code loaded, built by another program");
        return true;
    }
    progress_cb = cb;
    rec_build_gen_t gen = {};
    if (!build_prepare(p, &gen, msg, size)) {
        plat_lock_release(&lock);
        return false;
    }
    built_code_t built;
    const bool ok = build_verify(gen, compile_module(p, true, &built, msg, size), msg, size);
    plat_lock_release(&lock);
    progress("Done", 1.0);
    return ok;
}

bool rec_build_start(rec_progress_fn cb, char* msg, size_t size) {
    background_end(true);
    progress_cb = cb;
    paths_t p = make_paths();
    plat_lock_t lock = {};
    if (build_lock(p, &lock, false) < 0) {
        // The machine is not needed: the worker only waits for the other build.
        bg = new background_t;
        bg->paths = p;
        bg->other = true;
        bg->text = "Waiting for another program's build";
        bg->fraction = COMPILE_FROM;
        progress_cb = background_progress;
        bg->worker = std::thread([] {
            build_lock(bg->paths, &bg->build_lock, true);
            bg->done = true;
        });
        return true;
    }
    rec_build_gen_t gen = {};
    if (!build_prepare(p, &gen, msg, size)) {
        plat_lock_release(&lock);
        return false;
    }
    bg = new background_t;
    bg->build_lock = lock;
    bg->paths = p;
    bg->gen = gen;
    bg->text = "Compiling the game code";
    bg->fraction = COMPILE_FROM;
    progress_cb = background_progress;
    bg->worker = std::thread([] {
        compile_module(bg->paths, false, &bg->built, bg->msg, sizeof bg->msg);
        bg->done = true;
    });
    return true;
}

bool rec_build_running() { return bg != nullptr; }

bool rec_build_poll(char* text, size_t size, double* fraction) {
    if (!bg) return false;
    std::lock_guard<std::mutex> hold(bg->lock);
    snprintf(text, size, "%s", bg->text.c_str());
    *fraction = bg->fraction;
    return bg->done;
}

bool rec_build_adopt(char* msg, size_t size) {
    if (!bg || !bg->done) return false;
    if (bg->other) {
        const bool ok = rec_build_load_cached(msg, size);
        if (ok)
            snprintf(msg, size, "translated code loaded, built by another program");
        else
            snprintf(msg, size, "another program's build left no usable module; running on the interpreter");
        background_end(false);
        return ok;
    }
    char err[512] = "";
    bool ok = bg->built.kind != BUILT_NONE;
    if (ok && !take_built(bg->paths, bg->built, err, sizeof err)) {
        snprintf(msg, size, "no compiler worked (%s); running on the interpreter", err);
        ok = false;
    } else {
        snprintf(msg, size, "%s", bg->msg);
    }
    if (!ok) bg->built = built_code_t{};  // a failed TinyCC state is already gone
    ok = build_verify(bg->gen, ok, msg, size);
    background_end(false);
    return ok;
}

void rec_build_stop() { background_end(true); }
