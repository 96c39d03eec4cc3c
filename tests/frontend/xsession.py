"""What the window tests share: an X server of their own and reading a
window back as X shows it."""
import os
import struct
import subprocess


class Xserver:
    """An Xvfb of our own on the first free display number."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def capture(window, env):
    """The window's pixels by xwd: (width, height, pixel(x, y) -> 0xRRGGBB)."""
    data = subprocess.run(["xwd", "-silent", "-id", window], env=env, check=True, capture_output=True).stdout
    f = struct.unpack(">25I", data[:100])
    header, depth, w, h, order, bpp, stride = f[0], f[3], f[4], f[5], f[7], f[11], f[12]
    masks, ncolors = f[14:17], f[19]
    assert bpp == 32 and depth >= 24, (bpp, depth)
    pixels = data[header + ncolors * 12:]
    fmt = "<I" if order == 0 else ">I"
    shifts = [(m & -m).bit_length() - 1 for m in masks]

    def pixel(x, y):
        if not (0 <= x < w and 0 <= y < h):
            return None
        v = struct.unpack_from(fmt, pixels, y * stride + x * 4)[0]
        return sum(((v & m) >> s) << (16 - 8 * c) for c, (m, s) in enumerate(zip(masks, shifts)))
    return w, h, pixel
