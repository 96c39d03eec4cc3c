// The "--dis" listing: where each address is read from, where it stops, and
// the RAM snapshots loaded for SM2_DIS_RAM.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "board/machine.h"
#include "cpu/cpu.h"
#include "app/main_dis.h"
#include "platform/diag.h"

namespace {

std::string listing(uint32_t addr, uint32_t count) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(main_dis_listing(addr, count), 0);
    return testing::internal::GetCapturedStdout();
}

class MainDis : public testing::Test {
protected:
    void SetUp() override {
        memset(machine_cpu.ram, 0, RAM_SIZE);
        memset(machine_cpu.rom, 0, ROM_SIZE);
        diag.dis_ram = false;
    }
};

TEST_F(MainDis, BootRomWords) {
    put32(machine_cpu.rom + 0, 0x3C08BFC0);
    put32(machine_cpu.rom + 4, 0x03E00008);
    put32(machine_cpu.rom + 8, 0x1000FFFF);
    put32(machine_cpu.rom + 12, 0x00000000);
    EXPECT_EQ(listing(0xBFC00000, 4),
              "bfc00000: 3c08bfc0  lui t0,0xbfc0\n"
              "bfc00004: 03e00008  jr ra\n"
              "bfc00008: 1000ffff  beq zero,zero,bfc00008\n"
              "bfc0000c: 00000000  nop\n");
}

TEST_F(MainDis, RegionsAndTheirEnds) {
    put32(machine_cpu.ram + 0x100, 0x27BDFFE0);              // RAM0
    put32(machine_cpu.ram + RAM0_SIZE + 0x10, 0x8FBF001C);   // RAM2
    put32(machine_cpu.ram + RAM_SIZE - 4, 0x0000000C);       // last word of RAM2
    put32(machine_cpu.rom + ROM_SIZE - 4, 0x42000018);       // last word of the ROM
    struct {
        uint32_t addr, count;
        const char *text;
    } cases[] = {
        {0x80000100, 1, "80000100: 27bdffe0  addiu sp,sp,-32\n"},
        {0xA0000100, 1, "a0000100: 27bdffe0  addiu sp,sp,-32\n"},
        {0x00000100, 1, "00000100: 27bdffe0  addiu sp,sp,-32\n"},
        {0x88000010, 1, "88000010: 8fbf001c  lw ra,28(sp)\n"},
        {0xA8000010, 1, "a8000010: 8fbf001c  lw ra,28(sp)\n"},
        // The listing stops at the first address outside the three regions.
        {0x887FFFFC, 5, "887ffffc: 0000000c  syscall zero,zero,zero\n"},
        {0xBFC7FFFC, 3, "bfc7fffc: 42000018  eret\n"},
        {0xB0000000, 4, ""},
        {0x80080000, 1, ""},
        // A word that would run past the end of memory is not read.
        {0x887FFFFE, 1, ""},
        {0xBFC7FFFD, 1, ""},
        {0x80000000, 0, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(listing(c.addr, c.count), c.text) << std::hex << c.addr;
}

TEST_F(MainDis, LoadsRamSnapshotsWhenAsked) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(FW_BINARY_DIR) / "tests/app/dis_snapshot";
    fs::create_directories(dir);
    std::vector<uint8_t> ram0(RAM0_SIZE), ram2(RAM2_SIZE);
    put32(ram0.data() + 8, 0x03E00008);
    put32(ram2.data() + 0x7FFFFC, 0x00851021);
    FILE *f = fopen((dir / "ram0.bin").c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(ram0.data(), 1, ram0.size(), f);
    fclose(f);
    f = fopen((dir / "ram2.bin").c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(ram2.data(), 1, ram2.size(), f);
    fclose(f);
    fs::path old = fs::current_path();
    fs::current_path(dir);

    put32(machine_cpu.ram + 8, 0x0000000D);  // replaced by the snapshot only when asked
    EXPECT_EQ(listing(0x80000008, 1), "80000008: 0000000d  break zero,zero,zero\n");
    diag.dis_ram = true;
    EXPECT_EQ(listing(0x80000008, 1), "80000008: 03e00008  jr ra\n");
    EXPECT_EQ(listing(0x887FFFFC, 1), "887ffffc: 00851021  addu v0,a0,a1\n");

    // A missing snapshot is skipped and leaves memory as it was.
    fs::remove(dir / "ram2.bin");
    put32(machine_cpu.ram + RAM0_SIZE, 0x24020001);
    EXPECT_EQ(listing(0x88000000, 1), "88000000: 24020001  addiu v0,zero,1\n");
    fs::current_path(old);
}

}  // namespace
