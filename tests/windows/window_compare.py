#!/usr/bin/env python3
"""The Windows program's window under Wine against the Linux program's, both
on one X server of our own (Xvfb, no window manager): the same test game,
the same settings and the same frame, captured by xwd, must show the same
picture.

The frame is made the same by keys: each program, started on the test game,
is paused ("."), loads a state the Linux program saved headless from its
slot (F7) and advances one frame ("."). The headless run's own picture of
that frame is what each window must come to show (outside the "PAUSED"
status text, once the load's message is gone); the two windows must then
match pixel for pixel, status text included. Same settings, scale 1 with
whole pixels: the game picture reaches the window unscaled, so any
difference is a fault, not rounding.

Usage: window_compare.py LINUX_PROGRAM WINDOWS_PROGRAM WINE_RUN WINEPREFIX TESTGAME_DIR WORK_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frontend"))
from xsession import Xserver, capture  # noqa: E402

SAVED_AT = 400  # attract mode: the high score and the blinking "insert coin" bar
SETTINGS = ["video.window_scale=1", "video.scale=integer", "video.filter=sharp", "video.pacing=audio",
            "system.boot_skip_frames=0", "system.rewind=no", "system.pause_unfocused=no"]
W, H = 320, 240
STATUS_CORNER = (270, 16)  # the status text ("PAUSED") is drawn right of x and above y
ARGS = None


def until(cond, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if cond():
            return True
        time.sleep(0.2)
    return False


def read_ppm(path):
    with open(path, "rb") as f:
        magic, size, depth, body = f.read().split(b"\n", 3)
    w, h = map(int, size.split())
    assert magic == b"P6" and depth == b"255" and (w, h) == (W, H), (magic, size, depth)
    return [[int.from_bytes(body[(y * w + x) * 3:(y * w + x) * 3 + 3], "big") for x in range(w)] for y in range(h)]


def write_ppm(path, rows):
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (len(rows[0]), len(rows)))
        f.write(bytes(c for row in rows for v in row for c in (v >> 16, (v >> 8) & 255, v & 255)))


def differences(a, b, skip_status=False):
    """The pixels where two pictures differ, the status text's corner left
    out when asked."""
    cx, cy = STATUS_CORNER
    return [(x, y) for y in range(H) for x in range(W)
            if a[y][x] != b[y][x] and not (skip_status and x >= cx and y < cy)]


class Run:
    """One program on the test game in a folder of its own, the saved state
    in its first slot, its window found by its title."""

    def __init__(self, kind, x, state):
        self.kind = kind
        self.dir = os.path.join(ARGS["work"], kind)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(os.path.join(self.dir, "states"))
        os.symlink(ARGS["testgame"], os.path.join(self.dir, "run"))
        shutil.copy(state, os.path.join(self.dir, "states", "slot1.sm2s"))
        args = ["--game", "sm2", "--data-dir", "."]
        for s in SETTINGS:
            args += ["--set", s]
        self.env = dict(os.environ, DISPLAY=x.display, FW_WINE_DISPLAY=x.display, SM2_NOREC="1", SM2_CONSOLE="1",
                        SDL_AUDIODRIVER="dummy")
        self.env.pop("SDL_VIDEODRIVER", None)
        if kind == "linux":
            cmd = [ARGS["linux"]] + args
        else:
            cmd = [ARGS["wine_run"], ARGS["prefix"], ARGS["windows"]] + args
        self.log = open(os.path.join(self.dir, "output.txt"), "w")
        # A group of its own, which the last resort in close() ends whole
        # (under Wine the program is the script's child, not ours).
        self.proc = subprocess.Popen(cmd, cwd=self.dir, env=self.env, stdout=self.log, stderr=self.log,
                                     start_new_session=True)
        self.window = None

        def found():
            out = self.xdo("search", "--onlyvisible", "--name", "^Fistwright 2$", check=False).split()
            self.window = out[0] if out else None
            return self.window is not None
        if not until(lambda: self.proc.poll() is not None or found(), 60) or self.proc.poll() is not None:
            raise AssertionError("%s: no window: %s" % (kind, self.close()))

    def xdo(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)
        if check and r.returncode:
            raise AssertionError("xdotool %s: %s" % (" ".join(args), r.stderr))
        return r.stdout

    def key(self, name):
        self.xdo("windowfocus", "--sync", self.window)
        self.xdo("keydown", name)
        time.sleep(0.15)
        self.xdo("keyup", name)
        time.sleep(0.2)

    def picture(self):
        w, h, pixel = capture(self.window, self.env)
        if (w, h) != (W, H):
            raise AssertionError("%s: the window is %dx%d, not %dx%d" % (self.kind, w, h, W, H))
        return [[pixel(x, y) for x in range(w)] for y in range(h)]

    def show_frame(self, expected):
        """The frame after the saved one, paused: pause, load the slot and
        advance one frame. From a pause the first key advances a frame
        instead, which the load then undoes, so a try that lost a key can
        simply be made again. Returns the window's picture."""
        picture = None
        for _ in range(3):
            for key in ("period", "F7", "period"):
                self.key(key)
            deadline = time.time() + 15
            while time.time() < deadline:
                picture = self.picture()
                if not differences(picture, expected, True):
                    return picture
                time.sleep(0.2)
        write_ppm(os.path.join(ARGS["work"], self.kind + "-last.ppm"), picture)
        raise AssertionError("%s: the window never showed the frame after the saved one (%d pixels differ): %s"
                             % (self.kind, len(differences(picture, expected, True)), self.close()))

    def close(self):
        """Ends the program and returns its output's end. SIGTERM: the
        Linux program's SDL makes it a quit; under Wine it goes to the Wine
        process, which just ends, and the script around it then passes the
        output on."""
        if self.proc.poll() is None:
            target = [self.proc.pid] if self.kind == "linux" else children(self.proc.pid)
            for pid in target:
                os.kill(pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if not self.log.closed:
            self.log.close()
        with open(os.path.join(self.dir, "output.txt")) as f:
            return f.read()[-2000:]


def children(pid):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(name))
    return found


class WindowCompare(unittest.TestCase):
    def test_same_picture(self):
        saved = os.path.join(ARGS["work"], "saved")
        shutil.rmtree(saved, ignore_errors=True)
        os.makedirs(saved)
        os.symlink(ARGS["testgame"], os.path.join(saved, "run"))
        env = dict(os.environ, SM2_NOREC="1", SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        # The state and, as the picture to wait for, the frame after it.
        subprocess.run([ARGS["linux"], "--game", "sm2", "--data-dir", ".", "--headless", str(SAVED_AT + 1),
                        "--save-at", str(SAVED_AT), "state.sm2s"], cwd=saved, env=env, check=True,
                       capture_output=True, timeout=120)
        expected = read_ppm(os.path.join(saved, "frame_last.ppm"))
        x = Xserver()
        try:
            shots = {}
            for kind in ("linux", "windows"):
                run = Run(kind, x, os.path.join(saved, "state.sm2s"))
                try:
                    shots[kind] = run.show_frame(expected)
                    write_ppm(os.path.join(ARGS["work"], kind + ".ppm"), shots[kind])
                finally:
                    run.close()
        finally:
            x.close()
        # The status text is the program's own drawing, blended over the
        # game by each build's renderer: it must come out the same too.
        linux, windows = shots["linux"], shots["windows"]
        self.assertNotEqual(differences(linux, expected), [], "no status text in the window")
        diff = differences(linux, windows)
        self.assertEqual(diff, [], "%d pixels differ between the windows" % len(diff))


if __name__ == "__main__":
    keys = ["linux", "windows", "wine_run", "prefix", "testgame", "work"]
    if len(sys.argv) != len(keys) + 1:
        sys.exit(__doc__)
    ARGS = dict(zip(keys, sys.argv[1:]))
    os.makedirs(ARGS["work"], exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
