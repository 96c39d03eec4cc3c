// Which parts of two state files differ: for finding where two machines that
// should be identical (the two sides of a netplay session) first parted.
#include <cstddef>
#include <cstdio>
#include <vector>

#include "cpu/cpu.h"
#include "devices/adsp.h"
#include "state/state.h"

namespace {

// One named component of a file image: off counts bytes from the start of the image
// state_read_file builds, which is the core blob followed by every page unpacked.
struct range_t {
    char name[48];
    size_t off, len;
};

// The file image's components in order: the CPU record's groups, the other
// core parts (the sound board's record ends with the DSP's), then every page.
std::vector<range_t> components() {
    // Each part's record length, in the core blob's order, so the running offset below follows the
    // image layout.
    size_t sizes[STATE_CORE_PARTS];
    state_core_sizes(sizes);
    std::vector<range_t> r;
    auto add = [&](const char* name, size_t off, size_t len) {
        range_t c;
        snprintf(c.name, sizeof c.name, "%s", name);
        c.off = off;
        c.len = len;
        r.push_back(c);
    };
    // These groups treat the CPU record as cpu_t's bytes from offset 0; "CPU timers" runs from
    // cycles to the end of the CPU record, so it covers whatever follows cycles.
    add("CPU registers", 0, offsetof(cpu_t, cp0));
    add("CPU CP0", offsetof(cpu_t, cp0), sizeof(cpu_t::cp0));
    add("CPU FPU", offsetof(cpu_t, fpr), offsetof(cpu_t, tlb) - offsetof(cpu_t, fpr));
    add("CPU TLB", offsetof(cpu_t, tlb), sizeof(cpu_t::tlb));
    add("CPU timers", offsetof(cpu_t, cycles), sizes[0] - offsetof(cpu_t, cycles));
    size_t off = sizes[0];
    add("translated code", off, sizes[1]);
    off += sizes[1];
    add("disk", off, sizes[2]);
    off += sizes[2];
    // With no buffer the DSP's record call gives only its size; the DSP's bytes are the last dsp
    // bytes of the sound board's record.
    const size_t dsp = adsp_state(nullptr, false);
    add("sound board", off, sizes[3] - dsp);
    add("DSP", off + sizes[3] - dsp, dsp);
    off += sizes[3];
    add("board", off, sizes[4]);
    off += sizes[4];
    for (int p = 0; p < STATE_PAGES; p++, off += STATE_PAGE_BYTES) {
        char name[48];
        const int ram0_pages = (int)(RAM0_SIZE / STATE_PAGE_BYTES);
        // Pages below the RAM0 page count are named by their RAM0 offset, the rest of RAM by their
        // RAM2 offset, the last STATE_SETTINGS_PAGES by their index.
        if (p < ram0_pages)
            snprintf(name, sizeof name, "RAM0 page %d (0x%05x)", p, p * STATE_PAGE_BYTES);
        else if (p < STATE_RAM_PAGES)
            snprintf(name, sizeof name, "RAM2 page %d (0x%06x)", p - ram0_pages, (p - ram0_pages) * STATE_PAGE_BYTES);
        else
            snprintf(name, sizeof name, "disk settings page %d", p - STATE_RAM_PAGES);
        add(name, off, STATE_PAGE_BYTES);
    }
    return r;
}

}  // namespace

bool state_diff_files(const char* a, const char* b, void (*line)(const char* text), char* err, size_t errsz) {
    std::vector<uint8_t> ia, ib;
    // When a is missing or unreadable, ia stays empty and the fallback message names a; otherwise
    // it names b.
    if (!state_read_file(a, &ia, err, errsz) || !state_read_file(b, &ib, err, errsz)) {
        if (!*err) snprintf(err, errsz, "%s is not a state file", ia.empty() ? a : b);
        return false;
    }
    int differ = 0;
    for (const range_t& c : components()) {
        // first starts at c.len as the "no difference seen" mark.
        size_t first = c.len, count = 0;
        for (size_t k = 0; k < c.len; k++)
            if (ia[c.off + k] != ib[c.off + k]) {
                if (first == c.len) first = k;
                count++;
            }
        if (!count) continue;
        char text[128];
        snprintf(text, sizeof text, "%s: %zu of %zu bytes differ, the first at +0x%zx", c.name, count, c.len, first);
        line(text);
        differ++;
    }
    char text[64];
    // Example: two differing parts give "2 parts differ".
    if (differ)
        snprintf(text, sizeof text, differ == 1 ? "%d part differs" : "%d parts differ", differ);
    else
        snprintf(text, sizeof text, "the states are the same");
    line(text);
    return true;
}
