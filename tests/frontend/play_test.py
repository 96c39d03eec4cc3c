#!/usr/bin/env python3
"""Playing the test game as a player does: the real program in a real X
window (Xvfb, no window manager), real X key events from xdotool, the
program's own screenshots as the pictures, and its sound through SDL's
"disk" audio driver.

  play_test.py PROGRAM TESTGAME_DIR SCRATCH_DIR [unittest args]"""
import array
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from image_decode import read_png  # noqa: E402
from xsession import Xserver, capture  # noqa: E402

PROGRAM, GAME_DIR, SCRATCH = sys.argv[1:4]
del sys.argv[1:4]
SCRATCH = os.path.join(SCRATCH, "play_runs")  # each run's data directory, kept until the next start


def slurp(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()

BLUE = (33, 66, 231)  # player 1's fighter, RGB15(4, 8, 28)


class Player:
    """One run of the program on the test game with its own data directory."""

    def __init__(self, x, name, settings=(), env=None, video="x11", args=()):
        self.dir = tempfile.mkdtemp(prefix=name + "-", dir=SCRATCH) + "/"
        self.x = x
        self.audio = self.dir + "audio.raw"
        self.env = dict(os.environ, DISPLAY=x.display if x else "", SDL_VIDEODRIVER=video, SDL_AUDIODRIVER="disk",
                        SDL_DISKAUDIOFILE=self.audio, SM2_NOREC="1", SM2_CONSOLE="1")
        self.env.update(env or {})
        extra = list(args)
        args = [PROGRAM, "--game", "sm1", "--data-dir", self.dir, "--set", "video.window_scale=1",
                "--set", "video.pacing=audio", "--set", "system.boot_skip_frames=0"]
        for s in settings:
            args += ["--set", s]
        args += extra
        self.log = open(self.dir + "stderr.txt", "w")
        self.proc = subprocess.Popen(args, cwd=GAME_DIR, env=self.env, stdout=self.log, stderr=self.log)
        self.window = None
        if x:
            deadline = time.time() + 60
            while time.time() < deadline and not self.window:
                out = self.xdo("search", "--pid", str(self.proc.pid), check=False)
                self.window = out.split()[0] if out.split() else None
                time.sleep(0.2)
            assert self.window, "no window: " + self.stderr()
            self.xdo("windowfocus", "--sync", self.window)
            self.wait_for(lambda: os.path.exists(self.audio) and os.path.getsize(self.audio) > 0, "sound")

    def focus(self):
        self.xdo("windowfocus", "--sync", self.window)

    def xdo(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        if check and r.returncode:
            raise AssertionError("xdotool %s: %s" % (" ".join(args), r.stderr))
        return r.stdout

    def hold(self, keys, seconds):
        """Keys held in this run's window (which takes the focus first: X
        sends keys to the focused window, and another run may have it)."""
        keys = keys.split()
        self.focus()
        self.xdo("keydown", *keys)
        time.sleep(seconds)
        self.xdo("keyup", *keys)
        time.sleep(0.2)

    def tap(self, key):
        self.hold(key, 0.15)

    def until(self, cond, seconds):
        """Whether cond comes true within the time."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if cond():
                return True
            time.sleep(0.05)
        return False

    def wait_for(self, cond, what, seconds=30):
        if not self.until(cond, seconds):
            raise AssertionError("waited in vain for " + what + ": " + self.stderr())

    def press_until(self, key, cond, what, seconds=0.4, tries=8):
        """The key held again until cond comes true: a loaded machine running
        two programs can pass over a short press between two netplay frames."""
        for _ in range(tries):
            self.hold(key, seconds)
            if self.until(cond, 3):
                return
        raise AssertionError("pressed %s in vain for %s: %s" % (key, what, self.stderr()))

    def shot(self):
        """The game picture now, by the screenshot hotkey: rows of (r, g, b)."""
        d = self.dir + "screenshots"
        before = set(os.listdir(d)) if os.path.isdir(d) else set()
        self.tap("F12")
        self.wait_for(lambda: os.path.isdir(d) and len(set(os.listdir(d)) - before) == 1, "a screenshot")
        name = (set(os.listdir(d)) - before).pop()
        data = read_png(slurp(os.path.join(d, name)))
        head, body = data.split(b"\n", 1)
        w, h, c = map(int, head.split())
        return [[tuple(body[(y * w + x) * c:(y * w + x) * c + 3]) for x in range(w)] for y in range(h)]

    def window_pixel_reader(self):
        """The window as X shows it (xwd), overlay included: its size and a
        function giving the (r, g, b) of a pixel."""
        w, h, pixel = capture(self.window, self.env)

        def rgb(x, y):
            v = pixel(x, y)
            return (v >> 16, (v >> 8) & 255, v & 255)
        return w, h, rgb

    def window_mean(self):
        """The mean colour of the window as X shows it (xwd), not the game picture."""
        w, h, rgb = self.window_pixel_reader()
        sums, n = [0, 0, 0], 0
        for y in range(0, h, 4):
            for x in range(0, w, 4):
                for c, v in enumerate(rgb(x, y)):
                    sums[c] += v
                n += 1
        return [s / n for s in sums]

    def message_shown(self):
        """Whether an on-screen message is up: its row (at the bottom left
        of the 320 x 240 overlay, white letters on a dark band) as X shows
        it, the window at scale 1."""
        w, h, rgb = self.window_pixel_reader()
        white = sum(1 for y in range(h * 226 // 240, h * 235 // 240) for x in range(w * 60 // 320, w * 160 // 320)
                    if min(rgb(x, y)) > 240)
        return white > 60

    def fighter(self):
        """Player 1's fighter's column, from the first picture that shows it
        (a hit can make it flash in another colour for a few frames)."""
        found = []
        self.wait_for(lambda: found.append(fighter_x(self.shot())) or found[-1] is not None, "player 1's fighter")
        return found[-1]

    def audio_pos(self):
        return os.path.getsize(self.audio)

    def audio_between(self, start, end):
        with open(self.audio, "rb") as f:
            f.seek(start & ~1)
            return array.array("h", f.read((end - start) & ~1))

    def quit(self):
        """SDL turns SIGTERM into its quit event: the quit sequence runs."""
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=60)
        self.log.close()
        return self.proc.returncode

    def stderr(self):
        if not self.log.closed:
            self.log.flush()
        return slurp(self.dir + "stderr.txt", "r")

    def ini(self):
        values = {}
        for line in slurp(self.dir + "sm1.ini", "r").splitlines():
            if "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                values[k.strip()] = v.strip()
        return values


def fighter_x(picture):
    """The leftmost column of player 1's fighter."""
    xs = [x for row in picture[100:200] for x, p in enumerate(row) if p == BLUE]
    return min(xs) if xs else None


def region(picture, x, y, w, h):
    return [row[x:x + w] for row in picture[y:y + h]]


def peak(samples):
    return max((abs(s) for s in samples), default=0)


def zero_crossing_hz(samples, rate):
    ups = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    return (len(ups) - 1) * rate / (ups[-1] - ups[0]) if len(ups) > 2 else 0


def loudest_part(samples, n):
    """The n samples of the loudest stretch (by peak in steps of n/4)."""
    best, at = -1, 0
    for i in range(0, max(len(samples) - n, 1), n // 4):
        p = peak(samples[i:i + n])
        if p > best:
            best, at = p, i
    return samples[at:at + n]


class Play(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.x = Xserver()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_keys_move_the_game_and_the_hotkeys_do_what_they_say(self):
        p = Player(self.x, "keys")
        try:
            start = p.shot()
            p.tap("5")  # coin
            p.wait_for(lambda: region(p.shot(), 4, 226, 30, 14) != region(start, 4, 226, 30, 14), "the credits")
            p.tap("1")  # start
            p.wait_for(lambda: fighter_x(p.shot()) is not None, "the fight")
            x0 = fighter_x(p.shot())
            p.hold("Right", 0.6)
            x1 = fighter_x(p.shot())
            self.assertGreater(x1, x0, "right moves the fighter")
            # Held rewind walks the fighter back past where the first walk
            # ended (how far a second of rewind goes depends on the machine's
            # speed, so the key is held until it shows, with a time limit).
            p.hold("Right", 0.6)
            p.xdo("keydown", "BackSpace")
            try:
                p.wait_for(lambda: (fighter_x(p.shot()) or 10**6) < x1, "rewind taking the fighter back")
            finally:
                p.xdo("keyup", "BackSpace")
            time.sleep(0.2)

            p.tap("p")  # pause: the picture stands still
            a = p.shot()
            time.sleep(0.5)
            self.assertEqual(p.shot(), a, "paused")
            p.tap("period")  # frame advance: one frame on, then still again
            b = p.shot()
            self.assertNotEqual(b, a, "frame advance")
            time.sleep(0.3)
            self.assertEqual(p.shot(), b, "still paused after the frame")

            p.tap("F5")  # save into slot 1 while paused
            p.wait_for(lambda: os.path.exists(p.dir + "states/slot1.sm1s"), "the state file")
            saved = p.shot()
            p.tap("p")
            p.hold("Left", 0.5)
            p.tap("p")
            moved = p.shot()
            self.assertNotEqual(moved, saved)
            p.tap("F7")  # load: back to the saved picture
            p.wait_for(lambda: p.shot() == saved, "the loaded state")
            p.tap("p")

            # Fast-forward: the same hold of a direction covers more ground.
            # Both walks go away from the opponent (walking into it, a fast
            # run can pass it), so the wall may stop the second: then the
            # fighter stands at the wall.
            xa = p.fighter()
            p.hold("Left", 0.2)
            xb = p.fighter()
            p.hold("Left Tab", 0.2)
            xc = p.fighter()
            p.hold("Left", 2)
            wall = p.fighter()
            self.assertLess(xb, xa, "left moves the fighter")
            self.assertTrue(xb - xc > 2 * (xa - xb) or xc == wall,
                            "fast-forward runs more frames: %s %s %s wall %s" % (xa, xb, xc, wall))

            p.tap("minus")
            p.tap("minus")
            self.assertEqual(p.quit(), 0, p.stderr())
            ini = p.ini()
            self.assertEqual(ini["volume"], "80")
            self.assertGreaterEqual(int(ini["window_w"]), 320)
            self.assertGreaterEqual(int(ini["window_h"]), 240)
            self.assertIn("window_x", ini)
        finally:
            if p.proc.poll() is None:
                p.proc.kill()

    def test_volume_and_mute_change_the_sound_at_its_pitch(self):
        p = Player(self.x, "sound")
        try:
            def coin_sound():
                start = p.audio_pos()
                p.tap("5")
                time.sleep(1.0)
                return p.audio_between(start, p.audio_pos())

            full = coin_sound()
            p.tap("m")
            muted = coin_sound()
            p.tap("m")
            for _ in range(5):
                p.tap("minus")
            half = coin_sound()
        finally:
            p.quit()
        self.assertGreater(peak(full), 3000)
        self.assertEqual(peak(muted), 0)
        self.assertAlmostEqual(peak(half) / peak(full), 0.5, delta=0.05)

        # The same coin at the board's own rate, from a headless run.
        wav = p.dir + "coin.wav"
        subprocess.run([PROGRAM, "--game", "sm1", "--data-dir", p.dir, "--headless", "700", "--script", "600:coin1"],
                       cwd=GAME_DIR, env=dict(os.environ, SM2_WAV=wav, SM2_NOREC="1", SM2_CONSOLE="1"), check=True,
                       capture_output=True)
        data = slurp(wav)
        rate = struct.unpack("<I", data[24:28])[0]
        board = array.array("h", data[44:])
        want = zero_crossing_hz(loudest_part(board, rate // 20), rate)
        got = zero_crossing_hz(loudest_part(full, 48000 // 20), 48000)
        self.assertGreater(want, 50)
        self.assertAlmostEqual(got / want, 1.0, delta=0.01, msg="%.1f Hz heard, %.1f Hz played" % (got, want))

    def test_netplay_between_two_windows(self):
        """A host and a joiner, each a real program in its own window: the
        keys of either side move the same match on both, the keys that would
        take one machine away from the other only say so, and when one side
        closes the other goes on alone."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        host = Player(self.x, "net-host", args=["--host", str(port)])
        join = None
        try:
            join = Player(self.x, "net-join", args=["--join", "127.0.0.1:%d" % port])
            for p in (host, join):
                p.wait_for(lambda: "netplay: playing as player" in p.stderr(), "the session", 60)
            self.assertIn("playing as player 1", host.stderr())
            self.assertIn("playing as player 2", join.stderr())
            # Player 1's coin and start from the host's window.
            start = host.shot()
            host.press_until("5", lambda: region(host.shot(), 4, 226, 30, 14) != region(start, 4, 226, 30, 14),
                             "the credits")
            host.press_until("1", lambda: fighter_x(host.shot()) is not None, "the fight on the host")
            join.wait_for(lambda: fighter_x(join.shot()) is not None, "the fight on the joiner")
            x0 = host.fighter()
            host.press_until("Right", lambda: (fighter_x(host.shot()) or x0) > x0, "right moving player 1")
            time.sleep(0.5)  # both sides have the last inputs by now
            x1 = host.fighter()
            join.wait_for(lambda: join.fighter() == x1, "the joiner showing the same move")
            host.press_until("Left", lambda: (fighter_x(host.shot()) or x1) < x1, "left moving player 1")
            time.sleep(0.5)  # both sides have the last inputs by now
            x2 = host.fighter()
            join.wait_for(lambda: join.fighter() == x2, "the joiner following")

            # The keys kept from netplay, in the joiner's window: each shows
            # its message and the game goes on (a loaded state or a pause on
            # one side alone would part the machines: a desync).
            join.tap("F5")  # saving is allowed
            join.wait_for(lambda: os.path.exists(join.dir + "states/slot1.sm1s"), "the state file")
            time.sleep(2.5)  # the save's message gone
            for key in ("F7", "p"):
                self.assertFalse(join.message_shown(), key)
                join.tap(key)
                self.assertTrue(join.message_shown(), key + " shows its message")
                time.sleep(2.5)
            a = join.shot()
            time.sleep(0.5)
            self.assertNotEqual(join.shot(), a, "the game still runs")
            for p in (host, join):
                self.assertNotIn("desync", p.stderr())

            # The host closes: it says goodbye, so the joiner hears at once
            # that the other player left, and plays on.
            self.assertEqual(host.quit(), 0, host.stderr())
            join.wait_for(lambda: "netplay: the other player left" in join.stderr(), "the host's goodbye", 5)
            # The round may be over by now: a coin shows the keys at work.
            before = join.shot()
            join.press_until("5", lambda: region(join.shot(), 4, 226, 30, 14) != region(before, 4, 226, 30, 14),
                             "the joiner's coin counted locally")
            self.assertEqual(join.quit(), 0, join.stderr())
        finally:
            for p in (host, join):
                if p and p.proc.poll() is None:
                    p.proc.kill()

    def test_the_window_carries_the_products_name(self):
        for game, title in (("sm1", "Fistwright"), ("sm2", "Fistwright 2")):
            files = os.path.join(os.path.dirname(os.path.abspath(GAME_DIR)), game)
            p = Player(self.x, "title-" + game, args=("--game", game, files))
            try:
                self.assertEqual(p.xdo("getwindowname", p.window).strip(), title)
            finally:
                p.quit()

    def test_a_window_size_beyond_the_display_is_kept_to_it(self):
        # Sizes from a hand-edited settings file; Xvfb's screen is 1024 x 768.
        for w, h in ((32767, 32767), (100000, 600), (800, 30000)):
            p = Player(self.x, "huge", ("video.window_x=0", "video.window_y=0", "video.window_w=%d" % w,
                                        "video.window_h=%d" % h))
            try:
                p.shot()  # the game runs and draws
                geometry = p.xdo("getwindowgeometry", p.window)
                size = [int(v) for v in geometry.split("Geometry:")[1].split()[0].split("x")]
                self.assertLessEqual(size[0], 1024, (w, h, geometry))
                self.assertLessEqual(size[1], 768, (w, h, geometry))
                self.assertEqual(size[0], min(w, 1024), (w, h, geometry))
            finally:
                self.assertEqual(p.quit(), 0, p.stderr())

    def test_a_fault_dumps_and_ends_the_windowed_run(self):
        # The test game's disk with its entry moved off the instruction
        # grid: the first fetch faults (address error), and SM2_DUMP_ON_EXC
        # dumps the RAM and registers and ends the program with 2.
        d = tempfile.mkdtemp(prefix="fault-", dir=SCRATCH) + "/"
        subprocess.run(["cp", "--sparse=always", os.path.join(GAME_DIR, "svmom.raw"), d + "bad.raw"], check=True)
        with open(d + "bad.raw", "r+b") as f:
            f.seek(64 * 512 + 12)
            entry = struct.unpack("<I", f.read(4))[0]
            f.seek(64 * 512 + 12)
            f.write(struct.pack("<I", entry | 2))
        env = dict(os.environ, DISPLAY=self.x.display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", SM2_NOREC="1",
                   SM2_CONSOLE="1", SM2_DUMP_ON_EXC="1")
        try:
            r = subprocess.run([PROGRAM, "--game", "sm1", "--data-dir", d, "--disk", d + "bad.raw",
                                os.path.abspath(GAME_DIR)], cwd=d, env=env, capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the window stayed open after the fault")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("epc=%08x ra=" % (entry | 2), r.stderr)
        self.assertEqual(os.path.getsize(d + "ram0.bin"), 512 * 1024)
        self.assertEqual(os.path.getsize(d + "ram2.bin"), 8 * 1024 * 1024)

    def test_pacing_choice_follows_the_display(self):
        cases = [("auto", "75", "75 Hz display, audio pacing"),
                 ("vsync", "75", "75 Hz display, vsync display, clock-timed pacing"),
                 ("auto", "60", "60 Hz display, vsync pacing"),
                 ("audio", "60", "60 Hz display, audio pacing")]
        for pacing, hz, want in cases:
            p = Player(None, "pacing", ["video.pacing=" + pacing], {"SM2_DISPLAY_HZ": hz, "SDL_AUDIODRIVER": "dummy"},
                       video="offscreen")
            time.sleep(1.5)
            self.assertEqual(p.quit(), 0)
            self.assertIn("video: " + want, p.stderr())

    def test_virtual_pads_from_the_environment(self):
        p = Player(None, "vpads", env={"SM2_VIRTUAL_PADS": "Pad One,?Old Stick,Pad Two", "SDL_AUDIODRIVER": "dummy"},
                   video="offscreen")
        time.sleep(1.5)
        self.assertEqual(p.quit(), 0)
        log = p.stderr()
        for line in ("pad: connected Pad One", "pad: player 1 = Pad One", "pad: player 2 = Pad Two",
                     "joystick: Old Stick (guid "):
            self.assertIn(line, log)
        self.assertIn(": no gamepad layout known for it, so it is not used.", log)

    def test_shader_preset_from_the_settings_changes_the_window(self):
        # A one-pass preset that inverts the colours, named in the settings
        # relative to the program's folder.
        d = tempfile.mkdtemp(prefix="preset-", dir=SCRATCH) + "/"
        with open(d + "invert.glslp", "w") as f:
            f.write("shaders = 1\nshader0 = invert.glsl\n")
        with open(d + "invert.glsl", "w") as f:
            f.write("#if defined(VERTEX)\nattribute vec4 VertexCoord;\nattribute vec4 TexCoord;\n"
                    "uniform mat4 MVPMatrix;\nvarying vec2 tc;\n"
                    "void main() { gl_Position = MVPMatrix * VertexCoord; tc = TexCoord.xy; }\n"
                    "#elif defined(FRAGMENT)\nvarying vec2 tc;\nuniform sampler2D Texture;\n"
                    "void main() { gl_FragColor = vec4(1.0 - texture2D(Texture, tc).rgb, 1.0); }\n#endif\n")
        preset = os.path.relpath(d + "invert.glslp", os.path.dirname(os.path.abspath(PROGRAM)))
        means = {}
        for name, settings in (("plain", ()), ("preset", ("video.shader=" + preset,))):
            p = Player(self.x, "shader-" + name, settings)
            try:
                p.shot()  # the game is running and has drawn
                time.sleep(0.5)
                means[name] = p.window_mean()
            finally:
                p.quit()
            self.assertNotIn("shader:", p.stderr(), name)
        for c in range(3):
            self.assertAlmostEqual(means["preset"][c], 255 - means["plain"][c], delta=12, msg=str(means))
        self.assertGreater(abs(means["plain"][2] - 127.5), 40, "the plain picture is far from grey: " + str(means))

    def test_bad_settings_and_no_sound_device_still_play(self):
        cases = {
            "unbound": "[keyboard]\n" + "".join("p%d_%s =\n" % (p, b) for p in (1, 2) for b in (
                "high_quick", "high_medium", "high_fierce", "low_quick", "low_medium", "low_fierce", "up", "down",
                "left", "right", "start", "coin")) + "[hotkeys]\n" + "".join("%s =\n" % h for h in (
                    "menu", "pause", "frame_advance", "fast_forward", "rewind", "save_state", "load_state",
                    "next_slot", "fullscreen", "screenshot", "volume_up", "volume_down", "mute")),
            "unknown key": "[keyboard]\np1_coin = NoSuchKey\n",
            "bad mapping": "",
        }
        for name, ini in cases.items():
            env = {"SDL_AUDIODRIVER": "nosuch"}
            d = tempfile.mkdtemp(prefix="bad-", dir=SCRATCH) + "/"
            with open(d + "sm1.ini", "w") as f:
                f.write(ini)
            if name == "bad mapping":
                shutil.copytree(GAME_DIR, d + "game")
                with open(d + "game/gamecontrollerdb.txt", "w") as f:
                    f.write("not a mapping line\n0300000000000000,Broken,a:b99,platform:Linux,\n")
            r = subprocess.run(["timeout", "--preserve-status", "-s", "TERM", "5", PROGRAM, "--game", "sm1", "--data-dir", d,
                                "--set", "video.window_scale=1"], cwd=d + "game" if name == "bad mapping" else GAME_DIR,
                               env=dict(os.environ, SDL_VIDEODRIVER="offscreen", SM2_NOREC="1", SM2_CONSOLE="1", **env),
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, name + ": " + r.stderr)
            self.assertIn("audio: ", r.stderr, name)
            frames = int([l for l in r.stderr.splitlines() if l.startswith("frontend: ")][-1].split()[1])
            self.assertGreater(frames, 30, name + ": " + r.stderr)


if __name__ == "__main__":
    unittest.main()
