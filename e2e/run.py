#!/usr/bin/python3
"""Runs the Wine e2e suites: each test class in its own worker process (its
own prefix), several at a time, then prints "N passed, N failed[, N skipped]".

    /usr/bin/python3 e2e/run.py [-j N] [-v] [FILE.py[::Class[::test]] | module[.Class[.test]] ...]

Without names it runs e2e/test_*.py.  Exit code 1 on any failure or error."""

import argparse
import concurrent.futures
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import unittest
from pathlib import Path

E2E_DIR = Path(__file__).resolve().parent
RESULT_TAG = "@@e2e-result "
# Seconds each class took, for the order of the next run: the measured table
# kept with the suite, and the figures of the last run in the work folder.
DURATIONS_FILE = E2E_DIR / "measured" / "class_seconds.json"
LAST_DURATIONS = "class-seconds.json"
SPLIT_SECONDS = 60


def load_module(selector):
    """A test module from a file path or a module name under e2e/."""
    path = Path(selector) if selector.endswith(".py") else E2E_DIR / (selector.replace(".", "/") + ".py")
    path = path.resolve()
    for d in (E2E_DIR, path.parent):
        if str(d) not in sys.path:
            sys.path.insert(0, str(d))
    name = path.stem
    if name in sys.modules and getattr(sys.modules[name], "__file__", None) == str(path):
        return sys.modules[name]
    mod_spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(mod_spec)
    sys.modules[name] = module
    mod_spec.loader.exec_module(module)
    return module


def parse_selector(selector):
    """FILE.py[::Class[::test]] or module[.Class[.test]] -> (file or module, class, test)."""
    if "::" in selector or selector.endswith(".py"):
        parts = selector.split("::")
    else:
        parts = selector.split(".")
    parts += ["", ""]
    return parts[0], parts[1], parts[2]


def classes_of(module):
    """(class name, its test names) for each TestCase class with tests."""
    loader = unittest.TestLoader()
    out = []
    for name in dir(module):
        obj = getattr(module, name)
        if isinstance(obj, type) and issubclass(obj, unittest.TestCase) and obj.__module__ == module.__name__:
            tests = list(loader.getTestCaseNames(obj))
            if tests:
                out.append((name, tests))
    return out


class CountingResult(unittest.TextTestResult):
    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.passed = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self.passed += 1


def worker(path, class_name, only):
    """Runs one class (optionally some of its tests) and reports counts."""
    module = load_module(path)
    cls = getattr(module, class_name)
    loader = unittest.TestLoader()
    suite = loader.loadTestsFromTestCase(cls)
    if only:
        suite = unittest.TestSuite(t for t in suite if t.id().rsplit(".", 1)[1] in only)
    runner = unittest.TextTestRunner(stream=sys.stdout, verbosity=2, resultclass=CountingResult)
    r = runner.run(suite)
    failed = len(r.failures) + len(r.errors) + len(r.unexpectedSuccesses)
    sys.stdout.flush()
    print(RESULT_TAG + json.dumps({"passed": r.passed, "failed": failed, "skipped": len(r.skipped)}))
    return 0 if failed == 0 else 1


def run_job(job, timeout, env):
    path, class_name, count, only = job
    cmd = [sys.executable, str(Path(__file__).resolve()), "--worker", path, class_name, *only]
    started = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
        note = ""
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        note = f"\n*** {class_name}: killed after {timeout} s\n"
    text = out.decode(errors="replace")
    counts = None
    for line in text.splitlines()[::-1]:
        if line.startswith(RESULT_TAG):
            counts = json.loads(line[len(RESULT_TAG):])
            break
    if counts is None:
        counts = {"passed": 0, "failed": count, "skipped": 0}
        note += f"\n*** {class_name}: worker ended (exit {p.returncode}) without a result; its {count} tests count as failed\n"
    text = "\n".join(l for l in text.splitlines() if not l.startswith(RESULT_TAG)) + note
    return counts, text, time.monotonic() - started


def job_key(path, class_name, only=()):
    return ".".join([Path(path).stem, class_name, *only])


def read_durations(path):
    try:
        table = json.loads(Path(path).read_text())
    except (OSError, ValueError):
        return {}
    return {k: float(v) for k, v in table.items() if isinstance(v, (int, float))} if isinstance(table, dict) else {}


def plan(found, known):
    """The jobs, the slowest first, so the suite is not left waiting for one
    that started last. A class known to take longer than SPLIT_SECONDS runs
    as one job per test, each with its own prefix, so its tests run side by
    side. A job with no figure (a new or renamed class) is taken for a slow
    one, and split as one; among those, the one with more tests first."""
    jobs = []
    for path, cls, tests, only in found:
        seconds = known.get(job_key(path, cls))
        if not only and len(tests) > 1 and (seconds is None or seconds > SPLIT_SECONDS):
            jobs += [(path, cls, 1, [test]) for test in tests]
        else:
            jobs.append((path, cls, len(only) or len(tests), only))

    def key(job):
        path, cls, count, only = job
        seconds = known.get(job_key(path, cls, only))
        if seconds is None and only:
            whole = known.get(job_key(path, cls))
            seconds = None if whole is None else whole / len(next(t for p, c, t, _ in found if (p, c) == (path, cls)))
        return (0, -count, job_key(path, cls, only)) if seconds is None else (1, -seconds, job_key(path, cls, only))
    return sorted(jobs, key=key)


def durations_of(found, measured):
    """The figures of this run to keep: each job's, and a split class's as the
    sum of its tests' when all of them ran."""
    out = dict(measured)
    for path, cls, tests, only in found:
        parts = [measured.get(job_key(path, cls, [t])) for t in tests]
        if not only and len(tests) > 1 and None not in parts:
            out[job_key(path, cls)] = round(sum(parts), 1)
    return out


def cleanup(work, keep):
    """Ends servers left by killed workers; removes the work folder unless kept."""
    prefixes = work / "prefixes"
    if prefixes.is_dir():
        for pfx in prefixes.iterdir():
            env = dict(os.environ, WINEPREFIX=str(pfx), WINEDEBUG="-all")
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
            if not keep:
                shutil.rmtree(pfx, ignore_errors=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-j", type=int, default=min(16, os.cpu_count() or 1),
                    help="parallel jobs (default: CPUs, at most 16)")
    ap.add_argument("-v", action="store_true", help="print the output of passing classes too")
    ap.add_argument("--timeout", type=int, default=1800, help="seconds per test class (default 1800)")
    ap.add_argument("--worker", nargs="+", help=argparse.SUPPRESS)
    ap.add_argument("names", nargs="*", help="FILE.py[::Class[::test]] or module[.Class[.test]] under e2e/")
    args = ap.parse_args(argv)
    if args.worker:
        return worker(args.worker[0], args.worker[1], set(args.worker[2:]))

    # The work folder is shared by all workers, so the template prefix is made once.
    made_work = not os.environ.get("PKGMEND_E2E_WORK")
    work = Path(os.environ.get("PKGMEND_E2E_WORK") or tempfile.mkdtemp(prefix="pkgmend-e2e-"))
    work.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, PKGMEND_E2E_WORK=str(work))
    keep = bool(os.environ.get("PKGMEND_E2E_KEEP"))

    selectors = args.names or [str(p) for p in sorted(E2E_DIR.glob("test_*.py"))]
    found, broken = [], 0
    for selector in selectors:
        file_part, want_class, want_test = parse_selector(selector)
        try:
            module = load_module(file_part)
        except Exception:
            broken += 1
            print(f"=== cannot load {selector}\n{traceback.format_exc()}", flush=True)
            continue
        for cls, tests in classes_of(module):
            if want_class and cls != want_class:
                continue
            found.append((str(Path(module.__file__)), cls, tests, [want_test] if want_test else []))

    total = {"passed": 0, "failed": broken, "skipped": 0}
    suite_started = time.monotonic()
    if not found and not broken:
        print("no e2e tests found", flush=True)
    # The last run's figures where there are any, the kept table for the rest.
    known = read_durations(DURATIONS_FILE)
    known.update(read_durations(work / LAST_DURATIONS))
    jobs = plan(found, known)
    measured = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
        futures = {pool.submit(run_job, job, args.timeout, env): job for job in jobs}
        for fut in concurrent.futures.as_completed(futures):
            path, cls, _, only = futures[fut]
            counts, text, seconds = fut.result()
            # A job that failed may have ended early: its time says nothing.
            if not counts["failed"]:
                measured[job_key(path, cls, only)] = round(seconds, 1)
            for k in total:
                total[k] += counts[k]
            head = f"=== {job_key(path, cls, only)}: {counts['passed']} passed, {counts['failed']} failed"
            head += f", {counts['skipped']} skipped" if counts["skipped"] else ""
            print(f"{head} ({seconds:.0f} s)", flush=True)
            if counts["failed"] or args.v:
                print(text.rstrip() + "\n", flush=True)
    if measured:
        last = read_durations(work / LAST_DURATIONS)
        last.update(durations_of(found, measured))
        try:
            (work / LAST_DURATIONS).write_text(json.dumps(last, indent=1, sort_keys=True) + "\n")
        except OSError:
            pass

    print(f"suite: {len(jobs)} jobs of {len(found)} classes in {time.monotonic() - suite_started:.0f} s with -j {max(1, args.j)}", flush=True)
    cleanup(work, keep)
    if made_work and not keep:
        arts = work / "artefacts"
        if arts.is_dir() and any(arts.iterdir()):
            print(f"artefacts kept in {arts}")
            for d in work.iterdir():
                if d != arts:
                    shutil.rmtree(d, ignore_errors=True) if d.is_dir() else d.unlink()
        else:
            shutil.rmtree(work, ignore_errors=True)
    line = f"{total['passed']} passed, {total['failed']} failed"
    if total["skipped"]:
        line += f", {total['skipped']} skipped"
    print(line)
    return 1 if total["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
