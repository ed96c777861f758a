"""The harness's waits on a started program, without Wine: a program the
launcher reports as never brought up (status 1359) is started once more, by
wait() and until() alike; a wait for what a program does ends as soon as
the program does, and says whether it ended or is still running."""

import contextlib
import io
import tempfile
import unittest
from pathlib import Path

import harness

NOT_STARTED = "created=0 status=1359"


class FakeProcess:
    """The `wine launcher.exe` process: alive for `polls` polls, then ended,
    its report written at the end as the launcher writes it."""

    def __init__(self, report_path, report, polls):
        self._report_path, self._report, self._polls = report_path, report, polls
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            if self._polls > 0:
                self._polls -= 1
                return None
            self._report_path.write_text(self._report)
            self.returncode = 0
        return self.returncode

    def wait(self, timeout=None):
        self._polls = 0
        return self.poll()


class Waits(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)
        self.starts = 0

    def program(self, *runs):
        """A Running whose starts go as `runs` say, each (report, polls):
        the first is the start itself, the next one the harness's second."""
        runs = list(runs)

        def start(retry):
            self.starts += 1
            report, polls = runs.pop(0)
            files = [Path(self._dir.name) / f"run{self.starts}{s}" for s in (".report", ".out", ".err")]
            files[1].write_bytes(b"out")
            files[2].write_bytes(b"")
            return harness.Running(None, FakeProcess(files[0], report, polls), files, "prog.exe", 5,
                                   (lambda: start(False)) if retry else None)
        return start(True)

    def test_until(self):
        # (the starts, the poll at which the awaited thing shows (None: never),
        # the wait's timeout, what until() gives). Only the timeout's case is
        # about time: the others end by the polls counted, long before theirs.
        cases = [
            ("seen while it runs", [("exit=0", 10)], 3, 60, "found"),
            ("seen just before its end", [("exit=0", 2)], 3, 60, "found"),
            ("an end first", [("exit=3", 2)], None, 60, "ended; the test was waiting for the box"),
            ("not brought up, then seen", [(NOT_STARTED, 1), ("exit=0", 10)], 5, 60, "found"),
            ("not brought up twice", [(NOT_STARTED, 1), (NOT_STARTED, 1)], None, 60, "could not run 'prog.exe'"),
            ("still running at the timeout", [("exit=0", 10 ** 6)], None, 0.3, "still running"),
        ]
        for name, runs, shows_at, timeout, expected in cases:
            with self.subTest(name):
                self.starts = 0
                running = self.program(*runs)
                polls = iter(range(10 ** 6))

                def found():
                    return "found" if shows_at is not None and next(polls) >= shows_at else None
                with contextlib.redirect_stderr(io.StringIO()) as said:
                    try:
                        got = running.until(found, "the box", timeout)
                    except harness.HarnessError as e:
                        got = str(e)
                self.assertIn(expected, got)
                self.assertEqual(self.starts, min(len(runs), 2))
                self.assertEqual("starting it again" in said.getvalue(), runs[0][0] == NOT_STARTED)

    def test_wait_starts_once_more_what_was_not_brought_up(self):
        running = self.program((NOT_STARTED, 0), ("exit=7", 3))
        with contextlib.redirect_stderr(io.StringIO()):
            result = running.wait()
        self.assertEqual((result.code, result.stdout, self.starts), (7, b"out", 2))
