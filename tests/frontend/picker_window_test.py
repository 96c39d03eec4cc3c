#!/usr/bin/env python3
"""The screens before the game as a player meets them: the real program with
no --game in a real X window (Xvfb, no window manager), real key presses and
mouse clicks from xdotool, and the window read back with xwd. The text on
the screen is read glyph by glyph with the program's own font tables.

  picker_window_test.py PROGRAM TESTGAME_DIR SCRATCH_DIR [unittest args]"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from xsession import Xserver, capture  # noqa: E402

PROGRAM, GAMES, SCRATCH = sys.argv[1:4]
del sys.argv[1:4]
SCRATCH = os.path.join(SCRATCH, "picker_runs")
SRC = os.path.join(HERE, "..", "..", "src", "frontend")


def font_table(path, name):
    with open(path) as f:
        text = f.read()
    body = text[text.index(name):]
    body = body[:body.index("};")]
    return [[int(v, 16) for v in row] for row in re.findall(r"\{\s*(0x\w+),\s*(0x\w+),\s*(0x\w+),\s*(0x\w+),\s*(0x\w+)\s*\}", body)]


UPPER = font_table(os.path.join(SRC, "osd.cpp"), "FONT[64][5]")
LOWER = font_table(os.path.join(SRC, "picker", "picker_draw.cpp"), "LOWER[26][5]")


def glyph(ch, lower):
    c = ord(ch)
    if lower and "a" <= ch <= "z":
        return LOWER[c - ord("a")]
    if "a" <= ch <= "z":
        c -= 32
    return UPPER[c - 32] if 32 <= c <= 95 else UPPER[ord("?") - 32]


def read_cell(pixel, x, y, colour, scale, rows):
    return [sum(1 << r for r in range(rows) if pixel(x + col * scale, y + r * scale) == colour) for col in range(5)]


def text_shown(shot, x, y, text, colour, scale, lower=True):
    """Whether the text is drawn at (x, y) in the colour: every glyph bit
    set, every other bit of its cell not in the colour. On a mismatch the
    characters as read are returned instead."""
    _, _, pixel = shot
    rows = 8 if lower else 7
    read, ok = "", True
    for i, ch in enumerate(text):
        cell = read_cell(pixel, x + i * 6 * scale, y, colour, scale, rows)
        want = [b & ((1 << rows) - 1) for b in glyph(ch, lower)]
        ok &= cell == want
        found = [chr(c) for c in range(32, 127) if [b & ((1 << rows) - 1) for b in glyph(chr(c), lower)] == cell]
        read += found[0] if found else "~"
    return True if ok else read


def path_pieces(path):
    """A path on the lines of at most 59 characters it is drawn on."""
    out = []
    while path:
        n = len(path)
        if n > 59:
            n = 59
            for i in range(58, 28, -1):
                if path[i] in "/\\":
                    n = i + 1
                    break
        out.append(path[:n])
        path = path[n:]
    return out


def install(folder, game):
    """The test game's files for one game, linked into the folder."""
    os.makedirs(folder, exist_ok=True)
    src = os.path.join(GAMES, game)
    for name in os.listdir(src):
        if not os.path.exists(os.path.join(folder, name)):
            os.symlink(os.path.join(src, name), os.path.join(folder, name))


class Run:
    """One start of the program with no --game and its own data directory."""

    def __init__(self, x, name, games=(), env=None, remembered=None):
        self.dir = tempfile.mkdtemp(prefix=name + "-", dir=SCRATCH) + "/"
        if remembered:
            with open(self.dir + "last_game.txt", "w") as f:
                f.write(remembered + "\n")
        for g in games:
            install(self.dir + "run", g)
        self.audio = self.dir + "audio.raw"
        self.env = dict(os.environ, DISPLAY=x.display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk",
                        SDL_DISKAUDIOFILE=self.audio, SM2_NOREC="1", SM2_CONSOLE="1")
        self.env.update(env or {})
        self.window = None
        # Now and then the X server turns a new client away at once ("x11 not
        # available"), and the program rightly goes on without the screen;
        # such a start is made again.
        for attempt in range(3):
            self.log = open(self.dir + "stderr.txt", "w")
            self.proc = subprocess.Popen([PROGRAM, "--data-dir", self.dir, "--set", "video.window_scale=1",
                                          "--set", "system.boot_skip_frames=0"],
                                         cwd=self.dir, env=self.env, stdout=self.log, stderr=self.log)
            time.sleep(0.5)
            if "x11 not available" not in self.stderr() or attempt == 2:
                break
            self.proc.kill()
            self.proc.wait()
            self.log.close()
        self.find_window()

    def find_window(self):
        """The program's window, focused. SDL may make and drop a window of
        its own while starting, so a window that is gone is looked for again."""
        self.window = None

        def found():
            for w in self.xdo("search", "--pid", str(self.proc.pid), check=False).split():
                r = subprocess.run(["xdotool", "windowfocus", "--sync", w], env=self.env, capture_output=True)
                if r.returncode == 0:
                    self.window = w
                    return True
            return False
        self.wait_for(found, "a window")

    def xdo(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        if check and r.returncode:
            raise AssertionError("xdotool %s: %s" % (" ".join(args), r.stderr))
        return r.stdout

    def tap(self, key):
        self.xdo("keydown", key)
        time.sleep(0.1)
        self.xdo("keyup", key)
        time.sleep(0.1)

    def stderr(self):
        self.log.flush()
        with open(self.dir + "stderr.txt") as f:
            return f.read()

    def wait_for(self, cond, what, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if cond():
                return
            if self.proc.poll() is not None and not cond():
                raise AssertionError("the program ended (%d) waiting for %s: %s" %
                                     (self.proc.returncode, what, self.stderr()))
            time.sleep(0.1)
        raise AssertionError("waited in vain for " + what + ": " + self.stderr())

    def shot(self):
        return capture(self.window, self.env)

    def wait_shown(self, x, y, text, colour, scale, lower=True):
        seen = []

        def shown():
            seen.append(text_shown(self.shot(), x, y, text, colour, scale, lower))
            return seen[-1] is True
        try:
            self.wait_for(shown, "%r on the screen" % text, 10)
        except AssertionError:
            raise AssertionError("%r at (%d, %d) reads %r" % (text, x, y, seen[-1]))

    def game_started(self):
        self.wait_for(lambda: os.path.exists(self.audio) and os.path.getsize(self.audio) > 0, "the game's sound")

    def last_game(self):
        p = self.dir + "last_game.txt"
        if not os.path.exists(p):
            return None
        with open(p) as f:
            return f.read()

    def exit_status(self):
        try:
            return self.proc.wait(20)
        finally:
            self.log.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()
        self.log.close()


# Where the picker draws (canvas = window pixels at the window's own size).
ICON_X, ICON_Y, FRAME = (96, 416), 110, 0xd0a030
CARD_CX = (80, 240)


class PickerWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SCRATCH, exist_ok=True)
        cls.x = Xserver()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def start(self, name, games=(), env=None, remembered=None):
        run = Run(self.x, name, games, env, remembered)
        self.addCleanup(run.close)
        return run

    def selected_card(self, run):
        """The card framed as selected (0, 1), None while neither is."""
        _, _, pixel = run.shot()
        framed = [pixel(ICON_X[i] - 6, ICON_Y + 64) == FRAME for i in range(2)]
        return framed.index(True) if framed.count(True) == 1 else None

    def wait_selected(self, run, card):
        run.wait_for(lambda: self.selected_card(run) == card, "card %d selected" % card, 10)

    def title_shown(self, run, card, title, colour):
        x = (CARD_CX[card] - 3 * len(title)) * 2
        return text_shown(run.shot(), x, 131 * 2, title, colour, 2, lower=False)

    def test_keys_choose_a_game_and_it_is_remembered(self):
        run = self.start("keys", ("sm1", "sm2"))
        self.assertEqual(run.xdo("getwindowname", run.window).strip(), "Fistwright")
        run.wait_shown(130 * 2, 20 * 2, "FISTWRIGHT", 0xffc040, 2, lower=False)
        run.wait_shown(121 * 2, 31 * 2, "CHOOSE A GAME", 0x909090, 2, lower=False)
        # Nothing remembered: the second game is preselected, its title white.
        self.wait_selected(run, 1)
        self.assertIs(self.title_shown(run, 1, "Savage Momentum 2", 0xffffff), True)
        self.assertIs(self.title_shown(run, 0, "Savage Momentum", 0xa0a0a0), True)
        run.tap("Left")
        self.wait_selected(run, 0)
        self.assertIs(self.title_shown(run, 0, "Savage Momentum", 0xffffff), True)
        run.tap("Right")
        self.wait_selected(run, 1)
        run.tap("a")
        self.wait_selected(run, 0)
        run.tap("Return")
        run.game_started()
        self.assertEqual(run.last_game(), "sm1\n")
        self.assertTrue(os.path.exists(run.dir + "sm1.ini"), os.listdir(run.dir))

    def test_the_remembered_game_is_preselected(self):
        run = self.start("remembered", ("sm1", "sm2"), remembered="sm1")
        self.wait_selected(run, 0)
        run.tap("space")
        run.game_started()
        self.assertEqual(run.last_game(), "sm1\n")

    def test_a_click_on_a_card_starts_that_game(self):
        run = self.start("click", ("sm1", "sm2"))
        self.wait_selected(run, 1)
        run.xdo("mousemove", "--window", run.window, "160", "200", "click", "1")
        run.game_started()
        self.assertEqual(run.last_game(), "sm1\n")

    def test_escape_quits_the_picker(self):
        run = self.start("escape", ("sm1", "sm2"))
        self.wait_selected(run, 1)
        run.tap("Escape")
        self.assertEqual(run.exit_status(), 0)
        self.assertIsNone(run.last_game())
        self.assertFalse(os.path.exists(run.audio))

    def test_welcome_names_the_folder_and_goes_on_once_files_are_there(self):
        bin_dir = tempfile.mkdtemp(prefix="bin-", dir=SCRATCH) + "/"
        opened = bin_dir + "opened.txt"
        # The system's file browser: records what it was asked to open.
        with open(bin_dir + "xdg-open", "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> %s\n' % opened)
        os.chmod(bin_dir + "xdg-open", 0o755)
        run = self.start("welcome-with-a-longer-name-to-need-two-lines-" + "x" * 20, (),
                         {"PATH": bin_dir + ":" + os.environ["PATH"]})
        folder = run.dir + "run"
        self.assertEqual(run.xdo("getwindowname", run.window).strip(), "Fistwright")
        run.wait_shown(40, 347, "Put them in this folder:", 0xffffff, 2)
        pieces = path_pieces(folder)
        self.assertGreater(len(pieces), 1, folder)
        for i, piece in enumerate(pieces):
            run.wait_shown(64, 373 + 22 * i, piece, 0x80c0ff, 2)
        run.wait_shown(70, 540, "O  open the folder     Enter  check again     Esc  quit", 0x909090, 2)
        self.assertIn("No game files found. Put them in %s (see README.md)." % folder, run.stderr())

        run.tap("Return")
        msg = "Still no game files there: check the folder and the file names"
        run.wait_shown((800 - 12 * len(msg)) // 2, 504, msg, 0xc05050, 2)

        self.assertFalse(os.path.exists(folder))
        run.tap("o")
        msg = "Opening the folder: copy the files in, then press Enter"
        run.wait_shown((800 - 12 * len(msg)) // 2, 504, msg, 0x60c060, 2)
        self.assertTrue(os.path.isdir(folder))
        with open(opened) as f:
            self.assertEqual(f.read(), folder + "\n")

        install(folder, "sm1")
        run.tap("Return")
        run.game_started()
        self.assertEqual(run.last_game(), "sm1\n")

    def test_welcome_says_when_the_folder_cannot_be_opened(self):
        bin_dir = tempfile.mkdtemp(prefix="bin-", dir=SCRATCH) + "/"
        with open(bin_dir + "xdg-open", "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(bin_dir + "xdg-open", 0o755)
        run = self.start("welcome-fails", (), {"PATH": bin_dir + ":" + os.environ["PATH"]})
        run.tap("o")
        msg = "Couldn't open it; the folder's path is shown above"
        run.wait_shown((800 - 12 * len(msg)) // 2, 504, msg, 0xc05050, 2)
        run.tap("Escape")
        self.assertEqual(run.exit_status(), 0)
        self.assertIsNone(run.last_game())


class NoDisplay(unittest.TestCase):
    """Started where no window can be seen (an SSH session, a server): SDL
    falls back to its offscreen driver, whose windows nobody sees or
    answers. Each screen says so and the program ends at once with 1."""

    def test_every_screen_says_so_and_the_program_ends(self):
        cases = [
            # name, games installed, extra arguments, lines on standard error
            ("welcome", (), [], ["No game files found. Put them in {run} (see README.md).",
                                 "welcome: no display to show it on"]),
            ("picker", ("sm1", "sm2"), [], ["picker: no display to show it on",
                                            "video: no display to show the game on"]),
            ("message", (), ["--game", "sm1"], ["can't start: the boot ROM", "Put the game files in",
                                                "message: no display to show it on"]),
            ("game", ("sm1",), ["--game", "sm1"], ["video: no display to show the game on"]),
        ]
        os.makedirs(SCRATCH, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        env.update(SM2_NOREC="1", SM2_CONSOLE="1", SDL_AUDIODRIVER="dummy")
        for name, games, args, want in cases:
            d = tempfile.mkdtemp(prefix="nodisplay-" + name + "-", dir=SCRATCH) + "/"
            for g in games:
                install(d + "run", g)
            try:
                r = subprocess.run([PROGRAM, "--data-dir", d, *args], cwd=d, env=env, capture_output=True, text=True,
                                   timeout=30)
            except subprocess.TimeoutExpired:
                self.fail(name + ": still running after 30 s")
            self.assertEqual(r.returncode, 1, name + ": " + r.stderr)
            for line in want:
                self.assertIn(line.format(run=d + "run"), r.stderr, name)


if __name__ == "__main__":
    unittest.main()
