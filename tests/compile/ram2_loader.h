#pragma once
// A boot ROM that does what a game's loader does for the translator: copies
// a program image to 0x88000000 in RAM2 and then waits, as a game does, in
// a loop on the Cause register that the board recognises as idle (the
// program itself is never run). The image goes at ROM offset 0x1000.
#include <cstdint>
#include <cstring>
#include <string>

constexpr uint32_t RAM2_LOADER_IMAGE = 0x1000;

// Fills the ROM image (rom_size bytes); false when the image does not fit.
inline bool ram2_loader_rom(const std::string& image, uint8_t* rom, size_t rom_size) {
    if (image.empty() || image.size() > rom_size - RAM2_LOADER_IMAGE) return false;
    memset(rom, 0, rom_size);
    memcpy(rom + RAM2_LOADER_IMAGE, image.data(), image.size());
    const uint32_t bytes = (uint32_t)(image.size() + 3) & ~3u;
    const uint32_t loader[] = {
        0x3c08bfc0,                      // lui t0, 0xbfc0
        0x35080000 | RAM2_LOADER_IMAGE,  // ori t0, t0, 0x1000
        0x3c098800,                      // lui t1, 0x8800
        0x3c0a0000 | bytes >> 16,        // lui t2, bytes >> 16
        0x354a0000 | (bytes & 0xffff),   // ori t2, t2, bytes & 0xffff
        0x8d0b0000,                      // 1: lw t3, 0(t0)
        0x25080004,                      // addiu t0, t0, 4
        0xad2b0000,                      // sw t3, 0(t1)
        0x254afffc,                      // addiu t2, t2, -4
        0x1540fffb,                      // bne t2, zero, 1b
        0x25290004,                      // addiu t1, t1, 4
        0x3c089fc0,                      // lui t0, 0x9fc0: the ROM through KSEG0,
        0x3508003c,                      // ori t0, t0, 0x3c  where idle loops are looked for
        0x01000008,                      // jr t0
        0x00000000,
        0x400b6800,                      // 0x3c: 2: mfc0 t3, Cause
        0x00000000,                      // nop
        0x316b0100,                      // andi t3, t3, 0x100 (software interrupt 0, never set)
        0x1160fffc,                      // beq t3, zero, 2b
        0x00000000,
        0x1000fffa,                      // b 2b
        0x00000000,
    };
    for (size_t i = 0; i < sizeof loader / 4; i++)
        for (int b = 0; b < 4; b++) rom[4 * i + b] = (uint8_t)(loader[i] >> 8 * b);
    return true;
}
