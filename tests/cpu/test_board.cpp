#include "cpu/test_board.h"

#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"

test_board_t tb;

namespace {

uint32_t tb_read(uint32_t pa, int size) {
    tb.log.push_back({false, pa, 0, size});
    return tb.read_value;
}

void tb_write(uint32_t pa, uint32_t value, int size) {
    tb.log.push_back({true, pa, value, size});
    if (pa == TB_CONSOLE) {
        tb.console += (char)value;
    } else if (pa == TB_DONE || pa == TB_UNEXPECTED) {
        tb.done = true;
        tb.unexpected = pa == TB_UNEXPECTED;
        tb.exit_value = (int)value;
        cpu_idle = true;  // ends the current cpu_run at once
    } else if (pa == TB_IRQ) {
        cpu_set_irq(0, value != 0);
    }
}

}  // namespace

bool tb_boot(const std::string& rom_path, std::string* err) {
    tb = test_board_t{};
    cpu_set_bus({tb_read, tb_write});
    memset(ram, 0, sizeof ram);
    memset(rom, 0, sizeof rom);
    memset(ram_dirty, 0, sizeof ram_dirty);
    cpu_reset();
    if (rom_path.empty()) return true;
    FILE* f = fopen(rom_path.c_str(), "rb");
    if (!f) {
        *err = "cannot open " + rom_path;
        return false;
    }
    size_t n = fread(rom, 1, sizeof rom, f);
    fclose(f);
    if (!n) {
        *err = "empty " + rom_path;
        return false;
    }
    return true;
}

std::string tb_run_program(uint64_t budget) {
    uint64_t start = cpu.cycles;
    while (!tb.done && cpu.cycles - start < budget) cpu_run(100000);
    if (tb.unexpected) {
        char text[96];
        snprintf(text, sizeof text, "unexpected exception, cause %08x, epc %08x\n", (uint32_t)tb.exit_value,
                 (uint32_t)cpu.cp0[CP0_EPC]);
        return tb.console + text;
    }
    if (!tb.done) return tb.console + "did not finish\n";
    return tb.console + "exit " + std::to_string(tb.exit_value) + "\n";
}

void tb_load_code(uint32_t va, const std::vector<uint32_t>& words) {
    uint32_t pa = va & 0x1FFFFFFF;
    uint8_t* p = pa < RAM0_SIZE ? ram + pa : ram + RAM0_SIZE + (pa - 0x08000000);
    if (!words.empty()) memcpy(p, words.data(), words.size() * 4);
    cpu.pc = va;
    cpu.npc = va + 4;
}

std::string tb_capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "cannot run " + cmd;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}
