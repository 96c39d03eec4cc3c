#include "cpu/test_board.h"

#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"

test_board_t tb;
cpu_ctx_t tb_cpu;

namespace {

uint32_t tb_read(void*, uint32_t pa, int size) {
    tb.log.push_back({false, pa, 0, size});
    return tb.read_value;
}

void tb_write(void*, uint32_t pa, uint32_t value, int size) {
    tb.log.push_back({true, pa, value, size});
    if (pa == TB_CONSOLE) {
        tb.console += (char)value;
    } else if (pa == TB_DONE || pa == TB_UNEXPECTED) {
        tb.done = true;
        tb.unexpected = pa == TB_UNEXPECTED;
        tb.exit_value = (int)value;
        tb_cpu.idle.idle = true;  // ends the current cpu_run at once
    } else if (pa == TB_IRQ) {
        cpu_set_irq(&tb_cpu, 0, value != 0);
    }
}

}  // namespace

bool tb_boot(const std::string& rom_path, std::string* err) {
    // Starting from a fresh board drops the previous test's log, console text and done flag.
    tb = test_board_t{};
    cpu_set_bus(&tb_cpu, {&tb, tb_read, tb_write});
    memset(tb_cpu.ram, 0, RAM_SIZE);
    memset(tb_cpu.rom, 0, ROM_SIZE);
    memset(tb_cpu.ram_dirty, 0, RAM_PAGES);
    cpu_reset(&tb_cpu);
    if (rom_path.empty()) return true;
    FILE* f = fopen(rom_path.c_str(), "rb");
    if (!f) {
        *err = "cannot open " + rom_path;
        return false;
    }
    size_t n = fread(tb_cpu.rom, 1, ROM_SIZE, f);
    fclose(f);
    if (!n) {
        *err = "empty " + rom_path;
        return false;
    }
    return true;
}

std::string tb_run_program(uint64_t budget) {
    uint64_t start = tb_cpu.cpu.cycles;
    while (!tb.done && tb_cpu.cpu.cycles - start < budget) cpu_run(&tb_cpu, 100000);
    if (tb.unexpected) {
        char text[96];
        snprintf(text, sizeof text, "unexpected exception, cause %08x, epc %08x\n", (uint32_t)tb.exit_value,
                 (uint32_t)tb_cpu.cpu.cp0[CP0_EPC]);
        return tb.console + text;
    }
    if (!tb.done) return tb.console + "did not finish\n";
    return tb.console + "exit " + std::to_string(tb.exit_value) + "\n";
}

void tb_load_code(uint32_t va, const std::vector<uint32_t>& words) {
    uint32_t pa = va & 0x1FFFFFFF;
    // Example: va 0x88000010 gives pa 0x08000010, which is past RAM0, so the words land at ram +
    // RAM0_SIZE + 0x10.
    uint8_t* p = pa < RAM0_SIZE ? tb_cpu.ram + pa : tb_cpu.ram + RAM0_SIZE + (pa - 0x08000000);
    if (!words.empty()) memcpy(p, words.data(), words.size() * 4);
    tb_cpu.cpu.pc = va;
    tb_cpu.cpu.npc = va + 4;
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
