// Hand-built CHD images for what chdman 0.251 cannot make: zstd hunks, map
// types it never writes, hostile map entries, and version 3 and 4 files
// (those are checked against chdman, which still reads them).
#include "devices/chd.h"
#include "devices/disk_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Writes the low `bytes` bytes of v big-endian at d[at], filling from the last byte backwards; d
// must already be long enough and higher bytes of v are dropped, so put_be(d, 8, 4, 124) stores 00
// 00 00 7C.
void put_be(std::vector<uint8_t>& d, size_t at, int bytes, uint64_t v) {
    for (int i = bytes - 1; i >= 0; i--, v >>= 8) d[at + i] = (uint8_t)v;
}

// Bitwise CRC-16/CCITT-FALSE, written apart from the reader's table version.
uint16_t crc16(const uint8_t* p, size_t n, uint16_t crc = 0xFFFF) {
    // Polynomial 0x1021, MSB first, with no reflection and no final XOR; passing an earlier result
    // as crc carries the sum on, which build_v5 uses to cover its map records one at a time.
    for (size_t i = 0; i < n; i++) {
        crc ^= (uint16_t)(p[i] << 8);
        for (int k = 0; k < 8; k++) crc = (uint16_t)(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Packs values MSB first: a zeroed byte is appended each time the bit count reaches a byte
// boundary, so unused low bits of the last byte stay zero; put(4, 4) twice gives the single byte
// 0x44.
struct bit_writer_t {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    void put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--, bits++) {
            if (bits % 8 == 0) bytes.push_back(0);
            if (v >> i & 1) bytes.back() |= (uint8_t)(0x80 >> (bits % 8));
        }
    }
};

// One hunk of a crafted v5 image: its map type (0-13), the bytes stored for
// it, the CRC-16 recorded, and for copy types the referenced hunk or unit.
struct v5_hunk_t {
    int type;
    std::vector<uint8_t> stored;
    uint16_t crc;
    uint64_t ref;
};

struct v5_image_t {
    // Slots indexed by map types 0-3: type 0 decodes with zstd, type 1 with zlib, and types 2 and
    // 3 name empty slots, which the codec slot empty case expects the open to refuse.
    uint32_t compression[4] = {CHD_CODEC_ZSTD, CHD_CODEC_ZLIB, 0, 0};
    uint32_t hunkbytes = 4096;
    std::vector<v5_hunk_t> hunks;
    uint64_t firstoffs_shift = 0;  // moves the stored data's start
    // XORed into the map CRC written to the file, so any nonzero value makes it disagree with the
    // records.
    uint16_t mapcrc_xor = 0;
};

// Header, stored hunks, then the compressed map. The type code gives every
// type a 4-bit code equal to its number; lengths and offsets use wide fields.
std::vector<uint8_t> build_v5(const v5_image_t& img) {
    // Version 5 header of 124 bytes: magic, header length, version, four codec tags, logical size,
    // map offset (filled in below), hunk size and 512-byte units; the metadata offset at 48 stays
    // zero.
    std::vector<uint8_t> d(124, 0);
    memcpy(d.data(), "MComprHD", 8);
    put_be(d, 8, 4, 124);
    put_be(d, 12, 4, 5);
    for (int i = 0; i < 4; i++) put_be(d, 16 + 4 * i, 4, img.compression[i]);
    put_be(d, 32, 8, (uint64_t)img.hunks.size() * img.hunkbytes);
    put_be(d, 56, 4, img.hunkbytes);
    put_be(d, 60, 4, 512);
    // Stored hunks sit back to back right after the header in hunk order, so hunk data begins at
    // offset 124.
    uint64_t first = d.size();
    for (const v5_hunk_t& h : img.hunks) d.insert(d.end(), h.stored.begin(), h.stored.end());

    // Field widths for stored lengths, self references and parent references; they are also
    // written into the map header.
    const int lengthbits = 24, selfbits = 32, parentbits = 32;
    bit_writer_t w;
    // Sixteen 4-bit lengths describe the type code: with all lengths equal, the canonical code
    // gives symbol s the pattern s, so each type below is written as its own number.
    for (int s = 0; s < 16; s++) w.put(4, 4);
    for (const v5_hunk_t& h : img.hunks) w.put(h.type, 4);
    // cur tracks where each stored hunk starts as seen from the recorded first offset; lastself
    // and lastparent carry the previous reference for the relative forms 9, 10, 12 and 13.
    uint64_t cur = first + img.firstoffs_shift, lastself = 0, lastparent = 0;
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < img.hunks.size(); i++) {
        const v5_hunk_t& h = img.hunks[i];
        uint8_t type = (uint8_t)h.type;
        uint32_t length = 0, hcrc = 0;
        uint64_t offset = 0;
        // Types 0-3 record length and CRC and take the next stored bytes; type 4 records only the
        // CRC and always spans a full hunk.
        if (h.type <= 3) {
            length = (uint32_t)h.stored.size();
            w.put(length, lengthbits);
            w.put(hcrc = h.crc, 16);
            offset = cur;
            cur += length;
        } else if (h.type == 4) {
            length = img.hunkbytes;
            w.put(hcrc = h.crc, 16);
            offset = cur;
            cur += img.hunkbytes;
        } else if (h.type == 5) {
            w.put(offset = lastself = h.ref, selfbits);
        } else if (h.type == 9 || h.type == 10) {
            offset = lastself += h.type == 10;
            type = 5;
        } else if (h.type == 6) {
            w.put(offset = lastparent = h.ref, parentbits);
        } else if (h.type == 12 || h.type == 13) {
            // Parent references count 512-byte units: 13 steps one hunk (4096 / 512 = 8 units)
            // past the last parent reference and 12 repeats it; both are recorded as type 6.
            offset = lastparent += h.type == 13 ? img.hunkbytes / 512 : 0;
            type = 6;
        }
        // The map CRC covers each hunk's expanded 12-byte record (type, 24-bit length, 48-bit
        // offset, CRC-16), not the packed bits.
        uint8_t rec[12] = {type, (uint8_t)(length >> 16), (uint8_t)(length >> 8), (uint8_t)length};
        for (int k = 0; k < 6; k++) rec[4 + k] = (uint8_t)(offset >> (40 - 8 * k));
        rec[10] = (uint8_t)(hcrc >> 8);
        rec[11] = (uint8_t)hcrc;
        crc = crc16(rec, 12, crc);
    }
    size_t mapoffset = d.size();
    put_be(d, 40, 8, mapoffset);
    // Map header: packed size, first data offset (low 48 bits only), map CRC, then the three field
    // widths; byte 15 stays zero from the resize and the packed bits follow.
    d.resize(mapoffset + 16);
    put_be(d, mapoffset, 4, w.bytes.size());
    put_be(d, mapoffset + 4, 6, first + img.firstoffs_shift);
    put_be(d, mapoffset + 10, 2, crc ^ img.mapcrc_xor);
    d[mapoffset + 12] = lengthbits;
    d[mapoffset + 13] = selfbits;
    d[mapoffset + 14] = parentbits;
    d.insert(d.end(), w.bytes.begin(), w.bytes.end());
    return d;
}

// Compresses at the maximum level into a ZSTD_compressBound buffer, then trims it to the size
// returned.
std::vector<uint8_t> zstd_pack(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out(ZSTD_compressBound(n));
    out.resize(ZSTD_compress(out.data(), out.size(), p, n, ZSTD_maxCLevel()));
    return out;
}

// Window bits of -15 give raw deflate with no zlib wrapper; the deflateBound buffer lets one
// Z_FINISH call finish the stream.
std::vector<uint8_t> deflate_raw(const uint8_t* p, size_t n) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, n));
    z.next_in = const_cast<uint8_t*>(p);
    z.avail_in = (uInt)n;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Disk contents of a crafted image and its v5 description: zstd and zlib
// hunks, a raw hunk and every self-copy form.
struct crafted_t {
    std::vector<uint8_t> disk;
    v5_image_t img;
};

crafted_t crafted_base() {
    crafted_t c;
    const uint32_t hb = c.img.hunkbytes;
    c.disk = fixture_disk(8 * hb, 99);
    // Hunk 2 of the generated disk is incompressible: store it raw.
    auto piece = [&](int i) { return c.disk.data() + (size_t)i * hb; };
    // Each hunk's CRC is taken from the disk bytes at src, so every memcpy into a piece must come
    // before the add that covers it, as for hunks 3, 5 and 6.
    auto add = [&](int type, std::vector<uint8_t> stored, int src, uint64_t ref) {
        c.img.hunks.push_back({type, std::move(stored), crc16(piece(src), hb), ref});
    };
    add(0, zstd_pack(piece(0), hb), 0, 0);
    add(0, zstd_pack(piece(1), hb), 1, 0);
    add(4, std::vector<uint8_t>(piece(2), piece(2) + hb), 2, 0);
    memcpy(piece(3), piece(0), hb);
    add(5, {}, 3, 0);  // SELF: hunk 0
    add(1, deflate_raw(piece(4), hb), 4, 0);
    memcpy(piece(5), piece(0), hb);
    add(9, {}, 5, 0);  // SELF_0: hunk 0 again
    memcpy(piece(6), piece(1), hb);
    add(10, {}, 6, 0);  // SELF_1: hunk 1
    add(0, zstd_pack(piece(7), hb), 7, 0);
    return c;
}

// The write is checked with EXPECT, so a failed write still goes on to the open and reports its
// error.
chd_error_t open_bytes(const std::vector<uint8_t>& d, const char* name, chd_t** chd) {
    std::string path = fixture_dir() + name;
    EXPECT_TRUE(fixture_write(path, d));
    return chd_open(path.c_str(), CHD_OPEN_READ, nullptr, chd);
}

TEST(ChdCrafted, ZstdAndEveryCopyFormReadBack) {
    crafted_t c = crafted_base();
    chd_t* chd = nullptr;
    ASSERT_EQ(open_bytes(build_v5(c.img), "crafted_zstd.chd", &chd), CHDERR_NONE);
    const chd_header_t* h = chd_get_header(chd);
    ASSERT_EQ(h->hunkcount, 8u);
    EXPECT_EQ(h->compression[0], CHD_CODEC_ZSTD);
    std::vector<uint8_t> hunk(h->hunkbytes);
    for (uint32_t i = 0; i < h->hunkcount; i++) {
        ASSERT_EQ(chd_read(chd, i, hunk.data()), CHDERR_NONE) << i;
        EXPECT_EQ(memcmp(hunk.data(), c.disk.data() + (size_t)i * h->hunkbytes, h->hunkbytes), 0) << i;
    }
    chd_close(chd);
}

// Each case damages the crafted image in one way; the open or the read of
// one hunk must fail with the given error while the rest stays readable.
TEST(ChdCrafted, HostileEntriesGiveErrors) {
    // open is the error expected from chd_open; hunk and read are used only when a handle comes
    // back and are placeholders in the cases that fail the open.
    struct case_t {
        const char* what;
        std::function<void(crafted_t&)> damage;
        chd_error_t open;
        uint32_t hunk;
        chd_error_t read;
    } cases[] = {
        {"short zstd output", [](crafted_t& c) { c.img.hunks[0].stored = zstd_pack(c.disk.data(), 4095); },
         CHDERR_NONE, 0, CHDERR_DECOMPRESSION_ERROR},
        {"long zstd output", [](crafted_t& c) { c.img.hunks[1].stored = zstd_pack(c.disk.data(), 4097); },
         CHDERR_NONE, 1, CHDERR_DECOMPRESSION_ERROR},
        {"garbage zstd", [](crafted_t& c) { c.img.hunks[0].stored.assign(100, 0xA5); },
         CHDERR_NONE, 0, CHDERR_DECOMPRESSION_ERROR},
        {"codec CRC", [](crafted_t& c) { c.img.hunks[7].crc ^= 0x100; }, CHDERR_NONE, 7, CHDERR_CHECKSUM_MISMATCH},
        {"raw CRC", [](crafted_t& c) { c.img.hunks[2].crc ^= 1; }, CHDERR_NONE, 2, CHDERR_CHECKSUM_MISMATCH},
        {"copy of a bad hunk", [](crafted_t& c) { c.img.hunks[0].crc ^= 1; }, CHDERR_NONE, 3,
         CHDERR_CHECKSUM_MISMATCH},
        {"empty codec hunk", [](crafted_t& c) { c.img.hunks[4].stored.clear(); }, CHDERR_NONE, 4,
         CHDERR_INVALID_DATA},
        {"codec hunk longer than a hunk", [](crafted_t& c) { c.img.hunks[4].stored.resize(5000); }, CHDERR_NONE, 4,
         CHDERR_INVALID_DATA},
        {"self copy of itself", [](crafted_t& c) { c.img.hunks[3].ref = 3; }, CHDERR_NONE, 3, CHDERR_INVALID_DATA},
        {"self copy forward", [](crafted_t& c) { c.img.hunks[3].ref = 7; }, CHDERR_NONE, 3, CHDERR_INVALID_DATA},
        {"self copy out of range", [](crafted_t& c) { c.img.hunks[3].ref = 0xFFFFFFFF; }, CHDERR_NONE, 3,
         CHDERR_INVALID_DATA},
        {"data beyond the file", [](crafted_t& c) { c.img.firstoffs_shift = 1ull << 40; }, CHDERR_NONE, 0,
         CHDERR_INVALID_DATA},
        {"data offset wraps", [](crafted_t& c) { c.img.firstoffs_shift = (1ull << 48) - 200; }, CHDERR_NONE, 1,
         CHDERR_INVALID_DATA},
        {"parent reference", [](crafted_t& c) { c.img.hunks[5] = {13, {}, 0, 0}; }, CHDERR_NONE, 5,
         CHDERR_REQUIRES_PARENT},
        {"codec slot empty", [](crafted_t& c) { c.img.hunks[1].type = 2; }, CHDERR_INVALID_FILE, 0, CHDERR_NONE},
        {"type 14", [](crafted_t& c) { c.img.hunks[6].type = 14; }, CHDERR_INVALID_FILE, 0, CHDERR_NONE},
        {"map CRC", [](crafted_t& c) { c.img.mapcrc_xor = 0x8000; }, CHDERR_INVALID_FILE, 0, CHDERR_NONE},
    };
    // Each case damages a fresh base image, so damages never add up from one case to the next.
    for (const case_t& k : cases) {
        crafted_t c = crafted_base();
        k.damage(c);
        chd_t* chd = nullptr;
        ASSERT_EQ(open_bytes(build_v5(c.img), "crafted_bad.chd", &chd), k.open) << k.what;
        if (!chd) continue;
        std::vector<uint8_t> hunk(4096);
        EXPECT_EQ(chd_read(chd, k.hunk, hunk.data()), k.read) << k.what;
        chd_close(chd);
    }
}

// Version 3/4 image: header, 16-byte map entries, the end-of-list cookie,
// geometry metadata, then hunk data. Hunks are deflate, raw, mini and self.
std::vector<uint8_t> build_v34(int version, const std::vector<uint8_t>& disk, uint32_t hb, bool bad_crc) {
    uint32_t hunks = (uint32_t)(disk.size() / hb);
    // Header lengths are 120 for v3 and 108 for v4; the hunk size field sits at 76 or 44, and the
    // 16-byte map entries follow the header directly.
    uint32_t hlen = version == 3 ? 120 : 108;
    std::vector<uint8_t> d(hlen + 16 * hunks, 0);
    memcpy(d.data(), "MComprHD", 8);
    put_be(d, 8, 4, hlen);
    put_be(d, 12, 4, version);
    put_be(d, 20, 4, 1);  // zlib
    put_be(d, 24, 4, hunks);
    put_be(d, 28, 8, disk.size());
    put_be(d, version == 3 ? 76 : 44, 4, hb);
    // The 16-byte cookie, 15 characters plus its NUL, ends the map, and the metadata starts right
    // after it.
    const char cookie[] = "EndOfListCookie";
    d.insert(d.end(), cookie, cookie + 16);
    size_t meta = d.size();
    put_be(d, 36, 8, meta);
    char geo[64];
    // Geometry text with its NUL counted: 16 hunks of 4096 bytes give
    // CYLS:16,HEADS:1,SECS:8,BPS:512, 30 characters, so glen is 31.
    int glen = snprintf(geo, sizeof geo, "CYLS:%u,HEADS:1,SECS:%u,BPS:512", hunks, hb / 512) + 1;
    // Metadata entry: tag, flags byte 1, 24-bit length and a zero next-entry offset, so it is the
    // only entry.
    std::vector<uint8_t> entry(16, 0);
    memcpy(entry.data(), "GDDD", 4);
    entry[4] = 1;
    put_be(entry, 5, 3, glen);
    d.insert(d.end(), entry.begin(), entry.end());
    d.insert(d.end(), geo, geo + glen);
    for (uint32_t i = 0; i < hunks; i++) {
        const uint8_t* p = disk.data() + (size_t)i * hb;
        size_t m = hlen + 16 * i;
        // zlib CRC-32 of the uncompressed hunk; bad_crc flips its low bit for hunk 1 only.
        uint32_t crc = (uint32_t)crc32(0, p, hb) ^ (bad_crc && i == 1);
        put_be(d, m + 8, 4, crc);
        int type;
        std::vector<uint8_t> stored;
        // Checked in order, so a copy of hunk 0 wins over a uniform hunk; its offset field stays
        // 0, naming hunk 0, and hunk 0 itself is never a copy.
        if (i > 0 && memcmp(p, disk.data(), hb) == 0) {
            type = 4;  // a copy of hunk 0
        } else if (std::all_of(p, p + hb, [&](uint8_t b) { return b == p[0]; })) {
            type = 3;
            // A mini hunk stores no data: its fill byte is repeated through the 8-byte offset
            // field, 0x77 giving 0x7777777777777777.
            put_be(d, m, 8, 0x0101010101010101ull * p[0]);
        } else if ((stored = deflate_raw(p, hb)).size() < hb) {
            type = 1;
        } else {
            type = 2;
            stored.assign(p, p + hb);
        }
        if (type <= 2) {
            // Stored hunks get the current end of file as offset and a 24-bit length split into
            // its low 16 bits at m + 12 and its high byte at m + 14, and are appended after the
            // metadata.
            put_be(d, m, 8, d.size());
            put_be(d, m + 12, 2, stored.size() & 0xFFFF);
            d[m + 14] = (uint8_t)(stored.size() >> 16);
            d.insert(d.end(), stored.begin(), stored.end());
        }
        d[m + 15] = (uint8_t)type;
    }
    return d;
}

TEST(ChdCrafted, Versions3And4MatchChdman) {
    const uint32_t hb = 4096;
    std::vector<uint8_t> disk = fixture_disk(16 * hb, 3);
    // Hunk 9 becomes a copy entry and hunk 10 a mini entry in build_v34, so both forms are read
    // back.
    memcpy(disk.data() + 9 * hb, disk.data(), hb);  // a self copy
    memset(disk.data() + 10 * hb, 0x77, hb);        // a mini hunk
    for (int version : {3, 4}) {
        std::string name = "crafted_v" + std::to_string(version);
        std::string path = fixture_dir() + name + ".chd";
        ASSERT_TRUE(fixture_write(path, build_v34(version, disk, hb, false)));
        // chdman reading our file gives the same bytes: the layout is right.
        std::string out;
        // chdman extracting our file must give the original disk, which checks the layout apart
        // from our own reader.
        ASSERT_TRUE(fixture_chdman("extractraw -f -i " + path + " -o " + fixture_dir() + name + ".out", &out)) << out;
        EXPECT_EQ(fixture_read(fixture_dir() + name + ".out"), disk);

        chd_t* chd = nullptr;
        ASSERT_EQ(chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
        const chd_header_t* h = chd_get_header(chd);
        EXPECT_EQ(h->version, (uint32_t)version);
        EXPECT_EQ(h->compression[0], CHD_CODEC_ZLIB);
        EXPECT_EQ(h->unitbytes, 512u);
        ASSERT_EQ(h->hunkcount, 16u);
        std::vector<uint8_t> hunk(hb);
        for (uint32_t i = 0; i < 16; i++) {
            ASSERT_EQ(chd_read(chd, i, hunk.data()), CHDERR_NONE) << i;
            EXPECT_EQ(memcmp(hunk.data(), disk.data() + (size_t)i * hb, hb), 0) << i;
        }
        chd_close(chd);

        // Only hunk 1 carries a wrong CRC, so hunk 2 must still read.
        ASSERT_TRUE(fixture_write(path, build_v34(version, disk, hb, true)));
        ASSERT_EQ(chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
        EXPECT_EQ(chd_read(chd, 1, hunk.data()), CHDERR_CHECKSUM_MISMATCH);
        EXPECT_EQ(chd_read(chd, 2, hunk.data()), CHDERR_NONE);
        chd_close(chd);

        std::vector<uint8_t> d = build_v34(version, disk, hb, false);
        // Low bit of the flags word at offset 16.
        d[19] |= 1;  // has a parent
        EXPECT_EQ(open_bytes(d, "crafted_v34_bad.chd", &chd), CHDERR_REQUIRES_PARENT);
        d = build_v34(version, disk, hb, false);
        // 17 hunks of 4096 bytes would need 69632 bytes against a logical size of 65536.
        put_be(d, 24, 4, 17);  // hunk count disagrees with the size
        EXPECT_EQ(open_bytes(d, "crafted_v34_bad.chd", &chd), CHDERR_INVALID_FILE);
        d = build_v34(version, disk, hb, false);
        // Points the metadata four bytes before the end, too short for its 16-byte entry header.
        put_be(d, 36, 8, d.size() - 4);  // metadata runs off the end
        EXPECT_EQ(open_bytes(d, "crafted_v34_bad.chd", &chd), CHDERR_INVALID_FILE);
        d = build_v34(version, disk, hb, false);
        // The v4 map ends at 108 + 16 x 16 = 364 and the v3 map at 376, so 300 bytes leave it
        // incomplete.
        d.resize(300);  // map cut short
        EXPECT_EQ(open_bytes(d, "crafted_v34_bad.chd", &chd), CHDERR_INVALID_FILE);
    }
}

}  // namespace
