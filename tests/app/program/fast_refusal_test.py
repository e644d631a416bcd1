#!/usr/bin/python3
"""A drive fast mode will not read, through the real program run as root (fast mode in process):
an NTFS image that ntfs-3g mounts with a relative mount-point argument, on a kernel that does not
name the FUSE connection of its daemon (arranged by hiding that line of the daemon's fdinfo). Its
daemon is then told only by its arguments, which cannot tie it to the mount for sure: the scan
walks the drive instead, says why at once, and the Disk page says it in en, ja and ko. A drive
whose FUSE source is a relative name is listed all the same and says why on its row; a host's
folder mounted beside it is not listed.

Runs in a mount and a PID namespace of its own (as stuck_mount_test.py does). Needs root,
/dev/fuse, ntfs-3g and mkntfs; exits with 77 (skipped) without them.

Run as: fast_refusal_test.py <path of the program> [unittest arguments]
With BRISKLET_SCREENSHOTS naming a folder, pictures of the Disk page in en, ja and ko go there."""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import wait_until  # noqa: E402

sys.path.insert(0, HERE)
import stuck_mount_test  # noqa: E402
from fast_mode_test import DRIVE, FOUND, SHOTS, FastModeCase, catalog  # noqa: E402
from stuck_mount_test import end_daemon, write_through_ntfs  # noqa: E402


class RelativeNtfsMount:
    """An NTFS image holding FOUND, mounted by ntfs-3g started in `folder` with the mount point
    DRIVE given relative to it; the daemon's /dev/fuse shows no connection."""

    def __init__(self, folder):
        self.mount_point = os.path.join(folder, DRIVE)
        self.daemon = None
        self.hidden = None
        image = os.path.join(folder, "relative.img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkntfs", "-q", "-F", "-f", image], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        write_through_ntfs(image, os.path.join(folder, "filling"), [(FOUND, b"found by name\n")])
        os.makedirs(self.mount_point, exist_ok=True)
        self.daemon = subprocess.Popen(["ntfs-3g", "-o", "no_detach", image, DRIVE], cwd=folder,
                                       start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: subprocess.run(["mountpoint", "-q", self.mount_point]).returncode == 0, step=0.05):
            self.close()
            raise RuntimeError("ntfs-3g did not mount the image")
        self.hide_connection()

    def hide_connection(self):
        """A copy of the daemon's fdinfo without the fuse_connection lines, bound over it (a
        kernel such as 6.1 does not write them)."""
        fdinfo = "/proc/%d/fdinfo" % self.daemon.pid
        self.hidden = tempfile.mkdtemp(prefix="fdinfo-")
        for name in os.listdir(fdinfo):
            try:
                with open(os.path.join(fdinfo, name)) as f:
                    lines = [line for line in f if not line.startswith("fuse_connection:")]
            except OSError:
                continue
            with open(os.path.join(self.hidden, name), "w") as f:
                f.writelines(lines)
        subprocess.run(["mount", "--bind", self.hidden, fdinfo], check=True)

    def close(self):
        if self.daemon is not None:
            end_daemon(self.daemon, self.mount_point, "/proc/%d/fdinfo" % self.daemon.pid)
        self.daemon = None


class ReasonShownCase(FastModeCase):
    """A case whose drive fast mode does not read: the page says why."""

    def show_in(self, language, selector, key, picture_name):
        """Shows the page in `language` and checks that `selector` reads `key` with the relative
        mount's reason, with no fast-mode offer beside it; a picture of it when asked for."""
        self.program.script("document.getElementById('tab-settings').click();"
                            "const s = document.getElementById('language-select'); s.value = arguments[0];"
                            "s.dispatchEvent(new Event('change'));", language)
        self.page("return document.documentElement.lang === arguments[0] || null;", language)
        self.program.script("document.getElementById('tab-disk').click();")
        texts = catalog(language)
        want = texts[key].replace("{why}", texts["fast.why.relative_mount"])
        said = self.page("const p = document.querySelector(arguments[0]);"
                         "return p && p.textContent === arguments[1] && p.textContent;", selector, want)
        self.assertEqual(said, want)
        self.assertFalse(self.program.script("return !!document.querySelector('.disk-offer .fast-chip');"))
        if SHOTS:
            # The screen as a person sees it, window manager and all; a picture for a person to
            # look at, not part of the verdict.
            os.makedirs(SHOTS, exist_ok=True)
            time.sleep(0.5)  # the page settles before the picture
            subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "%s-%s.png" % (picture_name, language))],
                           env=self.program.env, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=False)


class RelativeSourceMounts:
    """Two FUSE mounts in `folder` whose daemon names their sources as it was told: one by a
    relative image name, at DRIVE, the other as a host's folder ("host:"), at "Network"."""

    def __init__(self, folder):
        self.mount_point = os.path.join(folder, DRIVE)
        self.network = os.path.join(folder, "Network")
        self.daemons = []
        for source, mount_point in (("relative.img", self.mount_point), ("host:", self.network)):
            os.makedirs(mount_point, exist_ok=True)
            self.daemons.append((subprocess.Popen([sys.executable, os.path.join(HERE, "empty_fuse.py"), source,
                                                   mount_point], cwd=folder, start_new_session=True), mount_point))
            if not wait_until(lambda: subprocess.run(["mountpoint", "-q", mount_point]).returncode == 0, step=0.05):
                self.close()
                raise RuntimeError("no FUSE mount at " + mount_point)

    def close(self):
        for daemon, mount_point in self.daemons:
            end_daemon(daemon, mount_point)
        self.daemons = []


class RelativeSourceTest(ReasonShownCase):
    """A FUSE drive whose source is a relative name is listed, never offered fast mode, and says
    why on its row; a host's folder is no local drive."""
    WINDOW_MANAGER = True

    def make_drive(self):
        return RelativeSourceMounts(self.program.root)

    def test_a_drive_mounted_from_a_relative_source_is_listed_and_says_why(self):
        rows = self.call("targets")
        mine = [row for row in rows if row["root"] == self.mount_point]
        self.assertEqual(len(mine), 1, "the drive is listed")
        self.assertFalse(mine[0]["fast"])
        self.assertEqual(mine[0].get("fast_off"), "relative_mount")
        self.assertEqual([row for row in rows if row["root"] == self.drive.network], [], "a host's folder is listed")

        self.program.script("document.getElementById('tab-disk').click();")
        self.page("return document.querySelector(arguments[0]);", '.target-chip[data-target="%s"]' % mine[0]["id"])
        self.program.script("document.querySelector(arguments[0]).click();", '.target-chip[data-target="%s"]' % mine[0]["id"])
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                self.show_in(language, ".disk-offer .fast-off", "fast.off", "fast-off-relative-source")
        # A scan of it walks it.
        self.call("start_scan", {"target": mine[0]["id"]})
        self.program.wait_event("disk.usage", "finished", timeout=120)
        self.assertEqual(self.call("summary")["state"], "done")


class RelativeMountTest(ReasonShownCase):
    WINDOW_MANAGER = True

    def make_drive(self):
        return RelativeNtfsMount(self.program.root)

    def drive_row(self):
        rows = [row for row in self.call("targets") if row["root"] == self.mount_point]
        return rows[0] if rows else None

    def test_a_scan_of_a_drive_mounted_with_a_relative_path_walks_it_and_says_why(self):
        self.assertEqual(self.drive.mount_point, self.mount_point)
        row = wait_until(lambda: (lambda r: r if r and r["fast"] else None)(self.drive_row()), 30, 0.2)
        self.assertTrue(row, "the drive is offered for a fast scan")
        self.assertNotIn("fast_off", row, "nothing said before a scan asked")
        self.turn_on()

        self.call("start_scan", {"target": row["id"]})
        self.assertEqual(self.program.wait_event("disk.usage", "fast_off", timeout=60),
                         {"target": row["id"], "reason": "relative_mount"})
        self.program.wait_event("disk.usage", "finished", timeout=120)
        summary = self.call("summary")
        self.assertEqual(summary["state"], "done")
        self.assertEqual(summary["fast_off"], "relative_mount")
        self.assertEqual(summary["ntfs_metadata"], 0, "walked: the walk sees no NTFS metadata")
        self.assertGreaterEqual(summary["total_items"], 1)
        self.assertEqual(self.drive_row().get("fast_off"), "relative_mount")

        # The page, in each language: the scan's note says why, and no offer of fast mode.
        self.program.script("document.getElementById('tab-disk').click();")
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                self.show_in(language, ".disk-fast-off", "fast.off.scanned", "fast-off-scanned")

        # Its row says it too, on the start screen where fast mode would be offered: a scan of
        # another place, stopped at once, leaves that screen.
        startup = [r["id"] for r in self.call("targets") if r["root"] == "/"][0]
        self.program.script("const m = document.querySelector('.disk-target-menu'); m.value = arguments[0];"
                            "m.dispatchEvent(new Event('change'));", startup)
        self.page("return document.querySelector('.disk-progress button');")
        self.program.script("document.querySelector('.disk-progress button').click();")
        self.page("return document.querySelector('.disk-start .target-chip');")
        self.program.script("document.querySelector(arguments[0]).click();", '.target-chip[data-target="%s"]' % row["id"])
        for language in ("ko", "ja", "en"):
            with self.subTest(language=language):
                self.show_in(language, ".disk-offer .fast-off", "fast.off", "fast-off-row")


if __name__ == "__main__":
    stuck_mount_test.main(__file__)
