#!/usr/bin/python3
"""A .ling file handed to the real program: on its first start, and to a running program through a
second start with --tray. The ling is installed, becomes the chosen form, the main window opens on
the Ling page, and the pet is drawn in the ling's blue where the cat stood.

Run as: ling_open_test.py <path of the program>  (under with_xvfb.py with a 1280 x 800 screen and a session bus)"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules", "pet"))
from program_driver import Program, end_process, program_env, wait_until  # noqa: E402
import make_lings  # noqa: E402
from stuck_mount_test import program_pid  # noqa: E402

PROGRAM = None
LIMIT = 90.0
BLUE = (40, 90, 220)
# The pet's place with wander off (the frames are 225 x 155, shown at half size), below the
# main window's bottom edge.
BOX = (976, 712, 1089, 800)
CONFIG = ('schema_version = 1\nnotice_version = 10\nmode = "companion"\n\n[modules."pet.desktop"]\n'
          'toggles = { wander = false, map_away = false, map_busy = false, map_disk = false, map_night = false }\n')



def blue_in_box(display):
    data = subprocess.run(["import", "-display", display, "-silent", "-window", "root", "-depth", "8", "ppm:-"],
                          capture_output=True, check=True).stdout
    parts = data.split(maxsplit=4)
    width = int(parts[1])
    rgb = parts[4]
    left, top, right, bottom = BOX
    count = 0
    for y in range(top, bottom, 2):
        for x in range(left, right, 2):
            i = (y * width + x) * 3
            if all(abs(a - b) <= 24 for a, b in zip(rgb[i:i + 3], BLUE)):
                count += 1
    return count


def make_fox(folder):
    work = tempfile.mkdtemp(dir=folder)
    frames = {"walk": [(225, 155, True)] * 3}
    make_lings.package(folder, work, "fox", frames=frames)
    shutil.rmtree(work)
    return os.path.join(folder, "fox.ling")


def make_huge(folder):
    """257 frames of 1024 x 1024: a small package whose frames decode to more than the program allows."""
    work = tempfile.mkdtemp(dir=folder)
    count = 257
    make_lings.package(folder, work, "huge", manifest=make_lings.form(walk=count),
                       frames={"walk": [(1024, 1024, True)] * count})
    shutil.rmtree(work)
    return os.path.join(folder, "huge.ling")


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def chosen_form(data):
    try:
        with open(os.path.join(data, "config.toml")) as f:
            found = re.search(r'form = "([^"]*)"', f.read())
    except OSError:
        return None
    return found.group(1) if found else None


class LingOpenTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="brisklet-ling-")
        self.fox = make_fox(self.folder)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_first_start_with_a_ling_opens_the_ling_page(self):
        program = Program(PROGRAM, args=("--automation", self.fox))
        with open(os.path.join(program.data, "config.toml"), "w") as f:
            f.write(CONFIG)
        with program:
            self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(program.data, "lings", "fox", "form.json"))))
            self.assertEqual(wait_until(lambda: chosen_form(program.data)), "fox")
            shown = wait_until(lambda: program.script(
                "const v = document.getElementById('ling-view');"
                "const note = v && v.querySelector('.ling-note');"
                "return v && !v.hidden && note ? note.textContent : null;"))
            # The ling's name comes from its package: shown isolated.
            self.assertEqual(shown, "\u2068Fox\u2069 is here!")
            self.assertTrue(wait_until(lambda: blue_in_box(program.env["DISPLAY"]) > 100),
                            "the pet is drawn in the ling's blue")

    def test_a_ling_too_large_to_show_is_refused_in_the_persons_language(self):
        huge = make_huge(self.folder)
        program = Program(PROGRAM, args=("--automation", huge))
        with open(os.path.join(program.data, "config.toml"), "w") as f:
            f.write(CONFIG.replace("mode = ", 'language = "ja"\nmode = '))
        with program:
            shown = wait_until(lambda: program.script(
                "const v = document.getElementById('ling-view');"
                "const note = v && v.querySelector('.ling-note');"
                "return v && !v.hidden && note && note.textContent ? note.textContent : null;"))
            self.assertIsNotNone(shown)
            self.assertTrue(shown.startswith("この Ling は大きすぎて表示できません。"), shown)
            self.assertIn("1024×1024", shown)
            self.assertFalse(os.path.exists(os.path.join(program.data, "lings", "huge")))
            self.assertNotEqual(chosen_form(program.data), "huge")
            # The package was refused before any frame was decoded: the program stays far below the budget.
            self.assertLess(resident_mib(program_pid(program)), 1024)

    def test_a_second_start_hands_the_ling_to_the_running_program(self):
        root = tempfile.mkdtemp(prefix="brisklet-program-")
        runtime = os.path.join(root, "run")
        os.mkdir(runtime, 0o700)
        data = os.path.join(root, "config", "Brisklet")
        os.makedirs(data)
        with open(os.path.join(data, "config.toml"), "w") as f:
            f.write(CONFIG)
        env = program_env(root, runtime)
        processes = []
        try:
            compositor = subprocess.Popen(["xcompmgr", "-n"], stderr=subprocess.DEVNULL)
            processes.append(compositor)
            first = subprocess.Popen([PROGRAM, "--tray"], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            processes.append(first)
            socket = os.path.join(runtime, "Brisklet", "brisklet-official-%d.sock" % os.getuid())
            self.assertTrue(wait_until(lambda: os.path.exists(socket)), "the first instance serves")
            self.assertTrue(wait_until(lambda: blue_in_box(os.environ["DISPLAY"]) == 0 and
                                       subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brisklet pet$"],
                                                      capture_output=True).returncode == 0),
                            "the cat shows first")
            second = subprocess.Popen([PROGRAM, "--tray", self.fox], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            processes.append(second)
            self.assertEqual(second.wait(LIMIT), 0)
            self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(data, "lings", "fox", "form.json"))))
            self.assertEqual(wait_until(lambda: chosen_form(data)), "fox")
            self.assertTrue(wait_until(lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "^Brisklet$"], capture_output=True).returncode == 0),
                "the ling path wins over --tray: the main window comes up")
            self.assertTrue(wait_until(lambda: blue_in_box(os.environ["DISPLAY"]) > 100), "the cat turned blue")
            self.assertIsNone(first.poll())
        finally:
            for process in reversed(processes):
                end_process(process)
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
