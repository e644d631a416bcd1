#!/usr/bin/python3
"""A drive that goes away under a scan, in the real program: an NTFS image that ntfs-3g mounts
below the home, unmounted lazily (`umount -l`) as soon as its scan from the Disk page starts. The
scan ends failed, saying that the drive went away, in en, ja and ko; nothing of it is kept as a
finished scan (no snapshot), however far the walk got before the drive left. And a drive
unmounted after its scan: "Scan again" says it went away, by its place.

Runs in a mount and a PID namespace of its own (as stuck_mount_test.py does). Needs root,
/dev/fuse, ntfs-3g and mkntfs; exits with 77 (skipped) without them.

Run as: drive_gone_test.py <path of the program> [unittest arguments]
With BRISKLET_SCREENSHOTS naming a folder, pictures of the Disk page in en, ja and ko go there."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import wait_until  # noqa: E402

sys.path.insert(0, HERE)
import stuck_mount_test  # noqa: E402
from fast_mode_test import DRIVE, FOUND, FastModeCase, catalog  # noqa: E402
from stuck_mount_test import StoppedNtfsMount  # noqa: E402

# Folders in the drive: its walk through ntfs-3g takes about a second, well past the unmount that
# follows the start at once (a drive left whole before it is unmounted is rightly scanned); the
# walk goes on after it through what it opened.
FOLDERS = 6000


class DriveGoneTest(FastModeCase):
    WINDOW_MANAGER = True

    def make_drive(self):
        return StoppedNtfsMount(self.program.root, self.mount_point, folders=FOLDERS,
                                fill=[(FOUND, b"found by name\n")])

    def test_a_drive_unmounted_under_its_scan_ends_it_saying_so(self):
        rows = wait_until(lambda: [r for r in self.call("targets") if r["root"] == self.mount_point], 30, 0.2)
        self.assertTrue(rows, "the drive is a scan target")
        target = rows[0]["id"]
        self.assertTrue(target.startswith("drive_"), rows)

        self.program.script("document.getElementById('tab-disk').click();")
        self.call("start_scan", {"target": target})
        subprocess.run(["umount", "-l", self.mount_point], check=True)
        self.program.wait_event("disk.usage", "finished", timeout=120)
        summary = self.call("summary")
        shown = "~/" + DRIVE
        self.assertEqual(summary["state"], "failed", summary)
        self.assertEqual(summary["error"], {"key": "error.disk.drive_gone", "params": {"path": shown}})
        snapshots = os.path.join(self.program.data, "snapshots")
        self.assertFalse(os.path.isdir(snapshots) and os.listdir(snapshots), "the scan is not kept")

        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                self.show_disk_in(language)
                want = catalog(language)["error.disk.drive_gone"].replace("{path}", shown)
                self.assertEqual(self.error_shown(want), want)
                self.picture("drive-gone-%s" % language)


class ScanAgainGoneTest(FastModeCase):
    """A drive unmounted after its scan finished: "Scan again", pressed on the Disk page, says it
    went away by its place, in the person's language (the note is read again in each language the
    page is switched to), never by our id; its chip and picker entry go, and no fast-mode line is
    left for it."""
    WINDOW_MANAGER = True

    def test_scan_again_of_a_drive_that_went_away_says_so(self):
        rows = wait_until(lambda: [r for r in self.call("targets") if r["root"] == self.mount_point], 60, 0.2)
        self.assertTrue(rows, "the drive is a scan target")
        target = rows[0]["id"]
        self.program.script("document.getElementById('tab-disk').click();")
        self.call("start_scan", {"target": target})
        self.program.wait_event("disk.usage", "finished", timeout=120)
        self.assertEqual(self.call("summary")["state"], "done")
        self.program.script("document.getElementById('tab-settings').click();")
        self.program.script("document.getElementById('tab-disk').click();")
        self.page("return document.querySelector('.disk-rescan:not([disabled])') || null;")
        subprocess.run(["umount", "-l", self.mount_point], check=True)
        self.program.script("document.querySelector('.disk-rescan').click();")
        shown = "~/" + DRIVE
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                if language != "en":
                    self.show_disk_in(language)
                want = catalog(language)["error.disk.target_gone"].replace("{path}", shown)
                self.assertEqual(self.error_shown(want, timeout=60), want)
                text = self.program.script("return document.getElementById('disk-view').textContent;")
                self.assertNotIn(target, text)
                options = self.program.script(
                    "return [...document.querySelectorAll('.disk-target-menu option')].map((o) => o.value);")
                self.assertNotIn(target, options)
                self.assertIsNone(self.program.script(
                    "return document.querySelector('.target-chip[data-target=\"' + arguments[0] + '\"], .fast-on');",
                    target))
                self.picture("scan-again-gone-%s" % language)

if __name__ == "__main__":
    stuck_mount_test.main(__file__)
