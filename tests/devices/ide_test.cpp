// The IDE drive driven through its registers as the game's code drives it,
// over raw images and chdman-made CHDs of the same contents.
#include "board/game.h"
#include "devices/chd.h"
#include "devices/disk_fixture.h"
#include "devices/ide.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// The board's side of the drive, played by the test.
bool irq_line;
bool instant_disk;
void test_set_irq(int line, bool level) {
    if (line == 1) irq_line = level;
}
bool test_instant_disk() { return instant_disk; }

constexpr uint32_t CYLS = 80, HEADS = 4, SECS = 32;  // 5 MiB
constexpr uint32_t SECTORS = CYLS * HEADS * SECS;

enum { R_DATA, R_ERROR, R_COUNT, R_SECTOR, R_CYL_LO, R_CYL_HI, R_DH, R_STATUS };

// The raw disk every test reads, made once per process.
struct disk_t {
    std::vector<uint8_t> raw;
    std::string raw_path;
};

const disk_t& disk() {
    static disk_t d = [] {
        disk_t m;
        m.raw = fixture_disk((size_t)SECTORS * 512, 0xD15C);
        m.raw_path = fixture_dir() + "ide.raw";
        EXPECT_TRUE(fixture_write(m.raw_path, m.raw));
        return m;
    }();
    return d;
}

// A CHD of the disk made by chdman with the given options.
std::string make_chd(const std::string& options) {
    std::string path = fixture_dir() + "ide.chd", out;
    EXPECT_TRUE(fixture_chdman("createhd -f -chs 80,4,32 " + options + " -i " + disk().raw_path + " -o " + path, &out))
        << out;
    return path;
}

std::string settings_file(const char* name) {
    std::string p = fixture_dir() + name;
    remove(p.c_str());
    return p;
}

// Opens the drive; a refusal's reason goes to *why when asked for.
bool open_drive(const std::string& image, const std::string& settings = "", uint32_t model_word = 27,
                std::string* why = nullptr) {
    irq_line = false;
    ide_set_host({test_set_irq, test_instant_disk});
    char err[512] = "";
    bool ok = ide_open(image.c_str(), settings.c_str(), CYLS, HEADS, SECS, model_word, err, sizeof err);
    if (why) *why = err;
    return ok;
}

// Writes the raw copy; a refusal's reason goes to *why when asked for.
bool write_raw(const std::string& path, std::string* why = nullptr) {
    char err[512] = "";
    bool ok = ide_write_raw(path.c_str(), err, sizeof err);
    if (why) *why = err;
    return ok;
}

void set_lba(uint32_t lba, int count) {
    ide_write(R_COUNT, count);
    ide_write(R_SECTOR, lba & 0xFF);
    ide_write(R_CYL_LO, lba >> 8 & 0xFF);
    ide_write(R_CYL_HI, lba >> 16 & 0xFF);
    ide_write(R_DH, 0xE0 | (lba >> 24 & 15));
}

void set_chs(uint32_t cyl, uint32_t head, uint32_t sec, int count) {
    ide_write(R_COUNT, count);
    ide_write(R_SECTOR, sec);
    ide_write(R_CYL_LO, cyl & 0xFF);
    ide_write(R_CYL_HI, cyl >> 8);
    ide_write(R_DH, 0xA0 | head);
}

// Ticks until the interrupt arrives; returns the cycles it took.
int64_t wait_irq(int64_t step = 100, int64_t limit = 4000000) {
    int64_t t = 0;
    while (!irq_line && t < limit) {
        ide_tick(step);
        t += step;
    }
    return t;
}

// Reads one sector's 256 words after its interrupt, as a driver does.
std::vector<uint8_t> pio_sector() {
    wait_irq(1000);
    EXPECT_EQ(ide_read(R_STATUS), 0x58);
    std::vector<uint8_t> s(512);
    for (int i = 0; i < 256; i++) {
        int w = ide_read(R_DATA);
        s[2 * i] = (uint8_t)w;
        s[2 * i + 1] = (uint8_t)(w >> 8);
    }
    return s;
}

void pio_write_sector(const uint8_t* bytes) {
    for (int i = 0; i < 256; i++) ide_write(R_DATA, bytes[2 * i] | bytes[2 * i + 1] << 8);
}

bool same_sector(const std::vector<uint8_t>& s, const std::vector<uint8_t>& raw, uint32_t lba) {
    return memcmp(s.data(), raw.data() + (size_t)lba * 512, 512) == 0;
}

// Image kinds: raw, or chdman options for a CHD.
class IdeImage : public testing::TestWithParam<const char*> {
protected:
    std::string path() {
        std::string options = GetParam();
        return options == "raw" ? disk().raw_path : make_chd(options);
    }
};

// Every sector through 256-sector LBA reads, and the image services.
TEST_P(IdeImage, WholeDiskReadsBackAndServicesMatch) {
    instant_disk = true;
    std::string image = path();
    ASSERT_TRUE(open_drive(image));
    const std::vector<uint8_t>& raw = disk().raw;
    EXPECT_EQ(ide_image_size(), raw.size());
    for (uint32_t lba = 0; lba < SECTORS; lba += 256) {
        set_lba(lba, 0);
        ide_write(R_STATUS, 0x20);
        for (uint32_t i = 0; i < 256; i++) ASSERT_TRUE(same_sector(pio_sector(), raw, lba + i)) << lba + i;
        EXPECT_EQ(ide_read(R_STATUS), 0x50);
    }
    std::string out = fixture_dir() + "ide_copy.raw";
    ASSERT_TRUE(write_raw(out));
    EXPECT_EQ(fixture_read(out), raw);

    std::string info;
    if (std::string(GetParam()) == "raw") {
        EXPECT_EQ(ide_chd_sha1(), nullptr);
    } else {
        // chdman shows the digest unless it left it zero (uncompressed images).
        ASSERT_TRUE(fixture_chdman("info -i " + image, &info));
        ASSERT_NE(ide_chd_sha1(), nullptr);
        std::string want = std::string(40, '0');
        size_t at = info.find("\nSHA1:");
        if (at != std::string::npos) want = info.substr(info.find_first_not_of(' ', at + 6), 40);
        EXPECT_EQ(ide_chd_sha1(), want) << info;
    }
    // The same contents in any container are the same disk.
    const uint64_t id = ide_image_id();
    ASSERT_TRUE(open_drive(disk().raw_path));
    EXPECT_EQ(ide_image_id(), id);
}

INSTANTIATE_TEST_SUITE_P(Images, IdeImage, testing::Values("raw", "-c zlib", "-c none -hs 512", "-hs 16384"));

// The identity tells disks apart (netplay peers and the translated-code
// cache rely on it) whatever the image is called.
TEST(IdeImageId, SameDiskSameIdentityOtherDiskAnother) {
    const std::vector<uint8_t>& raw = disk().raw;
    auto id_of = [](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = fixture_dir() + name;
        EXPECT_TRUE(fixture_write(path, bytes));
        EXPECT_TRUE(open_drive(path)) << name;
        return ide_image_id();
    };
    const uint64_t id = id_of("id_same.raw", raw);
    ASSERT_TRUE(open_drive(disk().raw_path));
    EXPECT_EQ(ide_image_id(), id) << "another file of the same contents";

    std::vector<uint8_t> longer = raw, shorter = raw;
    longer.resize(raw.size() + 512);
    shorter.resize(raw.size() - 512);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } others[] = {
        {"other contents", fixture_disk(raw.size(), 0xBEEF)},
        {"one sector longer", longer},
        {"one sector shorter", shorter},
    };
    for (const auto& o : others) EXPECT_NE(id_of("id_other.raw", o.bytes), id) << o.what;
}

// CHS addressing and the register advance across head and cylinder edges.
TEST(IdeDrive, ChsReadsAdvanceRegisters) {
    instant_disk = true;
    ASSERT_TRUE(open_drive(make_chd("-c zlib")));
    struct case_t {
        uint32_t cyl, head, sec;
        int count;
        uint32_t end_cyl, end_head, end_sec;
    } cases[] = {
        {0, 0, 1, 1, 0, 0, 2},
        {0, 0, 31, 3, 0, 1, 2},    // over a head boundary
        {2, 3, 32, 2, 3, 0, 2},    // over a cylinder boundary
        {1, 2, 5, 0, 3, 2, 5},     // count 0: 256 sectors = two cylinders
    };
    for (const case_t& c : cases) {
        set_chs(c.cyl, c.head, c.sec, c.count);
        ide_write(R_STATUS, 0x20);
        uint32_t lba = (c.cyl * HEADS + c.head) * SECS + c.sec - 1;
        int n = c.count ? c.count : 256;
        for (int i = 0; i < n; i++) ASSERT_TRUE(same_sector(pio_sector(), disk().raw, lba + i));
        EXPECT_EQ(ide_read(R_CYL_LO) | ide_read(R_CYL_HI) << 8, (int)c.end_cyl);
        EXPECT_EQ(ide_read(R_DH), 0xA0 | (int)c.end_head);
        EXPECT_EQ(ide_read(R_SECTOR), (int)c.end_sec);
        EXPECT_EQ(ide_read(R_COUNT), 0);
    }
    // LBA mode writes the next LBA back into the four fields.
    set_lba(0x0001FF, 2);
    ide_write(R_STATUS, 0x20);
    pio_sector();
    EXPECT_EQ(ide_read(R_SECTOR), 0x00);
    EXPECT_EQ(ide_read(R_CYL_LO), 0x02);
    EXPECT_EQ(ide_read(R_COUNT), 1);
    EXPECT_EQ(ide_read(R_DH), 0xE0);
}

// IDENTIFY with each game's profile: its geometry, and the drive name at
// the word where that game looks for it.
TEST(IdeDrive, IdentifyCarriesTheProfilesModelWord) {
    instant_disk = false;
    ide_set_host({test_set_irq, test_instant_disk});
    for (const game_profile_t* g : {&game_sm1, &game_sm2}) {
        char err[512];
        ASSERT_TRUE(ide_open(disk().raw_path.c_str(), "", g->cylinders, g->heads, g->sectors, g->model_word, err,
                             sizeof err))
            << err;
        set_lba(77, 5);
        ide_write(R_STATUS, 0xEC);
        EXPECT_EQ(ide_read(R_STATUS), 0x58);
        std::vector<uint16_t> id(256);
        for (auto& w : id) w = (uint16_t)ide_read(R_DATA);
        EXPECT_EQ(ide_read(R_STATUS), 0x50);
        EXPECT_EQ(ide_read(R_DATA), 0xFFFF);
        EXPECT_EQ(ide_read(R_SECTOR), 77);
        EXPECT_EQ(ide_read(R_COUNT), 5);
        uint32_t chs = g->cylinders * g->heads * g->sectors;
        int model = (int)g->model_word;
        struct { int word; uint32_t value; } words[] = {
            {0, 0x045A}, {1, g->cylinders}, {2, 0}, {3, g->heads}, {4, g->sectors * 512}, {5, 512},
            {6, g->sectors}, {23, 0x312E}, {24, 0x3020}, {26, 0x2020}, {47, 0x8010}, {49, 0x0200},
            {51, 0x0200}, {53, 1}, {54, g->cylinders}, {55, g->heads}, {56, g->sectors}, {57, chs & 0xFFFF},
            {58, chs >> 16}, {60, SECTORS & 0xFFFF}, {61, SECTORS >> 16}, {62, 0}, {255, 0},
            {model, 0x5354}, {model + 1, 0x3931}, {model + 2, 0x3530}, {model + 3, 0x4147},
        };
        for (auto& w : words) EXPECT_EQ(id[w.word], w.value) << g->id << " word " << w.word;
        // The rest of the serial number and model fields keep their filler.
        int serial = model == 11 ? 10 : 15, spaces = model == 27 ? 40 : 27;
        EXPECT_EQ(id[serial], 0x3030) << g->id;
        EXPECT_EQ(id[spaces], 0x2020) << g->id;
    }
}

// "original" timing: a seek for a read elsewhere, less for a read that
// continues the last one, and a fixed time per further sector.
TEST(IdeDrive, OriginalTimingModel) {
    instant_disk = false;
    ASSERT_TRUE(open_drive(disk().raw_path));
    struct step_t {
        uint32_t lba;
        int count;
        int64_t first;
    } steps[] = {{100, 2, 1712800}, {102, 1, 112800}, {500, 3, 1712800}, {103, 1, 1712800}, {104, 1, 112800}};
    for (const step_t& s : steps) {
        set_lba(s.lba, s.count);
        ide_write(R_STATUS, 0x20);
        for (int i = 0; i < s.count; i++) {
            int64_t want = i == 0 ? s.first : 12800;
            EXPECT_EQ(ide_alt_status(), 0x80);
            ide_tick(want);  // the event fires once the timer goes below zero
            EXPECT_FALSE(irq_line) << s.lba;
            EXPECT_EQ(ide_alt_status(), 0x80);
            ide_tick(1);
            EXPECT_TRUE(irq_line) << s.lba;
            EXPECT_TRUE(same_sector(pio_sector(), disk().raw, s.lba + i));
        }
        EXPECT_EQ(ide_read(R_STATUS), 0x50);
        EXPECT_EQ(wait_irq(1000, 2000000), 2000000) << "no interrupt after the last sector";
    }
}

TEST(IdeDrive, InstantTimingNeverShowsBusy) {
    instant_disk = true;
    ASSERT_TRUE(open_drive(disk().raw_path));
    set_lba(3000, 3);
    ide_write(R_STATUS, 0x20);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ide_alt_status(), 0x58);
        ide_tick(200);
        EXPECT_FALSE(irq_line);
        ide_tick(1);
        EXPECT_TRUE(irq_line);
        EXPECT_TRUE(same_sector(pio_sector(), disk().raw, 3000 + i));
    }
}

TEST(IdeDrive, InterruptMaskPendingAndSoftwareReset) {
    instant_disk = true;
    ASSERT_TRUE(open_drive(disk().raw_path));
    ide_devctl(0x02);  // nIEN
    set_lba(10, 1);
    ide_write(R_STATUS, 0x20);
    ide_tick(300);
    EXPECT_FALSE(irq_line);
    ide_devctl(0x00);  // unmasking shows the pending interrupt
    EXPECT_TRUE(irq_line);
    EXPECT_EQ(ide_alt_status(), 0x58);
    EXPECT_TRUE(irq_line) << "alternate status has no side effects";
    EXPECT_EQ(ide_read(R_STATUS), 0x58);
    EXPECT_FALSE(irq_line);
    ide_devctl(0x00);
    EXPECT_FALSE(irq_line) << "reading status cleared the pending flag";

    // A software reset keeps the scheduled event and its interrupt.
    set_lba(20, 1);
    ide_write(R_STATUS, 0x20);
    ide_devctl(0x04);
    EXPECT_EQ(ide_alt_status(), 0x50);
    EXPECT_EQ(ide_read(R_ERROR), 1);
    EXPECT_EQ(ide_read(R_SECTOR), 1);
    EXPECT_EQ(ide_read(R_DH), 0xA0);
    EXPECT_EQ(ide_read(R_DATA), 0xFFFF);
    ide_tick(201);
    EXPECT_TRUE(irq_line);
    ide_devctl(0x00);
    EXPECT_TRUE(irq_line);
}

TEST(IdeDrive, CommandErrorsAndDriveOne) {
    instant_disk = true;
    ASSERT_TRUE(open_drive(disk().raw_path));
    EXPECT_EQ(ide_read(R_DATA), 0xFFFF);
    EXPECT_EQ(ide_read(9), 0xFF);
    testing::internal::CaptureStderr();
    ide_write(R_STATUS, 0x99);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ide: unknown command 99\n");
    EXPECT_EQ(ide_read(R_STATUS), 0x41);
    EXPECT_EQ(ide_read(R_ERROR), 0x04);

    set_lba(SECTORS - 1, 2);  // the second sector is beyond the end
    ide_write(R_STATUS, 0x20);
    EXPECT_TRUE(same_sector(pio_sector(), disk().raw, SECTORS - 1));
    EXPECT_EQ(ide_read(R_STATUS), 0x41);
    EXPECT_EQ(ide_read(R_ERROR), 0x10);
    EXPECT_EQ(ide_read(R_DATA), 0xFFFF);

    for (int cmd : {0x10, 0x91, 0xC6, 0xEF, 0xE0}) {
        ide_write(R_STATUS, cmd);
        EXPECT_EQ(ide_read(R_STATUS), 0x50) << cmd;
        EXPECT_EQ(ide_read(R_ERROR), 0) << cmd;
    }

    ide_write(R_DH, 0xB0);  // drive 1: nothing answers
    ide_write(R_STATUS, 0xEC);
    EXPECT_EQ(ide_read(R_STATUS), 0);
    EXPECT_EQ(ide_alt_status(), 0);
    EXPECT_EQ(ide_read(R_DATA), 0xFFFF);
}

// INITIALIZE DEVICE PARAMETERS changes the CHS translation.
TEST(IdeDrive, InitializeDeviceParametersSetsGeometry) {
    instant_disk = true;
    ASSERT_TRUE(open_drive(disk().raw_path));
    ide_write(R_COUNT, 16);
    ide_write(R_DH, 0xA7);  // 8 heads
    ide_write(R_STATUS, 0x91);
    set_chs(3, 5, 7, 1);
    ide_write(R_STATUS, 0x20);
    EXPECT_TRUE(same_sector(pio_sector(), disk().raw, (3 * 8 + 5) * 16 + 6));
}

TEST(IdeDrive, WritesToTheSettingsAreaAndBeyond) {
    instant_disk = true;
    std::string settings = settings_file("w.settings");
    std::vector<uint8_t> before = fixture_read(disk().raw_path);
    ASSERT_TRUE(open_drive(disk().raw_path, settings));
    memset(ide_dirty, 0, sizeof ide_dirty);
    std::vector<uint8_t> a(512), b(512);
    for (int i = 0; i < 512; i++) a[i] = (uint8_t)(i * 3), b[i] = (uint8_t)(i ^ 0x5A);

    set_lba(10, 1);
    ide_write(R_STATUS, 0x30);
    EXPECT_EQ(ide_read(R_STATUS), 0x58);
    pio_write_sector(a.data());
    EXPECT_EQ(ide_read(R_STATUS), 0x50);
    EXPECT_EQ(ide_dirty[1], 1);
    EXPECT_EQ(ide_dirty[0] + ide_dirty[2], 0);
    EXPECT_EQ(memcmp(ide_tracked() + 10 * 512, a.data(), 512), 0);
    set_lba(10, 1);
    ide_write(R_STATUS, 0x20);
    EXPECT_EQ(pio_sector(), a);

    // Beyond the settings area: told once, kept in memory, replaced in place.
    testing::internal::CaptureStderr();
    for (const auto* s : {&a, &b}) {
        set_lba(100, 1);
        ide_write(R_STATUS, 0x30);
        pio_write_sector(s->data());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ide: write to sector 100 is kept only until the program closes\n");
    set_lba(99, 3);
    ide_write(R_STATUS, 0x20);
    EXPECT_TRUE(same_sector(pio_sector(), disk().raw, 99));
    EXPECT_EQ(pio_sector(), b);
    EXPECT_TRUE(same_sector(pio_sector(), disk().raw, 101));

    // Two sectors from the last one: the second is dropped, the command ends normally.
    set_lba(SECTORS - 1, 2);
    ide_write(R_STATUS, 0x30);
    pio_write_sector(a.data());
    EXPECT_EQ(ide_read(R_STATUS), 0x58);
    pio_write_sector(b.data());
    EXPECT_EQ(ide_read(R_STATUS), 0x50);
    EXPECT_EQ(ide_read(R_ERROR), 0);

    ide_flush();
    std::vector<uint8_t> saved = fixture_read(settings);
    ASSERT_EQ(saved.size(), 32768u);
    EXPECT_EQ(memcmp(saved.data() + 10 * 512, a.data(), 512), 0);
    EXPECT_EQ(memcmp(saved.data(), disk().raw.data(), 10 * 512), 0);
    EXPECT_EQ(fixture_read(disk().raw_path), before) << "the image is never written";
    EXPECT_FALSE(test_util::replace_left_over(settings));
    std::string out = fixture_dir() + "ide_copy2.raw";
    ASSERT_TRUE(write_raw(out));
    EXPECT_EQ(fixture_read(out), before) << "a raw copy is the image as stored";
}

TEST(IdeDrive, SettingsFileIsUsedOnlyWhenWhole) {
    std::string path = settings_file("len.settings");
    std::vector<uint8_t> area(32768, 0xAB);
    for (size_t len : {size_t(32767), size_t(32768), size_t(32769), size_t(0)}) {
        ASSERT_TRUE(fixture_write(path, std::vector<uint8_t>(len, 0xAB)));
        ASSERT_TRUE(open_drive(disk().raw_path, path));
        const uint8_t* want = len == 32768 ? area.data() : disk().raw.data();
        EXPECT_EQ(memcmp(ide_tracked(), want, 32768), 0) << len;
        for (uint8_t d : ide_dirty) EXPECT_EQ(d, 1);
    }
    // Switching files saves the current area first.
    std::string other = settings_file("other.settings");
    ASSERT_TRUE(fixture_write(path, area));
    ASSERT_TRUE(open_drive(disk().raw_path, path));
    ide_tracked()[5] = 0x11;
    ide_tracked_changed();
    ide_use_settings(other.c_str());
    EXPECT_EQ(fixture_read(path)[5], 0x11);
    EXPECT_EQ(memcmp(ide_tracked(), disk().raw.data(), 32768), 0);
    ide_flush();  // nothing changed: nothing written
    EXPECT_EQ(fixture_read(other).size(), 0u);
}

TEST(IdeDrive, UnwritableSettingsStayUnsaved) {
    std::string dir = fixture_dir() + "ro_settings";
    std::string path = dir + "/x.settings";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(open_drive(disk().raw_path, path));  // the folder does not exist yet
    ide_tracked_changed();
    testing::internal::CaptureStderr();
    ide_flush();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ide: can't write " + path + ": No such file or directory\n");
    // Once the folder exists the next flush writes the area.
    std::filesystem::create_directories(dir);
    ide_flush();
    EXPECT_EQ(fixture_read(path).size(), 32768u);
}

// Something at the settings path that is not a settings file (the wrong
// size, the disk image, a directory, a FIFO, a device) is said once and never
// replaced: the area then lives in memory only.
TEST(IdeDrive, SettingsPathHoldingSomethingElseIsLeftAlone) {
    std::string dir = fixture_dir() + "not_settings/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "folder");
    ASSERT_TRUE(fixture_write(dir + "short", std::vector<uint8_t>(100, 7)));
    ASSERT_TRUE(fixture_write(dir + "empty", {}));
    struct case_t {
        std::string path, why;
    };
    std::vector<case_t> cases = {
        {dir + "short", "100 bytes, not 32768"},
        {dir + "empty", "0 bytes, not 32768"},
        {disk().raw_path, std::to_string(disk().raw.size()) + " bytes, not 32768"},
        {dir + "folder", "is a directory"},
    };
    if (test_util::fifos_exist()) {
        ASSERT_TRUE(test_util::make_fifo(dir + "fifo"));
        cases.push_back({dir + "fifo", "is not a regular file"});
    }
    // A device node (as /dev/null is) can be made only with the privilege to.
    if (test_util::make_null_device(dir + "null"))
        cases.push_back({dir + "null", "is not a regular file"});
    for (const case_t& c : cases) {
        struct stat before, after;
        ASSERT_EQ(stat(c.path.c_str(), &before), 0) << c.path;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(open_drive(disk().raw_path, c.path));
        EXPECT_EQ(memcmp(ide_tracked(), disk().raw.data(), 32768), 0) << c.path;
        ide_tracked()[3] ^= 0xFF;
        ide_tracked_changed();
        ide_flush();
        ide_flush();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ide: " + c.path + ": " + c.why +
                      "; it is left alone and the game's settings are kept in memory only\n");
        ASSERT_EQ(stat(c.path.c_str(), &after), 0) << c.path;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.path;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.path;
        EXPECT_EQ(after.st_size, before.st_size) << c.path;
        EXPECT_FALSE(test_util::replace_left_over(c.path)) << c.path;
    }
    EXPECT_EQ(fixture_read(disk().raw_path), disk().raw);
}

// A raw copy goes through a symlink to its target and never over the image
// being read, under any of its names.
TEST(IdeDrive, RawCopyKeepsLinksAndNeverReplacesItsImage) {
    std::string dir = fixture_dir() + "copies/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const std::string& image : {disk().raw_path, make_chd("-c zlib")}) {
        std::vector<uint8_t> before = fixture_read(image);
        ASSERT_TRUE(open_drive(image));
        std::filesystem::remove(dir + "link");
        std::filesystem::create_symlink(image, dir + "link");
        for (const std::string& out : {image, dir + "link"}) {
            std::string why;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(write_raw(out, &why));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(why, out + ": is the disk image being read");
            EXPECT_EQ(fixture_read(image), before) << out;
        }
        std::filesystem::remove(dir + "link");
        std::filesystem::create_symlink("copy.raw", dir + "link");
        ASSERT_TRUE(write_raw(dir + "link"));
        EXPECT_TRUE(std::filesystem::is_symlink(dir + "link"));
        EXPECT_EQ(fixture_read(dir + "copy.raw"), disk().raw) << image;
    }
}

TEST(IdeDrive, StateBlobAndPowerOn) {
    instant_disk = false;
    ASSERT_TRUE(open_drive(disk().raw_path));
    size_t size = ide_state(nullptr, false);
    set_lba(300, 2);
    ide_write(R_STATUS, 0x20);
    ide_tick(1712801);
    std::vector<uint8_t> blob(size);
    ASSERT_EQ(ide_state(blob.data(), false), size);
    std::vector<uint8_t> first = pio_sector();

    // Restoring mid-command repeats the transfer exactly.
    ide_state(blob.data(), true);
    EXPECT_EQ(pio_sector(), first);
    ide_tick(12801);
    EXPECT_TRUE(same_sector(pio_sector(), disk().raw, 301));

    // A blob from another image size keeps the running drive's size.
    std::vector<uint8_t> other = blob;
    uint64_t huge = 1ull << 40;
    memcpy(other.data(), &huge, 8);
    ide_state(other.data(), true);
    std::vector<uint8_t> again(size);
    ide_state(again.data(), false);
    EXPECT_EQ(again, blob);

    // A damaged blob (word index and geometry out of range) stays harmless.
    std::vector<uint8_t> junk(size, 0xFF);
    ide_state(junk.data(), true);
    for (int i = 0; i < 600; i++) ide_read(R_DATA), ide_write(R_DATA, i);
    ide_write(R_DH, 0xA0);
    ide_write(R_STATUS, 0x20);
    ide_tick(1 << 30);

    ide_power_on();
    EXPECT_EQ(ide_alt_status(), 0x50);
    EXPECT_EQ(ide_read(R_COUNT), 1);
    EXPECT_EQ(ide_read(R_SECTOR), 1);
    EXPECT_EQ(ide_read(R_DATA), 0xFFFF);
    std::vector<uint8_t> fresh(size);
    ide_state(fresh.data(), false);
    ASSERT_TRUE(open_drive(disk().raw_path));
    std::vector<uint8_t> opened(size);
    ide_state(opened.data(), false);
    EXPECT_EQ(fresh, opened);
}

// The reason comes back to the caller as one line; nothing is printed.
TEST(IdeOpen, BadImagesAreRefusedWithOneLine) {
    std::string dir = fixture_dir();
    std::string small = dir + "small.raw";
    ASSERT_TRUE(fixture_write(small, std::vector<uint8_t>(32767, 1)));
    std::string junk = dir + "junk.chd";
    std::vector<uint8_t> j(40000, 0);
    memcpy(j.data(), "MComprHD", 8);
    ASSERT_TRUE(fixture_write(junk, j));
    // A short file that starts like a CHD is just a small raw image.
    std::string tiny = dir + "tiny.raw";
    ASSERT_TRUE(fixture_write(tiny, std::vector<uint8_t>{'M', 'C', 'o'}));
    // Named as a CHD but without its header: not taken for a raw image.
    std::string fake = dir + "fake.CHD";
    ASSERT_TRUE(fixture_write(fake, std::vector<uint8_t>(2 << 20, 0x55)));
    std::string folder = dir + "folder.raw";
    std::filesystem::create_directories(folder);
    struct case_t {
        std::string path, message;
    } cases[] = {
        {dir + "missing.raw", dir + "missing.raw: No such file or directory"},
        {folder, folder + ": is a directory"},
        {small, small + ": too small"},
        {tiny, tiny + ": too small"},
        {fake, fake + ": not a CHD image (no CHD header); a raw disk image is named .raw"},
        {junk, junk + ": " + chd_error_string(CHDERR_UNSUPPORTED_VERSION)},
    };
    for (const case_t& c : cases) {
        std::string why;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(open_drive(c.path, "", 27, &why));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.path;
        EXPECT_EQ(why, c.message);
    }
}

// A damaged hunk reads as zeros, is reported once, and stays cached.
TEST(IdeOpen, UnreadableHunkReadsAsZeros) {
    instant_disk = true;
    std::vector<uint8_t> d = fixture_read(make_chd("-c zlib"));
    uint64_t map = 0, first = 0;
    for (int i = 0; i < 8; i++) map = map << 8 | d[40 + i];
    for (int i = 0; i < 6; i++) first = first << 8 | d[map + 4 + i];
    d[first + 3] ^= 0xFF;  // inside hunk 0's data, a settings-area hunk
    std::string path = fixture_dir() + "ide_damaged.chd";
    ASSERT_TRUE(fixture_write(path, d));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(open_drive(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ide: the CHD has an unreadable block (0)\n");
    std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(memcmp(ide_tracked(), zeros.data(), 4096), 0);
    EXPECT_EQ(memcmp(ide_tracked() + 4096, disk().raw.data() + 4096, 32768 - 4096), 0);
}

}  // namespace
