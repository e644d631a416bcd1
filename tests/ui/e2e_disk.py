#!/usr/bin/python3
"""The Disk tab through the real program: a home folder made here is scanned from the page, its
total matches what du counts, the duplicate search finds the equal pair, and one file and one
folder whose name holds the byte 0xff go to the Trash through the page's confirmation.

Run as: e2e_disk.py <path of the program> [<screenshot path>]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_driver import Program  # noqa: E402

UNITS = ["B", "KiB", "MiB", "GiB", "TiB"]
# A folder name with the byte 0xff (os functions give str paths their bytes back through
# surrogateescape); the page shows it with U+FFFD.
BYTE_NAME = "bad\udcffname"
BYTE_NAME_SHOWN = "bad\ufffdname"


def page_size(size):
    """A byte count as the page writes it in English (powers of 1024, as on its platform value)."""
    value, unit = float(size), 0
    while value >= 1024 and unit < len(UNITS) - 1:
        value /= 1024
        unit += 1
    decimals = 0 if unit == 0 or value >= 100 else 1
    return "{:,.{}f} {}".format(value, decimals, UNITS[unit])


def run(*command, **options):
    subprocess.run(command, check=True, **options)


def make_home(home):
    """Folders with files of known sizes, a pair of equal 2 MiB files and a file to move away."""
    for folder in ("Documents/reports", "Videos", "Downloads", "Music"):
        os.makedirs(os.path.join(home, folder))
    run("fallocate", "-l", "6M", os.path.join(home, "Videos", "holiday.mp4"))
    run("fallocate", "-l", "3M", os.path.join(home, "Music", "album.flac"))
    run("dd", "if=/dev/urandom", "of=" + os.path.join(home, "Documents", "reports", "plan.pdf"), "bs=1M", "count=2",
        "status=none")
    shutil.copyfile(os.path.join(home, "Documents", "reports", "plan.pdf"), os.path.join(home, "Downloads", "plan copy.pdf"))
    run("dd", "if=/dev/zero", "of=" + os.path.join(home, "old-backup.iso"), "bs=1M", "count=4", "status=none")
    os.makedirs(os.path.join(home, BYTE_NAME))
    run("fallocate", "-l", "5M", os.path.join(home, BYTE_NAME, "inside.bin"))
    for n in range(12):
        with open(os.path.join(home, "Documents", "note%d.txt" % n), "w") as f:
            f.write("note %d\n" % n * (n + 1))


def du_total(home):
    """What du counts for the folder: blocks on disk, folders included, hard links once."""
    out = subprocess.run(["du", "-sx", "--block-size=1", home], check=True, capture_output=True, text=True).stdout
    return int(out.split()[0])


class Page:
    """Waits and clicks in the main window's page."""

    def __init__(self, program):
        self.program = program

    def wait(self, condition, what, limit=60.0, *args):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            # An element found stands as true: the page may replace it before the driver hands it back.
            value = self.program.script("const found = (" + condition + "); return found instanceof Element || found",
                                        *args)
            if value:
                return value
            time.sleep(0.2)
        raise AssertionError("timed out waiting for " + what + "; page: " + str(self.program.script(
            "return document.querySelector('#disk-view')?.innerText.slice(0, 600)")))

    def click(self, selector):
        clicked = self.program.script(
            "const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;", selector)
        if not clicked:
            raise AssertionError("nothing to click at " + selector)

    def texts(self, selector):
        return self.program.script("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);",
                                   selector)

    def trash_row(self, name):
        """Moves the children list's row of `name` to the Trash through the confirmation."""
        self.wait("document.querySelector('.child-row')", "the children list")
        row = '.child-row[data-node="%s"]' % self.wait(
            "[...document.querySelectorAll('.child-row')].find((r) => r.querySelector('.child-name')"
            ".textContent === arguments[0])?.dataset.node", "the row of " + name, 60, name)
        self.click(row + " .disk-actions .danger")
        self.wait("document.querySelector('dialog.confirm[open]')", "the confirmation")
        title = self.texts("dialog.confirm h2")[0]
        # The name stands isolated inside the sentence.
        if title != "Move \u2068%s\u2069 to the Trash?" % name:
            raise AssertionError("confirmation title %r" % title)
        self.click("dialog.confirm .primary")
        self.wait("document.querySelector('.toast')?.textContent.startsWith(arguments[0])", "the toast", 60,
                  "\u2068%s\u2069 is in the Trash" % name)
        self.wait("!document.querySelector(arguments[0])", "the row to go", 30, row)


def main():
    program_path = sys.argv[1]
    shot = sys.argv[2] if len(sys.argv) > 2 else None
    home = tempfile.mkdtemp(prefix="brisklet-e2e-home-")
    try:
        make_home(home)
        total = du_total(home)
        # The program's data and trash folders lie outside the scanned home; the first start is
        # answered beforehand.
        # Without compositing WebKit paints into the window itself, so a screenshot of the display
        # shows the page.
        program = Program(program_path, env={"HOME": home, "WEBKIT_DISABLE_COMPOSITING_MODE": "1"})
        with open(os.path.join(program.data, "config.toml"), "w") as f:
            f.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\n')
        with program:
            page = Page(program)
            page.wait("document.querySelector('.disk-scan')", "the start screen")
            page.click('.target-chip[data-target="home"]')
            page.click(".disk-scan")
            page.wait("document.querySelector('.disk-toolbar')", "the results", 120)
            done = page.texts(".disk-done")[0]
            expected = page_size(total)
            if not done.startswith(expected + " in "):
                raise AssertionError("the summary reads %r, du counts %d bytes (%s)" % (done, total, expected))
            names = set(page.texts(".child-row .child-name"))
            for folder in ("Videos", "Music", "Documents", "Downloads", "old-backup.iso"):
                if folder not in names:
                    raise AssertionError("%s is not among %s" % (folder, sorted(names)))

            page.click('[data-section="duplicates"]')
            page.click(".dup-start")
            page.wait("document.querySelector('.dup-done')", "the duplicate search", 60)
            group = sorted(page.texts(".dup-group .file-name"))
            if group != ["plan copy.pdf", "plan.pdf"]:
                raise AssertionError("duplicate group: %r" % group)

            page.click('[data-section="chart"]')
            page.trash_row("old-backup.iso")
            # The folder moves under its own name; its information file percent-encodes the byte.
            page.trash_row(BYTE_NAME_SHOWN)
            listed = subprocess.run(["trash-list"], env=program.env, capture_output=True, text=True).stdout
            for name, shown in (("old-backup.iso", "old-backup.iso"), (BYTE_NAME, BYTE_NAME_SHOWN)):
                if os.path.join(home, shown) not in listed:
                    raise AssertionError("trash-list does not list %s:\n%s" % (shown, listed))
                if os.path.lexists(os.path.join(home, name)):
                    raise AssertionError("%s is still in the home folder" % shown)
            trash = os.path.join(program.env["XDG_DATA_HOME"], "Trash")
            if not os.path.isfile(os.path.join(trash, "files", BYTE_NAME, "inside.bin")):
                raise AssertionError("the folder is not in the Trash under its own name")
            with open(os.path.join(trash, "info", BYTE_NAME + ".trashinfo"), encoding="utf-8") as f:
                info = f.read()
            if "\nPath=" + urllib.parse.quote(home) + "/bad%FFname\n" not in info:
                raise AssertionError("trash information: %r" % info)
            if shot:
                time.sleep(1)
                subprocess.run(["import", "-window", "root", shot], env=program.env, check=True)
        print("e2e disk: scanned %s, moved old-backup.iso and %s to the Trash" % (expected, BYTE_NAME_SHOWN))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
