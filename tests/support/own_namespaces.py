#!/usr/bin/python3
"""Runs a command in a mount namespace and a PID namespace of its own, for tests that mount file
systems and stop their daemons: nothing mounted is seen outside, and when the run ends, however
it ends (the command done, or this process or the command killed from outside), the kernel kills
every process left in it, stopped or not, and every mount goes with them.

Run as: own_namespaces.py <command> [arguments]
Its exit status is the command's (128 + the signal's number when a signal ended it).

Inside, the first process (`--init`) starts the command, takes on every process left to it until
the command ends, and ends then; `unshare --kill-child` ends it when unshare itself dies."""
import os
import sys

UNSHARE = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child", "--mount-proc"]


def run_as_init(command):
    child = os.fork()
    if child == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            return 127
        if pid == child:
            code = os.waitstatus_to_exitcode(status)
            return 128 - code if code < 0 else code


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--init":
        sys.exit(run_as_init(sys.argv[2:]))
    if len(sys.argv) < 2:
        sys.exit("usage: own_namespaces.py <command> [arguments]")
    os.execvp(UNSHARE[0], UNSHARE + [sys.executable, os.path.abspath(__file__), "--init"] + sys.argv[1:])


if __name__ == "__main__":
    main()
