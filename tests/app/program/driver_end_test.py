#!/usr/bin/python3
"""The program driver's waits on a program that ended: a wait for something on screen, or for a
module event, fails at once saying that the program ended, instead of running out its time and
reporting only that nothing showed.

Run as: driver_end_test.py <path of the program> [unittest arguments]"""
import os
import signal
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import START_LIMIT, Program, ProgramEnded, wait_until  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"


class DriverEndTest(unittest.TestCase):
    def start(self):
        program = Program(PROGRAM)
        program.start()
        self.addCleanup(program.close)
        self.assertTrue(program.pid, "the program's process is known")
        return program

    def test_a_wait_on_a_program_that_ended_fails_at_once_saying_so(self):
        for wait in ("screen", "event"):
            with self.subTest(wait=wait):
                program = self.start()
                os.kill(program.pid, signal.SIGABRT)
                with self.assertRaises(ProgramEnded) as ended:
                    # Far longer than any run takes: only the program's end ends the wait.
                    if wait == "screen":
                        wait_until(lambda: False, timeout=10 * START_LIMIT)
                    else:
                        wait_until(lambda: program.wait_event("disk.usage", "finished", timeout=10 * START_LIMIT))
                self.assertIn("ended while the test waited", str(ended.exception))
                self.assertIn("SIGABRT", str(ended.exception), "with what the program said as it ended")

    def test_a_program_the_test_ends_itself_leaves_the_waits_alone(self):
        program = self.start()
        program.let_end()
        os.kill(program.pid, signal.SIGTERM)
        self.assertTrue(wait_until(lambda: not os.path.exists("/proc/%d/status" % program.pid) or
                                   "State:\tZ" in open("/proc/%d/status" % program.pid).read(), timeout=START_LIMIT))
        self.assertIsNone(wait_until(lambda: False, timeout=0.5))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
