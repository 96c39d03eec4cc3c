// CHD image reader: header and map parsing for versions 3 to 5 and hunk
// reads with their checks. Every offset and length taken from the file is
// checked against the file's size before use, so a damaged or hostile image
// gives an error, never a read outside a buffer.
#include "devices/chd.h"

#include "devices/chd_codec.h"
#include "platform/platform.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

// Limits that keep a hostile header from claiming huge allocations: hunks of
// up to 16 MiB (chdman uses KiB sizes) and up to 4M hunks (16 GiB at 4 KiB).
constexpr uint32_t CHD_MAX_HUNKBYTES = 16u << 20;
constexpr uint32_t CHD_MAX_HUNKS = 1u << 22;
// Caps how many metadata entries v4_unitbytes follows, so a chain whose next links loop back on
// themselves ends with an error instead of running forever.
constexpr int CHD_MAX_METADATA = 65536;

// These are the exact header sizes per version. parse_header rejects any other length, which keeps
// every fixed field offset it reads inside its 124-byte buffer.
constexpr uint32_t V3_HEADER_BYTES = 120;
constexpr uint32_t V4_HEADER_BYTES = 108;
constexpr uint32_t V5_HEADER_BYTES = 124;

// How a hunk is stored, in one form for all versions.
enum entry_kind_t : uint8_t {
    ENTRY_CODEC,    // compressed with compression[codec]
    ENTRY_RAW,      // hunkbytes as they are
    ENTRY_ZERO,     // not stored, reads as zeros
    ENTRY_MINI,     // the 8 bytes of `offset` repeated (versions 3 and 4)
    ENTRY_SELF,     // a copy of hunk `offset`
    ENTRY_PARENT,   // data from a parent image
    ENTRY_INVALID,  // an unknown type: reading the hunk fails
};

// Selects the checksum verify applies to a decoded hunk: CRC-16 for version 5 map entries that
// carry one, and CRC-32 for version 3/4 entries unless their flag byte turns it off.
enum entry_check_t : uint8_t { CHECK_NONE, CHECK_CRC16, CHECK_CRC32 };

// One entry per hunk, filled by a parse_map_* function. The meaning of `offset` depends on `kind`:
// a file byte offset for CODEC and RAW, a hunk number for SELF, the hunk's 8 data bytes for MINI
// and a unit position for PARENT. `codec` indexes header.compression; parse_map_v5 parks the raw
// map type in it between its two passes.
struct map_entry_t {
    uint64_t offset;
    uint32_t length;
    uint32_t crc;
    uint8_t kind;
    uint8_t codec;
    uint8_t check;
};

// The opened handle. chd_open_file creates it zero-filled, so chd_close can free a handle whose
// open failed part way. `map` has hunkcount entries and `packed` is hunkbytes long.
struct chd_t {
    FILE* f;
    uint64_t file_size;
    chd_header_t header;
    map_entry_t* map;
    // Shared by every chd_read on the handle. chd_read refuses compressed lengths above hunkbytes,
    // so a compressed hunk always fits here.
    uint8_t* packed;  // one compressed hunk
    chd_codecs_t* codecs;
};

// Big-endian field readers. be48 joins a 16-bit high part and a 32-bit low part, so bytes 00 01 00
// 00 00 02 give 0x1_00000002.
static uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
static uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
static uint64_t be48(const uint8_t* p) { return (uint64_t)be16(p) << 32 | be32(p + 2); }
static uint64_t be64(const uint8_t* p) { return (uint64_t)be32(p) << 32 | be32(p + 4); }

// True when [offset, offset+len) lies inside the file.
static bool in_file(const chd_t* chd, uint64_t offset, uint64_t len) {
    // Compares len with the space left after offset rather than adding the two, so a huge offset
    // or length cannot wrap around. For example, offset = file_size - 4 with len = 8 fails because
    // 8 > 4.
    return offset <= chd->file_size && len <= chd->file_size - offset;
}

static chd_error_t read_at(chd_t* chd, uint64_t offset, void* buf, size_t len) {
    // An out-of-file range gives CHDERR_INVALID_DATA and an I/O failure gives CHDERR_READ_ERROR;
    // the open path turns the former into CHDERR_INVALID_FILE.
    if (!in_file(chd, offset, len)) return CHDERR_INVALID_DATA;
    if (!plat_seek(chd->f, offset) || fread(buf, 1, len, chd->f) != len) return CHDERR_READ_ERROR;
    return CHDERR_NONE;
}

static bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

// Versions 3 and 4 keep the sector size only in the geometry metadata
// ("CYLS:c,HEADS:h,SECS:s,BPS:b"); without it a unit is a whole hunk.
static chd_error_t v4_unitbytes(chd_t* chd, uint32_t* unitbytes) {
    *unitbytes = chd->header.hunkbytes;
    // Metadata is a chain of 16-byte entries: a 4-byte tag, a 24-bit data length in bytes 5 to 7
    // and the next entry's offset in bytes 8 to 15, with 0 ending the chain. Without a geometry
    // entry or a BPS field, the unit stays the whole hunk.
    uint64_t off = chd->header.metaoffset;
    for (int n = 0; off != 0 && n < CHD_MAX_METADATA; n++) {
        uint8_t e[16];
        if (chd_error_t err = read_at(chd, off, e, sizeof e)) return err == CHDERR_INVALID_DATA ? CHDERR_INVALID_FILE : err;
        uint32_t len = (uint32_t)e[5] << 16 | be16(e + 6);
        // off + 16 cannot overflow here, because read_at has just shown that off + 16 lies within
        // the file.
        if (!in_file(chd, off + 16, len)) return CHDERR_INVALID_FILE;
        if (be32(e) == 0x47444444) {  // "GDDD"
            char text[128] = {0};
            // At most 127 bytes are read into the zero-filled buffer, so the text stays terminated
            // and strstr stays inside it even when the entry is longer.
            size_t n_read = len < sizeof text - 1 ? len : sizeof text - 1;
            if (chd_error_t err = read_at(chd, off + 16, text, n_read)) return err;
            const char* bps = strstr(text, "BPS:");
            if (!bps) return CHDERR_NONE;
            unsigned long v = strtoul(bps + 4, nullptr, 10);
            // The sector size must divide the hunk. With hunkbytes 4096, BPS:512 gives unitbytes
            // 512, while BPS:3000 or BPS:0 makes the file invalid.
            if (v == 0 || v > chd->header.hunkbytes || chd->header.hunkbytes % v != 0) return CHDERR_INVALID_FILE;
            *unitbytes = (uint32_t)v;
            return CHDERR_NONE;
        }
        off = be64(e + 8);
    }
    // Leaving the loop with a nonzero offset means the entry limit was hit, which counts as a
    // damaged chain.
    return off == 0 ? CHDERR_NONE : CHDERR_INVALID_FILE;
}

// Fills chd->header from the file and checks it: magic and version first, then the version's
// layout, then the limits shared by all versions. It needs chd->file_size set, and for versions
// 3/4 it walks the metadata to find unitbytes.
static chd_error_t parse_header(chd_t* chd) {
    // Sized for the longest (version 5) header and zero-filled.
    uint8_t h[V5_HEADER_BYTES] = {0};
    chd_header_t* hd = &chd->header;
    // The first 16 bytes hold the magic, header length and version, which is enough to pick the
    // layout before reading the rest.
    if (read_at(chd, 0, h, 16) != CHDERR_NONE || memcmp(h, "MComprHD", 8) != 0) return CHDERR_INVALID_FILE;
    hd->length = be32(h + 8);
    hd->version = be32(h + 12);
    static const uint32_t lengths[6] = {0, 0, 0, V3_HEADER_BYTES, V4_HEADER_BYTES, V5_HEADER_BYTES};
    if (hd->version < 3 || hd->version > 5) return CHDERR_UNSUPPORTED_VERSION;
    // Versions below 3 were rejected just above, so the zero slots of `lengths` are never
    // compared.
    if (hd->length != lengths[hd->version]) return CHDERR_INVALID_FILE;
    if (read_at(chd, 0, h, hd->length) != CHDERR_NONE) return CHDERR_INVALID_FILE;

    if (hd->version == 5) {
        for (int i = 0; i < 4; i++) hd->compression[i] = be32(h + 16 + 4 * i);
        hd->logicalbytes = be64(h + 32);
        hd->mapoffset = be64(h + 40);
        hd->metaoffset = be64(h + 48);
        hd->hunkbytes = be32(h + 56);
        hd->unitbytes = be32(h + 60);
        memcpy(hd->rawsha1, h + 64, 20);
        memcpy(hd->sha1, h + 84, 20);
        memcpy(hd->parentsha1, h + 104, 20);
        // A nonzero parent SHA-1 marks a child image, which this reader refuses.
        if (!all_zero(hd->parentsha1, 20)) return CHDERR_REQUIRES_PARENT;
        // Used slots come first; every used slot must name a codec we have.
        for (int i = 0; i < 4; i++) {
            uint32_t tag = hd->compression[i];
            if (tag == 0) {
                for (int j = i + 1; j < 4; j++)
                    if (hd->compression[j]) return CHDERR_INVALID_FILE;
                break;
            }
            if (!chd_codec_known(tag)) return CHDERR_UNSUPPORTED_CODEC;
        }
    } else {
        // Version 3/4 layout: flags, a numeric compression type and an explicit hunk count. The
        // map follows the header directly.
        hd->flags = be32(h + 16);
        uint32_t compression = be32(h + 20);
        hd->totalhunks = be32(h + 24);
        hd->logicalbytes = be64(h + 28);
        hd->metaoffset = be64(h + 36);
        hd->mapoffset = hd->length;
        if (hd->version == 4) {
            hd->hunkbytes = be32(h + 44);
            memcpy(hd->sha1, h + 48, 20);
            memcpy(hd->parentsha1, h + 68, 20);
            memcpy(hd->rawsha1, h + 88, 20);
        } else {
            memcpy(hd->md5, h + 44, 16);
            memcpy(hd->parentmd5, h + 60, 16);
            hd->hunkbytes = be32(h + 76);
            memcpy(hd->sha1, h + 80, 20);
            memcpy(hd->rawsha1, h + 80, 20);  // version 3's SHA-1 covers the data only
            memcpy(hd->parentsha1, h + 100, 20);
        }
        // Bit 0 of the flags says the image has a parent.
        if (hd->flags & 1) return CHDERR_REQUIRES_PARENT;
        // 1 is zlib and 2 "zlib+", which decodes the same; 3 is A/V.
        if (compression == 1 || compression == 2) hd->compression[0] = CHD_CODEC_ZLIB;
        else if (compression != 0) return CHDERR_UNSUPPORTED_CODEC;
    }

    if (hd->hunkbytes == 0 || hd->hunkbytes > CHD_MAX_HUNKBYTES || hd->logicalbytes == 0) return CHDERR_INVALID_FILE;
    // A ceiling division written without adding first, so logicalbytes near 2^64 cannot overflow.
    // For example, 10000 bytes in 4096-byte hunks gives 9999/4096 + 1 = 3 hunks.
    uint64_t hunks = (hd->logicalbytes - 1) / hd->hunkbytes + 1;
    if (hunks > CHD_MAX_HUNKS) return CHDERR_INVALID_FILE;
    hd->hunkcount = (uint32_t)hunks;
    if (hd->version < 5) {
        // The stored hunk count must agree with the derived one, because the map is read with the
        // derived count.
        if (hd->totalhunks != hd->hunkcount) return CHDERR_INVALID_FILE;
        if (chd_error_t err = v4_unitbytes(chd, &hd->unitbytes)) return err;
    }
    // From here on, totalhunks and hunkcount are equal for every version.
    hd->totalhunks = hd->hunkcount;
    // Checks version 5's stored unitbytes the way v4_unitbytes checks BPS. This also keeps the
    // hunk-to-unit division in parse_map_v5 exact.
    if (hd->unitbytes == 0 || hd->hunkbytes % hd->unitbytes != 0) return CHDERR_INVALID_FILE;
    // The same overflow-free ceiling as the hunk count: 10000 bytes at 512-byte units gives 20
    // units.
    hd->unitcount = (hd->logicalbytes - 1) / hd->unitbytes + 1;
    return CHDERR_NONE;
}

// Version 3/4 map: 16 bytes per hunk right after the header.
static chd_error_t parse_map_v4(chd_t* chd) {
    const chd_header_t* hd = &chd->header;
    // hunkcount is at most CHD_MAX_HUNKS, so this map is at most 64 MiB.
    uint64_t bytes = (uint64_t)hd->hunkcount * 16;
    uint8_t* raw = new (std::nothrow) uint8_t[bytes];
    if (!raw) return CHDERR_OUT_OF_MEMORY;
    // A map that runs past the end of the file fails here, and the loop then does nothing.
    chd_error_t err = read_at(chd, hd->mapoffset, raw, bytes);
    for (uint32_t i = 0; err == CHDERR_NONE && i < hd->hunkcount; i++) {
        const uint8_t* p = raw + (size_t)i * 16;
        map_entry_t* e = &chd->map[i];
        e->offset = be64(p);
        e->crc = be32(p + 8);
        // The 24-bit length is split: bytes 12 and 13 are its low 16 bits and byte 14 its high 8.
        e->length = be16(p + 12) | (uint32_t)p[14] << 16;
        // The flag byte's 0x10 bit turns off the CRC-32 check; its low 4 bits are the storage
        // type.
        e->check = p[15] & 0x10 ? CHECK_NONE : CHECK_CRC32;
        switch (p[15] & 15) {
        // A compressed entry in an image whose header names no compression is marked invalid, so
        // reading that hunk fails instead of decoding with an empty slot.
        case 1: e->kind = hd->compression[0] ? ENTRY_CODEC : ENTRY_INVALID; break;
        case 2: e->kind = ENTRY_RAW; break;
        case 3: e->kind = ENTRY_MINI; break;
        // For types 3 and 4 the offset field is not a file offset: it holds the 8 data bytes or
        // the number of the hunk to copy.
        case 4: e->kind = ENTRY_SELF; break;
        case 5: e->kind = ENTRY_PARENT; break;
        default: e->kind = ENTRY_INVALID; break;
        }
    }
    delete[] raw;
    return err == CHDERR_INVALID_DATA ? CHDERR_INVALID_FILE : err;
}

// Version 5 without compression: one u32 per hunk, in units of hunkbytes.
static chd_error_t parse_map_v5_raw(chd_t* chd) {
    const chd_header_t* hd = &chd->header;
    uint64_t bytes = (uint64_t)hd->hunkcount * 4;
    uint8_t* raw = new (std::nothrow) uint8_t[bytes];
    if (!raw) return CHDERR_OUT_OF_MEMORY;
    chd_error_t err = read_at(chd, hd->mapoffset, raw, bytes);
    for (uint32_t i = 0; err == CHDERR_NONE && i < hd->hunkcount; i++) {
        // A value of 0 means the hunk is not stored. Otherwise the value counts whole hunks from
        // the file start, so 3 with 4096-byte hunks puts the data at byte 12288. `length` stays 0
        // from the zero-filled map.
        uint32_t v = be32(raw + (size_t)i * 4);
        map_entry_t* e = &chd->map[i];
        e->kind = v ? ENTRY_RAW : ENTRY_ZERO;
        e->offset = (uint64_t)v * hd->hunkbytes;
        e->check = CHECK_NONE;
    }
    delete[] raw;
    return err == CHDERR_INVALID_DATA ? CHDERR_INVALID_FILE : err;
}

// Reads up to 48 bits, the widest map field.
static uint64_t read_wide(chd_bits_t* b, int n) {
    // The stream is most significant bit first, so the high part is read first: 48 bits are read
    // as 16 and then 32.
    if (n <= 32) return chd_bits_read(b, n);
    uint64_t hi = chd_bits_read(b, n - 32);
    return hi << 32 | chd_bits_read(b, 32);
}

// The types of the compressed map stream.
enum v5_type_t {
    // Values 0 to 3 name compression slots, so these map types start at 4.
    V5_NONE = 4, V5_SELF = 5, V5_PARENT = 6, V5_RLE_SMALL = 7, V5_RLE_LARGE = 8,
    V5_SELF_0 = 9, V5_SELF_1 = 10, V5_PARENT_SELF = 11, V5_PARENT_0 = 12, V5_PARENT_1 = 13,
};

// Reads the type code's 16 lengths: 4-bit values with a run escape.
static bool read_type_tree(chd_huff_t* h, chd_bits_t* b) {
    // Code lengths are up to 8 bits. A 4-bit value other than 1 is the next length, and 1 is an
    // escape. If it is followed by 1, that is a literal length 1; otherwise that value is repeated
    // for the next 4-bit field plus 3 symbols. For example, fields 1, 0, 2 give five zero lengths.
    // Runs stop at symbol 16.
    chd_huff_init(h, 16, 8);
    for (int s = 0; s < 16;) {
        uint32_t v = chd_bits_read(b, 4);
        if (v != 1) {
            h->lengths[s++] = (uint8_t)v;
            continue;
        }
        uint32_t w = chd_bits_read(b, 4);
        if (w == 1) {
            h->lengths[s++] = 1;
            continue;
        }
        uint32_t run = chd_bits_read(b, 4) + 3;
        for (uint32_t i = 0; i < run && s < 16; i++) h->lengths[s++] = (uint8_t)w;
    }
    // Bits past the end read as zeros, so only the overrun flag tells a truncated tree from a real
    // one.
    return !b->overrun && chd_huff_build(h);
}

// Version 5 compressed map: a Huffman-coded type per hunk, then each hunk's
// fields, checked by a CRC-16 over the decoded records.
static chd_error_t parse_map_v5(chd_t* chd, chd_huff_t* tree) {
    const chd_header_t* hd = &chd->header;
    uint8_t mh[16];
    // The 16-byte map header holds the compressed size, the 48-bit offset of the first stored
    // hunk, the CRC-16 of the decoded map and the bit widths of the length, self and parent
    // fields.
    if (read_at(chd, hd->mapoffset, mh, sizeof mh) != CHDERR_NONE) return CHDERR_INVALID_FILE;
    uint32_t mapbytes = be32(mh);
    uint64_t cur = be48(mh + 4);
    uint16_t mapcrc = be16(mh + 10);
    int lengthbits = mh[12], selfbits = mh[13], parentbits = mh[14];
    // These width limits keep each field within what read_wide and the 24-bit record length can
    // hold.
    if (lengthbits > 24 || selfbits > 32 || parentbits > 48) return CHDERR_INVALID_FILE;
    if (!in_file(chd, hd->mapoffset + 16, mapbytes)) return CHDERR_INVALID_FILE;
    // An empty map still gets a one-byte buffer. The bit reader is told its size is 0, so the
    // first read flags an overrun and the map is rejected.
    uint8_t* raw = new (std::nothrow) uint8_t[mapbytes ? mapbytes : 1];
    if (!raw) return CHDERR_OUT_OF_MEMORY;
    chd_error_t err = read_at(chd, hd->mapoffset + 16, raw, mapbytes);
    if (err != CHDERR_NONE) {
        delete[] raw;
        return err == CHDERR_INVALID_DATA ? CHDERR_INVALID_FILE : err;
    }
    chd_bits_t b;
    chd_bits_init(&b, raw, mapbytes);
    // Every `goto done` below reports an invalid file; only a clean finish with a matching CRC
    // replaces this.
    err = CHDERR_INVALID_FILE;
    if (!read_type_tree(tree, &b)) goto done;
    {
        // First pass: the types, with run-length repeats of the last one.
        uint32_t last = 0, rep = 0;
        for (uint32_t i = 0; i < hd->hunkcount; i++) {
            uint32_t t;
            if (rep > 0) {
                t = last;
                rep--;
            } else {
                if (!chd_huff_decode(tree, &b, &t)) goto done;
                // A small run repeats the last type 2 + x more times and a large one 18 + 16x + y
                // more times. Since this hunk also takes the last type, RLE_SMALL with x = 1
                // covers 4 hunks. Before any plain type, `last` is slot 0.
                if (t == V5_RLE_SMALL || t == V5_RLE_LARGE) {
                    uint32_t x, y = 0;
                    if (!chd_huff_decode(tree, &b, &x)) goto done;
                    if (t == V5_RLE_LARGE && !chd_huff_decode(tree, &b, &y)) goto done;
                    rep = t == V5_RLE_SMALL ? 2 + x : 18 + 16 * x + y;
                    t = last;
                } else {
                    last = t;
                }
            }
            chd->map[i].codec = (uint8_t)t;  // the raw type until the second pass
        }
        // Second pass: the fields, and the CRC over the normalised records.
        uint64_t lastself = 0, lastparent = 0;
        // This division is exact, since parse_header made unitbytes divide hunkbytes: 4096-byte
        // hunks of 512-byte units give 8.
        uint32_t units_per_hunk = hd->hunkbytes / hd->unitbytes;
        uint16_t crc = CHD_CRC16_INIT;
        for (uint32_t i = 0; i < hd->hunkcount; i++) {
            map_entry_t* e = &chd->map[i];
            uint32_t t = e->codec;
            e->codec = 0;
            e->length = 0;
            e->crc = 0;
            e->check = CHECK_NONE;
            switch (t) {
            case 0: case 1: case 2: case 3:
                // A type naming a slot that holds no codec makes the map invalid.
                if (hd->compression[t] == 0) goto done;
                e->kind = ENTRY_CODEC;
                e->codec = (uint8_t)t;
                e->length = chd_bits_read(&b, lengthbits);
                e->crc = chd_bits_read(&b, 16);
                e->check = CHECK_CRC16;
                // Stored hunks lie back to back from the map header's first offset, each starting
                // where the previous one's length ended.
                e->offset = cur;
                cur += e->length;
                break;
            case V5_NONE:
                e->kind = ENTRY_RAW;
                e->length = hd->hunkbytes;
                e->crc = chd_bits_read(&b, 16);
                e->check = CHECK_CRC16;
                e->offset = cur;
                cur += hd->hunkbytes;
                break;
            // SELF_0 repeats the last explicit self reference and SELF_1 points one hunk past it.
            // Before any explicit reference the base is hunk 0. chd_read checks that each
            // reference points back.
            case V5_SELF: lastself = e->offset = read_wide(&b, selfbits); e->kind = ENTRY_SELF; break;
            case V5_SELF_1: lastself++; [[fallthrough]];
            case V5_SELF_0: e->offset = lastself; e->kind = ENTRY_SELF; break;
            case V5_PARENT: lastparent = e->offset = read_wide(&b, parentbits); e->kind = ENTRY_PARENT; break;
            case V5_PARENT_SELF:
                // PARENT_SELF names the parent unit at this hunk's own position: hunk 10 with 8
                // units per hunk gives 80. PARENT_1 steps one hunk's worth of units past the last
                // parent position.
                lastparent = e->offset = (uint64_t)i * units_per_hunk;
                e->kind = ENTRY_PARENT;
                break;
            case V5_PARENT_1: lastparent += units_per_hunk; [[fallthrough]];
            case V5_PARENT_0: e->offset = lastparent; e->kind = ENTRY_PARENT; break;
            default: goto done;
            }
            uint8_t rec[12];
            // Each hunk adds a 12-byte record to the CRC, all big-endian: a type byte with all
            // self and parent variants folded to their base types, a 24-bit length, a 48-bit
            // offset and the 16-bit hunk CRC.
            rec[0] = (uint8_t)(e->kind == ENTRY_SELF ? (uint32_t)V5_SELF : e->kind == ENTRY_PARENT ? (uint32_t)V5_PARENT : t);
            rec[1] = (uint8_t)(e->length >> 16);
            rec[2] = (uint8_t)(e->length >> 8);
            rec[3] = (uint8_t)e->length;
            for (int k = 0; k < 6; k++) rec[4 + k] = (uint8_t)(e->offset >> (40 - 8 * k));
            rec[10] = (uint8_t)(e->crc >> 8);
            rec[11] = (uint8_t)e->crc;
            crc = chd_crc16(crc, rec, sizeof rec);
        }
        // A matching CRC alone does not catch a stream cut short, since missing bits read as
        // zeros; the overrun flag does.
        if (!b.overrun && crc == mapcrc) err = CHDERR_NONE;
    }
done:
    delete[] raw;
    return err;
}

// The order matters: the file size must be known before any read_at, and the header before the
// buffers sized from it. On any failure the partly built handle is left for the caller to free
// with chd_close.
static chd_error_t open_stream(chd_t* chd) {
    if (!plat_file_size(chd->f, &chd->file_size)) return CHDERR_READ_ERROR;
    if (chd_error_t err = parse_header(chd)) return err;
    const chd_header_t* hd = &chd->header;
    // Zero-filled, so fields a map parser leaves alone, such as `length` for version 5 raw hunks,
    // are 0.
    chd->map = new (std::nothrow) map_entry_t[hd->hunkcount]();
    chd->packed = new (std::nothrow) uint8_t[hd->hunkbytes];
    chd->codecs = chd_codecs_new();
    if (!chd->map || !chd->packed || !chd->codecs) return CHDERR_OUT_OF_MEMORY;
    // Picks the map parser. Versions 3/4 share a fixed layout; version 5 uses a raw form when slot
    // 0 is empty and a compressed form otherwise.
    if (hd->version < 5) return parse_map_v4(chd);
    if (hd->compression[0] == 0) return parse_map_v5_raw(chd);
    // The Huffman tree is needed only while parsing the map and is freed right after.
    auto* tree = new (std::nothrow) chd_huff_t;
    if (!tree) return CHDERR_OUT_OF_MEMORY;
    chd_error_t err = parse_map_v5(chd, tree);
    delete tree;
    return err;
}

// Only read mode with no parent is accepted. The stream is owned from here on: every failure path
// except a null stream closes it, either directly or through chd_close.
chd_error_t chd_open_file(FILE* f, int mode, chd_t* parent, chd_t** out) {
    *out = nullptr;
    if (!f) return CHDERR_INVALID_PARAMETER;
    if (mode != CHD_OPEN_READ || parent) {
        fclose(f);
        return CHDERR_INVALID_PARAMETER;
    }
    auto* chd = new (std::nothrow) chd_t();
    if (!chd) {
        fclose(f);
        return CHDERR_OUT_OF_MEMORY;
    }
    chd->f = f;
    chd_error_t err = open_stream(chd);
    if (err != CHDERR_NONE) {
        chd_close(chd);
        return err;
    }
    *out = chd;
    return CHDERR_NONE;
}

chd_error_t chd_open(const char* path, int mode, chd_t* parent, chd_t** out) {
    *out = nullptr;
    // Any fopen failure is reported as file not found.
    FILE* f = fopen(path, "rb");
    if (!f) return CHDERR_FILE_NOT_FOUND;
    return chd_open_file(f, mode, parent, out);
}

// Accepts null and partly opened handles: each pointer is either null or owned.
void chd_close(chd_t* chd) {
    if (!chd) return;
    if (chd->f) fclose(chd->f);
    delete[] chd->map;
    delete[] chd->packed;
    chd_codecs_free(chd->codecs);
    delete chd;
}

// There is no null check; the pointer stays valid until chd_close.
const chd_header_t* chd_get_header(const chd_t* chd) { return &chd->header; }

// The checksum always covers the whole hunk of n decoded bytes, even for a MINI hunk built from 8
// bytes.
static chd_error_t verify(const map_entry_t* e, const uint8_t* data, uint32_t n) {
    bool ok = e->check == CHECK_NONE ||
              (e->check == CHECK_CRC16 && chd_crc16(CHD_CRC16_INIT, data, n) == e->crc) ||
              (e->check == CHECK_CRC32 && crc32(crc32(0, nullptr, 0), data, n) == e->crc);
    return ok ? CHDERR_NONE : CHDERR_CHECKSUM_MISMATCH;
}

chd_error_t chd_read(chd_t* chd, uint32_t hunknum, void* buffer) {
    if (!chd || !buffer) return CHDERR_INVALID_PARAMETER;
    const chd_header_t* hd = &chd->header;
    // hunknum indexes a map of exactly hunkcount entries.
    if (hunknum >= hd->hunkcount) return CHDERR_HUNK_OUT_OF_RANGE;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t n = hd->hunkbytes;
    // Copies only point back, which also rules out loops.
    const map_entry_t* e = &chd->map[hunknum];
    // Each step goes to a strictly smaller hunk number, so the walk ends within hunknum steps.
    // Hunk 5 copying 3, which copies 0, ends at 0, while 5 pointing at 5 or 7 is refused.
    while (e->kind == ENTRY_SELF) {
        if (e->offset >= hunknum) return CHDERR_INVALID_DATA;
        hunknum = (uint32_t)e->offset;
        e = &chd->map[hunknum];
    }
    switch (e->kind) {
    case ENTRY_CODEC: {
        // This length bound keeps the read inside `packed`, which is hunkbytes long.
        if (e->length == 0 || e->length > n) return CHDERR_INVALID_DATA;
        if (chd_error_t err = read_at(chd, e->offset, chd->packed, e->length)) return err;
        if (chd_error_t err = chd_decode(chd->codecs, hd->compression[e->codec], chd->packed, e->length, out, n))
            return err;
        return verify(e, out, n);
    }
    case ENTRY_RAW:
        // Version 5 raw entries carry no usable length (0 in raw maps, hunkbytes in compressed
        // ones), so only versions 3/4 are checked.
        if (hd->version < 5 && e->length != n) return CHDERR_INVALID_DATA;
        if (chd_error_t err = read_at(chd, e->offset, out, n)) return err;
        return verify(e, out, n);
    case ENTRY_ZERO: memset(out, 0, n); return CHDERR_NONE;
    case ENTRY_MINI:
        // Byte i is byte i mod 8 of the offset field, most significant first: i = 9 uses shift 48,
        // which is the second byte.
        for (uint32_t i = 0; i < n; i++) out[i] = (uint8_t)(e->offset >> (56 - 8 * (i & 7)));
        return verify(e, out, n);
    // Parent images are never opened, so these hunks cannot be read.
    case ENTRY_PARENT: return CHDERR_REQUIRES_PARENT;
    default: return CHDERR_INVALID_DATA;
    }
}

const char* chd_error_string(chd_error_t err) {
    // Indexed by chd_error_t, so its order must follow the enum.
    static const char* const text[CHDERR_COUNT] = {
        "no error",
        "out of memory",
        "not a valid CHD file (bad header or map)",
        "invalid parameter",
        "damaged CHD data",
        "file not found",
        "the CHD needs a parent image; only single-file CHDs are supported",
        "read error",
        "unsupported CHD version (only 3, 4 and 5 are read)",
        "unsupported CHD compression",
        "hunk out of range",
        "CHD hunk does not decompress",
        "CHD hunk checksum mismatch",
    };
    // The unsigned cast sends negative values to the fallback text as well.
    return (unsigned)err < CHDERR_COUNT ? text[err] : "unknown CHD error";
}
