#!/usr/bin/env python3
"""The settings menu as a player uses it: the real program in an Xvfb
window, real X key events from xdotool, the window read back with xwd and
the settings file read as the program leaves it.

  menu_play_test.py PROGRAM TESTGAME_DIR SCRATCH_DIR [unittest args]"""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import play_test  # noqa: E402  (takes the three paths off the command line)
from play_test import Player, Xserver  # noqa: E402

play_test.SCRATCH = os.path.join(os.path.dirname(play_test.SCRATCH), "menu_runs")

# Main page rows: Graphics... is row 4, Game & system... row 6.
GRAPHICS, SYSTEM = 4, 6
SHADER_ROW, PARAMS_ROW, VOLUME_ROW, VERSION_ROW = 4, 5, 0, 3


def keys(p, *names):
    for name in names:
        p.tap(name)


def open_page(p, main_row):
    keys(p, "Escape", *["Down"] * main_row, "Return")


def close_menu(p):
    keys(p, "BackSpace", "Escape")


def window_colours(p):
    """How many colours the window shows as X has it (xwd): the test game
    draws few, a filter that blends pixels makes many."""
    import struct
    import subprocess
    data = subprocess.run(["xwd", "-silent", "-id", p.window], env=p.env, check=True, capture_output=True).stdout
    f = struct.unpack(">25I", data[:100])
    header, w, h, stride, ncolors = f[0], f[4], f[5], f[12], f[19]
    pixels = data[header + ncolors * 12:]
    return len({pixels[y * stride + x * 4:y * stride + x * 4 + 3] for y in range(h) for x in range(w)})


def look(p, name):
    """Keeps the window's picture for a person to look at (MENU_LOOK_DIR)."""
    d = os.environ.get("MENU_LOOK_DIR")
    if d:
        import subprocess
        with open(os.path.join(d, name + ".xwd"), "wb") as f:
            subprocess.run(["xwd", "-silent", "-id", p.window], env=p.env, check=True, stdout=f)


class MenuPlay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(play_test.SCRATCH, ignore_errors=True)
        os.makedirs(play_test.SCRATCH)
        cls.x = Xserver()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_filter_and_volume_from_the_menu(self):
        p = Player(self.x, "menu", ("video.window_scale=2",))
        try:
            time.sleep(1)
            before, before_mean = window_colours(p), p.window_mean()
            volume = int(p.ini()["volume"])
            ini_time = os.path.getmtime(p.dir + "sm1.ini")
            open_page(p, GRAPHICS)
            keys(p, *["Down"] * SHADER_ROW, "Right", "Right")  # Sharp -> Smooth -> Scanlines
            keys(p, "BackSpace", "Down", "Down", "Return")  # back on Graphics..., down to Game & system...
            keys(p, "Left", "Left")  # volume row, two steps down
            shown = p.window_mean()
            look(p, "menu")
            self.assertLess(sum(shown), sum(before_mean) * 0.8, "the menu darkens the picture")
            self.assertEqual(os.path.getmtime(p.dir + "sm1.ini"), ini_time, "nothing written while the menu shows")
            close_menu(p)
            p.wait_for(lambda: "Settings saved" in p.stderr() or p.ini().get("filter") == "scanlines",
                       "the settings written")
            ini = p.ini()
            self.assertEqual(ini["filter"], "scanlines")
            self.assertEqual(int(ini["volume"]), volume - 20)
            time.sleep(0.5)
            after = window_colours(p)
            look(p, "after")
            # The sharp picture has the game's few colours; scanlines shade them.
            self.assertLess(before, 40)
            self.assertGreater(after, 4 * before)
            self.assertEqual(p.quit(), 0, p.stderr())
        finally:
            if p.proc.poll() is None:
                p.quit()

    def test_shader_parameters_kept_when_quitting_with_the_menu_open(self):
        # A one-pass preset with one parameter, named relative to the program.
        d = tempfile.mkdtemp(prefix="params-", dir=play_test.SCRATCH) + "/"
        with open(d + "gain.glslp", "w") as f:
            f.write("shaders = 1\nshader0 = gain.glsl\n")
        with open(d + "gain.glsl", "w") as f:
            f.write("#pragma parameter GAIN \"Gain\" 1.0 0.0 2.0 0.1\n#ifdef PARAMETER_UNIFORM\nuniform float GAIN;\n"
                    "#else\n#define GAIN 1.0\n#endif\n#if defined(VERTEX)\nattribute vec4 VertexCoord;\n"
                    "attribute vec4 TexCoord;\nuniform mat4 MVPMatrix;\nvarying vec2 tc;\n"
                    "void main() { gl_Position = MVPMatrix * VertexCoord; tc = TexCoord.xy; }\n"
                    "#elif defined(FRAGMENT)\nvarying vec2 tc;\nuniform sampler2D Texture;\n"
                    "void main() { gl_FragColor = vec4(GAIN * texture2D(Texture, tc).rgb, 1.0); }\n#endif\n")
        preset = os.path.relpath(d + "gain.glslp", os.path.dirname(os.path.abspath(play_test.PROGRAM)))
        p = Player(self.x, "params", ("video.shader=" + preset,))
        try:
            open_page(p, GRAPHICS)
            keys(p, *["Down"] * PARAMS_ROW, "Return", "Right", "Right")  # Gain 1.0 -> 1.2
            p.wait_for(lambda: p.window_mean() != [0, 0, 0], "the menu drawn")
            # The window closed with the menu still open.
            self.assertEqual(p.quit(), 0, p.stderr())
            self.assertNotIn("shader:", p.stderr())
            self.assertEqual(p.ini().get("shader_params"), "GAIN=1.2")
        finally:
            if p.proc.poll() is None:
                p.quit()

    def test_version_switch_restarts_the_game_on_the_other_version(self):
        p = Player(self.x, "version")
        try:
            first = p.ini()["version"]
            open_page(p, SYSTEM)
            keys(p, *["Down"] * VERSION_ROW, "Right", "Return")
            p.wait_for(lambda: p.ini()["version"] != first, "the version recorded")
            other = p.ini()["version"]
            self.assertNotEqual(other, first)
            time.sleep(1)
            self.assertEqual(p.quit(), 0, p.stderr())
            # The machine restarted from the other version's boot ROM.
            self.assertRegex(p.stderr(), r"\nversion: switched to %s \(.*sm-l\w+\.u98\)\n" % other.replace(".", r"\."))
            self.assertNotIn("Fault", p.stderr())
        finally:
            if p.proc.poll() is None:
                p.quit()


if __name__ == "__main__":
    unittest.main()
