// The CHD reader's bit-level pieces: bit reader, canonical Huffman codes,
// CRC-16 and the hand-rolled "huff" codec on streams built here.
#include "devices/chd_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(ChdCodec, Crc16IsCcittFalse) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(chd_crc16(CHD_CRC16_INIT, check, 9), 0x29B1);
    EXPECT_EQ(chd_crc16(chd_crc16(CHD_CRC16_INIT, check, 4), check + 4, 5), 0x29B1);
    EXPECT_EQ(chd_crc16(CHD_CRC16_INIT, check, 0), 0xFFFF);
}

TEST(ChdCodec, BitReaderIsMsbFirstAndFlagsOverrun) {
    const uint8_t d[] = {0xA5, 0x3C, 0xFF};
    chd_bits_t b;
    chd_bits_init(&b, d, sizeof d);
    EXPECT_EQ(chd_bits_read(&b, 1), 1u);
    EXPECT_EQ(chd_bits_read(&b, 3), 2u);
    EXPECT_EQ(chd_bits_read(&b, 8), 0x53u);
    EXPECT_EQ(chd_bits_read(&b, 12), 0xCFFu);
    EXPECT_FALSE(b.overrun);
    EXPECT_EQ(chd_bits_used(&b), 3u);
    EXPECT_EQ(chd_bits_read(&b, 32), 0u);
    EXPECT_TRUE(b.overrun);
}

TEST(ChdCodec, HuffmanCodesAreCanonicalLongestFirst) {
    auto h = std::make_unique<chd_huff_t>();
    chd_huff_init(h.get(), 4, 8);
    // Lengths 1,2,3,3: the 3-bit codes take the smallest values (000, 001),
    // then 01 for the 2-bit code and 1 for the 1-bit code.
    const uint8_t lengths[4] = {1, 2, 3, 3};
    memcpy(h->lengths, lengths, 4);
    ASSERT_TRUE(chd_huff_build(h.get()));
    const uint8_t stream[] = {0b10100000, 0b10000000};  // 1 01 000 001 -> 0 1 2 3
    chd_bits_t b;
    chd_bits_init(&b, stream, sizeof stream);
    for (uint32_t want = 0; want < 4; want++) {
        uint32_t sym;
        ASSERT_TRUE(chd_huff_decode(h.get(), &b, &sym));
        EXPECT_EQ(sym, want);
    }
    EXPECT_EQ(b.pos, 9u);
}

TEST(ChdCodec, HuffmanRejectsBrokenLengthSets) {
    struct case_t {
        std::vector<uint8_t> lengths;
        int maxbits;
        bool ok;
    } cases[] = {
        {{1, 2, 3, 3}, 8, true},
        {{1, 1}, 8, true},
        {{2, 2}, 8, true},         // incomplete: patterns 1x decode to nothing
        {{2, 2, 2}, 8, false},     // odd count of 2-bit codes
        {{1, 2, 3}, 8, false},     // odd count of 3-bit codes
        {{1, 1, 1}, 8, false},     // over-full
        {{9, 9}, 8, false},        // longer than the table
        {{1, 2, 2, 2}, 8, false},  // over-full at length 2
    };
    auto h = std::make_unique<chd_huff_t>();
    for (const case_t& c : cases) {
        chd_huff_init(h.get(), (int)c.lengths.size(), c.maxbits);
        memcpy(h->lengths, c.lengths.data(), c.lengths.size());
        EXPECT_EQ(chd_huff_build(h.get()), c.ok) << testing::PrintToString(c.lengths);
    }
    // The incomplete code: the unused pattern is a decode error, not symbol 0.
    chd_huff_init(h.get(), 2, 8);
    h->lengths[0] = h->lengths[1] = 2;
    ASSERT_TRUE(chd_huff_build(h.get()));
    const uint8_t bad[] = {0xC0};
    chd_bits_t b;
    chd_bits_init(&b, bad, 1);
    uint32_t sym;
    EXPECT_FALSE(chd_huff_decode(h.get(), &b, &sym));
}

struct bits_out_t {
    std::vector<uint8_t> bytes;
    int used = 0;
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--, used++) {
            if (used % 8 == 0) bytes.push_back(0);
            if (v >> i & 1) bytes.back() |= (uint8_t)(0x80 >> (used % 8));
        }
    }
};

// A "huff" stream built by hand. Small code: symbol 0 (run escape) = 1,
// symbol 1 (length 0) = 00, symbol 2 (length 1) = 01. Main code: 'A' and
// 'B' one bit each (A = 0, B = 1), every other byte absent.
std::vector<uint8_t> huff_stream(const std::vector<uint8_t>& data) {
    bits_out_t w;
    w.put(1, 3);  // symbol 0: length 1
    w.put(0, 3);  // lengths are read from symbol 1 on
    w.put(2, 3);
    w.put(2, 3);
    w.put(7, 3);  // end of the small code's lengths
    auto zeros = [&](int n) {  // one literal zero, then a long run of it
        w.put(0, 2);
        w.put(1, 1);
        w.put(7, 3);
        w.put(n - 1 - 9, 8);
    };
    zeros('A');
    w.put(1, 2);  // 'A'
    w.put(1, 2);  // 'B'
    zeros(256 - 'B' - 1);
    for (uint8_t c : data) w.put(c == 'B', 1);
    return w.bytes;
}

TEST(ChdCodec, HuffDecodesHandBuiltStream) {
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); i++) data[i] = (i * 7 / 3) % 5 < 2 ? 'A' : 'B';
    std::vector<uint8_t> in = huff_stream(data);
    chd_codecs_t* c = chd_codecs_new();
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> out(data.size());
    ASSERT_EQ(chd_decode(c, CHD_CODEC_HUFF, in.data(), in.size(), out.data(), (uint32_t)out.size()), CHDERR_NONE);
    EXPECT_EQ(out, data);
    // One byte short: the data runs out before the hunk is full.
    EXPECT_EQ(chd_decode(c, CHD_CODEC_HUFF, in.data(), in.size() - 1, out.data(), (uint32_t)out.size()),
              CHDERR_DECOMPRESSION_ERROR);
    // A main length above 16 (small symbol 18) is refused.
    std::vector<uint8_t> bad = in;
    bad[0] = 0xFF;
    EXPECT_EQ(chd_decode(c, CHD_CODEC_HUFF, bad.data(), bad.size(), out.data(), (uint32_t)out.size()),
              CHDERR_DECOMPRESSION_ERROR);
    chd_codecs_free(c);
}

// Codec input that is not that codec's data fails cleanly for every codec.
TEST(ChdCodec, GarbageInputFailsForEveryCodec) {
    chd_codecs_t* c = chd_codecs_new();
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> in(300);
    for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)(i * 151 + 7);
    std::vector<uint8_t> out(4096);
    for (uint32_t tag : {CHD_CODEC_ZLIB, CHD_CODEC_LZMA, CHD_CODEC_HUFF, CHD_CODEC_FLAC, CHD_CODEC_ZSTD}) {
        EXPECT_NE(chd_decode(c, tag, in.data(), in.size(), out.data(), 4096), CHDERR_NONE) << tag;
        EXPECT_NE(chd_decode(c, tag, in.data(), 0, out.data(), 4096), CHDERR_NONE) << tag;
    }
    EXPECT_EQ(chd_decode(c, 0x41424344, in.data(), in.size(), out.data(), 4096), CHDERR_UNSUPPORTED_CODEC);
    chd_codecs_free(c);
}

}  // namespace
