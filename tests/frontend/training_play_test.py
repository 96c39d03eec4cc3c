#!/usr/bin/env python3
"""Training mode as a player uses it, in a real X window with real key
events (the helpers of play_test.py): player 2 joins and hits player 1,
whose life bar comes back; a dummy recorded with player 1's keys moves
player 2 and not player 1, and played back moves player 2 again by exactly
as much, loop after loop. The pictures are the window as X shows it (xwd).

  training_play_test.py PROGRAM TESTGAME_DIR SCRATCH_DIR [unittest args]"""
import os
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import play_test as play  # noqa: E402  (takes the three paths off the command line)

play.SCRATCH = os.path.join(os.path.dirname(play.SCRATCH), "training_runs")


def capture(p):
    """The window's pixels as X shows it: a function (x, y) -> (r, g, b)."""
    data = subprocess.run(["xwd", "-silent", "-id", p.window], env=p.env, check=True, capture_output=True).stdout
    f = struct.unpack(">25I", data[:100])
    header, w, h, order, bpp, stride, masks, ncolors = f[0], f[4], f[5], f[7], f[11], f[12], f[14:17], f[19]
    assert bpp == 32, bpp
    pixels = data[header + ncolors * 12:]
    fmt = "<I" if order == 0 else ">I"
    shifts = [(m & -m).bit_length() - 1 for m in masks]

    def at(x, y):
        v = struct.unpack_from(fmt, pixels, y * stride + x * 4)[0]
        return tuple((v & m) >> s for m, s in zip(masks, shifts))
    at.size = (w, h)
    return at


def life_bar(pic):
    """Player 1's life bar: its yellow pixels in the row through the bar's
    middle (one pixel per point of health at the window's 1x scale)."""
    return sum(1 for x in range(20, 140) if is_bar(pic(x, 12)))


def is_bar(c):
    return c[0] > 200 and 150 < c[1] < 230 and c[2] < 80


def fighter(pic, red):
    """The leftmost column of a fighter's body (blue for player 1, red for
    player 2) along a row through both fighters' bodies."""
    w = pic.size[0]
    for x in range(w):
        r, g, b = pic(x, 180)
        if (red and r > 180 and g < 80 and b < 80) or (not red and b > 180 and r < 80):
            return x
    return None


class Training(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(play.SCRATCH, ignore_errors=True)
        os.makedirs(play.SCRATCH)
        cls.x = play.Xserver()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def settled(self, p, what, seconds=20):
        """Player 2's column once it has stood still for a few captures."""
        last, same = None, 0
        deadline = time.time() + seconds
        while time.time() < deadline:
            x = fighter(capture(p), True)
            same = same + 1 if x == last else 0
            last = x
            if same >= 2:
                return x
            time.sleep(0.03)
        raise AssertionError("player 2 never stood still: " + what)

    def test_health_refills_and_the_dummy_replays_what_was_recorded(self):
        p = play.Player(self.x, "training")
        try:
            self.assertEqual(capture(p).size, (320, 240))
            p.tap("5")
            p.tap("1")
            p.wait_for(lambda: fighter(capture(p), False) is not None, "the fight")
            p.tap("2")  # player 2 joins: the keyboard's second set of keys plays them
            p.tap("F4")
            self.assertEqual(life_bar(capture(p)), 120)

            # Player 2 walks up to player 1 and lands a high fierce (12).
            p.xdo("keydown", "j")
            try:
                p.wait_for(lambda: fighter(capture(p), True) - fighter(capture(p), False) < 40, "player 2 walking up")
            finally:
                p.xdo("keyup", "j")
            p.tap("u")
            bars = []
            p.wait_for(lambda: bars.append(life_bar(capture(p))) or bars[-1] < 120, "the hit on player 1")
            self.assertEqual(bars[-1], 108)
            p.wait_for(lambda: life_bar(capture(p)) == 120, "the life bar coming back")

            # The dummy: player 1's right key drives player 2; player 1 stands.
            one = fighter(capture(p), False)
            start = self.settled(p, "before recording")
            # A loop stands still for over a second around its walk, long
            # enough to see where each walk ends.
            p.tap("F8")
            time.sleep(0.6)
            p.hold("Right", 0.4)
            time.sleep(0.6)
            p.tap("F8")
            moved = self.settled(p, "after recording") - start
            self.assertGreater(moved, 0, "player 2 walked right")
            self.assertEqual(fighter(capture(p), False), one, "player 1 did not move")

            # Played back, each loop walks player 2 right by the same distance
            # (until the wall at column 300 stops them).
            p.tap("F9")
            seen = [start + moved]
            for _ in range(2):
                want = seen[-1] + moved
                if want > 300:
                    break
                p.wait_for(lambda: fighter(capture(p), True) != seen[-1], "the dummy moving")
                seen.append(self.settled(p, "between loops"))
                self.assertEqual(seen[-1], want, "positions %s, %d a loop" % (seen, moved))
            self.assertGreaterEqual(len(seen), 2)
            self.assertEqual(fighter(capture(p), False), one, "player 1 did not move")
            p.tap("F9")
            self.assertEqual(p.quit(), 0, p.stderr())
        finally:
            if p.proc.poll() is None:
                p.proc.kill()


if __name__ == "__main__":
    unittest.main()
