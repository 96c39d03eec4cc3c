#!/usr/bin/env python3
"""The Windows program under Wine against the Linux program: the test game
run headless with the same scripted inputs, interpreted and with the code
translated by TinyCC, must reach the same state hash at the last frame and
write the same PPM frames and WAV sound. The players' zip, unpacked into a
fresh folder, runs the game with its own TinyCC folder just the same. A
netplay match between the two programs over loopback UDP ends with equal
state hashes.

Usage: headless_compare.py LINUX_PROGRAM WINDOWS_PROGRAM WINE_RUN WINEPREFIX TESTGAME_DIR WORK_DIR PACKAGE_ZIP
"""
import os
import re
import socket
import shutil
import subprocess
import sys
import unittest
import zipfile

FRAMES = 600
SCRIPT = "100:coin1,110:coin1,130:start1,150:p1right:50,210:p1hf,250:p1up,280:p1lm,320:p1left:30,360:p1hq"
# mode: (environment, the line that says how the game code ran)
MODES = {
    "interpreted": ({"SM2_NOREC": "1"}, None),
    "tinycc": ({"SM2_BUILD": "1", "SM2_BUILD_WITH": "tcc"}, "translated code built with TinyCC"),
}

ARGS = None


def run(kind, mode, work, program=None):
    """Runs one build in a fresh folder; returns (output, folder)."""
    env_extra, _ = MODES[mode]
    folder = os.path.join(work, f"{kind}-{mode}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    os.symlink(ARGS["testgame"], os.path.join(folder, "run"))
    cmd = ["--game", "sm2", "--data-dir", ".", "--headless", str(FRAMES), "--shot-every", "100",
           "--script", SCRIPT]
    if kind == "linux":
        cmd = [ARGS["linux"]] + cmd
    else:
        cmd = [ARGS["wine_run"], ARGS["prefix"], program or ARGS["windows"]] + cmd
    env = dict(os.environ, SM2_CONSOLE="1", SM2_WAV="sound.wav", SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
               **env_extra)
    env.pop("DISPLAY", None)
    r = subprocess.run(cmd, cwd=folder, env=env, capture_output=True, text=True, timeout=900)
    out = (r.stdout + r.stderr).replace("\r", "")
    if r.returncode != 0:
        raise AssertionError(f"{kind} {mode} run failed ({r.returncode}):\n{out[-3000:]}")
    return out, folder


def outputs(folder):
    names = sorted(n for n in os.listdir(folder) if n.endswith(".ppm") or n.endswith(".wav"))
    files = {}
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            files[n] = f.read()
    return files


class HeadlessCompare(unittest.TestCase):
    def run_hash(self, kind, mode, program=None):
        _, line = MODES[mode]
        out, folder = run(kind, mode, ARGS["work"], program)
        m = re.search(r"state hash ([0-9a-f]{16}) at frame (\d+)", out)
        self.assertIsNotNone(m, f"{kind} {mode}: no state hash in:\n{out[-3000:]}")
        self.assertEqual(int(m.group(2)), FRAMES, f"{kind} {mode}")
        if line:
            self.assertIn(line, out, f"{kind} {mode}: the code was not translated:\n{out[-3000:]}")
        return m.group(1), folder

    def check_mode(self, mode):
        results = {}
        for kind in ("linux", "windows"):
            hash_, folder = self.run_hash(kind, mode)
            results[kind] = (hash_, outputs(folder))
        (lhash, lfiles), (whash, wfiles) = results["linux"], results["windows"]
        self.assertEqual(whash, lhash, f"{mode}: state hash at frame {FRAMES}")
        self.assertIn("sound.wav", lfiles)
        self.assertGreater(len(lfiles), 2)
        self.assertEqual(sorted(wfiles), sorted(lfiles), f"{mode}: the files written")
        for name, data in lfiles.items():
            self.assertTrue(wfiles[name] == data, f"{mode}: {name} differs between the builds")

    def test_interpreted(self):
        self.check_mode("interpreted")

    def test_tinycc(self):
        self.check_mode("tinycc")

    def test_package(self):
        unpacked = os.path.join(ARGS["work"], "package")
        shutil.rmtree(unpacked, ignore_errors=True)
        with zipfile.ZipFile(ARGS["package"]) as z:
            z.extractall(unpacked)
        (top,) = os.listdir(unpacked)
        program = os.path.join(unpacked, top, "fistwright.exe")
        for name in ("tools/tcc/libtcc1.a", "tools/tcc/include/stdint.h", "README.md", "licenses/SDL2/LICENSE.txt"):
            self.assertTrue(os.path.isfile(os.path.join(unpacked, top, name)), f"{name} is missing from the zip")
        os.chmod(program, 0o755)
        linux, _ = self.run_hash("linux", "tinycc")
        packaged, _ = self.run_hash("windows", "tinycc", program)
        self.assertEqual(packaged, linux)


NET_END = 1500
NET_SCRIPT = ("1100:coin1,1110:coin1,1125:start1,1135:start2,1140:p1right:40,1140:p2left:10,1190:p1hf,"
              "1215:p2lf,1240:p1up,1243:p2lq,1275:p1lm,1400:p1left:100")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NetplayBetweenBuilds(unittest.TestCase):
    def match(self, host):
        port = free_udp_port()
        common = ["--game", "sm2", "--data-dir", ".", "--headless", str(NET_END), "--script", NET_SCRIPT,
                  "--net-delay", "2", "--net-fps", "1000"]
        programs = {"windows": [ARGS["wine_run"], ARGS["prefix"], ARGS["windows"]], "linux": [ARGS["linux"]]}
        join = "linux" if host == "windows" else "windows"
        sides = {
            host: programs[host] + common + ["--net-host", str(port)],
            join: programs[join] + common + ["--net-join", f"localhost:{port}"],
        }
        procs = {}
        for kind, cmd in sides.items():
            folder = os.path.join(ARGS["work"], f"net-{kind}")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            os.symlink(ARGS["testgame"], os.path.join(folder, "run"))
            env = dict(os.environ, SM2_CONSOLE="1", SM2_NOREC="1", SDL_VIDEODRIVER="dummy",
                       SDL_AUDIODRIVER="dummy")
            env.pop("DISPLAY", None)
            procs[kind] = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT, text=True)
        hashes = {}
        for kind, p in procs.items():
            try:
                out, _ = p.communicate(timeout=600)
            except subprocess.TimeoutExpired:
                for q in procs.values():
                    q.kill()
                raise
            out = out.replace("\r", "")
            self.assertEqual(p.returncode, 0, f"{kind} side failed:\n{out[-3000:]}")
            m = re.findall(r"state hash ([0-9a-f]{16})", out)
            self.assertTrue(m, f"{kind} side: no state hash in:\n{out[-3000:]}")
            hashes[kind] = m[-1]
        self.assertEqual(hashes["windows"], hashes["linux"])

    def test_windows_hosts_linux_joins(self):
        self.match("windows")

    def test_linux_hosts_windows_joins(self):
        self.match("linux")


if __name__ == "__main__":
    keys = ["linux", "windows", "wine_run", "prefix", "testgame", "work", "package"]
    if len(sys.argv) != len(keys) + 1:
        sys.exit(__doc__)
    ARGS = dict(zip(keys, sys.argv[1:]))
    os.makedirs(ARGS["work"], exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
