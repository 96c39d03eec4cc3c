// libFuzzer target: a state file of any content given to state_load_file
// must never crash, and when it is refused nothing in the machine changes.
// Set FW_FUZZ_SEED to a path to have a valid state file written there first
// (a seed for the corpus: only files with the right header reach the deeper
// checks).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/game.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "state/fake_devices.h"
#include "state/state.h"

namespace {

std::string file_path;
std::vector<uint8_t> before;  // RAM, settings area and core blob of the machine

// Fills b with the machine's bytes; b keeps its storage between calls.
void machine_bytes(std::vector<uint8_t>& b) {
    b.assign(machine_cpu.ram, machine_cpu.ram + RAM_SIZE);
    b.insert(b.end(), fake_ide.tracked, fake_ide.tracked + sizeof fake_ide.tracked);
    size_t sizes[STATE_CORE_PARTS];
    size_t n = state_core_sizes(sizes);
    b.resize(b.size() + n);
    state_core_capture(b.data() + b.size() - n);
}
std::vector<uint8_t> now;
bool have_before;

void build_machine() {
    fake_devices_reset();
    game_select(&game_sm1);
    for (size_t i = 0; i < ROM_SIZE; i++) machine_cpu.rom[i] = (uint8_t)(i * 13 + 1);
    machine_reset();
    // A few pages of varied content, so the seed has runs of every kind.
    for (uint32_t i = 0; i < 4096; i += 3) {
        uint32_t v = i * 2654435761u;
        memcpy(machine_cpu.ram + 0x80000 + 4 * i, &v, 4);
    }
    memset(machine_cpu.ram + 0x30000, 0x5A, 4096);
    fake_ide.tracked[12345] = 7;
    machine_cpu.cpu.pc = 0x88000000;
    state_init();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    build_machine();
    if (const char* seed = getenv("FW_FUZZ_SEED"))
        if (!state_save_file(seed, nullptr, 0)) fprintf(stderr, "fuzz: cannot write %s\n", seed);
    // Written for every input: on a memory file system when there is one.
    file_path = std::string(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/fw-fuzz-state-" +
                std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(file_path.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    if (!have_before) {
        machine_bytes(before);
        have_before = true;
    }
    char err[512];
    if (state_load_file(file_path.c_str(), err, sizeof err)) {
        // Accepted: the machine must be usable. Run a little and go back.
        cpu_run(&machine_cpu, 2000);
        state_checkpoint();
        state_rollback();
        build_machine();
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
