// Hunk codecs of the CHD reader and the bit-level helpers they share with the
// map parser. Every decoder must produce exactly one hunk: a short or long
// result is corruption, never silently padded.
#include "devices/chd_codec.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <new>

// Positions count bits from the start of data, taking the most significant bit of each byte first.
void chd_bits_init(chd_bits_t* b, const uint8_t* data, size_t bytes) {
    b->data = data;
    b->bytes = bytes;
    b->pos = 0;
    b->overrun = false;
}

// Returns the next n bits (0 to 32) without moving; bits beyond the data read as zeros. At pos 13
// it gathers from byte 1, shifts out the 5 used bits and takes the top n.
uint32_t chd_bits_peek(const chd_bits_t* b, int n) {
    uint64_t v = 0;
    uint64_t byte = b->pos >> 3;
    // Gather 8 bytes from the current byte on; the wanted bits lie within them.
    if (byte + 8 <= b->bytes) {
        const uint8_t* p = b->data + byte;
        for (int i = 0; i < 8; i++) v = v << 8 | p[i];  // compiles to one load and a byte swap
    } else {
        // Near the end, missing bytes are padded with zeros instead of reading past the buffer.
        for (int i = 0; i < 8; i++) {
            uint8_t x = byte + i < b->bytes ? b->data[byte + i] : 0;
            v = v << 8 | x;
        }
    }
    v <<= b->pos & 7;
    // n = 0 is special-cased because shifting a 64-bit value by 64 is undefined.
    return n == 0 ? 0 : (uint32_t)(v >> (64 - n));
}

void chd_bits_skip(chd_bits_t* b, int n) {
    b->pos += n;
    // Overrun is set only when the position passes the end, so consuming exactly all the bits is
    // not an error.
    if (b->pos > (uint64_t)b->bytes * 8) b->overrun = true;
}

uint32_t chd_bits_read(chd_bits_t* b, int n) {
    uint32_t v = chd_bits_peek(b, n);
    chd_bits_skip(b, n);
    return v;
}

// Returns the bytes touched so far, rounded up: position 17 gives 3.
size_t chd_bits_used(const chd_bits_t* b) { return (size_t)((b->pos + 7) >> 3); }

// maxbits is the longest length chd_huff_build will accept. All lengths start at 0, meaning the
// symbol has no code.
void chd_huff_init(chd_huff_t* h, int symbols, int maxbits) {
    h->symbols = symbols;
    h->maxbits = maxbits;
    memset(h->lengths, 0, sizeof h->lengths);
}

// Builds a canonical code from h->lengths and a direct lookup table of 2^maxbits slots.
bool chd_huff_build(chd_huff_t* h) {
    uint32_t start[33] = {0};
    for (int s = 0; s < h->symbols; s++) {
        if (h->lengths[s] > h->maxbits) return false;
        start[h->lengths[s]]++;
    }
    // Longest codes take the smallest values; each shorter length starts
    // where the longer ones end, halved. An odd sum means a broken code.
    uint32_t cur = 0;
    // Take lengths {1, 2, 2}. At length 2 the count 2 halves to 1, so the two 2-bit codes are 00
    // and 01; length 1 then starts at 1, giving code 1. A single length-2 symbol alone would leave
    // an odd sum and fail.
    for (int len = 32; len > 0; len--) {
        uint32_t next = (cur + start[len]) >> 1;
        if (len != 1 && next * 2 != cur + start[len]) return false;
        start[len] = cur;
        cur = next;
    }
    // The table only needs as many bits as the longest code: most hunks use
    // far fewer than 16, and the table is rebuilt for every hunk.
    int longest = 1;
    for (int s = 0; s < h->symbols; s++)
        if (h->lengths[s] > longest) longest = h->lengths[s];
    h->maxbits = longest;
    size_t size = (size_t)1 << h->maxbits;
    memset(h->table, 0, size * sizeof h->table[0]);
    for (int s = 0; s < h->symbols; s++) {
        int len = h->lengths[s];
        if (len == 0) continue;
        uint32_t code = start[len]++;
        // A code value that no longer fits its length means the lengths claim more codes than
        // exist.
        if (code >= (1u << len)) return false;
        int shift = h->maxbits - len;
        // The symbol goes in the upper bits and the length in the low 5. Every used symbol has a
        // length of at least 1, so a 0 slot means no code starts with those bits. A code of length
        // len fills 2^(maxbits-len) slots: with maxbits 2, code 1 of length 1 fills slots 2 and 3.
        uint16_t entry = (uint16_t)(s << 5 | len);
        for (size_t i = (size_t)code << shift; i < (size_t)(code + 1) << shift; i++) h->table[i] = entry;
    }
    return true;
}

bool chd_huff_decode(const chd_huff_t* h, chd_bits_t* b, uint32_t* sym) {
    // Looks up maxbits bits but consumes only the matched code's length.
    uint16_t e = h->table[chd_bits_peek(b, h->maxbits)];
    if (e == 0) return false;
    chd_bits_skip(b, e & 31);
    *sym = e >> 5;
    return !b->overrun;
}

uint16_t chd_crc16(uint16_t crc, const uint8_t* data, size_t len) {
    // Builds the table for a most-significant-bit-first CRC-16 with the polynomial given below,
    // once, on the first call.
    static const auto table = [] {
        struct t_t { uint16_t v[256]; } t;
        for (int i = 0; i < 256; i++) {
            uint16_t c = (uint16_t)(i << 8);
            for (int k = 0; k < 8; k++) c = (uint16_t)(c & 0x8000 ? c << 1 ^ 0x1021 : c << 1);
            t.v[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < len; i++) crc = (uint16_t)(crc << 8 ^ table.v[(crc >> 8 ^ data[i]) & 0xFF]);
    return crc;
}

// FLAC hunks are bare frames; the decoder is fed a synthesized stream header first.
struct flac_io_t {
    uint8_t header[42];
    const uint8_t* in;
    size_t len;
    size_t pos;  // over header then input
    uint8_t* out;
    // `frames` is the hunk size in stereo 16-bit sample frames of 4 bytes each, and `done` is how
    // many of them flac_write has stored.
    uint32_t frames;
    uint32_t done;
    bool big_endian;
    // Set by flac_error, or by flac_write on a frame that does not fit.
    bool failed;
};

// Holds one decoder of each kind, created with the handle and reset or reinitialised for each
// hunk. `small` and `big` are the two Huffman tables decode_huff rebuilds per hunk.
struct chd_codecs_t {
    z_stream zs;
    bool zs_ready;
    lzma_stream lz;
    ZSTD_DCtx* zstd;
    FLAC__StreamDecoder* flac;
    chd_huff_t small;
    chd_huff_t big;
};

chd_codecs_t* chd_codecs_new() {
    auto* c = new (std::nothrow) chd_codecs_t();
    if (!c) return nullptr;
    c->lz = LZMA_STREAM_INIT;
    // Window bits of -15 select raw DEFLATE with no zlib header or trailer.
    c->zs_ready = inflateInit2(&c->zs, -15) == Z_OK;
    c->zstd = ZSTD_createDCtx();
    c->flac = FLAC__stream_decoder_new();
    // If any decoder cannot be created, the partial set is freed and the caller gets null, which
    // open_stream reports as out of memory.
    if (!c->zs_ready || !c->zstd || !c->flac) {
        chd_codecs_free(c);
        return nullptr;
    }
    return c;
}

void chd_codecs_free(chd_codecs_t* c) {
    if (!c) return;
    if (c->zs_ready) inflateEnd(&c->zs);
    lzma_end(&c->lz);
    ZSTD_freeDCtx(c->zstd);
    if (c->flac) FLAC__stream_decoder_delete(c->flac);
    delete c;
}

// Accepts exactly the tags chd_decode dispatches, so parse_header refuses images whose hunks this
// code could not decode.
bool chd_codec_known(uint32_t tag) {
    return tag == CHD_CODEC_ZLIB || tag == CHD_CODEC_LZMA || tag == CHD_CODEC_HUFF ||
           tag == CHD_CODEC_FLAC || tag == CHD_CODEC_ZSTD;
}

// Raw DEFLATE with no wrapper.
static chd_error_t decode_zlib(chd_codecs_t* c, const uint8_t* in, size_t len, uint8_t* out, uint32_t n) {
    // The reset keeps the inflate state allocated once and zeroes total_out, which is then
    // compared with n.
    if (inflateReset(&c->zs) != Z_OK) return CHDERR_DECOMPRESSION_ERROR;
    c->zs.next_in = const_cast<Bytef*>(in);
    c->zs.avail_in = (uInt)len;
    c->zs.next_out = out;
    c->zs.avail_out = n;
    int r = inflate(&c->zs, Z_FINISH);
    // The stream must end and fill exactly one hunk; output that runs out of room before the end
    // fails.
    return r == Z_STREAM_END && c->zs.total_out == n ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
}

// Raw LZMA1 with fixed properties lc=3 lp=0 pb=2 and a known output size.
static chd_error_t decode_lzma(chd_codecs_t* c, const uint8_t* in, size_t len, uint8_t* out, uint32_t n) {
    lzma_options_lzma opt{};
    // The dictionary is one hunk, raised to liblzma's minimum for small hunks.
    opt.dict_size = n < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : n;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    // ext_size gives the known uncompressed size; the flag also accepts an end marker.
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opt.ext_size_low = n;
    opt.ext_size_high = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&c->lz, filters) != LZMA_OK) return CHDERR_DECOMPRESSION_ERROR;
    c->lz.next_in = in;
    c->lz.avail_in = len;
    c->lz.next_out = out;
    c->lz.avail_out = n;
    lzma_ret r = lzma_code(&c->lz, LZMA_FINISH);
    // Success needs the stream end, with every input byte consumed and the output exactly full.
    bool ok = r == LZMA_STREAM_END && c->lz.avail_out == 0 && c->lz.avail_in == 0;
    return ok ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
}

static chd_error_t decode_zstd(chd_codecs_t* c, const uint8_t* in, size_t len, uint8_t* out, uint32_t n) {
    size_t r = ZSTD_decompressDCtx(c->zstd, out, n, in, len);
    return !ZSTD_isError(r) && r == n ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
}

// Static Huffman over bytes: a small code describes the lengths of the main one.
static chd_error_t decode_huff(chd_codecs_t* c, const uint8_t* in, size_t len, uint8_t* out, uint32_t n) {
    chd_bits_t b;
    chd_bits_init(&b, in, len);
    chd_huff_t* sm = &c->small;
    chd_huff_init(sm, 24, 6);
    // The small code covers 24 symbols of up to 6 bits. Symbol 0's length comes first. A 3-bit
    // field then sets where the 3-bit lengths resume (symbols before that get no code), and the
    // lengths run until the value 7 ends the list.
    sm->lengths[0] = (uint8_t)chd_bits_read(&b, 3);
    int start = (int)chd_bits_read(&b, 3) + 1;
    for (int s = 1; s < 24; s++) {
        if (s < start) continue;
        uint32_t v = chd_bits_read(&b, 3);
        if (v == 7) break;
        sm->lengths[s] = (uint8_t)v;
    }
    if (b.overrun || !chd_huff_build(sm)) return CHDERR_DECOMPRESSION_ERROR;

    chd_huff_t* h = &c->big;
    chd_huff_init(h, 256, 16);
    uint32_t last = 0;
    for (int s = 0; s < 256;) {
        uint32_t v;
        if (!chd_huff_decode(sm, &b, &v)) return CHDERR_DECOMPRESSION_ERROR;
        // A nonzero symbol v sets the next byte's length to v - 1, up to 16. A symbol of 0 repeats
        // the last length 2 to 8 times from 3 bits, and a 3-bit value of 7 adds 8 more bits, for 9
        // to 264 repeats.
        if (v != 0) {
            last = v - 1;
            if (last > 16) return CHDERR_DECOMPRESSION_ERROR;
            h->lengths[s++] = (uint8_t)last;
            continue;
        }
        uint32_t run = chd_bits_read(&b, 3) + 2;
        if (run == 9) run += chd_bits_read(&b, 8);
        for (uint32_t i = 0; i < run && s < 256; i++) h->lengths[s++] = (uint8_t)last;
    }
    if (b.overrun || !chd_huff_build(h)) return CHDERR_DECOMPRESSION_ERROR;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v;
        if (!chd_huff_decode(h, &b, &v)) return CHDERR_DECOMPRESSION_ERROR;
        out[i] = (uint8_t)v;
    }
    // Bits past the input read as zeros, so the hunk is accepted only if decoding stayed within
    // the input's bytes.
    return chd_bits_used(&b) <= len ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
}

// Serves the 42-byte synthesized header, then the hunk's data after its first byte, across as many
// calls as libFLAC makes. An empty read reports end of stream.
static FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buf[], size_t* bytes, void* p) {
    auto* io = static_cast<flac_io_t*>(p);
    size_t n = 0;
    while (n < *bytes) {
        // The synthesized header first, then the hunk's frames.
        bool in_header = io->pos < sizeof io->header;
        const uint8_t* src = in_header ? io->header + io->pos : io->in + (io->pos - sizeof io->header);
        size_t left = in_header ? sizeof io->header - io->pos : io->len - (io->pos - sizeof io->header);
        if (left == 0) break;
        size_t k = left < *bytes - n ? left : *bytes - n;
        memcpy(buf + n, src, k);
        n += k;
        io->pos += k;
    }
    *bytes = n;
    return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

static FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const pcm[], void* p) {
    auto* io = static_cast<flac_io_t*>(p);
    uint32_t count = frame->header.blocksize;
    // Only 16-bit stereo frames that fit in the remaining space are accepted; anything else aborts
    // decoding.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 || count > io->frames - io->done) {
        io->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Each frame is 4 bytes, left then right, with each sample in the byte order the hunk's first
    // byte chose.
    uint8_t* o = io->out + (size_t)io->done * 4;
    for (uint32_t i = 0; i < count; i++) {
        for (int ch = 0; ch < 2; ch++, o += 2) {
            uint16_t v = (uint16_t)pcm[ch][i];
            o[io->big_endian ? 0 : 1] = (uint8_t)(v >> 8);
            o[io->big_endian ? 1 : 0] = (uint8_t)v;
        }
    }
    io->done += count;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

static void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* p) {
    // Any decoder error marks the hunk failed, which ends the step loop in decode_flac.
    static_cast<flac_io_t*>(p)->failed = true;
}

// The stream header MAME's encoder leaves out: fLaC and one STREAMINFO block
// for 44100 Hz 16-bit stereo with the hunk's block size.
static void flac_header(uint8_t* h, uint32_t hunkbytes) {
    // One frame per 4 bytes, halved until at most 2048: a 32768-byte hunk gives 8192, then 4096,
    // then 2048.
    uint32_t block = hunkbytes / 4;
    while (block > 2048) block /= 2;
    static const uint8_t fixed[] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    memcpy(h, fixed, sizeof fixed);
    uint8_t* si = h + 8;
    memset(si, 0, 34);
    // The minimum and maximum block sizes both get the computed size. The rest of STREAMINFO
    // starts zeroed, so the total sample count reads as unknown.
    si[0] = si[2] = (uint8_t)(block >> 8);
    si[1] = si[3] = (uint8_t)block;
    // 20-bit sample rate, 3-bit channels-1, 5-bit bits-1, 36-bit sample count.
    uint32_t rate = 44100;
    si[10] = (uint8_t)(rate >> 12);
    si[11] = (uint8_t)(rate >> 4);
    si[12] = (uint8_t)((rate & 15) << 4 | (2 - 1) << 1 | (16 - 1) >> 4);
    si[13] = (uint8_t)(((16 - 1) & 15) << 4);
}

static chd_error_t decode_flac(chd_codecs_t* c, const uint8_t* in, size_t len, uint8_t* out, uint32_t n) {
    // The first byte selects the sample byte order, 'L' for little-endian or 'B' for big-endian.
    // The hunk must hold whole 4-byte frames.
    if (len < 1 || (in[0] != 'L' && in[0] != 'B') || n % 4 != 0) return CHDERR_DECOMPRESSION_ERROR;
    flac_io_t io{};
    flac_header(io.header, n);
    io.in = in + 1;
    io.len = len - 1;
    io.out = out;
    io.frames = n / 4;
    io.big_endian = in[0] == 'B';
    FLAC__StreamDecoder* d = c->flac;
    // Only read, write and error callbacks are given, so the decoder cannot seek or ask for the
    // input's length.
    if (FLAC__stream_decoder_init_stream(d, flac_read, nullptr, nullptr, nullptr, nullptr, flac_write, nullptr,
                                         flac_error, &io) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return CHDERR_DECOMPRESSION_ERROR;
    // Each successful step writes a frame or reads header or input, so the
    // step count is bounded by the input and output sizes.
    for (size_t steps = 0; io.done < io.frames && !io.failed && steps < io.frames + len + 64; steps++) {
        if (!FLAC__stream_decoder_process_single(d)) break;
        FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(d);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    // Finishing returns the shared decoder to a state where the next hunk can initialise it again.
    FLAC__stream_decoder_finish(d);
    // Success needs both a full hunk and no failure flag; a stream that ends early leaves `done`
    // short.
    return io.done == io.frames && !io.failed ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
}

chd_error_t chd_decode(chd_codecs_t* c, uint32_t tag, const uint8_t* in, size_t len, uint8_t* out,
                       uint32_t hunkbytes) {
    // Tags outside these five get CHDERR_UNSUPPORTED_CODEC; parse_header already refuses such tags
    // at open.
    switch (tag) {
    case CHD_CODEC_ZLIB: return decode_zlib(c, in, len, out, hunkbytes);
    case CHD_CODEC_LZMA: return decode_lzma(c, in, len, out, hunkbytes);
    case CHD_CODEC_HUFF: return decode_huff(c, in, len, out, hunkbytes);
    case CHD_CODEC_FLAC: return decode_flac(c, in, len, out, hunkbytes);
    case CHD_CODEC_ZSTD: return decode_zstd(c, in, len, out, hunkbytes);
    default: return CHDERR_UNSUPPORTED_CODEC;
    }
}
