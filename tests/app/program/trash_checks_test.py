"""Move to Trash in the real program reaches only what the scan showed: every change made after
the scan (a folder on the path swapped for a link, a file renamed over, a file replaced by a folder,
a folder grown, a duplicate's kept copy turned into a link) is refused with its message and moves
nothing; a hard-linked file frees nothing and says so; sparse and full copies of the same bytes are
one group, beside jdupes; a bind mount inside the scanned folder is named among what the scan left
out. Each run has a fresh HOME; the bind mount is made only in a mount namespace of the test's own
(the test runs itself again under `unshare -m`, as root), else that case is skipped.

Run as: trash_checks_test.py <path of the program> [unittest arguments]"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import BridgeError, Program  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
MIB = 1 << 20
IN_NAMESPACE = "BRISKLET_TRASH_CHECKS_NAMESPACE"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def allocated(path):
    return os.lstat(path).st_blocks * 512


def trash_listed(program):
    """What trash-list shows for the program's HOME: "path" lines, or None without trash-list."""
    if shutil.which("trash-list") is None:
        return None
    env = dict(os.environ, HOME=program.root, XDG_DATA_HOME=program.env["XDG_DATA_HOME"])
    out = subprocess.run(["trash-list"], capture_output=True, text=True, env=env).stdout
    return [line.split(" ", 2)[2] for line in out.splitlines() if line.count(" ") >= 2]


class TrashChecksTest(unittest.TestCase):
    def call(self, method, args=None):
        return self.program.invoke("module_call", {"id": "disk.usage", "method": method, "args": args or {}},
                                   timeout=120)

    def scan_home(self):
        self.call("start_scan", {"target": "home"})
        self.program.wait_event("disk.usage", "finished", timeout=300)

    def node_of(self, path):
        """The node of `path` (below HOME) reached through `children` from the root."""
        node = 0
        for name in os.path.relpath(path, self.program.root).split("/"):
            rows = self.call("children", {"node": node})
            found = [r for r in rows if r["name"] == name]
            self.assertEqual(len(found), 1, "%s in %s" % (name, rows))
            node = found[0]["id"]
        return node

    def refused(self, node, key):
        with self.assertRaises(BridgeError) as failed:
            self.call("trash", {"node": node})
        self.assertEqual(failed.exception.value["key"], key, failed.exception.value)
        return failed.exception.value["params"]

    def test_changes_since_the_scan_are_refused_and_what_moves_is_said(self):
        with Program(PROGRAM) as program:
            self.program = program
            home = program.root
            s = os.path.join(home, "scanned")
            write(os.path.join(s, "sub", "deep.bin"), os.urandom(2 * MIB))
            write(os.path.join(s, "other", "deep.bin"), os.urandom(2 * MIB))
            write(os.path.join(s, "ren", "file.bin"), os.urandom(2 * MIB))
            write(os.path.join(s, "rep", "file.bin"), os.urandom(2 * MIB))
            write(os.path.join(s, "grow", "first.bin"), os.urandom(2 * MIB))
            twin = os.urandom(2 * MIB)
            write(os.path.join(s, "dup", "keep_me.bin"), twin)
            write(os.path.join(s, "dup", "twin.bin"), twin)
            write(os.path.join(s, "a", "orig.bin"), os.urandom(2 * MIB))
            os.makedirs(os.path.join(s, "b"))
            os.link(os.path.join(s, "a", "orig.bin"), os.path.join(s, "b", "hl.bin"))
            write(os.path.join(s, "plain", "plain.bin"), os.urandom(3 * MIB))
            self.scan_home()
            self.call("find_duplicates")
            program.wait_event("disk.usage", "duplicates_finished", timeout=120)

            # The scan keeps one name of a hard-linked file: the one in the folder of least inode.
            linked = sorted(("a/orig.bin", "b/hl.bin"),
                            key=lambda n: (os.stat(os.path.join(s, os.path.dirname(n))).st_ino, os.path.basename(n)))
            kept_link, other_link = linked
            nodes = {name: self.node_of(os.path.join(s, name)) for name in (
                "sub/deep.bin", "ren/file.bin", "rep/file.bin", "grow", "dup/twin.bin", kept_link,
                "plain/plain.bin")}
            other_sum = sha256(os.path.join(s, "other", "deep.bin"))

            # The changes, each after the scan.
            os.rename(os.path.join(s, "sub"), os.path.join(s, "sub.old"))
            os.symlink(os.path.join(s, "other"), os.path.join(s, "sub"))
            write(os.path.join(s, "ren", "new.bin"), os.urandom(2 * MIB))
            os.rename(os.path.join(s, "ren", "new.bin"), os.path.join(s, "ren", "file.bin"))
            os.remove(os.path.join(s, "rep", "file.bin"))
            write(os.path.join(s, "rep", "file.bin", "inner.bin"), os.urandom(MIB))
            write(os.path.join(s, "grow", "grown.bin"), os.urandom(8 * MIB))
            os.remove(os.path.join(s, "dup", "keep_me.bin"))
            os.symlink(os.path.join(s, "dup", "twin.bin"), os.path.join(s, "dup", "keep_me.bin"))
            cases = [
                ("sub/deep.bin", "error.disk.trash_changed"),
                ("ren/file.bin", "error.disk.trash_changed"),
                ("rep/file.bin", "error.disk.trash_changed"),
                ("grow", "error.disk.trash_changed"),
                ("dup/twin.bin", "error.disk.trash_kept_linked"),
            ]
            for name, key in cases:
                params = self.refused(nodes[name], key)
                self.assertEqual(params["path"], os.path.join(s, name), params)
                # Still in the tree: nothing was moved.
                self.assertEqual(self.call("node", {"node": nodes[name]})["id"], nodes[name])
            self.assertEqual(sha256(os.path.join(s, "other", "deep.bin")), other_sum)
            for kept in ("sub.old/deep.bin", "ren/file.bin", "rep/file.bin/inner.bin", "grow/first.bin",
                         "grow/grown.bin", "dup/twin.bin"):
                self.assertTrue(os.path.exists(os.path.join(s, kept)), kept)
            trash = os.path.join(program.env["XDG_DATA_HOME"], "Trash")
            self.assertFalse(os.path.exists(os.path.join(trash, "info")) and os.listdir(os.path.join(trash, "info")))

            # A hard-linked file: nothing freed, and said; an ordinary one: its blocks.
            self.assertEqual(self.call("trash", {"node": nodes[kept_link]}), {"freed": 0, "other_links": True})
            self.assertTrue(os.path.exists(os.path.join(s, other_link)))
            plain = os.path.join(s, "plain", "plain.bin")
            plain_sum, plain_blocks = sha256(plain), allocated(plain)
            self.assertEqual(self.call("trash", {"node": nodes["plain/plain.bin"]}), {"freed": plain_blocks})
            in_trash = os.path.join(trash, "files", "plain.bin")
            self.assertEqual(sha256(in_trash), plain_sum)
            listed = trash_listed(program)
            if listed is not None:
                self.assertEqual(sorted(listed), sorted([os.path.join(s, kept_link), plain]))

    def test_sparse_and_full_copies_are_one_group_and_an_unreadable_copy_is_named(self):
        with Program(PROGRAM) as program:
            self.program = program
            s = os.path.join(program.root, "copies")
            # Past the scan's small-file limit on disk too, so that every copy is a row.
            head = os.urandom(MIB + 64 * 1024)
            for name in ("sparse1.bin", "sparse2.bin"):
                write(os.path.join(s, name), head)
                os.truncate(os.path.join(s, name), 64 * MIB)
            write(os.path.join(s, "full.bin"), head + bytes(64 * MIB - len(head)))
            if allocated(os.path.join(s, "sparse1.bin")) * 2 > 64 * MIB:
                self.skipTest("the file system keeps no holes")
            # The scan lists it; the person cannot read it (a stand-in user's file, when run as root,
            # which the program reads as any user would only when it is not root: then no mode hides it).
            locked = os.path.join(s, "locked.bin")
            write(locked, head + bytes(64 * MIB - len(head)))
            os.chmod(locked, 0)
            can_read = os.geteuid() == 0
            self.scan_home()
            self.call("find_duplicates")
            program.wait_event("disk.usage", "duplicates_finished", timeout=300)
            status = self.call("duplicates")
            groups = [sorted(os.path.basename(f["path"]) for f in g["files"]) for g in status["groups"]]
            expected = ["full.bin", "sparse1.bin", "sparse2.bin"] + (["locked.bin"] if can_read else [])
            self.assertEqual(groups, [sorted(expected)])
            sizes = sorted(allocated(os.path.join(s, name)) for name in expected)
            self.assertEqual(status["total_wasted"], sum(sizes) - sizes[0])
            if not can_read:
                self.assertEqual([os.path.basename(f["path"]) for f in status["not_compared"]], ["locked.bin"])
            if shutil.which("jdupes"):
                out = subprocess.run(["jdupes", "-r", "-q", s], capture_output=True, text=True).stdout
                theirs = [sorted(os.path.basename(p) for p in block.split("\n") if p)
                          for block in out.strip().split("\n\n") if block.strip()]
                self.assertEqual(theirs, [sorted(expected)])

    def test_a_bind_mount_inside_the_scanned_folder_is_named(self):
        if not os.environ.get(IN_NAMESPACE):
            self.skipTest("needs a mount namespace of its own (root)")
        with Program(PROGRAM) as program:
            self.program = program
            source = os.path.join(program.root, "elsewhere")
            write(os.path.join(source, "held.bin"), os.urandom(3 * MIB))
            bound = os.path.join(program.root, "scanned", "bound")
            os.makedirs(bound)
            subprocess.run(["mount", "--bind", source, bound], check=True)
            try:
                self.scan_home()
                summary = self.call("summary")
                left = [m for m in summary["left_out"] if m["key"].startswith("disk.left_out_mount")]
                self.assertIn({"key": "disk.left_out_mount", "params": {"path": "~/scanned/bound"}}, left,
                              json.dumps(summary["left_out"]))
            finally:
                subprocess.run(["umount", bound])


if __name__ == "__main__":
    if os.geteuid() == 0 and not os.environ.get(IN_NAMESPACE) and shutil.which("unshare"):
        # Again, in a mount namespace of its own, so that the bind mount is seen nowhere else.
        env = dict(os.environ, **{IN_NAMESPACE: "1"})
        sys.exit(subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv,
                                env=env).returncode)
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
