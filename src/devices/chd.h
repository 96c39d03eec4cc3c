#pragma once
// Reader for MAME's CHD ("Compressed Hunks of Data") hard-disk images,
// versions 3, 4 and 5, with the zlib, lzma, huff, flac and zstd codecs.
// The calls follow libchdr's: open, header, read one hunk, error text.
// Images that need a parent CHD are refused: the disks are single files.
#include <cstdint>
#include <cstdio>

enum chd_error_t {
    CHDERR_NONE,
    CHDERR_OUT_OF_MEMORY,
    CHDERR_INVALID_FILE,
    CHDERR_INVALID_PARAMETER,
    CHDERR_INVALID_DATA,
    CHDERR_FILE_NOT_FOUND,
    CHDERR_REQUIRES_PARENT,
    CHDERR_READ_ERROR,
    CHDERR_UNSUPPORTED_VERSION,
    CHDERR_UNSUPPORTED_CODEC,
    CHDERR_HUNK_OUT_OF_RANGE,
    CHDERR_DECOMPRESSION_ERROR,
    CHDERR_CHECKSUM_MISMATCH,
    CHDERR_COUNT
};

constexpr int CHD_OPEN_READ = 1;

constexpr uint32_t CHD_CODEC_NONE = 0;
constexpr uint32_t CHD_CODEC_ZLIB = 0x7A6C6962;  // "zlib"
constexpr uint32_t CHD_CODEC_LZMA = 0x6C7A6D61;  // "lzma"
constexpr uint32_t CHD_CODEC_HUFF = 0x68756666;  // "huff"
constexpr uint32_t CHD_CODEC_FLAC = 0x666C6163;  // "flac"
constexpr uint32_t CHD_CODEC_ZSTD = 0x7A737464;  // "zstd"

// The header in one form for all versions. Fields a version lacks are zero;
// for versions 3 and 4 `compression[0]` is the codec tag of the old numeric
// compression type and `unitbytes` comes from the geometry metadata.
struct chd_header_t {
    uint32_t length;          // header length in the file
    uint32_t version;         // 3, 4 or 5
    uint32_t flags;           // versions 3 and 4: bit 0 = has parent
    uint32_t compression[4];  // codec tags; 0 = empty slot (all empty: uncompressed)
    uint32_t hunkbytes;
    uint32_t totalhunks;      // = hunkcount
    uint64_t logicalbytes;
    uint64_t metaoffset;
    uint64_t mapoffset;
    uint8_t md5[16];          // version 3 only
    uint8_t parentmd5[16];
    uint8_t sha1[20];         // overall SHA-1 (version 3: of the data)
    uint8_t rawsha1[20];
    uint8_t parentsha1[20];
    uint32_t unitbytes;
    uint64_t unitcount;
    uint32_t hunkcount;
};

struct chd_t;

// Opens the image at `path` read-only. `parent` must be nullptr: images that
// reference a parent give CHDERR_REQUIRES_PARENT.
chd_error_t chd_open(const char* path, int mode, chd_t* parent, chd_t** out);
// The same over an open stream, which the handle then owns (closed on failure too).
chd_error_t chd_open_file(FILE* f, int mode, chd_t* parent, chd_t** out);
void chd_close(chd_t* chd);
const chd_header_t* chd_get_header(const chd_t* chd);
// Decodes hunk `hunknum` into `buffer` (hunkbytes long), checking its CRC.
// On failure the buffer's contents are unspecified.
chd_error_t chd_read(chd_t* chd, uint32_t hunknum, void* buffer);
const char* chd_error_string(chd_error_t err);
