"""Drives the real program through WebKitWebDriver, the way a browser test drives a browser.

    sys.path.insert(0, "<checkout>/tests/support")
    from program_driver import Program, BridgeError

    with Program("/path/to/brisklet") as program:
        info = program.invoke("app_info")                     # resolves like window.__brisklet.invoke
        try:
            program.invoke("module_call", {"id": "no.such", "method": "x"})
        except BridgeError as error:
            error.value                                       # {"key": ..., "params": ...} or a text
        payload = program.wait_event("disk.usage", "progress", timeout=10)   # TimeoutError if none

Each Program has a virtual display (with_xvfb.Display, with the window manager openbox when asked for through
`window_manager=True`), a session bus, a data folder (`program.data`, holding
config.toml), a runtime folder and a driver of its own; the program runs with
BRISKLET_AUTOMATION=1 and "--automation", and scripts run in its main window's page.
`program.script(body, *args)` runs any other script there. Module events are recorded from the
start of the session on; wait_event takes the oldest matching one. Python standard library only;
needs Xvfb, dbus-daemon and WebKitWebDriver.
"""
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from with_xvfb import Display

# Generous limits for a loaded machine (a start of the program can take minutes when the machine
# runs many times as much work as it has cores); every wait polls or is event-driven, so a passing
# run never waits for them.
START_LIMIT = 180.0


class DriverError(Exception):
    """The driver refused a request (its W3C error and message)."""


class ProgramEnded(AssertionError):
    """The program a test drives ended while the test waited for it: no wait goes on for what it
    can no longer show."""


# The programs started and not yet closed, looked at by every wait: the first one that ended ends
# the wait at once.
_RUNNING = []


def _process_ended(pid):
    """Whether the process has ended (gone, or a zombie not yet collected)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def _check_running():
    for program in list(_RUNNING):
        if program.pid and _process_ended(program.pid):
            _RUNNING.remove(program)
            raise ProgramEnded("the program (pid %d) ended while the test waited for it: %s"
                               % (program.pid, program.ended_tail()))


class BridgeError(Exception):
    """A command rejected; `value` is the rejection exactly as the page received it."""

    def __init__(self, value):
        super().__init__(json.dumps(value))
        self.value = value


# The page-side record of module events and the waiters for them, made once per page.
_RECORD_EVENTS = """
const done = arguments[arguments.length - 1];
if (!window.__brisklet) { done(false); return; }
if (window.__briskletDriver) { done(true); return; }
const record = { events: [], waiters: [] };
window.__briskletDriver = record;
window.__brisklet.listen("module-event", (message) => {
  const i = record.waiters.findIndex((w) => w.module === message.module && w.name === message.name);
  if (i >= 0) record.waiters.splice(i, 1)[0].done({ found: true, payload: message.payload });
  else record.events.push(message);
}).then(() => done(true), (error) => done({ error }));
"""

_WAIT_EVENT = """
const [module, name, ms, done] = arguments;
const record = window.__briskletDriver;
const i = record.events.findIndex((m) => m.module === module && m.name === name);
if (i >= 0) { done({ found: true, payload: record.events.splice(i, 1)[0].payload }); return; }
const waiter = { module, name, done };
record.waiters.push(waiter);
setTimeout(() => {
  const k = record.waiters.indexOf(waiter);
  if (k >= 0) { record.waiters.splice(k, 1); done({ found: false }); }
}, ms);
"""

_INVOKE = """
const [command, args, ms, done] = arguments;
const timer = setTimeout(() => done({ timeout: true }), ms);
window.__brisklet.invoke(command, args).then(
  (value) => { clearTimeout(timer); done({ ok: true, value: value === undefined ? null : value }); },
  (error) => { clearTimeout(timer); done({ ok: false, error: error === undefined ? null : error }); });
"""


def wait_until(predicate, timeout=START_LIMIT, step=0.2):
    """Polls `predicate` every `step` seconds: its first true value, or None after `timeout` seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        # A program that ended shows nothing more: the wait fails at once, saying so.
        _check_running()
        time.sleep(step)
    return None


def crash_records(data):
    """The records of the crash log in the program's data folder `data`; none before the first."""
    try:
        with open(os.path.join(data, "crashes.jsonl")) as f:
            return [json.loads(line) for line in f]
    except FileNotFoundError:
        return []


def key_until_event(program, key, module, name, timeout):
    """Sends `key` with xdotool until the program emits the module event (a page that has not
    loaded yet does not hear it): the event's payload, or None after `timeout` seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        subprocess.run(["xdotool", "key", key], env=program.env, capture_output=True)
        try:
            return program.wait_event(module, name, 3)
        except TimeoutError:
            pass
    return None


def listening_port(pid):
    """The loopback IPv4 port process `pid` listens on, or None (not yet, or it has ended)."""
    sockets = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if link.startswith("socket:["):
                sockets.add(link[len("socket:["):-1])
        with open("/proc/%d/net/tcp" % pid) as table:
            rows = table.read().splitlines()[1:]
    except OSError:
        return None
    for row in rows:
        fields = row.split()
        if fields[3] == "0A" and fields[9] in sockets:  # 0A: listening
            return int(fields[1].rsplit(":", 1)[1], 16)
    return None


def program_env(root, runtime):
    """The environment of a program run with `root` as its home and `runtime` as its runtime folder."""
    env = dict(os.environ)
    env.pop("LANGUAGE", None)
    env.update({
        "HOME": root,
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "XDG_RUNTIME_DIR": runtime,
        # The program's own HTTPS requests (update check, usage ping) go to a closed
        # loopback port: tests never reach outside the machine.
        "https_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
        "no_proxy": "127.0.0.1,localhost,::1", "NO_PROXY": "127.0.0.1,localhost,::1",
        "TMPDIR": root,
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
        "LANG": "C.UTF-8",
    })
    return env


def end_process(process, grace=10):
    """Asks a child process to end, and kills it after `grace` seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def children(pid):
    """The children of every thread of the process (a child started from a worker thread is that
    thread's)."""
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def descendants(pid):
    """Every process below `pid`, children first."""
    found = []
    for child in children(pid):
        found.append(child)
        found.extend(descendants(child))
    return found


def name_of(pid):
    """The process's name as the kernel keeps it (15 characters at most); "" once it has ended."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def process_below(pid, name):
    """The first process below `pid` named `name`, or None."""
    return next((child for child in descendants(pid) if name_of(child) == name), None)


def cpu_seconds(pid):
    """The processor time, user and system, the process has used so far; 0 once it has ended."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(") ", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


class Program:
    def __init__(self, program, args=("--automation",), automation=True, env=None, window_manager=False, user=None):
        """`user`, a (uid, gid) pair, runs the bus, the driver and so the program as that user
        (the caller must be root); the root folder and what start() makes in it become theirs."""
        self.program = os.path.abspath(program)
        self.window_manager = window_manager
        self.args = list(args)
        self.user = user
        self.root = tempfile.mkdtemp(prefix="brisklet-driver-")
        self.data = os.path.join(self.root, "config", "Brisklet")
        os.makedirs(self.data)
        runtime = os.path.join(self.root, "run")
        os.mkdir(runtime, 0o700)
        self.env = program_env(self.root, runtime)
        for name in ("BRISKLET_AUTOMATION", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        if automation:
            self.env["BRISKLET_AUTOMATION"] = "1"
        self.env.update(env or {})
        self._processes = []
        self._display = None
        self._driver = None
        self.session = None
        self.pid = None

    # -- life ---------------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self, session_limit=START_LIMIT * 2):
        """Starts the display, bus and driver, then a session (which starts the program); a
        refused session never answers, so it ends in TimeoutError after `session_limit` seconds."""
        if self.user:
            for folder, dirs, names in os.walk(self.root):
                dirs[:] = [d for d in dirs if not os.path.ismount(os.path.join(folder, d))]
                for name in [folder] + [os.path.join(folder, n) for n in dirs + names]:
                    os.lchown(name, *self.user)
        self._start_display()
        if self.window_manager:
            self._start_window_manager()
        self._start_bus()
        self._start_driver()
        try:
            self.session = self._post("/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": self.program, "args": self.args}}}}, session_limit)["sessionId"]
        except TimeoutError:
            raise TimeoutError("no session within %s s; WebKitWebDriver said: %s" % (session_limit, self.driver_log()))
        self._post(self._in_session("/timeouts"), {"script": int(START_LIMIT * 1000) * 10})
        self.pid = self._program_pid()
        if self.pid:
            _RUNNING.append(self)
        end = time.monotonic() + START_LIMIT
        while True:
            recorded = self.script(_RECORD_EVENTS, asynchronous=True)
            if recorded is True:
                return
            if isinstance(recorded, dict):
                raise BridgeError(recorded.get("error"))
            if time.monotonic() > end:
                raise TimeoutError("the page has no window.__brisklet")
            time.sleep(0.1)

    def _program_pid(self):
        """The program's process below the driver, or None."""
        wanted = os.path.realpath(self.program)
        for pid in descendants(self._driver.pid):
            try:
                if os.path.realpath("/proc/%d/exe" % pid) == wanted:
                    return pid
            except OSError:
                pass
        return None

    def ended_tail(self):
        """The end of what the driver wrote down (the program's own errors go there too)."""
        return self.driver_log()[-2000:]

    def let_end(self):
        """The test ends the program itself: its end no longer fails the waits."""
        if self in _RUNNING:
            _RUNNING.remove(self)

    def close(self):
        self.let_end()
        if self.session and self._driver and self._driver.poll() is None:
            try:
                self._request("DELETE", self._in_session(""), None, timeout=20)
            except (DriverError, OSError):
                pass
        self.session = None
        if self._driver:
            left = descendants(self._driver.pid)
            end_process(self._driver)
            for pid in left:
                try:
                    os.kill(pid, 15)
                except OSError:
                    pass
        for process in reversed(self._processes):
            end_process(process)
        self._processes.clear()
        if self._display:
            self._display.close()
            self._display = None
        shutil.rmtree(self.root, ignore_errors=True)

    def _start_display(self):
        self._display = Display(["-screen", "0", "1280x800x24"])
        self.env["DISPLAY"] = self._display.name

    def _start_window_manager(self):
        """Openbox, as a desktop has one: it honours transient and modal windows and moves the
        focus as a person's clicks would. Ready once it names itself on the root window."""
        openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._processes.append(openbox)

        def managed():
            found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                   capture_output=True, text=True)
            return "window id" in found.stdout
        if not wait_until(managed, timeout=START_LIMIT, step=0.1):
            raise RuntimeError("openbox did not start")

    def _start_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env,
                               **self._as_user())
        self._processes.append(bus)
        address = bus.stdout.readline().strip()
        bus.stdout.close()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_driver(self):
        # Port 0: the driver binds a port of the system's choosing, read back from its own socket,
        # so that no other process can take the port between its choice and the bind.
        with open(os.path.join(self.root, "driver.txt"), "w") as log:
            self._driver = subprocess.Popen(["WebKitWebDriver", "--host=127.0.0.1", "--port=0"],
                                            env=self.env, stdout=subprocess.DEVNULL, stderr=log, **self._as_user())
        found = wait_until(lambda: self._driver.poll() is not None or listening_port(self._driver.pid), step=0.05)
        if self._driver.poll() is not None:
            raise RuntimeError("WebKitWebDriver ended: " + self.driver_log())
        if not found:
            raise TimeoutError("WebKitWebDriver does not listen")
        self._port = found
        end = time.monotonic() + START_LIMIT
        while time.monotonic() < end:
            try:
                self._request("GET", "/status", None, timeout=5)
                return
            except (DriverError, OSError):
                if self._driver.poll() is not None:
                    raise RuntimeError("WebKitWebDriver ended: " + self.driver_log())
                time.sleep(0.05)
        raise TimeoutError("WebKitWebDriver does not answer")

    def _as_user(self):
        if not self.user:
            return {}
        return {"user": self.user[0], "group": self.user[1], "extra_groups": []}

    def driver_log(self):
        try:
            with open(os.path.join(self.root, "driver.txt")) as f:
                return f.read()
        except OSError:
            return ""

    # -- the page -----------------------------------------------------------------------------

    def script(self, body, *args, asynchronous=False):
        """Runs `body` as a function in the main window's page and answers its value; an
        asynchronous script ends by calling its last argument."""
        path = "/execute/async" if asynchronous else "/execute/sync"
        return self._post(self._in_session(path), {"script": body, "args": list(args)})

    def invoke(self, command, args=None, timeout=60.0):
        """window.__brisklet.invoke(command, args) in the page: the resolved value, or BridgeError."""
        answer = self.script(_INVOKE, command, args or {}, int(timeout * 1000), asynchronous=True)
        if answer.get("timeout"):
            _check_running()
            raise TimeoutError("%s did not settle within %s s" % (command, timeout))
        if not answer["ok"]:
            raise BridgeError(answer["error"])
        return answer["value"]

    def wait_event(self, module, name, timeout=10.0):
        """The payload of the oldest unclaimed "module-event" of `module` named `name`; waits up to
        `timeout` seconds for one, then raises TimeoutError."""
        answer = self.script(_WAIT_EVENT, module, name, int(timeout * 1000), asynchronous=True)
        if not answer["found"]:
            _check_running()
            raise TimeoutError("no %s %s event within %s s" % (module, name, timeout))
        return answer["payload"]

    def show_by_scan(self, target, name_end):
        """Scans the disk target and has the disk module show its large file whose path ends with
        `name_end`, as the Disk page's preview does; answers the path the module showed."""
        self.invoke("module_call", {"id": "disk.usage", "method": "start_scan", "args": {"target": target}})
        self.wait_event("disk.usage", "finished", timeout=120)
        rows = self.invoke("module_call", {"id": "disk.usage", "method": "large_files"})
        nodes = [r["id"] for r in rows if r["path"].endswith(name_end)]
        if len(nodes) != 1:
            raise AssertionError("no one large file ends with %s: %s" % (name_end, rows))
        shown = self.invoke("module_call", {"id": "disk.usage", "method": "preview", "args": {"node": nodes[0]}})
        return shown["path"]

    def screenshot(self):
        """The main window's page as PNG bytes."""
        import base64
        return base64.b64decode(self._request("GET", self._in_session("/screenshot"), None, timeout=START_LIMIT * 2))

    # -- HTTP to the driver -------------------------------------------------------------------

    def _in_session(self, path):
        return "/session/%s%s" % (self.session, path)

    def _post(self, path, body, timeout=START_LIMIT * 2):
        return self._request("POST", path, body, timeout=timeout)

    def _request(self, method, path, body, timeout):
        try:
            return self._send(method, path, body, timeout)
        except (DriverError, OSError, TimeoutError):
            if self in _RUNNING:
                _check_running()
            raise

    def _send(self, method, path, body, timeout):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self._port, path), data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            try:
                value = json.loads(error.read()).get("value", {})
            except ValueError:
                value = {}
            raise DriverError("%s: %s" % (value.get("error", error.code), value.get("message", ""))) from None
