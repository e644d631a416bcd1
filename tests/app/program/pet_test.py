#!/usr/bin/python3
"""The desktop pet of the real program on a virtual display with a compositor.

Run as: pet_test.py <path of the program>  (under with_xvfb.py with a 1280 x 800 screen and a session bus)

Starts the program with --tray in the companion mode with `wander` and the moods off (a mood's
art moves, so at night or on a busy machine the cat would never stand still) and looks at the screen:
the cat appears in its place at the bottom right, nothing else on the screen changes, its empty
corners show what lies behind, a click on it reaches the window below, the focus stays where it
was, and at 144 DPI its window has the scaled size. The cat stays in sight over windows that
cover its place: under openbox, with and without the compositor, a maximised window with the
program's main window and then a full-screen one that keeps the focus; without a window manager,
one mapped and raised over it."""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_driver import end_process, program_env, wait_until  # noqa: E402

PROGRAM = None
LIMIT = 180.0
# Where the pet stands with wander off: x = 1280 - 0.15 * 1280 - 112.5 on the 800-pixel floor.
BOX = (976, 688, 1089, 800)  # left, top, right (exclusive), bottom (exclusive)
FUR = (232, 148, 64)
CATCHER_BLUE = (51, 102, 204)  # RGBA(0.2, 0.4, 0.8) below

CATCHER = r'''
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
w = Gtk.Window(title="pet-catcher")
w.set_decorated(False)
w.move(880, 560)
w.set_default_size(400, 240)
area = Gtk.EventBox()
area.override_background_color(Gtk.StateFlags.NORMAL, __import__("gi.repository.Gdk", fromlist=["Gdk"]).RGBA(0.2, 0.4, 0.8, 1))
def clicked(widget, event):
    print("click %d %d" % (event.x_root, event.y_root), flush=True)
area.connect("button-press-event", clicked)
w.add(area)
w.connect("destroy", Gtk.main_quit)
w.show_all()
print("ready", flush=True)
Gtk.main()
'''


# A window for the window manager to place over the cat: maximised, full screen on "fullscreen".
COVER = r'''
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gtk, Gdk, GLib
w = Gtk.Window(title="pet-cover")
w.override_background_color(Gtk.StateFlags.NORMAL, Gdk.RGBA(0.2, 0.4, 0.8, 1))
def command(source, condition):
    line = sys.stdin.readline().strip()
    if line == "fullscreen":
        w.fullscreen()
    elif not line:
        Gtk.main_quit()
        return False
    return True
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
w.connect("destroy", Gtk.main_quit)
w.move(0, 0)
w.set_default_size(1280, 800)
w.maximize()
w.show_all()
print("ready", flush=True)
Gtk.main()
'''


def shot():
    """The root window as (width, height, RGB bytes)."""
    data = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True,
                          check=True).stdout
    # The header: "P6", width, height, maxval, each ended by one white-space byte.
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def pixel(image, x, y):
    width, _, rgb = image
    i = (y * width + x) * 3
    return tuple(rgb[i:i + 3])


def is_fur(rgb):
    return all(abs(a - b) <= 24 for a, b in zip(rgb, FUR))


def fur_in_box(image):
    left, top, right, bottom = BOX
    return sum(1 for y in range(top, bottom) for x in range(left, right) if is_fur(pixel(image, x, y)))


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def compositing():
    """Whether a compositing manager has taken the screen (owns _NET_WM_CM_S0)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_WM_CM_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(display)


def settled_shot(condition=lambda image: True):
    """A screenshot that meets `condition` and equals the one taken right before it: what is on
    the screen has stopped changing."""
    last = [None]

    def still():
        image = shot()
        same = image == last[0] and condition(image)
        last[0] = image
        return image if same else None
    return wait_until(still)


class PetTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="brisklet-pet-")
        runtime = os.path.join(self.root, "run")
        os.mkdir(runtime, 0o700)
        self.data = os.path.join(self.root, "config", "Brisklet")
        os.makedirs(self.data)
        with open(os.path.join(self.data, "config.toml"), "w") as f:
            f.write('schema_version = 1\nmode = "companion"\n\n[modules."pet.desktop"]\n'
                    'toggles = { wander = false, map_away = false, map_busy = false, map_disk = false, '
                    'map_night = false }\n')
        self.env = program_env(self.root, runtime)
        self.processes = []
        self.compositor = subprocess.Popen(["xcompmgr", "-n"], stderr=subprocess.DEVNULL)
        self.processes.append(self.compositor)
        self.catcher = subprocess.Popen(["/usr/bin/python3", "-c", CATCHER], stdout=subprocess.PIPE, text=True,
                                        env={**os.environ, "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11"})
        self.processes.append(self.catcher)
        self.assertEqual(self.catcher.stdout.readline().strip(), "ready")
        self.catcher_id = wait_until(lambda: xdotool("search", "--onlyvisible", "--name", "^pet-catcher$"))
        self.assertTrue(self.catcher_id)
        xdotool("windowfocus", "--sync", self.catcher_id.split()[0])
        xdotool("mousemove", "10", "10")

    def tearDown(self):
        for process in reversed(self.processes):
            end_process(process)
        if self.catcher.stdout:
            self.catcher.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, extra_env=None, args=("--tray",)):
        err = open(os.path.join(self.root, "stderr-%d.txt" % len(self.processes)), "w+")
        process = subprocess.Popen([PROGRAM, *args], env={**self.env, **(extra_env or {})},
                                   stdout=subprocess.DEVNULL, stderr=err)
        process.err = err
        self.processes.append(process)
        return process

    def stderr_of(self, process):
        process.err.seek(0)
        return process.err.read()

    def test_the_cat_stands_bottom_right_and_lets_everything_through(self):
        # The compositor has taken the screen and the catcher shows, and nothing moves any more.
        self.assertTrue(wait_until(compositing), "xcompmgr runs")
        before = settled_shot(lambda image: pixel(image, 1080, 580) == CATCHER_BLUE)
        self.assertTrue(before, "the catcher window shows")
        focus = xdotool("getwindowfocus")
        program = self.start()
        after = wait_until(lambda: (lambda s: s if fur_in_box(s) > 150 else None)(shot()))
        if not after:
            subprocess.run(["import", "-silent", "-window", "root", os.path.join(os.environ.get("TMPDIR", "/tmp"), "pet-failed.png")])
        self.assertTrue(after, "the cat's fur shows in its place\n" + self.stderr_of(program))
        after = settled_shot()  # the cat has come in and stands still
        self.assertTrue(after, "the screen settles")
        self.assertGreater(fur_in_box(after), 150)

        # Nothing changed outside the pet's window; its empty corners show what lies behind.
        left, top, right, bottom = BOX
        width, height, _ = before
        changed = [(x, y) for y in range(0, height, 4) for x in range(0, width, 4)
                   if not (left <= x < right and top <= y < bottom) and pixel(before, x, y) != pixel(after, x, y)]
        self.assertEqual(changed[:10], [], "outside the pet nothing changed")
        for x, y in ((left, top), (right - 1, top), (left + 2, top + 2)):
            self.assertEqual(pixel(after, x, y), pixel(before, x, y), "corner %d,%d" % (x, y))

        # A click on the cat reaches the window below; the focus stays put.
        self.assertEqual(xdotool("getwindowfocus"), focus)
        xdotool("mousemove", "--sync", "1032", "780")
        xdotool("click", "1")
        line = wait_until(lambda: self.catcher.stdout.readline().strip())
        self.assertEqual(line, "click 1032 780")
        self.assertEqual(xdotool("getwindowfocus"), focus)
        self.assertIsNone(program.poll())

    def cat_stays_on_top(self, window_manager):
        """The cat stays in sight over a window that covers its place: maximised (and the
        program's own main window over it) under openbox, then full screen with the focus; mapped
        over it and raised again without a window manager."""
        if window_manager:
            wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.processes.append(wm)
            self.assertTrue(wait_until(lambda: "window id" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout), "openbox runs")
        program = self.start()
        self.assertTrue(wait_until(lambda: fur_in_box(shot()) > 150), "the cat shows\n" + self.stderr_of(program))
        cover = subprocess.Popen(["/usr/bin/python3", "-c", COVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True, env={**os.environ, "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11"})
        self.processes.append(cover)
        self.assertEqual(cover.stdout.readline().strip(), "ready")
        cover_id = wait_until(lambda: xdotool("search", "--onlyvisible", "--name", "^pet-cover$"))
        self.assertTrue(cover_id)
        cover_id = cover_id.split()[0]
        if window_manager:
            # The program's main window, opened by a second start, lies over the cat's place too.
            second = self.start(args=())
            self.assertEqual(second.wait(LIMIT), 0, self.stderr_of(second))
            self.assertTrue(wait_until(lambda: xdotool("search", "--onlyvisible", "--name", "^Brisklet$")),
                            "the main window opens")
            xdotool("windowactivate", "--sync", cover_id)

        def cat_over(covered):
            return lambda image: covered(image) and fur_in_box(image) > 150
        # The window's blue reaches both sides of the screen above the cat's floor.
        covered = settled_shot(cat_over(lambda image: pixel(image, 5, 600) == CATCHER_BLUE
                                        and pixel(image, 1274, 600) == CATCHER_BLUE))
        if not covered:
            subprocess.run(["import", "-silent", "-window", "root", os.path.join(self.root, "covered.png")])
        self.assertTrue(covered, "the cat shows over the covering window")
        corners = ((0, 0), (1279, 0), (0, 799), (1279, 799))
        if window_manager:
            # Full screen: the blue reaches every corner, the cat still over it.
            cover.stdin.write("fullscreen\n")
            cover.stdin.flush()
            full = settled_shot(cat_over(lambda image: all(pixel(image, x, y) == CATCHER_BLUE for x, y in corners)))
            self.assertTrue(full, "the cat shows over the full-screen window")
            self.assertEqual(xdotool("getwindowfocus"), cover_id, "the full-screen window keeps the focus")
        # Raised again, the window still lies under the cat.
        xdotool("windowraise", cover_id)
        self.assertTrue(settled_shot(cat_over(lambda image: pixel(image, 0, 799) == CATCHER_BLUE)))
        self.assertIsNone(program.poll())
        cover.stdin.close()

    def test_on_top_under_a_window_manager_with_a_compositor(self):
        self.assertTrue(wait_until(compositing), "xcompmgr runs")
        self.cat_stays_on_top(window_manager=True)

    def test_on_top_under_a_window_manager_without_a_compositor(self):
        end_process(self.compositor)
        self.assertTrue(wait_until(lambda: not compositing()), "no compositor")
        self.cat_stays_on_top(window_manager=True)

    def test_on_top_of_windows_mapped_and_raised_over_it_without_a_window_manager(self):
        self.assertTrue(wait_until(compositing), "xcompmgr runs")
        self.cat_stays_on_top(window_manager=False)

    def test_the_cat_fades_under_the_pointer_and_back(self):
        # Relative motion through XTest moves the pointer as a device does (raw motion events).
        program = self.start()
        self.assertTrue(wait_until(lambda: fur_in_box(shot()) > 150), self.stderr_of(program))
        # The cat stands still in full view, the pointer far away all along.
        self.assertTrue(settled_shot(lambda image: fur_in_box(image) > 150), "the cat settles")
        xdotool("mousemove_relative", "--", "1022", "750")  # from (10, 10) onto the cat
        self.assertTrue(wait_until(lambda: fur_in_box(shot()) < 20), "the cat fades under the pointer")
        xdotool("mousemove_relative", "--", "-1022", "-750")
        self.assertTrue(wait_until(lambda: fur_in_box(shot()) > 150), "and shows again")
        self.assertIsNone(program.poll())

    def test_window_size_at_144_dpi(self):
        program = self.start({"GDK_DPI_SCALE": "1.5"})
        window = wait_until(lambda: xdotool("search", "--onlyvisible", "--name", "^Brisklet pet$"))
        self.assertTrue(window, self.stderr_of(program))
        geometry = wait_until(lambda: (lambda g: g if "Geometry: 169x167" in g else None)(
            xdotool("getwindowgeometry", window.split()[0])))
        self.assertTrue(geometry, xdotool("getwindowgeometry", window.split()[0]))
        # Placed on the 1280 x 800 screen: 0.15 of the width from the right, on the floor.
        self.assertIn("Position: 919,633", geometry)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
