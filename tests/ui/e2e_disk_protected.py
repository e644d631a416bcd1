#!/usr/bin/python3
"""The Disk tab through the real program: a folder holding the home folder, the user's Trash and an
ordinary folder is scanned from the page; the folder that holds the home folders and the Trash
folder offer no Move to Trash, the ordinary folder does, and Largest files offers it for the
ordinary file but not for the file already in the Trash.

Run as: e2e_disk_protected.py <path of the program> [<screenshot path>]"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_driver import Program  # noqa: E402
from e2e_disk import Page, run  # noqa: E402


def make_tree(top):
    """top/users/me is the home folder, its data folder holds the Trash with one file in it;
    top/junk is an ordinary folder."""
    home = os.path.join(top, "users", "me")
    trash = os.path.join(home, ".local", "share", "Trash")
    for folder in (os.path.join(trash, "files"), os.path.join(trash, "info"), os.path.join(top, "junk")):
        os.makedirs(folder)
    run("fallocate", "-l", "6M", os.path.join(trash, "files", "old-backup.iso"))
    with open(os.path.join(trash, "info", "old-backup.iso.trashinfo"), "w") as f:
        f.write("[Trash Info]\nPath=%s/old-backup.iso\nDeletionDate=2026-01-02T03:04:05\n" % home)
    run("fallocate", "-l", "4M", os.path.join(top, "junk", "big.bin"))
    return home


def row_actions(page, row_selector, name_selector, name):
    """The action texts of the row whose name reads `name`."""
    page.wait("[...document.querySelectorAll(arguments[0])].some((r) => r.querySelector(arguments[1])?.textContent "
              "=== arguments[2])", "the row of " + name, 60, row_selector, name_selector, name)
    return page.program.script(
        "const r = [...document.querySelectorAll(arguments[0])].find((r) => r.querySelector(arguments[1])"
        ".textContent === arguments[2]);"
        "return [...r.querySelectorAll('.disk-actions button')].map((b) => b.className);",
        row_selector, name_selector, name)


def open_folder(page, name):
    """Opens the children list's folder `name`."""
    page.wait("[...document.querySelectorAll('.child-row button.child-name')].some((b) => b.textContent === arguments[0])",
              "the folder " + name, 60, name)
    page.program.script("[...document.querySelectorAll('.child-row button.child-name')]"
                        ".find((b) => b.textContent === arguments[0]).click();", name)


def expect(condition, text):
    if not condition:
        raise AssertionError(text)


def main():
    program_path = sys.argv[1]
    shot = sys.argv[2] if len(sys.argv) > 2 else None
    top = tempfile.mkdtemp(prefix="brisklet-e2e-protected-")
    try:
        home = make_tree(top)
        program = Program(program_path, env={"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                                             "WEBKIT_DISABLE_COMPOSITING_MODE": "1"})
        with open(os.path.join(program.data, "config.toml"), "w") as f:
            f.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\n')
        with open(os.path.join(program.data, "disk_folders.json"), "w") as f:
            json.dump([top], f)
        with program:
            page = Page(program)
            page.wait("document.querySelector('.disk-scan')", "the start screen")
            page.wait("document.querySelector(arguments[0])", "the folder's chip", 30,
                      '.target-chip[title="%s"]' % top)
            page.click('.target-chip[title="%s"]' % top)
            page.click(".disk-scan")
            page.wait("document.querySelector('.disk-toolbar')", "the results", 120)

            # The folder holding the home folders: Reveal only. The ordinary folder: both.
            users = row_actions(page, ".child-row", ".child-name", "users")
            expect(not any("danger" in c for c in users), "users offers %r" % users)
            junk = row_actions(page, ".child-row", ".child-name", "junk")
            expect(any("danger" in c for c in junk), "junk offers %r" % junk)
            # Down to the Trash folder itself.
            for name in ("users", "me", ".local", "share"):
                open_folder(page, name)
            trash = row_actions(page, ".child-row", ".child-name", "Trash")
            expect(not any("danger" in c for c in trash), "Trash offers %r" % trash)
            if shot:
                time.sleep(1)
                subprocess.run(["import", "-window", "root", shot + ".chart.png"], env=program.env, check=True)

            page.click('[data-section="large"]')
            old = row_actions(page, ".file-row", ".file-name", "old-backup.iso")
            expect(not any("danger" in c for c in old), "the file in the Trash offers %r" % old)
            big = row_actions(page, ".file-row", ".file-name", "big.bin")
            expect(any("danger" in c for c in big), "big.bin offers %r" % big)
            if shot:
                time.sleep(1)
                subprocess.run(["import", "-window", "root", shot], env=program.env, check=True)
        expect(os.path.isfile(os.path.join(home, ".local", "share", "Trash", "files", "old-backup.iso")),
               "the file left the Trash")
        print("e2e disk protected: users and Trash offer no Move to Trash, nor the file in the Trash")
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
