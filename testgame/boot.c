/* The boot ROM: checks RAM, shows a boot screen, sets the disk up and loads
   the game image from it into RAM2, the way the games' own boot code does:
   IDENTIFY, sector reads by LBA and by CHS, READ MULTIPLE, and waits on the
   disk interrupt. Returns the game's entry point to the reset code. */
#include "tg_board.h"

#ifndef TG_VERSION
#define TG_VERSION 1
#endif

/* Header sector in front of the game image (written by tg_mkdisk). */
struct image_header_t {
    uint32_t magic, sectors, load, entry, bytes, sum;
};

static uint16_t sector[256];
static int row_y = 40;

/* One line of the boot screen: a status block and up to two numbers. */
static void boot_line(int ok, uint32_t a, uint32_t b) {
    tg_rect(FB0, 20, row_y, 16, 10, ok ? RGB15(4, 28, 4) : RGB15(31, 2, 2));
    int x = tg_number(FB0, 48, row_y, a, 1, 2, RGB15(31, 31, 31));
    if (b != 0xFFFFFFFFu) tg_number(FB0, x + 12, row_y, b, 1, 2, RGB15(31, 31, 20));
    row_y += 16;
}

void boot_show_fault(uint32_t cause, uint32_t epc) {
    tg_rect(FB0, 0, 0, 320, 240, RGB15(20, 0, 0));
    tg_number(FB0, 20, 100, cause, 8, 3, RGB15(31, 31, 31));
    tg_number(FB0, 20, 130, epc, 10, 3, RGB15(31, 31, 31));
    IO32(TG_REG_P1_VIDEO) = 0;
}

static void halt(void) {
    for (;;) tg_wait_vblank();
}

/* Writes, reads back and clears address-dependent 64-bit patterns over a
   window; a mismatch is a RAM fault. */
static int ram_check(uint32_t base, uint32_t bytes) {
    volatile uint64_t* p = (volatile uint64_t*)base;
    uint32_t n = bytes / 8;
    for (uint32_t i = 0; i < n; i++) p[i] = ((uint64_t)(base + 8 * i) << 32) ^ 0xA5A5F00Dull ^ i;
    for (uint32_t i = 0; i < n; i++)
        if (p[i] != (((uint64_t)(base + 8 * i) << 32) ^ 0xA5A5F00Dull ^ i)) return 0;
    for (uint32_t i = 0; i < n; i++) p[i] = 0;
    return 1;
}

/* A command without data: waits for its interrupt and acknowledges it. */
static int ide_simple(uint32_t cmd, uint32_t count, uint32_t dh) {
    IDE_REG(2) = count;
    IDE_REG(6) = dh;
    IDE_REG(7) = cmd;
    if (!tg_disk_wait_irq()) return 0;
    return !(IDE_REG(7) & IDE_ERR);
}

/* Reads sectors with CHS addressing, one command per sector. */
static int ide_read_chs(uint32_t lba, uint32_t count, uint8_t* dst) {
    for (uint32_t s = 0; s < count; s++, lba++) {
        uint32_t cyl = lba / (TG_HEADS * TG_SECTORS), rest = lba % (TG_HEADS * TG_SECTORS);
        IDE_REG(2) = 1;
        IDE_REG(3) = rest % TG_SECTORS + 1;
        IDE_REG(4) = cyl & 0xFF;
        IDE_REG(5) = cyl >> 8;
        IDE_REG(6) = 0xA0 | rest / TG_SECTORS;
        IDE_REG(7) = 0x21;
        if (!tg_disk_wait_irq()) return 0;
        if (!(IDE_REG(7) & IDE_DRQ)) return 0;
        tg_ide_read_words((uint16_t*)(dst + 512 * s));
    }
    return 1;
}

uint32_t boot_main(void) {
    /* Boot screen: a blue gradient with the version's band of colour. */
    for (int y = 0; y < 240; y++) tg_rect(FB0, 0, y, 320, 1, RGB15(0, y / 16, 8 + y / 12));
    tg_rect(FB0, 0, 0, 320, 24, TG_VERSION == 1 ? RGB15(28, 20, 0) : RGB15(0, 24, 28));
    tg_number(FB0, 8, 6, TG_NAME_TAG, 1, 3, RGB15(0, 0, 0));
    tg_number(FB0, 40, 6, TG_VERSION, 1, 3, RGB15(0, 0, 0));
    IO32(TG_REG_P1_VIDEO) = 0;

    /* Sound board: hold it in reset, then let it boot. */
    IO32(TG_REG_P2_SNDRST) = 0;
    IO32(TG_REG_P2_SNDRST) = 1;

    /* RAM: a window of RAM0 below the framebuffers and one at every MB of RAM2. */
    int ok = ram_check(0x80020000u, 0x8000);
    for (uint32_t mb = 0; mb < 8 && ok; mb++) ok = ram_check(0x88000000u + (mb << 20) + 0x80000u, 0x1000);
    boot_line(ok, 8 * 1024 + 512, 0xFFFFFFFFu);
    if (!ok) halt();

    /* The disk: software reset, our geometry, then IDENTIFY. */
    IO32(IDE_ALT_STATUS) = 0x04;
    IO32(IDE_ALT_STATUS) = 0x00;
    tg_ide_wait_not_busy();
    ok = ide_simple(0x91, TG_SECTORS, 0xA0 | (TG_HEADS - 1));
    IDE_REG(6) = 0xA0;
    IDE_REG(7) = 0xEC;
    ok = ok && tg_disk_wait_irq() && (IDE_REG(7) & IDE_DRQ);
    if (ok) tg_ide_read_words(sector);
    ok = ok && sector[1] == TG_CYLINDERS && sector[3] == TG_HEADS && sector[6] == TG_SECTORS;
    boot_line(ok, sector[1], sector[6]);
    if (!ok) halt();
    ok = ide_simple(0xC6, 16, 0xA0);

    /* The image header by LBA, the first sectors by CHS, the rest with READ
       MULTIPLE in commands of up to 128 sectors. */
    struct image_header_t hdr;
    ok = ok && tg_ide_read(TG_IMAGE_HDR_LBA, 1, sector, 0x20);
    hdr = *(struct image_header_t*)sector;
    ok = ok && hdr.magic == TG_IMAGE_MAGIC && hdr.load == TG_RAM2_LOAD && hdr.sectors <= 8192;
    boot_line(ok, hdr.sectors, hdr.bytes);
    if (!ok) halt();
    uint8_t* dst = (uint8_t*)hdr.load;
    uint32_t lba = TG_IMAGE_HDR_LBA + 1, left = hdr.sectors;
    uint32_t first = left < 4 ? left : 4;
    ok = ide_read_chs(lba, first, dst);
    lba += first, dst += 512 * first, left -= first;
    while (ok && left) {
        uint32_t n = left < 128 ? left : 128;
        ok = tg_ide_read(lba, n, dst, 0xC4);
        lba += n, dst += 512 * n, left -= n;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; ok && i < hdr.bytes / 4; i++) sum = sum * 31 + ((uint32_t*)hdr.load)[i];
    ok = ok && sum == hdr.sum;
    boot_line(ok, sum >> 16, sum & 0xFFFF);
    if (!ok) halt();
    return hdr.entry;
}
