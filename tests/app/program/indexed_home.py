"""The program in a home whose desktop file indexer (Tracker, started by the session's bus) indexes
only the folder `fixture` in it, with the quick panel on Ctrl+Alt+Space; and what the tests of the
quick panel ask of that session."""
import os
import re
import subprocess
import tempfile
import time

from indexer_priority import ordinary_priority
from program_driver import Program, wait_until

SETTINGS = 'schema_version = 1\n\n[modules]\n\n[modules."search.files"]\n\n[modules."search.files".choices]\nquick_key = "ctrl_alt_space"\n'


class IndexedHome:
    def __init__(self, program, work):
        """The program's home is made in `work`, which the indexer must be willing to index; the
        program is not started yet, so that the fixture can be filled first."""
        os.makedirs(work, exist_ok=True)
        tempfile.tempdir = work
        # The indexer skips everything below the temporary folder, which is the home by default.
        scratch = os.path.join(work, "tmp")
        os.makedirs(scratch, exist_ok=True)
        self.program = Program(program, env={"GSETTINGS_BACKEND": "keyfile", "TMPDIR": scratch})
        root = self.program.root
        self.fixture = os.path.join(root, "fixture")
        os.makedirs(self.fixture)
        settings = os.path.join(root, "config", "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/freedesktop/tracker/miner/files]\ninitial-sleep=0\n"
                    "index-recursive-directories=['%s']\nindex-single-directories=@as []\n"
                    "index-applications=false\n" % self.fixture)
        with open(os.path.join(self.program.data, "config.toml"), "w") as f:
            f.write(SETTINGS)

    def run_in_session(self, *args):
        return subprocess.run(list(args), capture_output=True, text=True, env=self.program.env).stdout

    def indexed(self, *names):
        """Whether the index lists every name (as it appears in a file:// URL)."""
        ordinary_priority(self.program.env.get("DBUS_SESSION_BUS_ADDRESS"))
        urls = self.run_in_session("tracker3", "sparql", "-b", "org.freedesktop.Tracker3.Miner.Files", "-q",
                                   "SELECT ?u WHERE { ?f a nfo:FileDataObject ; nie:url ?u }")
        return all(name in urls for name in names)

    def miner(self):
        """The process id of the file indexer that this session's bus started, or None."""
        address = self.program.env["DBUS_SESSION_BUS_ADDRESS"].encode()
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if b"tracker-miner-fs-3" not in f.read():
                        continue
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if any(item.endswith(b"=" + address) for item in f.read().split(b"\0")):
                        return int(entry)
            except (OSError, ValueError):
                pass
        return None

    def xdotool(self, *args):
        return self.run_in_session("xdotool", *args).strip()

    def panel(self):
        """(window, height) of the visible 720-wide program window, or None."""
        for window in self.xdotool("search", "--onlyvisible", "--name", "^Brisklet$").split():
            size = re.search(r"Geometry: (\d+)x(\d+)", self.xdotool("getwindowgeometry", window))
            if size and int(size.group(1)) == 720:
                return window, int(size.group(2))
        return None

    def panel_stays(self):
        """The panel, asked until a search over the windows finds it: a search fails whole when
        another window (a preview hiding) goes while it walks the tree, and a hidden panel does
        not come back by itself, so a panel that is gone still reads as gone."""
        return wait_until(self.panel, timeout=15)

    def shot(self, name):
        """A screenshot into $BRISKLET_SCREENSHOTS, when set."""
        shots = os.environ.get("BRISKLET_SCREENSHOTS")
        if shots:
            time.sleep(2)  # the page draws what it was sent
            os.makedirs(shots, exist_ok=True)
            subprocess.run(["import", "-silent", "-window", "root", os.path.join(shots, name)], env=self.program.env)
