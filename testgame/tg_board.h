/* The board as the test program's MIPS code sees it: register access, the
   two kinds of wait the run loop recognises, the disk and the sound latch,
   and drawing into a framebuffer. Shared by the boot ROM and the game. */
#ifndef TG_BOARD_H
#define TG_BOARD_H
#include <stdint.h>

#include "tg_profile.h"

#define IO32(a) (*(volatile uint32_t*)(0xA0000000u | (a)))
#define IO16(a) (*(volatile uint16_t*)(0xA0000000u | (a)))
#define IDE_REG(r) IO32(0x10000100u + 8u * (r))
#define IDE_DATA IO16(0x10000100u)
#define IDE_ALT_STATUS 0x10000170u

#define IDE_BSY 0x80u
#define IDE_DRQ 0x08u
#define IDE_ERR 0x01u

#define CAUSE_VBLANK 0x400u /* external line 0 */
#define CAUSE_DISK 0x800u   /* external line 1 */

#define FB0 ((volatile uint16_t*)0xA0030000u)
#define FB1 ((volatile uint16_t*)0xA0058000u)
#define RGB15(r, g, b) ((uint16_t)((r) | ((g) << 5) | ((b) << 10)))

static inline uint32_t cp0_cause(void) {
    uint32_t v;
    __asm__ volatile("mfc0 %0, $13" : "=r"(v));
    return v;
}
static inline uint32_t cp0_status(void) {
    uint32_t v;
    __asm__ volatile("mfc0 %0, $12" : "=r"(v));
    return v;
}
static inline void cp0_set_status(uint32_t v) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(v)); }

/* Vertical-blank waits in the shape the run loop skips (mfc0 Cause, nop,
   andi of the interrupt bit, branch back, nop). */
static inline void tg_wait_vblank(void) {
    uint32_t t;
    __asm__ volatile(".set noreorder\n1:\tmfc0 %0, $13\n\tnop\n\tandi %0, %0, 0x400\n\tbeq %0, $0, 1b\n\tnop\n\t.set reorder"
                     : "=&r"(t));
}
static inline void tg_wait_vblank_end(void) {
    uint32_t t;
    __asm__ volatile(".set noreorder\n1:\tmfc0 %0, $13\n\tnop\n\tandi %0, %0, 0x400\n\tbne %0, $0, 1b\n\tnop\n\t.set reorder"
                     : "=&r"(t));
}

/* Waits for the disk interrupt line with a timeout, in the shape of the
   games' own disk waits (a discarded read of the alternate status, mfc0
   Cause, timeout test, andi, branch back, counter step) so that the run
   loop skips the waiting. Returns the iterations left, 0 on timeout. */
static inline int32_t tg_disk_wait_irq(void) {
    uint32_t t;
    int32_t n = 0x400000;
    __asm__ volatile(
        ".set noreorder\n"
        "1:\tlw $0, 0(%2)\n"
        "\tmfc0 %0, $13\n"
        "\tbeq %1, $0, 2f\n"
        "\tandi %0, %0, 0x800\n"
        "\tbeq %0, $0, 1b\n"
        "\taddiu %1, %1, -1\n"
        "2:\n"
        ".set reorder"
        : "=&r"(t), "+r"(n)
        : "r"(0xA0000000u | IDE_ALT_STATUS)
        : "memory");
    return n;
}

/* Polls the status register until the drive is not busy; returns the status
   (0xFF after a long timeout). */
static inline uint32_t tg_ide_wait_not_busy(void) {
    for (uint32_t i = 0; i < 4000000u; i++) {
        uint32_t s = IDE_REG(7) & 0xFF;
        if (!(s & IDE_BSY)) return s;
    }
    return 0xFF;
}

static inline void tg_ide_lba(uint32_t lba, uint32_t count) {
    IDE_REG(2) = count & 0xFF;
    IDE_REG(3) = lba & 0xFF;
    IDE_REG(4) = (lba >> 8) & 0xFF;
    IDE_REG(5) = (lba >> 16) & 0xFF;
    IDE_REG(6) = 0xE0 | ((lba >> 24) & 0x0F);
}

/* Reads the 256 words of one sector from the data port. */
static inline void tg_ide_read_words(uint16_t* dst) {
    for (int i = 0; i < 256; i++) dst[i] = IDE_DATA;
}
static inline void tg_ide_write_words(const uint16_t* src) {
    for (int i = 0; i < 256; i++) IDE_DATA = src[i];
}

/* Reads count sectors (1-256) from lba by LBA addressing, waiting for the
   disk interrupt before each sector. Returns false on an error or timeout. */
static inline int tg_ide_read(uint32_t lba, uint32_t count, void* dst, uint32_t cmd) {
    tg_ide_lba(lba, count);
    IDE_REG(7) = cmd;
    uint16_t* p = (uint16_t*)dst;
    for (uint32_t s = 0; s < count; s++) {
        if (!tg_disk_wait_irq()) return 0;
        uint32_t st = IDE_REG(7) & 0xFF; /* acknowledges the interrupt */
        if (st & IDE_ERR) return 0;
        if (!(st & IDE_DRQ)) st = tg_ide_wait_not_busy();
        if (!(st & IDE_DRQ)) return 0;
        tg_ide_read_words(p + 256 * s);
    }
    return 1;
}

/* Sends a command to the sound board: the word into the data latch, then a
   rising edge of the strobe bit. Waits a while for the previous command to be
   taken first. */
static inline void tg_sound(uint32_t cmd) {
    for (int i = 0; i < 20000 && !(IO32(TG_REG_SNDSTAT) & 2); i++) {
    }
    IO32(TG_REG_SNDDATA) = cmd & 0xFFFF;
    IO32(TG_REG_SNDSTAT) = 0;
    IO32(TG_REG_SNDSTAT) = 2;
}

/* A 3x5 font of the digits and the few letters the screens use. */
static const uint16_t TG_FONT_DIGITS[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9,
                                            0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};
static inline void tg_rect(volatile uint16_t* fb, int x, int y, int w, int h, uint16_t c) {
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > 320) w = 320 - x;
    if (y + h > 240) h = 240 - y;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) fb[(y + j) * 320 + x + i] = c;
}
static inline void tg_glyph(volatile uint16_t* fb, int x, int y, uint16_t bits, int scale, uint16_t c) {
    for (int r = 0; r < 5; r++)
        for (int k = 0; k < 3; k++)
            if (bits & (1u << (14 - (r * 3 + k)))) tg_rect(fb, x + k * scale, y + r * scale, scale, scale, c);
}
/* Draws value in decimal with at least min_digits digits; returns the x after it. */
static inline int tg_number(volatile uint16_t* fb, int x, int y, uint32_t value, int min_digits, int scale,
                            uint16_t c) {
    char d[10];
    int n = 0;
    do {
        d[n++] = (char)(value % 10);
        value /= 10;
    } while (value && n < 10);
    while (n < min_digits && n < 10) d[n++] = 0;
    while (n--) {
        tg_glyph(fb, x, y, TG_FONT_DIGITS[(int)d[n]], scale, c);
        x += 4 * scale;
    }
    return x;
}

#endif
