#!/usr/bin/python3
"""The real program under a virtual display (and, for the tray, a private session bus).

Run as: program_test.py <path of the program> [unittest arguments]"""
import json
import os
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_driver import crash_records, end_process, program_env, wait_until  # noqa: E402
import x_screen_saver  # noqa: E402

PROGRAM = None
HERE = os.path.dirname(os.path.abspath(__file__))


# Generous limits: under a loaded machine (the whole suite in parallel) a start with its web view
# can take many seconds; every wait polls, so a passing run never waits for the limit.
LIMIT = 180.0



def main_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brisklet$"],
                           capture_output=True, text=True)
    return found.stdout.split()


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def catalog(language):
    with open(os.path.join(HERE, "..", "..", "..", "ui", "locales", language + ".json"), encoding="utf-8") as f:
        return json.load(f)


def no_core_file():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Home:
    """A user's folders of their own: data folder, runtime folder, caches."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="brisklet-program-")
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)
        self.data = os.path.join(self.root, "config", "Brisklet")
        os.makedirs(self.data)
        self.env = program_env(self.root, self.runtime)
        self.processes = []

    def start(self, *args, program=None, env=None, unset=()):
        err = open(os.path.join(self.root, "stderr-%d.txt" % len(self.processes)), "w+")
        environment = {name: value for name, value in {**self.env, **(env or {})}.items() if name not in unset}
        process = subprocess.Popen([program or PROGRAM, *args], env=environment,
                                   stdout=subprocess.DEVNULL, stderr=err, preexec_fn=no_core_file)
        process.err = err
        self.processes.append(process)
        return process

    def stderr_of(self, process):
        process.err.seek(0)
        return process.err.read()

    def socket(self):
        return os.path.join(self.runtime, "Brisklet", "brisklet-official-%d.sock" % os.getuid())

    def close(self):
        for process in self.processes:
            end_process(process)
            process.err.close()
        wait_until(lambda: not main_windows(), timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.close()

    def test_starts_with_its_main_window(self):
        first = self.home.start()
        windows = wait_until(main_windows)
        self.assertTrue(windows, "the main window appears")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", windows[0]], capture_output=True, text=True).stdout
        self.assertIn("Geometry: 880x620", geometry)
        self.assertIsNone(first.poll())

    def test_second_start_hands_over_and_the_first_shows_its_window(self):
        popups = os.path.join(self.home.data, "popups.json")
        with open(popups, "w") as f:
            f.write("[]")
        first = self.home.start("--tray")
        self.assertTrue(wait_until(lambda: os.path.exists(self.home.socket())), "the first instance serves")
        self.assertEqual(main_windows(), [], "started hidden")
        self.assertFalse(os.path.exists(popups), "the stale pop-up file is removed at start")
        quiet = self.home.start("--tray")
        self.assertEqual(quiet.wait(LIMIT), 0)
        second = self.home.start()
        self.assertEqual(second.wait(LIMIT), 0, self.home.stderr_of(second))
        self.assertTrue(wait_until(main_windows), "the first instance opens its window")
        self.assertIsNone(first.poll())

    def test_a_client_holding_the_socket_open_does_not_hold_back_a_hand_off(self):
        first = self.home.start("--tray")
        self.assertTrue(wait_until(lambda: os.path.exists(self.home.socket())), "the first instance serves")
        stuck = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            stuck.connect(self.home.socket())
            stuck.sendall(b"/usr/bin/brisklet\0--tr")  # a message begun and never ended
            started = time.monotonic()
            second = self.home.start()
            self.assertEqual(second.wait(LIMIT), 0, self.home.stderr_of(second))
            handed = time.monotonic()
            self.assertTrue(wait_until(main_windows, step=0.05), "the window opens while the client is still connected")
            print("hand-off to window: %.2f s (start to window %.2f s)" % (time.monotonic() - handed,
                                                                           time.monotonic() - started), file=sys.stderr)
            # The server ends the stuck connection at its read deadline and keeps nothing of it.
            stuck.settimeout(LIMIT)
            self.assertEqual(stuck.recv(1), b"")
        finally:
            stuck.close()
        self.assertIsNone(first.poll())

    def test_broken_settings_are_moved_aside(self):
        config = os.path.join(self.home.data, "config.toml")
        with open(config, "w") as f:
            f.write("this is [not toml\n")
        first = self.home.start()
        self.assertTrue(wait_until(main_windows), self.home.stderr_of(first))
        with open(config + ".broken") as f:
            self.assertEqual(f.read(), "this is [not toml\n")
        self.assertFalse(os.path.exists(config))

    def write_settings_that_are_not_utf8(self):
        config = os.path.join(self.home.data, "config.toml")
        with open(config, "wb") as f:
            f.write(b"schema_version = 1\nlanguage = \"\xff\xfe\"\n")
        return config

    def test_settings_that_are_not_utf8_stop_the_start_with_a_dialog(self):
        config = self.write_settings_that_are_not_utf8()
        # The settings name no language they can be read for: the system's is used. The dialog
        # is read back through the accessibility bus, so the bridge stays on for this start.
        first = self.home.start(env={"LANGUAGE": "ja_JP.UTF-8"}, unset=("NO_AT_BRIDGE",))
        # Under a heavily loaded machine the reader's first call to the accessibility bus can time
        # out before the bus has started; it is asked again while the program still waits.
        for _ in range(3):
            reader = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "atspi_dialog.py"), str(first.pid),
                                     str(LIMIT)], capture_output=True, text=True, timeout=LIMIT + 30)
            if reader.stdout.strip() or first.poll() is not None:
                break
        dialog = json.loads(reader.stdout or "{}")
        self.assertTrue(dialog, "a dialog appears: " + reader.stderr + self.home.stderr_of(first))
        # The system's English text is left out of the Japanese sentence.
        want = "設定ファイル %s を読み込めませんでした" % config
        self.assertEqual(dialog["role"], "alert")
        self.assertIn(want, dialog["texts"])
        self.assertEqual(dialog["buttons"], ["閉じる"])
        self.assertIsNone(first.poll(), "the program waits until the dialog is dismissed")

        shown = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(first.pid)],
                                                  capture_output=True, text=True).stdout.split())
        self.assertEqual(len(shown or []), 1, "the dialog is on the display, and no main window")
        title = subprocess.run(["xdotool", "getwindowname", shown[0]], capture_output=True, text=True).stdout.strip()
        self.assertEqual(title, "Brisklet")
        subprocess.run(["xdotool", "windowfocus", "--sync", shown[0], "key", "Return"], check=True)
        self.assertEqual(first.wait(LIMIT), 1)
        self.assertIn(want, self.home.stderr_of(first))
        self.assertFalse(os.path.exists(os.path.join(self.home.data, "crashes.jsonl")), "an expected stop is no crash")
        with open(config, "rb") as f:
            self.assertIn(b"\xff", f.read(), "the file is left as it was")

    def test_settings_that_are_not_utf8_stop_the_start_on_standard_error_without_a_display(self):
        config = self.write_settings_that_are_not_utf8()
        first = self.home.start(unset=("DISPLAY",))
        self.assertEqual(first.wait(LIMIT), 1)
        lines = self.home.stderr_of(first).splitlines()
        self.assertIn("Could not read the settings file %s: stream did not contain valid UTF-8" % config, lines)
        self.assertFalse(os.path.exists(os.path.join(self.home.data, "crashes.jsonl")))

    def test_runtime_folder_open_to_others_still_starts(self):
        folder = os.path.join(self.home.runtime, "Brisklet")
        os.mkdir(folder)
        os.chmod(folder, 0o755)
        first = self.home.start()
        self.assertTrue(wait_until(main_windows), self.home.stderr_of(first))
        self.assertIsNone(first.poll(), "runs without the single-instance lock")
        self.assertEqual(os.listdir(folder), [], "nothing is put in a folder others may enter")

    def test_elevated_helper_switch_counts_only_right_after_the_program(self):
        helper = self.home.start("--elevated-helper")
        self.assertEqual(helper.wait(LIMIT), 2, "a helper without its socket name ends at once")
        app = self.home.start("--tray", "--Elevated-Helper")
        self.assertTrue(wait_until(lambda: os.path.exists(self.home.socket())), "it runs as the application")
        self.assertIsNone(app.poll())


class TrayTest(unittest.TestCase):
    """Needs a session bus of its own (dbus-run-session)."""

    def setUp(self):
        self.home = Home()
        self.watcher = None
        self.watcher_log = None
        self.helpers = []

    def tearDown(self):
        for helper in [self.watcher] + self.helpers if self.watcher else self.helpers:
            helper.kill()
            helper.wait()
            helper.stdout.close()
        if self.watcher_log:
            self.watcher_log.close()
        self.home.close()

    def start_watcher(self, click, refuse=False):
        # What the watcher saw goes to a file of its own, shown only when it does not answer.
        if self.watcher_log:
            self.watcher_log.close()
        self.watcher_log = open(os.path.join(self.home.root, "watcher-%d.txt" % len(self.home.processes)), "w+")
        self.watcher = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_watcher.py"), "--click", click,
                                         *(["--refuse"] if refuse else [])],
                                        stdout=subprocess.PIPE, stderr=self.watcher_log, text=True)
        self.assertEqual(json.loads(self.read_line()), {"ready": True})

    def read_line(self, timeout=LIMIT):
        ready, _, _ = select.select([self.watcher.stdout], [], [], timeout)
        if not ready:
            self.watcher_log.seek(0)
            programs = "".join("--- program %d:\n%s" % (i, self.home.stderr_of(p)) for i, p in enumerate(self.home.processes))
            self.fail("the watcher answered in time\n--- watcher:\n%s%s" % (self.watcher_log.read(), programs))
        return self.watcher.stdout.readline()

    def wait_for_menu_entry(self, key):
        """Reads the watcher's menus until one has the entry whose text is the English `key`."""
        with open(os.path.join(HERE, "..", "..", "..", "ui", "locales", "en.json"), encoding="utf-8") as f:
            label = json.load(f)[key]
        while True:
            menu = json.loads(self.read_line())
            if any(entry["label"] == label for entry in menu["entries"]):
                return menu

    def assert_awake_started_without_a_notice(self, program, next_notice):
        """The menu's start of keep-awake has returned once the menu offers to stop it (that refresh
        runs after the call on the host worker); a failing call writes its "failed" line before it
        sends its notice. So neither may have come by then."""
        self.wait_for_menu_entry("tray.awake.stop")
        self.assertNotIn(" failed: ", self.home.stderr_of(program))
        self.assertIsNone(next_notice(timeout=0))

    def test_quit_item_ends_the_program_with_code_zero(self):
        self.start_watcher("Quit Brisklet")
        program = self.home.start("--tray")
        menu = json.loads(self.read_line())
        labels = [e["label"] for e in menu["entries"] if e["type"] != "separator"]
        self.assertEqual(labels[0], "Open Brisklet", "the indicator has no click: Open comes first")
        self.assertEqual(labels[-1], "Quit Brisklet")
        self.assertEqual(menu["title"], "Brisklet")
        self.assertEqual(program.wait(LIMIT), 0, self.home.stderr_of(program))

    def test_open_item_opens_the_main_window(self):
        self.start_watcher("Open Brisklet")
        program = self.home.start("--tray")
        json.loads(self.read_line())
        self.assertTrue(wait_until(main_windows), self.home.stderr_of(program))

    def test_an_icon_the_watcher_never_takes_is_told_to_the_person_and_the_program_goes_on(self):
        next_notice = self.start_notifications()
        self.start_watcher("Quit Brisklet", refuse=True)
        program = self.home.start("--tray")
        # The program asks a bounded number of times before it tells: far less than twice the limit.
        notice = next_notice(timeout=2 * LIMIT)
        self.assertIsNotNone(notice, self.home.stderr_of(program))
        en = catalog("en")
        self.assertEqual(notice["summary"], en["notice.call_failed"])
        self.assertEqual(notice["body"],
                         en["error.tray.create"].replace("{detail}", "the notification area did not take the icon"))
        self.watcher_log.seek(0)
        self.assertGreater(self.watcher_log.read().count(" refused "), 1, "asked again before telling")
        self.assertIsNone(program.poll(), "the program goes on without its icon")
        self.assertTrue(os.path.exists(self.home.socket()), "and still answers a second start")

    def test_without_a_runtime_folder_every_run_keeps_its_tray_picture_in_one_folder(self):
        folder = os.path.join(self.home.runtime, "Brisklet")
        os.mkdir(folder)
        os.chmod(folder, 0o755)  # refused as the runtime folder
        for _ in range(2):
            self.start_watcher("Quit Brisklet")
            program = self.home.start("--tray")
            json.loads(self.read_line())
            self.assertEqual(program.wait(LIMIT), 0, self.home.stderr_of(program))
            self.watcher.kill()
            self.watcher.wait()
            self.watcher.stdout.close()
            self.watcher = None
        self.assertEqual([n for n in os.listdir(self.home.root) if n.startswith("brisklet-")], [],
                         "no folder of its own is left in the temporary folder")
        pictures = os.listdir(os.path.join(self.home.root, "cache", "brisklet"))
        self.assertEqual([n for n in pictures if n.endswith(".png")], ["brisklet-tray-main.png"])

    def start_helper(self, *args):
        helper = subprocess.Popen(["/usr/bin/python3", *args], stdout=subprocess.PIPE, text=True)
        self.helpers.append(helper)
        return helper

    def start_notifications(self):
        """A notification service on this bus; answers a reader of what it is shown."""
        service = self.start_helper(os.path.join(HERE, "fake_notifications.py"))
        ready, _, _ = select.select([service.stdout], [], [], LIMIT)
        self.assertTrue(ready, "the notification service started")
        self.assertEqual(json.loads(service.stdout.readline()), {"ready": True})

        def next_notice(timeout=LIMIT):
            ready, _, _ = select.select([service.stdout], [], [], timeout)
            return json.loads(service.stdout.readline()) if ready else None
        return next_notice

    def start_power_services(self, log, services=("login1", "screensaver")):
        """logind's and the screen saver's Inhibit on this bus, which stands in for the system bus too."""
        power = os.path.join(HERE, "..", "..", "modules", "awake", "fake_power_services.py")
        address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        for which in services:
            self.start_helper(power, address, which, log)
            self.assertTrue(wait_until(lambda: "ready " + which in read_text(log)), which)

    def test_keep_awake_for_30_minutes_from_the_menu(self):
        log = os.path.join(self.home.root, "power.txt")
        self.start_power_services(log)
        next_notice = self.start_notifications()
        self.start_watcher("Keep awake/30 minutes")
        program = self.home.start("--tray", env={"DBUS_SYSTEM_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]})
        json.loads(self.read_line())
        self.assertTrue(wait_until(lambda: "inhibit " in read_text(log)), self.home.stderr_of(program))
        self.assert_awake_started_without_a_notice(program, next_notice)

    def test_keep_awake_holds_the_display_through_the_x_server_without_a_screen_saver_service(self):
        log = os.path.join(self.home.root, "power.txt")
        self.start_power_services(log, services=("login1",))
        next_notice = self.start_notifications()
        self.assertTrue(x_screen_saver.comes_on_when_idle(LIMIT), "the server's screen saver comes on by itself")
        self.start_watcher("Keep awake/30 minutes")
        program = self.home.start("--tray", env={"DBUS_SYSTEM_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]})
        json.loads(self.read_line())
        self.assertTrue(wait_until(lambda: "inhibit " in read_text(log)), self.home.stderr_of(program))
        self.assert_awake_started_without_a_notice(program, next_notice)
        self.assertTrue(x_screen_saver.held(), self.home.stderr_of(program))
        self.assertNotIn("released", read_text(log), "the sleep inhibitor stays held")
        end_process(program)
        self.assertTrue(x_screen_saver.comes_on_when_idle(LIMIT), "the hold ends with the program")

    def test_where_nothing_can_hold_the_display_the_notice_says_how_to_keep_awake_without_it(self):
        with open(os.path.join(HERE, "..", "..", "..", "ui", "locales", "en.json"), encoding="utf-8") as f:
            want = json.load(f)["error.awake.no_display"]
        server = x_screen_saver.ServerWithoutScreenSaver()
        self.addCleanup(server.close)
        log = os.path.join(self.home.root, "power.txt")
        self.start_power_services(log, services=("login1",))
        next_notice = self.start_notifications()
        self.start_watcher("Keep awake/30 minutes")
        program = self.home.start("--tray", env={"DBUS_SYSTEM_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
                                                 "DISPLAY": server.display})
        json.loads(self.read_line())
        notice = next_notice()
        self.assertIsNotNone(notice, self.home.stderr_of(program))
        self.assertEqual(notice["summary"], "Brisklet could not do that")
        self.assertEqual(notice["body"], want)
        self.assertTrue(wait_until(lambda: "released" in read_text(log)), "nothing is left held")

    def start_in(self, language, services, env=None, notifications=True):
        """The program in `language` with the tray's Keep awake/30 minutes clicked; logind and the
        screen saver as `services` put them on the bus that stands in for the system bus too; a
        notification service unless `notifications` is false."""
        with open(os.path.join(self.home.data, "config.toml"), "w") as f:
            f.write('schema_version = 1\nlanguage = "%s"\n' % language)
        log = os.path.join(self.home.root, "power.txt")
        self.start_power_services(log, services=services)
        next_notice = self.start_notifications() if notifications else None
        texts = catalog(language)
        self.start_watcher(texts["tray.awake"] + "/" + texts["tray.awake.minutes_30"])
        program = self.home.start("--tray", env={"DBUS_SYSTEM_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
                                                 **(env or {})})
        json.loads(self.read_line())
        return program, log, next_notice, texts

    def assert_notice(self, notice, program, summary, body):
        """The notice's title is `summary`; its body `body` with the system's text for {detail} in
        English, and in another language without {detail} and its brackets: the system's English
        text has no place there."""
        self.assertIsNotNone(notice, self.home.stderr_of(program))
        self.assertEqual(notice["app"], "Brisklet")
        self.assertEqual(notice["summary"], summary)
        if not body.isascii():
            self.assertEqual(notice["body"], re.sub(r"\s*[(（]\{detail\}[)）]|[:：]\s*\{detail\}", "", body))
            self.assertNotIn("org.freedesktop.login1", notice["body"])
            return
        before, after = body.split("{detail}")
        self.assertTrue(notice["body"].startswith(before) and notice["body"].endswith(after), notice)
        self.assertIn("org.freedesktop.login1", notice["body"][len(before):], "the system's own text follows")

    def test_without_logind_the_screen_saver_still_holds_the_screen_and_the_notice_says_the_computer_may_sleep(self):
        program, log, next_notice, texts = self.start_in("ja", services=("screensaver",))
        self.assert_notice(next_notice(), program, texts["notice.call_partly"], texts["awake.display_only"])
        self.assertIn("screensaver Brisklet|Brisklet: keep awake", read_text(log))

    def test_without_logind_or_a_screen_saver_service_the_x_server_holds_the_screen(self):
        self.assertTrue(x_screen_saver.comes_on_when_idle(LIMIT), "the server's screen saver comes on by itself")
        program, _, next_notice, texts = self.start_in("ko", services=())
        self.assert_notice(next_notice(), program, texts["notice.call_partly"], texts["awake.display_only"])
        self.assertTrue(x_screen_saver.held(), self.home.stderr_of(program))
        end_process(program)
        self.assertTrue(x_screen_saver.comes_on_when_idle(LIMIT), "the hold ends with the program")

    def test_without_logind_or_a_notification_service_the_menu_says_only_the_screen_stays_on(self):
        program, _, _, texts = self.start_in("ko", services=("screensaver",), notifications=False)
        counting = texts["tray.awake.left"].split("{minutes}")[0]
        while True:
            labels = [entry["label"] for entry in json.loads(self.read_line())["entries"]]
            if texts["tray.awake.stop"] in labels:
                break
        # Below the line that counts the minutes, in the person's words and nothing of the system's.
        status = [i for i, label in enumerate(labels) if label.startswith(counting)]
        self.assertEqual(len(status), 1, labels)
        self.assertEqual(labels[status[0] + 1], texts["tray.awake.display_only"], labels)
        self.assertNotIn("org.freedesktop", " ".join(labels))
        self.assertIsNone(program.poll())

    def test_where_neither_sleep_nor_the_screen_can_be_held_keep_awake_fails_with_our_sentence_first(self):
        server = x_screen_saver.ServerWithoutScreenSaver()
        self.addCleanup(server.close)
        program, _, next_notice, texts = self.start_in("en", services=(), env={"DISPLAY": server.display})
        self.assert_notice(next_notice(), program, texts["notice.call_failed"], texts["error.awake.nothing_held"])


class CrashTest(unittest.TestCase):
    """A crash ends the program with its signal after one record, behind the web engine's own handlers.

    Runs the test build of the program (BRISKLET_FAULT_PROBE: the program with a fault trigger and a
    report of the SIGSEGV handler in force); the next start is the program as shipped."""

    # The handler's own alarm ends the process 10 s into a crash at the latest; the rest is margin
    # for a loaded machine.
    CRASH_LIMIT = 10.0 + LIMIT
    ENGINE = "libjavascriptcoregtk"

    def setUp(self):
        self.probe = os.environ.get("BRISKLET_FAULT_PROBE")
        if not self.probe:
            self.skipTest("needs the test build of the program (BRISKLET_FAULT_PROBE)")
        self.home = None

    def tearDown(self):
        if self.home:
            self.home.close()

    def records(self):
        return crash_records(self.home.data)

    def start_behind_the_engine(self):
        """A fresh home, the main window with its page, and the engine's SIGSEGV handler in front of ours."""
        if self.home:
            self.home.close()
        self.home = Home()
        self.trigger = os.path.join(self.home.root, "fault")
        program = self.home.start(program=self.probe, env={"BRISKLET_FAULT_TRIGGER": self.trigger})
        self.assertTrue(wait_until(main_windows), self.home.stderr_of(program))
        # The engine installs its handler when this process first runs script, for the page's first call.
        engine_in_front = lambda: any(line.startswith("[fault-trigger] SIGSEGV handler in") and self.ENGINE in line
                                      for line in self.home.stderr_of(program).splitlines())
        self.assertTrue(wait_until(engine_in_front), self.home.stderr_of(program))
        return program

    def assert_crashed_with(self, program, number, thread=None):
        try:
            program.wait(self.CRASH_LIMIT)
        except subprocess.TimeoutExpired:
            self.fail("still running %.0f s after %s" % (self.CRASH_LIMIT, number.name))
        self.assertEqual(program.returncode, -number, self.home.stderr_of(program))
        records = self.records()
        self.assertEqual(len(records), 1, records)
        self.assertEqual(records[0]["at"], "signal/%s:0:0" % number.name)
        if thread:
            self.assertEqual(records[0]["thread"], thread)

    def assert_starts_again(self):
        self.assertTrue(wait_until(lambda: not main_windows()), "the crashed window is gone")
        again = self.home.start()
        self.assertTrue(wait_until(main_windows), "a new start shows its window: " + self.home.stderr_of(again))
        self.assertIsNone(again.poll(), "it runs as the first instance")

    def test_fatal_signals_end_the_program_after_one_record(self):
        for number in (signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGABRT):
            with self.subTest(signal=number.name):
                program = self.start_behind_the_engine()
                os.kill(program.pid, number)
                # Sent to the process, the signal may land on any of its threads.
                self.assert_crashed_with(program, number)
                self.assert_starts_again()

    def test_faults_on_the_main_thread_and_a_worker_end_the_program(self):
        for where in ("main", "worker"):
            with self.subTest(thread=where):
                program = self.start_behind_the_engine()
                with open(self.trigger, "w") as f:
                    f.write(where)
                self.assert_crashed_with(program, signal.SIGSEGV, thread=where)
                self.assert_starts_again()


class UpdateNoticeTest(unittest.TestCase):
    """A release held in update.json, automatic checks off: no request leaves the machine."""

    RELEASE = {"version": "0.9.0", "url": "https://brisklet.app/download/0.9.0",
               "notes": {"en": "Faster\nOne\nTwo"}}

    def setUp(self):
        self.home = Home()
        with open(os.path.join(self.home.data, "update.json"), "w") as f:
            json.dump({"last_check": 1, "latest": self.RELEASE}, f)
        with open(os.path.join(self.home.data, "config.toml"), "w") as f:
            f.write('schema_version = 1\nmode = "pro"\nnotice_version = 10\n\n[modules]\n\n'
                    '[modules."app.update"]\n\n[modules."app.update".toggles]\nauto_check = false\n')
        # The default browser is a script that writes down the address it is given.
        self.opened = os.path.join(self.home.root, "opened.txt")
        browser = os.path.join(self.home.root, "browser.sh")
        with open(browser, "w") as f:
            f.write('#!/bin/sh\nprintf "%s" "$1" > "' + self.opened + '"\n')
        os.chmod(browser, 0o700)
        applications = os.path.join(self.home.root, "data", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser +
                    " %u\nMimeType=x-scheme-handler/https;\n")
        with open(os.path.join(self.home.root, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n")

    def tearDown(self):
        self.home.close()

    def test_the_held_release_opens_its_dialog_and_the_download_page(self):
        program = self.home.start()
        window = wait_until(main_windows)
        self.assertTrue(window, self.home.stderr_of(program))
        # The dialog opens by itself with the download button focused: Return opens the page.
        for _ in range(int(LIMIT * 2)):
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], capture_output=True)
            subprocess.run(["xdotool", "key", "Return"], capture_output=True)
            if wait_until(lambda: os.path.exists(self.opened), timeout=0.5):
                break
        self.assertTrue(os.path.exists(self.opened), self.home.stderr_of(program))
        with open(self.opened) as f:
            self.assertEqual(f.read(), self.RELEASE["url"])
        with open(os.path.join(self.home.data, "update.json")) as f:
            self.assertEqual(json.load(f)["last_check"], 1, "nothing was fetched")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
