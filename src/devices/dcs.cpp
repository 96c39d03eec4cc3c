// The DCS sound board around the DSP core: ROM loading and booting, the
// board's memory map behind the core's hooks, the host interface, the
// deferred cycle queue and the output ring.
#include "devices/dcs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/adsp.h"
#include "platform/diag.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t ROM_BYTES = 0x80000;  // one sound ROM
constexpr uint32_t ROM_SLOT = 0x100000;  // ROM words between two ROMs
constexpr uint32_t ROM_WORD_MASK = 0x7FFFFF;
constexpr uint32_t EXT_WORDS = 2048;

// Saved whole in the state blob.
struct board_t {
    uint32_t ext[EXT_WORDS];  // external RAM, 24 bits a word
    uint16_t bank;            // 4096-word page of the ROM space
    uint16_t latch;
    uint8_t latch_full;  // bytes rather than bools: a loaded blob may hold anything
    uint8_t held;        // the host holds the reset line
    double rate;
};
board_t b;

// The ROM space stores one byte per ROM word: a loaded word reads as the
// byte with 0xFF above it, the rest of each slot (and absent ROMs) as 0xFFFF.
uint8_t rom_bytes[SOUND_ROMS][ROM_BYTES];
const char* const* rom_names;
const sound_image_t* images;
bool roms_ok;
bool log_sound;

int16_t ring[SOUND_RING];
uint32_t ring_w, ring_r;  // running counts

uint16_t queue[SOUND_QUEUE];
int queue_len;

uint32_t image_words[SOUND_MAX_IMAGES][SOUND_IMAGE_WORDS];

uint16_t rom_word(uint32_t addr) {
    addr &= ROM_WORD_MASK;
    uint32_t off = addr % ROM_SLOT;
    return off < ROM_BYTES ? (uint16_t)(0xFF00 | rom_bytes[addr / ROM_SLOT][off]) : 0xFFFF;
}

// A 24-bit program word from the low bytes of three ROM words, as the boot
// loader packs them (the fourth byte of each group is unused).
uint32_t rom_program_word(uint32_t addr, uint32_t k) {
    uint32_t at = addr + 4 * k;
    return (uint32_t)(rom_word(at) & 0xFF) << 16 | (uint32_t)(rom_word(at + 1) & 0xFF) << 8 | (rom_word(at + 2) & 0xFF);
}

// Words a boot page holds, from its header byte.
uint32_t boot_length(uint32_t page) {
    uint32_t n = (rom_word(page + 3) & 0xFF) + 1u;
    return n * 8 > 1024 ? 1024 : n * 8;
}

void boot() {
    uint32_t page = (uint32_t)b.bank * 4096;
    uint32_t* ipm = adsp_internal_pm();
    uint32_t len = boot_length(page);
    for (uint32_t k = 0; k < len; k++) ipm[k] = rom_program_word(page, k);
    adsp_code_reload();
}

void lower_irqs() {
    adsp_set_irq(ADSP_IRQ0, 0);
    adsp_set_irq(ADSP_IRQ1, 0);
    adsp_set_irq(ADSP_IRQ2, 0);
}

// Translated code may cover any of the three program mirrors of a RAM word.
void ext_changed(uint32_t off) {
    for (uint16_t base = 0x0800; base < 0x2000; base += 0x0800) adsp_pm_changed((uint16_t)(base + off));
}

uint32_t hook_pm_read(uint16_t addr) {
    return addr >= 0x0800 && addr < 0x2000 ? b.ext[addr & 0x7FF] : 0;
}

void hook_pm_write(uint16_t addr, uint32_t word) {
    if (addr < 0x0800 || addr >= 0x2000) return;
    b.ext[addr & 0x7FF] = word & 0xFFFFFF;
    ext_changed(addr & 0x7FF);
}

uint16_t hook_dm_read(uint16_t addr) {
    if (addr < 0x2000) return (uint16_t)(b.ext[addr & 0x7FF] >> 8);
    if (addr < 0x3000) return rom_word((uint32_t)b.bank * 4096 + (addr - 0x2000u));
    if (addr >= 0x3400 && addr < 0x3800) {
        b.latch_full = 0;
        adsp_set_irq(ADSP_IRQ2, 0);
        return b.latch;
    }
    return 0xFFFF;
}

void hook_dm_write(uint16_t addr, uint16_t value) {
    if (addr < 0x2000) {
        uint32_t& w = b.ext[addr & 0x7FF];
        w = (uint32_t)value << 8 | (w & 0xFF);
        ext_changed(addr & 0x7FF);
    } else if (addr >= 0x3000 && addr < 0x3400) {
        b.bank = value & 0x7FF;
    }
}

void hook_sample(int16_t s) {
    ring[ring_w % SOUND_RING] = s;
    ring_w++;
    if (ring_w - ring_r > (uint32_t)SOUND_RING) ring_r = ring_w - SOUND_RING;
}

void hook_rate(double hz) {
    if (log_sound && hz != b.rate) fprintf(stderr, "dcs: sample rate %.1f Hz\n", hz);
    b.rate = hz;
}

void hook_reboot() {
    adsp_reset();
    boot();
}

const adsp_hooks_t HOOKS = {hook_pm_read, hook_pm_write, hook_dm_read, hook_dm_write,
                            hook_sample,  hook_rate,     hook_reboot};

// Runs the queued slices in their own sizes, so the result does not depend
// on when the queue is drained; slices queued while reset is held are lost.
void drain() {
    for (int i = 0; i < queue_len; i++)
        if (!b.held) adsp_run(queue[i]);
    queue_len = 0;
}

void rom_clear() { memset(rom_bytes, 0xFF, sizeof rom_bytes); }

}  // namespace

void sound_set_roms(const char* const names[SOUND_ROMS], const sound_image_t list[SOUND_MAX_IMAGES]) {
    rom_names = names;
    images = list;
}

bool sound_init(const char* dir, sound_rom_faults_t* faults) {
    log_sound = diag.log_sound;
    rom_clear();
    sound_rom_faults_t found = {false, true, 0, "", ""};
    auto line = [&](const char* fmt, auto... args) {
        size_t len = strlen(found.lines);
        snprintf(found.lines + len, sizeof found.lines - len, fmt, args...);
    };
    // Names one unusable ROM and what is wrong with it.
    auto fault = [&](int i, const char* what) {
        size_t len = strlen(found.list);
        found.unusable++;
        snprintf(found.list + len, sizeof found.list - len, "%s%s: %s", len ? "; " : "", rom_names[i], what);
    };
    roms_ok = true;
    for (int i = 0; i < SOUND_ROMS; i++) {
        char path[4096], why[256];
        snprintf(path, sizeof path, "%s/%s", dir, rom_names[i]);
        // Only regular files: a FIFO would wait for a writer forever.
        FILE* f = plat_open_input(path, false, why, sizeof why);
        if (!f) {
            line("%s: %s\n", path, why);
            fault(i, why);
            found.silent |= i == 0;
            roms_ok = false;
            continue;
        }
        size_t n = fread(rom_bytes[i], 1, ROM_BYTES, f);
        fclose(f);
        // A short ROM keeps what was read; the rest stays 0xFF.
        memset(rom_bytes[i] + n, 0xFF, ROM_BYTES - n);
        if (n == ROM_BYTES) continue;
        line("dcs: %s has %zu bytes, not %u\n", path, n, ROM_BYTES);
        snprintf(why, sizeof why, "%zu bytes, not %u", n, ROM_BYTES);
        fault(i, why);
        found.silent |= i == 0 && n == 0;
        found.only_absent = false;
        roms_ok = false;
    }
    // The DSP boots from the first ROM: without it no program runs at all.
    if (!roms_ok)
        line("%s", found.silent ? "dcs: sound ROMs missing, running silent\n"
                                : "dcs: sound ROMs incomplete, sounds may be missing or wrong\n");
    if (faults) *faults = roms_ok ? sound_rom_faults_t{} : found;
    sound_power_on();
    return roms_ok;
}

void sound_power_on() {
    queue_len = 0;
    adsp_init(&HOOKS);
    memset(&b, 0, sizeof b);
    b.rate = 31250;
    adsp_reset();
    lower_irqs();
    boot();
}

void sound_reset_w(uint32_t value) {
    drain();
    if (value) {
        b.held = 0;
        return;
    }
    if (!b.held && log_sound) fprintf(stderr, "dcs: reset asserted\n");
    b.bank = 0;
    b.latch_full = 0;
    b.held = 1;
    adsp_reset();
    lower_irqs();
    boot();
}

void sound_data_w(uint32_t value) {
    drain();
    if (log_sound) fprintf(stderr, "dcs: cmd %04x\n", value & 0xFFFF);
    b.latch = (uint16_t)value;
    b.latch_full = 1;
    adsp_set_irq(ADSP_IRQ2, 1);
}

int sound_input_empty() {
    drain();
    return b.latch_full ? 0 : 1;
}

void sound_run(int cycles) {
    if (cycles < 1) return;
    if (cycles > 0xFFFF) {
        drain();
        if (!b.held) adsp_run(cycles);
        return;
    }
    if (queue_len == SOUND_QUEUE) drain();
    queue[queue_len++] = (uint16_t)cycles;
}

double sound_rate() {
    drain();
    return b.rate;
}

int sound_fetch(int16_t* out, int max) {
    drain();
    if (max < 1) return 0;
    uint32_t unread = ring_w - ring_r;
    uint32_t n = (uint32_t)max < unread ? (uint32_t)max : unread;
    for (uint32_t i = 0; i < n; i++) out[i] = ring[(ring_r + i) % SOUND_RING];
    ring_r += n;
    return (int)n;
}

size_t sound_state(uint8_t* buf, bool load) {
    size_t size = sizeof b + adsp_state(nullptr, false);
    if (!buf) return size;
    if (load) {
        queue_len = 0;
        memcpy(&b, buf, sizeof b);
        adsp_state(buf + sizeof b, true);
        adsp_code_reload();
    } else {
        drain();
        memcpy(buf, &b, sizeof b);
        adsp_state(buf + sizeof b, false);
    }
    return size;
}

bool sound_state_valid(const uint8_t* buf) {
    board_t s;
    memcpy(&s, buf, sizeof s);
    for (uint32_t w : s.ext)
        if (w > 0xFFFFFF) return false;
    // The rate is the DSP's clock over its sample period, or the power-on rate.
    constexpr double RATE_MIN = 10000000.0 / (2 * 0x10000 * 16), RATE_MAX = 10000000.0 / 32;
    if (s.bank > 0x7FF || s.latch_full > 1 || s.held > 1 || !(s.rate >= RATE_MIN && s.rate <= RATE_MAX)) return false;
    return adsp_state_valid(buf + sizeof s);
}

int sound_code_images(rec_dsp_image_t* out, int max) {
    if (!roms_ok || max < 1) return 0;
    int count = 0;
    for (int i = 0; i < SOUND_MAX_IMAGES && count < max; i++) {
        const sound_image_t& e = images[i];
        if (!e.words && !e.from_header) break;
        uint32_t len = e.from_header ? boot_length(e.rom_word) : e.words;
        if (len > SOUND_IMAGE_WORDS) len = SOUND_IMAGE_WORDS;
        for (uint32_t k = 0; k < len; k++) image_words[count][k] = rom_program_word(e.rom_word, k);
        out[count] = rec_dsp_image_t{nullptr, e.addr, (uint16_t)len, image_words[count]};
        count++;
    }
    return count;
}
