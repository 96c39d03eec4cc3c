#!/usr/bin/env python3
"""Independent readers of the PNG and ICO files the program writes, for the
image tests: zlib and struct only.

  image_decode.py png FILE OUT  -> OUT: "W H C\n" then the rows, C bytes a pixel
  image_decode.py ico FILE OUT  -> OUT: per image "W H 4\n" and B,G,R,A rows top first
A malformed file exits with status 1 and the reason on standard error."""
import struct
import sys
import zlib


def fail(why):
    sys.stderr.write(why + "\n")
    sys.exit(1)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def read_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("bad signature")
    pos, chunks = 8, []
    while pos < len(data):
        if pos + 12 > len(data):
            fail("truncated chunk")
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            fail("bad CRC in " + kind.decode("latin-1"))
        chunks.append((kind, body))
        pos += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        fail("IHDR must come first and IEND last")
    w, h, depth, ctype, comp, filt, inter = struct.unpack(">IIBBBBB", chunks[0][1])
    if depth != 8 or ctype not in (2, 6) or comp or filt or inter:
        fail("unsupported IHDR")
    c = 3 if ctype == 2 else 4
    raw = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))
    stride = w * c
    if len(raw) != h * (stride + 1):
        fail("wrong amount of image data")
    out, prev = bytearray(), bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f > 4:
            fail("bad filter type %d" % f)
        for i in range(stride if f else 0):
            a = line[i - c] if i >= c else 0
            b = prev[i]
            d = prev[i - c] if i >= c else 0
            line[i] = (line[i] + [0, a, b, (a + b) // 2, paeth(a, b, d)][f]) & 255
        out += line
        prev = line
    return b"%d %d %d\n" % (w, h, c) + bytes(out)


def read_ico(data):
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1:
        fail("not an icon file")
    out = b""
    for i in range(count):
        w, h, colours, res, planes, bits, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        w, h = w or 256, h or 256
        hdr = struct.unpack("<IiiHHIIiiII", data[offset:offset + 40])
        if hdr[0] != 40 or hdr[1] != w or hdr[2] != 2 * h or hdr[4] != 32 or bits != 32:
            fail("image %d: bad bitmap header" % i)
        mask = h * ((w + 31) // 32) * 4
        if size != 40 + w * h * 4 + mask or offset + size > len(data):
            fail("image %d: bad size" % i)
        px = data[offset + 40:offset + 40 + w * h * 4]
        rows = [px[(h - 1 - y) * w * 4:(h - y) * w * 4] for y in range(h)]  # stored bottom row first
        out += b"%d %d 4\n" % (w, h) + b"".join(rows)
    return out


if __name__ == "__main__":
    kind, path, dest = sys.argv[1:4]
    with open(path, "rb") as f:
        data = f.read()
    with open(dest, "wb") as f:
        f.write(read_png(data) if kind == "png" else read_ico(data))
