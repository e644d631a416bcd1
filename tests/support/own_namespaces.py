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


def run_inside(flag, test_file, missing_prerequisite, skipped=77):
    """For a test script run as `<script> <program> [unittest arguments]`: takes the program's path
    off the command line and answers it once this is the run inside namespaces of its own (the
    environment's `flag` set); otherwise re-runs `test_file` there, or exits with `skipped` when
    `missing_prerequisite()` names a reason."""
    program = sys.argv.pop(1)
    if os.environ.get(flag) == "1":
        return program
    why = missing_prerequisite()
    if why:
        print("skipped: " + why)
        sys.exit(skipped)
    env = dict(os.environ, **{flag: "1"})
    os.execve(sys.executable, [sys.executable, os.path.abspath(__file__), sys.executable, os.path.abspath(test_file),
                               program] + sys.argv[1:], env)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--init":
        sys.exit(run_as_init(sys.argv[2:]))
    if len(sys.argv) < 2:
        sys.exit("usage: own_namespaces.py <command> [arguments]")
    os.execvp(UNSHARE[0], UNSHARE + [sys.executable, os.path.abspath(__file__), "--init"] + sys.argv[1:])


if __name__ == "__main__":
    main()
