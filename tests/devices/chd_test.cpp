// The CHD reader against images made by chdman from generated raw disks:
// every codec and several hunk sizes must read back byte for byte, and
// damaged copies must give errors.
#include "devices/chd.h"
#include "devices/disk_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// 1048576 bytes, the raw disk size of most cases.
constexpr size_t MIB = 1 << 20;

// One chdman image to build, with the header fields and `chdman info` entries it must produce.
struct image_case_t {
    const char* name;
    const char* command;  // createhd or createraw with its options
    // Size of the generated input disk; it need not be a multiple of hunkbytes.
    size_t raw_bytes;
    uint32_t hunkbytes;
    uint32_t first_codec;               // compression[0] in the header
    // Each name is looked up in the verbose info output to prove that codec really stored some
    // hunk.
    std::vector<const char*> used;      // codec names `chdman info` must count
};

// Makes "<name>.raw" and "<name>.chd" in the fixture directory.
std::string make_image(const image_case_t& c, std::vector<uint8_t>* raw) {
    std::string base = fixture_dir() + c.name;
    *raw = fixture_disk(c.raw_bytes, 0x5eed1234);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; a failure is recorded and the path is still returned.
    EXPECT_TRUE(fixture_write(base + ".raw", *raw));
    std::string out;
    // -f lets chdman overwrite files left by an earlier run; chdman's output is printed if it
    // fails.
    EXPECT_TRUE(fixture_chdman(std::string(c.command) + " -f -i " + base + ".raw -o " + base + ".chd", &out)) << out;
    return base + ".chd";
}

// Reads every hunk and compares it with the expected disk bytes up to the
// logical size (the rest of the last hunk is not part of the disk).
void expect_same(chd_t* chd, const std::vector<uint8_t>& raw) {
    const chd_header_t* h = chd_get_header(chd);
    std::vector<uint8_t> hunk(h->hunkbytes);
    for (uint32_t i = 0; i < h->hunkcount; i++) {
        ASSERT_EQ(chd_read(chd, i, hunk.data()), CHDERR_NONE) << "hunk " << i;
        for (uint32_t k = 0; k < h->hunkbytes; k++) {
            // The size_t cast keeps i * hunkbytes from wrapping in 32 bits. For example, if
            // logicalbytes were 1050112 with 4096-byte hunks, hunk 256 starts at 1048576 and the
            // loop stops after k = 1535.
            size_t at = (size_t)i * h->hunkbytes + k;
            if (at >= h->logicalbytes) break;
            ASSERT_EQ(hunk[k], raw[at]) << "hunk " << i << " byte " << k;
        }
    }
    // Index hunkcount is one past the last hunk and must be rejected rather than read.
    EXPECT_EQ(chd_read(chd, h->hunkcount, hunk.data()), CHDERR_HUNK_OUT_OF_RANGE);
}

// gtest prints the parameter through this, so failures show the case name instead of raw struct
// bytes.
void PrintTo(const image_case_t& c, std::ostream* os) { *os << c.name; }

class ChdmanImage : public testing::TestWithParam<image_case_t> {};

TEST_P(ChdmanImage, ReadsBackByteForByte) {
    const image_case_t& c = GetParam();
    std::vector<uint8_t> raw;
    std::string path = make_image(c, &raw);
    std::string info;
    ASSERT_TRUE(fixture_chdman("info -v -i " + path, &info)) << info;
    // The image must really use the codec under test.
    for (const char* name : c.used) {
        // The leading two spaces and trailing space make the name match only as a whole entry in
        // the codec list.
        size_t at = info.find(std::string("  ") + name + " ");
        ASSERT_NE(at, std::string::npos) << name << " not used:\n" << info;
    }

    // chdman's own extraction is the reference: the input, then up to the
    // logical size whatever chdman stored as padding (not always zeros).
    std::string extracted = fixture_dir() + c.name + ".out";
    // info is reused as the output buffer for chdman's messages.
    ASSERT_TRUE(fixture_chdman("extractraw -f -i " + path + " -o " + extracted, &info)) << info;
    std::vector<uint8_t> want = fixture_read(extracted);
    // The extracted file may be longer than the input because of padding. Only its prefix is
    // checked against raw, and from here on want is the reference, padding included.
    ASSERT_GE(want.size(), raw.size());
    ASSERT_TRUE(std::equal(raw.begin(), raw.end(), want.begin()));

    chd_t* chd = nullptr;
    ASSERT_EQ(chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
    const chd_header_t* h = chd_get_header(chd);
    EXPECT_EQ(h->logicalbytes, want.size());
    EXPECT_EQ(h->version, 5u);
    EXPECT_EQ(h->hunkbytes, c.hunkbytes);
    EXPECT_EQ(h->unitbytes, 512u);
    EXPECT_EQ(h->compression[0], c.first_codec);
    // hunkcount must be the rounded-up quotient; e.g. 1 MiB in 4096-byte hunks gives 256, and one
    // byte more would give 257.
    EXPECT_EQ(h->hunkcount, (h->logicalbytes + h->hunkbytes - 1) / h->hunkbytes);
    expect_same(chd, want);
    chd_close(chd);
}

// Each case is one run of ReadsBackByteForByte. The codec expected in compression[0] follows the
// order given after -c, or LZMA when -c is absent.
const image_case_t IMAGES[] = {
    {"none", "createhd -c none -chs 64,4,8", MIB, 4096, CHD_CODEC_NONE, {"Uncompressed"}},
    {"zlib", "createhd -c zlib -chs 64,4,8", MIB, 4096, CHD_CODEC_ZLIB, {"Deflate", "Copy from self"}},
    {"lzma", "createhd -c lzma -chs 64,4,8", MIB, 4096, CHD_CODEC_LZMA, {"LZMA"}},
    {"huff", "createhd -c huff -chs 64,4,8", MIB, 4096, CHD_CODEC_HUFF, {"Huffman"}},
    {"flac", "createhd -c flac -chs 64,4,8", MIB, 4096, CHD_CODEC_FLAC, {"FLAC"}},
    {"default", "createhd -chs 64,4,8", MIB, 4096, CHD_CODEC_LZMA, {"LZMA", "Deflate", "Huffman", "FLAC"}},
    {"all4_hs8k", "createhd -c zlib,lzma,huff,flac -hs 8192 -chs 64,4,8", MIB, 8192, CHD_CODEC_ZLIB, {"FLAC"}},
    {"zlib_hs512", "createhd -c zlib -hs 512 -chs 64,4,8", MIB, 512, CHD_CODEC_ZLIB, {"Deflate"}},
    {"flac_hs16k", "createhd -c flac -hs 16384 -chs 64,4,8", MIB, 16384, CHD_CODEC_FLAC, {"FLAC"}},
    {"lzma_hs64k", "createhd -c lzma,huff -hs 65536 -chs 64,4,8", MIB, 65536, CHD_CODEC_LZMA, {"LZMA"}},
    {"none_hs512", "createhd -c none -hs 512 -chs 64,4,8", MIB, 512, CHD_CODEC_NONE, {"Uncompressed"}},
    // Input that is not a whole number of hunks: padded geometry, partial last hunk.
    {"padded", "createhd -c lzma,zlib", MIB + 1536, 4096, CHD_CODEC_LZMA, {"LZMA"}},
    {"raw_partial", "createraw -hs 4096 -us 512 -c huff,zlib", MIB + 1536, 4096, CHD_CODEC_HUFF, {"Huffman"}},
};

// The lambda names each instance after its case, e.g.
// Codecs/ChdmanImage.ReadsBackByteForByte/zlib; gtest accepts such names only with letters, digits
// and underscores, which every case name uses.
INSTANTIATE_TEST_SUITE_P(Codecs, ChdmanImage, testing::ValuesIn(IMAGES),
                         [](const testing::TestParamInfo<image_case_t>& i) { return std::string(i.param.name); });

TEST(ChdOpen, RefusesImagesThatNeedAParent) {
    std::string dir = fixture_dir();
    std::vector<uint8_t> raw = fixture_disk(MIB, 7), raw2 = raw;
    // The child differs from the parent in one byte, so when built with -op it still depends on
    // the parent for the other hunks.
    raw2[5000] ^= 0xFF;
    ASSERT_TRUE(fixture_write(dir + "parent.raw", raw));
    ASSERT_TRUE(fixture_write(dir + "child.raw", raw2));
    ASSERT_TRUE(fixture_chdman("createhd -f -c zlib -chs 64,4,8 -i " + dir + "parent.raw -o " + dir + "parent.chd"));
    // Both a compressed and an uncompressed child must be refused at open.
    for (const char* codec : {"zlib", "none"}) {
        std::string child = dir + "child_" + codec + ".chd";
        std::string out;
        ASSERT_TRUE(fixture_chdman(std::string("createhd -f -c ") + codec + " -i " + dir +
                                   "child.raw -o " + child + " -op " + dir + "parent.chd", &out)) << out;
        chd_t* chd = nullptr;
        EXPECT_EQ(chd_open(child.c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_REQUIRES_PARENT) << codec;
        // A refused open must leave the handle null.
        EXPECT_EQ(chd, nullptr);
    }
    EXPECT_NE(strstr(chd_error_string(CHDERR_REQUIRES_PARENT), "parent"), nullptr);
}

TEST(ChdOpen, MissingFileAndBadParameters) {
    chd_t* chd = nullptr;
    EXPECT_EQ(chd_open("/nonexistent/x.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_FILE_NOT_FOUND);
    std::string path = fixture_dir() + "notchd.bin";
    // 4096 bytes of 'M' cannot pass as a CHD header.
    ASSERT_TRUE(fixture_write(path, std::vector<uint8_t>(4096, 'M')));
    EXPECT_EQ(chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_INVALID_FILE);
    // Open mode 2 is rejected as a bad parameter before the file is judged.
    EXPECT_EQ(chd_open(path.c_str(), 2, nullptr, &chd), CHDERR_INVALID_PARAMETER);
    // Every error code below CHDERR_COUNT must have a non-empty message.
    for (int e = 0; e < CHDERR_COUNT; e++) EXPECT_GT(strlen(chd_error_string((chd_error_t)e)), 0u);
}

// Damaged copies of two chdman images: zlib (compressed map at the end) and
// none (plain map right after the header).
class ChdDamaged : public testing::Test {
protected:
    // Both images are rebuilt for each test. raw_ is filled by both calls and so ends up holding
    // the disk bytes of the second; both calls use the same size and the same fixture_disk
    // arguments.
    void SetUp() override {
        image_case_t c{"damage_src", "createhd -c zlib -chs 64,4,8", MIB, 4096, CHD_CODEC_ZLIB, {}};
        image_ = fixture_read(make_image(c, &raw_));
        image_case_t n{"damage_none", "createhd -c none -chs 64,4,8", MIB, 4096, CHD_CODEC_NONE, {}};
        image_none_ = fixture_read(make_image(n, &raw_));
    }
    // Reads `bytes` bytes at `at` as a big-endian number; e.g. 00 01 02 gives 0x102.
    static uint64_t be(const std::vector<uint8_t>& d, size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++) v = v << 8 | d[at + i];
        return v;
    }
    // The inverse of be: the low byte of v goes to the last position, then v shifts right by 8.
    static void put_be(std::vector<uint8_t>& d, size_t at, int bytes, uint64_t v) {
        for (int i = bytes - 1; i >= 0; i--, v >>= 8) d[at + i] = (uint8_t)v;
    }
    // Each call overwrites the same damaged.chd, so only one damaged copy exists at a time.
    static chd_error_t open_copy(const std::vector<uint8_t>& d, chd_t** chd) {
        std::string path = fixture_dir() + "damaged.chd";
        EXPECT_TRUE(fixture_write(path, d));
        return chd_open(path.c_str(), CHD_OPEN_READ, nullptr, chd);
    }
    std::vector<uint8_t> raw_, image_, image_none_;
};

TEST_F(ChdDamaged, BrokenHeadersAndMapsAreRefused) {
    // The map offset is the 8-byte big-endian field at header byte 40, the same field the
    // map-beyond-the-file patches change.
    uint64_t mapoffset = be(image_, 40, 8);
    struct patch_t {
        const char* what;
        size_t at;
        int bytes;
        uint64_t value;
        chd_error_t want;
    } patches[] = {
        {"magic", 0, 1, 'X', CHDERR_INVALID_FILE},
        {"header length", 8, 4, 123, CHDERR_INVALID_FILE},
        {"version 2", 12, 4, 2, CHDERR_UNSUPPORTED_VERSION},
        {"version 6", 12, 4, 6, CHDERR_UNSUPPORTED_VERSION},
        {"unknown codec", 16, 4, 0x61626364, CHDERR_UNSUPPORTED_CODEC},
        {"gap in codec slots", 24, 4, CHD_CODEC_LZMA, CHDERR_INVALID_FILE},
        {"huge logical size", 32, 8, 1ull << 62, CHDERR_INVALID_FILE},
        {"logical size zero", 32, 8, 0, CHDERR_INVALID_FILE},
        {"more hunks than the map holds", 32, 8, 2 * MIB, CHDERR_INVALID_FILE},
        {"map beyond the file", 40, 8, 1ull << 40, CHDERR_INVALID_FILE},
        {"map offset wraps", 40, 8, ~0ull - 4, CHDERR_INVALID_FILE},
        {"hunk size zero", 56, 4, 0, CHDERR_INVALID_FILE},
        {"hunk size huge", 56, 4, 0x80000000u, CHDERR_INVALID_FILE},
        {"unit size zero", 60, 4, 0, CHDERR_INVALID_FILE},
        {"unit size not dividing", 60, 4, 3, CHDERR_INVALID_FILE},
        {"parent digest set", 110, 1, 1, CHDERR_REQUIRES_PARENT},
        {"map length beyond the file", mapoffset, 4, 0x7FFFFFFF, CHDERR_INVALID_FILE},
        {"map bit fields too wide", mapoffset + 12, 1, 40, CHDERR_INVALID_FILE},
        {"map CRC", mapoffset + 10, 2, be(image_, mapoffset + 10, 2) ^ 1, CHDERR_INVALID_FILE},
        {"map bits", mapoffset + 16 + be(image_, mapoffset, 4) / 2, 1,
         (uint64_t)(image_[mapoffset + 16 + be(image_, mapoffset, 4) / 2] ^ 0x5A), CHDERR_INVALID_FILE},
    };
    // Each patch is applied alone to a fresh copy of the intact image.
    for (const patch_t& p : patches) {
        std::vector<uint8_t> d = image_;
        put_be(d, p.at, p.bytes, p.value);
        chd_t* chd = nullptr;
        // The test checks both the exact error code and a null handle.
        EXPECT_EQ(open_copy(d, &chd), p.want) << p.what;
        EXPECT_EQ(chd, nullptr) << p.what;
        chd_close(chd);
    }
}

TEST_F(ChdDamaged, TruncatedFilesAreRefused) {
    // Cut lengths run from an empty file to one byte short of the whole image, and each must be
    // refused at open.
    for (size_t len : {size_t(0), size_t(7), size_t(16), size_t(100), image_.size() / 2, image_.size() - 1}) {
        std::vector<uint8_t> d(image_.begin(), image_.begin() + len);
        chd_t* chd = nullptr;
        EXPECT_EQ(open_copy(d, &chd), CHDERR_INVALID_FILE) << len;
    }
}

// The uncompressed map sits right after the header; cutting the file leaves
// the map whole but moves hunks beyond the end, which must fail to read.
TEST_F(ChdDamaged, HunksBeyondTheEndFailToRead) {
    // Keeping the first half of the uncompressed image leaves the header and map intact but drops
    // the later hunks.
    std::vector<uint8_t> d(image_none_.begin(), image_none_.begin() + image_none_.size() / 2);
    chd_t* chd = nullptr;
    ASSERT_EQ(open_copy(d, &chd), CHDERR_NONE);
    const chd_header_t* h = chd_get_header(chd);
    std::vector<uint8_t> hunk(h->hunkbytes);
    int good = 0, beyond = 0;
    for (uint32_t i = 0; i < h->hunkcount; i++) {
        chd_error_t err = chd_read(chd, i, hunk.data());
        if (err == CHDERR_NONE) {
            good++;
            // 4096-byte hunks divide 1 MiB evenly, so whole hunks compare directly against raw_.
            EXPECT_EQ(memcmp(hunk.data(), raw_.data() + (size_t)i * h->hunkbytes, h->hunkbytes), 0) << i;
        } else {
            beyond++;
            EXPECT_EQ(err, CHDERR_INVALID_DATA) << i;
        }
    }
    // The cut must produce both readable hunks and hunks past the end.
    EXPECT_GT(good, 0);
    EXPECT_GT(beyond, 0);
    chd_close(chd);
}

// A damaged byte in the first stored hunk: that hunk fails its decode or CRC,
// every other hunk (other than copies of it) still reads correctly.
TEST_F(ChdDamaged, CorruptedHunkIsReportedNotReturned) {
    uint64_t mapoffset = be(image_, 40, 8);
    // The 6-byte value at map offset + 4 is used as the file offset of the first stored hunk.
    uint64_t first = be(image_, mapoffset + 4, 6);
    for (int at : {0, 5, 40}) {
        std::vector<uint8_t> d = image_;
        // Flipping bits at three positions inside that hunk exercises damage at different depths
        // of the compressed data.
        d[first + at] ^= 0x24;
        chd_t* chd = nullptr;
        ASSERT_EQ(open_copy(d, &chd), CHDERR_NONE);
        const chd_header_t* h = chd_get_header(chd);
        std::vector<uint8_t> hunk(h->hunkbytes);
        int failed = 0;
        for (uint32_t i = 0; i < h->hunkcount; i++) {
            chd_error_t err = chd_read(chd, i, hunk.data());
            if (err != CHDERR_NONE) {
                failed++;
                // A decoder failure and a CRC failure are both accepted.
                EXPECT_TRUE(err == CHDERR_DECOMPRESSION_ERROR || err == CHDERR_CHECKSUM_MISMATCH) << err;
            } else {
                // Every hunk that reads without error must match the disk, so damage is never
                // returned as data.
                EXPECT_EQ(memcmp(hunk.data(), raw_.data() + (size_t)i * h->hunkbytes, h->hunkbytes), 0) << i;
            }
        }
        EXPECT_GT(failed, 0) << at;
        chd_close(chd);
    }
}

}  // namespace
