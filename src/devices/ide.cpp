// The ATA drive: task file, PIO transfers of 512-byte sectors as 256 words,
// IDENTIFY DEVICE, command timing and the interrupt to the CPU.
#include "devices/ide.h"

#include "devices/ide_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/diag.h"

constexpr uint8_t ST_BSY = 0x80, ST_DRDY = 0x40, ST_DSC = 0x10, ST_DRQ = 0x08, ST_ERR = 0x01;
constexpr uint8_t ST_READY = ST_DRDY | ST_DSC;            // 0x50
constexpr uint8_t ST_DATA = ST_DRDY | ST_DSC | ST_DRQ;    // 0x58
constexpr uint8_t ST_FAILED = ST_DRDY | ST_ERR;           // 0x41
constexpr uint8_t ERR_ABORTED = 0x04, ERR_NOT_FOUND = 0x10;
constexpr uint8_t DH_LBA = 0x40, DH_DRIVE1 = 0x10;
constexpr uint8_t DC_NIEN = 0x02, DC_SRST = 0x04;
constexpr int IRQ_LINE = 1;
constexpr uint32_t IDENTIFY_LBA = 0xFFFFFFFF;  // the buffer holds identify data
constexpr int WORDS = 256;

static void no_board_irq(int, bool) {}
static bool no_board_instant() { return false; }
static ide_host_t host = {no_board_irq, no_board_instant};

void ide_set_host(const ide_host_t& h) { host = h; }

// Command timing in CPU cycles, as measured on the cabinet.
constexpr int64_t T_COMMAND = 200;
constexpr int64_t T_NEXT_SECTOR = 12800;
constexpr int64_t T_SEQUENTIAL = 112800;
constexpr int64_t T_SEEK = 1712800;

// The drive record, saved whole by ide_state. Laid out without padding so
// that the blob (and hashes of it) depend only on the fields.
struct ide_drive_t {
    uint64_t image_size;
    int64_t event;  // cycles until the pending event; negative = none
    uint32_t cylinders, heads, sectors;
    uint32_t total_sectors;
    uint32_t lba;
    uint32_t next_lba;  // the sector after the last one a read loaded
    int32_t word_index;
    int32_t remaining;  // sectors left in the command, the current one included
    int32_t multiple;
    uint8_t features, error, count, sector, cyl_lo, cyl_hi, drive_head, status, devctl, command;
    uint8_t reading, writing, irq_pending, first_sector;
    uint16_t buffer[WORDS];
    uint16_t identify[WORDS];
    uint8_t zero[6];
};
static_assert(sizeof(ide_drive_t) == 1096, "the drive record has no padding");

static ide_drive_t drive;
static ide_drive_t power_on;

static bool drive1() { return drive.drive_head & DH_DRIVE1; }

static void schedule(int64_t cycles) { drive.event = cycles; }

static uint32_t current_lba() {
    const ide_drive_t& d = drive;
    if (d.drive_head & DH_LBA)
        return (uint32_t)(d.drive_head & 15) << 24 | (uint32_t)d.cyl_hi << 16 | (uint32_t)d.cyl_lo << 8 | d.sector;
    uint32_t cylinder = (uint32_t)d.cyl_hi << 8 | d.cyl_lo;
    return (cylinder * d.heads + (d.drive_head & 15)) * d.sectors + d.sector - 1;
}

// Writes `lba` back into the address registers in the current mode.
static void set_address(uint32_t lba) {
    ide_drive_t& d = drive;
    if (d.drive_head & DH_LBA) {
        d.sector = (uint8_t)lba;
        d.cyl_lo = (uint8_t)(lba >> 8);
        d.cyl_hi = (uint8_t)(lba >> 16);
        d.drive_head = (uint8_t)((d.drive_head & 0xF0) | (lba >> 24 & 15));
        return;
    }
    // A geometry of zero can only come from a damaged state blob.
    uint32_t sectors = d.sectors ? d.sectors : 1;
    uint32_t per_cylinder = (d.heads ? d.heads : 1) * sectors;
    uint32_t cylinder = lba / per_cylinder, rest = lba % per_cylinder;
    d.cyl_lo = (uint8_t)cylinder;
    d.cyl_hi = (uint8_t)(cylinder >> 8);
    d.drive_head = (uint8_t)((d.drive_head & 0xF0) | (rest / sectors & 15));
    d.sector = (uint8_t)(rest % sectors + 1);
}

static void advance_address() {
    drive.lba++;
    set_address(drive.lba);
    drive.count--;
}

// Loads the sector at the current LBA for a read and schedules its interrupt.
static void load_sector() {
    ide_drive_t& d = drive;
    if (d.lba >= d.total_sectors) {
        d.status = ST_FAILED;
        d.error = ERR_NOT_FOUND;
        d.reading = 0;
        schedule(T_COMMAND);
        return;
    }
    uint8_t bytes[IDE_SECTOR_BYTES];
    ide_sector_read(d.lba, bytes);
    for (int i = 0; i < WORDS; i++) d.buffer[i] = (uint16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    d.word_index = 0;
    if (host.instant_disk()) {
        d.status = ST_DATA;
        schedule(T_COMMAND);
        return;
    }
    // The first sector of a command waits for a seek unless it follows on
    // from the previous read.
    int64_t wait = T_NEXT_SECTOR;
    if (d.first_sector) wait = d.lba == d.next_lba ? T_SEQUENTIAL : T_SEEK;
    d.first_sector = 0;
    d.next_lba = d.lba + 1;
    d.status = ST_BSY;
    schedule(wait);
}

static int sector_count() { return drive.count ? drive.count : 256; }

static void run_command(uint8_t cmd) {
    ide_drive_t& d = drive;
    if (diag.log_ide)
        fprintf(stderr, "ide: cmd %02x count=%d sec=%d cyl=%d dh=%02x lba=%u\n", cmd, d.count, d.sector,
                d.cyl_hi << 8 | d.cyl_lo, d.drive_head, current_lba());
    d.command = cmd;
    d.error = 0;
    d.irq_pending = 0;
    host.set_irq(IRQ_LINE, false);
    d.reading = d.writing = 0;
    if (drive1()) {
        d.status = 0;
        return;
    }
    switch (cmd) {
    case 0x20: case 0x21: case 0xC4:  // read sectors, read multiple
        d.lba = current_lba();
        d.reading = 1;
        d.first_sector = 1;
        d.remaining = sector_count();
        load_sector();
        break;
    case 0x30: case 0x31: case 0xC5:  // write sectors, write multiple
        d.lba = current_lba();
        d.writing = 1;
        d.word_index = 0;
        d.status = ST_DATA;
        d.remaining = sector_count();
        break;
    case 0xEC:  // identify device
        memcpy(d.buffer, d.identify, sizeof d.buffer);
        d.reading = 1;
        d.word_index = 0;
        d.lba = IDENTIFY_LBA;
        d.remaining = 1;
        d.status = ST_DATA;
        schedule(T_COMMAND);
        break;
    case 0x91:  // initialize device parameters
        if (d.count != 0) {
            d.sectors = d.count;
            d.heads = (d.drive_head & 15) + 1u;
        }
        d.status = ST_READY;
        schedule(T_COMMAND);
        break;
    case 0xC6:  // set multiple mode
        d.multiple = d.count;
        d.status = ST_READY;
        schedule(T_COMMAND);
        break;
    case 0x40: case 0x41: case 0x70: case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE5: case 0xE6: case 0xEF:
        d.status = ST_READY;
        schedule(T_COMMAND);
        break;
    default:
        if (cmd >= 0x10 && cmd <= 0x1F) {  // recalibrate
            d.status = ST_READY;
        } else {
            fprintf(stderr, "ide: unknown command %02x\n", cmd);
            d.status = ST_FAILED;
            d.error = ERR_ABORTED;
        }
        schedule(T_COMMAND);
        break;
    }
}

static int read_data() {
    ide_drive_t& d = drive;
    if (!d.reading || !(d.status & ST_DRQ) || d.word_index < 0 || d.word_index >= WORDS) return 0xFFFF;
    int w = d.buffer[d.word_index++];
    if (d.word_index < WORDS) return w;
    d.status &= (uint8_t)~ST_DRQ;
    if (d.lba != IDENTIFY_LBA) advance_address();
    if (--d.remaining > 0) {
        load_sector();
    } else {
        d.reading = 0;
        d.status = ST_READY;
    }
    return w;
}

static void write_data(uint16_t value) {
    ide_drive_t& d = drive;
    if (!d.writing || !(d.status & ST_DRQ) || d.word_index < 0 || d.word_index >= WORDS) return;
    d.buffer[d.word_index++] = value;
    if (d.word_index < WORDS) return;
    if (d.lba < d.total_sectors) {  // a sector beyond the end is dropped
        uint8_t bytes[IDE_SECTOR_BYTES];
        for (int i = 0; i < WORDS; i++) {
            bytes[2 * i] = (uint8_t)d.buffer[i];
            bytes[2 * i + 1] = (uint8_t)(d.buffer[i] >> 8);
        }
        ide_sector_write(d.lba, bytes);
    }
    advance_address();
    d.word_index = 0;
    if (--d.remaining > 0) {
        d.status = ST_DATA;
    } else {
        d.writing = 0;
        d.status = ST_READY;
    }
    schedule(T_COMMAND);
}

int ide_read(int reg) {
    ide_drive_t& d = drive;
    switch (reg) {
    case 0: return read_data();
    case 1: return d.error;
    case 2: return d.count;
    case 3: return d.sector;
    case 4: return d.cyl_lo;
    case 5: return d.cyl_hi;
    case 6: return d.drive_head | 0xA0;
    case 7:
        d.irq_pending = 0;
        host.set_irq(IRQ_LINE, false);
        return drive1() ? 0 : d.status;
    default: return 0xFF;
    }
}

void ide_write(int reg, uint32_t value) {
    ide_drive_t& d = drive;
    uint8_t b = (uint8_t)value;
    switch (reg) {
    case 0: write_data((uint16_t)value); break;
    case 1: d.features = b; break;
    case 2: d.count = b; break;
    case 3: d.sector = b; break;
    case 4: d.cyl_lo = b; break;
    case 5: d.cyl_hi = b; break;
    case 6: d.drive_head = b; break;
    case 7: run_command(b); break;
    default: break;
    }
}

int ide_alt_status() { return drive1() ? 0 : drive.status; }

void ide_devctl(uint32_t value) {
    ide_drive_t& d = drive;
    uint8_t before = d.devctl;
    d.devctl = (uint8_t)value;
    if ((d.devctl & DC_SRST) && !(before & DC_SRST)) {
        // The software reset leaves a scheduled event and a pending interrupt.
        d.status = ST_READY;
        d.reading = d.writing = 0;
        d.error = 1;
        d.count = 1;
        d.sector = 1;
        d.cyl_lo = d.cyl_hi = 0;
        d.drive_head = 0;
    }
    host.set_irq(IRQ_LINE, d.irq_pending && !(d.devctl & DC_NIEN));
}

void ide_tick(int64_t cycles) {
    ide_drive_t& d = drive;
    if (d.event < 0) return;
    d.event -= cycles;
    if (d.event >= 0) return;
    if (d.reading && (d.status & ST_BSY)) d.status = ST_DATA;
    d.irq_pending = 1;
    if (!(d.devctl & DC_NIEN)) host.set_irq(IRQ_LINE, true);
}

// ATA strings hold two characters per word, the first in the high byte.
static void put_string(uint16_t* words, int first, const char* text, int chars) {
    for (int i = 0; i < chars; i += 2) words[first + i / 2] = (uint16_t)(text[i] << 8 | text[i + 1]);
}

static void build_identify(uint16_t* id, uint32_t model_word) {
    const ide_drive_t& d = drive;
    memset(id, 0, WORDS * sizeof *id);
    uint32_t chs = d.cylinders * d.heads * d.sectors;
    id[0] = 0x045A;
    id[1] = (uint16_t)d.cylinders;
    id[3] = (uint16_t)d.heads;
    id[4] = (uint16_t)(d.sectors * IDE_SECTOR_BYTES);
    id[5] = IDE_SECTOR_BYTES;
    id[6] = (uint16_t)d.sectors;
    put_string(id, 10, "00000000000000000000", 20);
    put_string(id, 23, "1.0     ", 8);
    put_string(id, 27, "                                        ", 40);
    id[47] = 0x8010;
    id[49] = 0x0200;
    id[51] = 0x0200;
    id[53] = 0x0001;
    id[54] = (uint16_t)d.cylinders;
    id[55] = (uint16_t)d.heads;
    id[56] = (uint16_t)d.sectors;
    id[57] = (uint16_t)chs;
    id[58] = (uint16_t)(chs >> 16);
    id[60] = (uint16_t)d.total_sectors;
    id[61] = (uint16_t)(d.total_sectors >> 16);
    // The drive name sits where each game looks for it.
    if (model_word <= WORDS - 4) put_string(id, (int)model_word, "ST9150AG", 8);
}

bool ide_open(const char* image_path, const char* settings_path, uint32_t cylinders, uint32_t heads,
              uint32_t sectors, uint32_t model_word, char* err, size_t errsz) {
    if (!ide_image_open(image_path, err, errsz)) return false;
    uint64_t size = ide_image_size();
    if (size < IDE_SETTINGS_BYTES) {
        snprintf(err, errsz, "%s: too small", image_path);
        return false;
    }
    if (size > IDE_MAX_IMAGE_BYTES) {
        snprintf(err, errsz, "%s: too large for the drive (%llu bytes)", image_path, (unsigned long long)size);
        return false;
    }
    ide_settings_load(settings_path);
    static bool registered = false;
    if (!registered) registered = atexit([] { ide_flush(); }) == 0;

    memset(&drive, 0, sizeof drive);
    drive.image_size = size;
    drive.cylinders = cylinders;
    drive.heads = heads;
    drive.sectors = sectors;
    drive.total_sectors = (uint32_t)(size / IDE_SECTOR_BYTES);
    build_identify(drive.identify, model_word);
    drive.status = ST_READY;
    drive.count = 1;
    drive.sector = 1;
    drive.event = -1;
    memcpy(&power_on, &drive, sizeof drive);
    return true;
}

void ide_power_on() {
    uint64_t size = drive.image_size;
    memcpy(&drive, &power_on, sizeof drive);
    drive.image_size = size;
}

bool ide_state_valid(const void* buf) {
    ide_drive_t d;
    memcpy(&d, buf, sizeof d);
    // The word index reaches into the sector buffer; the sector count of a
    // command is 1..256 and counts down to 0; a geometry comes from the
    // profile or from INITIALIZE DEVICE PARAMETERS (1-16 heads, 1-255 sectors).
    return d.reading <= 1 && d.writing <= 1 && d.irq_pending <= 1 && d.first_sector <= 1 && d.word_index >= 0 &&
           d.word_index <= WORDS && d.remaining >= 0 && d.remaining <= 256 && d.multiple >= 0 && d.multiple <= 255 &&
           d.heads >= 1 && d.heads <= 16 && d.sectors >= 1 && d.sectors <= 255 && d.cylinders >= 1 &&
           d.cylinders <= 0xFFFF;
}

size_t ide_state(void* buf, bool load) {
    if (!buf) return sizeof drive;
    if (load) {
        uint64_t size = drive.image_size;
        memcpy(&drive, buf, sizeof drive);
        drive.image_size = size;
    } else {
        memcpy(buf, &drive, sizeof drive);
    }
    return sizeof drive;
}
