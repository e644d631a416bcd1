#!/usr/bin/python3
"""A virtual display of its own for one test: every test X server starts here.

As a command, in place of `xvfb-run -a`:

    with_xvfb.py [-s "<server arguments>"] [--] command [argument ...]

starts Xvfb on a display number it picks itself (-displayfd: no lock-file race with other
servers), runs the command with DISPLAY set to it, then ends the server and waits for it, and
exits with the command's status. The server never resets when its last client leaves
(-noreset), so a client that connects right after another left finds it still there. SIGTERM,
SIGINT and SIGHUP are passed on to the command; the server is ended after the command whatever
way it ends, and ends by itself (parent-death signal) if this wrapper is killed outright.
The screen is 1280x1024x24 unless the server arguments name one.

As a module: `Display(server_args)` starts such a server; `.name` is its DISPLAY value,
`.process` the server process and `.close()` ends it and waits for it.
"""
import os
import shlex
import signal
import subprocess
import sys
import tempfile

DEFAULT_SCREEN = ("-screen", "0", "1280x1024x24")


class Display:
    """An Xvfb of its own; `name` is its DISPLAY value (":<number>")."""

    def __init__(self, server_args=()):
        server_args = list(server_args)
        if "-screen" not in server_args:
            server_args += DEFAULT_SCREEN
        read_end, write_end = os.pipe()
        self._log = tempfile.TemporaryFile(mode="w+")  # shown only when the server does not start
        self._output = ""
        try:
            # setpriv: the server gets SIGTERM when the thread that started it ends, however it ends.
            self.process = subprocess.Popen(
                ["setpriv", "--pdeathsig", "TERM", "--",
                 "Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", *server_args],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        finally:
            os.close(write_end)
        # The server writes its number once it accepts connections; end of file if it failed.
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start: " + self._output)
        self.name = ":" + number

    def close(self):
        """Ends the server and waits for it; safe to call more than once."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.process.wait()
        if not self._log.closed:
            self._log.seek(0)
            self._output = self._log.read()
            self._log.close()


def main(argv):
    server_args = []
    while argv and argv[0] in ("-s", "--server-args"):
        if len(argv) < 2:
            break
        server_args += shlex.split(argv[1])
        argv = argv[2:]
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        print("usage: with_xvfb.py [-s \"<server arguments>\"] [--] command [argument ...]", file=sys.stderr)
        return 2

    child = None
    stop = []

    def on_signal(number, _frame):
        if child is None:
            stop.append(number)
        else:
            child.send_signal(number)  # a no-op once the child has been waited for
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)

    try:
        display = Display(server_args)
    except (OSError, RuntimeError) as error:
        print("with_xvfb: %s" % error, file=sys.stderr)
        return 1
    try:
        if stop:
            status = -stop[0]
        else:
            child = subprocess.Popen(argv, env=dict(os.environ, DISPLAY=display.name))
            if stop:
                child.send_signal(stop[0])
            status = child.wait()
    except OSError as error:
        print("with_xvfb: %s: %s" % (argv[0], error), file=sys.stderr)
        status = 127
    finally:
        display.close()
    if status < 0:
        # Ended by a signal: end the same way, so that the caller sees what happened.
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
        return 128 - status
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
