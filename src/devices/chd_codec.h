#pragma once
// Internals of the CHD reader shared by the map parser and the hunk codecs:
// the MSB-first bit reader, canonical Huffman codes, CRC-16 and the decoders.
#include "devices/chd.h"

#include <cstddef>
#include <cstdint>

// Reads MSB first from a byte buffer. Bits past the end read as zero and set
// `overrun`, which callers treat as corruption.
struct chd_bits_t {
    const uint8_t* data;
    size_t bytes;
    uint64_t pos;  // in bits
    bool overrun;
};

void chd_bits_init(chd_bits_t* b, const uint8_t* data, size_t bytes);
uint32_t chd_bits_peek(const chd_bits_t* b, int n);  // n <= 32
void chd_bits_skip(chd_bits_t* b, int n);
uint32_t chd_bits_read(chd_bits_t* b, int n);
// Bytes consumed so far, the last partial byte counted.
size_t chd_bits_used(const chd_bits_t* b);

constexpr int CHD_HUFF_MAX_SYMBOLS = 256;
constexpr int CHD_HUFF_MAX_BITS = 16;

// A canonical Huffman code as CHD stores it (longest codes get the smallest
// values). Decoding looks up `maxbits` bits in a table of symbol<<5 | length,
// where 0 marks a bit pattern no code begins with. `maxbits` starts as the
// limit on code lengths; building lowers it to the longest code present.
struct chd_huff_t {
    int symbols;
    int maxbits;
    uint8_t lengths[CHD_HUFF_MAX_SYMBOLS];
    uint16_t table[1 << CHD_HUFF_MAX_BITS];
};

void chd_huff_init(chd_huff_t* h, int symbols, int maxbits);
// Assigns codes from `lengths` and fills the table; false for lengths that
// do not form a valid code.
bool chd_huff_build(chd_huff_t* h);
// Decodes one symbol; false on a pattern no code matches.
bool chd_huff_decode(const chd_huff_t* h, chd_bits_t* b, uint32_t* sym);

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF), the v5 map and hunk check;
// `crc` is CHD_CRC16_INIT or the result over the preceding bytes.
constexpr uint16_t CHD_CRC16_INIT = 0xFFFF;
uint16_t chd_crc16(uint16_t crc, const uint8_t* data, size_t len);

// Decoder state kept per open image so that no hunk read allocates.
struct chd_codecs_t;
chd_codecs_t* chd_codecs_new();
void chd_codecs_free(chd_codecs_t* c);
bool chd_codec_known(uint32_t tag);
// Decodes `len` bytes with the codec `tag` into exactly `hunkbytes` bytes.
chd_error_t chd_decode(chd_codecs_t* c, uint32_t tag, const uint8_t* in, size_t len,
                       uint8_t* out, uint32_t hunkbytes);
