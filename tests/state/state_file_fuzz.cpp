// libFuzzer target: state files of any content loaded into the whole board
// (its real disk and sound board, the test game running) must never crash,
// a file that is accepted must run, and a refused one must leave the
// machine exactly as it was.
//
// A file that ends in a checksum trailer gets the checksum its bytes need,
// so that changed bytes reach the checks of every part instead of all
// failing the checksum. FW_FUZZ_SEED names a directory to write seeds into:
// a state of the game playing sounds, with and without its trailer, and its
// core blob over pages of zeros.
// FW_FUZZ_WORK is where the scratch files go (default /tmp).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/machine.h"
#include "cpu/cpu.h"
#include "devices/dcs.h"
#include "devices/ide.h"
#include "state/real_machine.h"
#include "state/state.h"
#include "support/test_util.h"

namespace {

constexpr char TRAILER_MAGIC[8] = {'S', 'M', '2', 'C', 'H', 'E', 'C', 'K'};
constexpr size_t TRAILER = 16;

std::string work, file_path, pristine_path;
std::vector<uint8_t> before, now;
bool have_before;

// RAM, the disk's settings area and the core blob.
void machine_bytes(std::vector<uint8_t>& b) {
    b.assign(machine_cpu.ram, machine_cpu.ram + RAM_SIZE);
    b.insert(b.end(), ide_tracked(), ide_tracked() + STATE_SETTINGS_PAGES * STATE_PAGE_BYTES);
    size_t sizes[STATE_CORE_PARTS];
    size_t n = state_core_sizes(sizes);
    b.resize(b.size() + n);
    state_core_capture(b.data() + b.size() - n);
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* w = getenv("FW_FUZZ_WORK");
    work = std::string(w && *w ? w : "/tmp") + "/fw-fuzz-state-" + std::to_string(getpid());
    file_path = work + ".input";
    pristine_path = work + ".pristine";
    std::string why;
    if (!real_machine_start("sm1", std::string(TG_FILES) + "/sm1", work + ".settings", &why)) {
        fprintf(stderr, "fuzz: %s\n", why.c_str());
        abort();
    }
    real_machine_play(90);
    if (!state_save_file(pristine_path.c_str(), nullptr, 0)) abort();
    if (const char* seeds = getenv("FW_FUZZ_SEED")) {
        std::string file = test_util::read_file(pristine_path);
        test_util::write_file(std::string(seeds) + "/playing.state", file);
        std::string plain = file.substr(0, file.size() - TRAILER);
        plain[20] = 0;  // no checksum flag
        test_util::write_file(std::string(seeds) + "/playing-no-trailer.state", plain);
        // The same core blob over pages of zeros: a small file in which most
        // changes land in the parts.
        size_t sizes[STATE_CORE_PARTS];
        std::string small = plain.substr(0, STATE_FILE_HEADER + state_core_sizes(sizes));
        for (int p = 0; p < STATE_PAGES; p++) small += std::string("\x00\x04\x00\x00", 4);
        test_util::write_file(std::string(seeds) + "/playing-zero-pages.state", small);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= TRAILER && !memcmp(data + size - TRAILER, TRAILER_MAGIC, 8)) {
        std::vector<uint8_t> sealed(data, data + size);
        uint64_t h = fnv1a(FNV_BASIS, data, size - TRAILER);
        for (int i = 0; i < 8; i++) sealed[size - 8 + i] = (uint8_t)(h >> 8 * i);
        write_bytes(file_path, sealed.data(), size);
    } else {
        write_bytes(file_path, data, size);
    }
    if (!have_before) {
        machine_bytes(before);
        have_before = true;
    }
    char err[512];
    if (state_load_file(file_path.c_str(), err, sizeof err)) {
        // Accepted: the CPU and the DSP run from it, then the machine goes
        // back to the state every input starts from.
        cpu_run(&machine_cpu, 2000);
        sound_run(20000);
        sound_run(0x10000);
        state_checkpoint();
        state_rollback();
        if (!state_load_file(pristine_path.c_str(), err, sizeof err)) abort();
        have_before = false;
        return 0;
    }
    machine_bytes(now);
    if (now != before) {
        fprintf(stderr, "fuzz: a refused state file changed the machine\n");
        abort();
    }
    return 0;
}
