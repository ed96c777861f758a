#!/usr/bin/python3
"""The README's demo: one full repair on a fresh Wine machine carrying the
old 2.1 package (utility missing, U1/U2 disabled), showing the machine
before and after, and the log.  Run through tools/demo.sh, which builds
first; by hand:

    PKGMEND_EXE=build/windows/pkgmend.exe PKGMEND_HELPERS=build/windows/e2e/helpers /usr/bin/python3 e2e/demo.py

The Wine template prefix is kept in build/demo-work (PKGMEND_E2E_WORK) so
that later demos start in seconds; each demo runs in a clone of it that is
deleted afterwards.  Exit code 1 when the machine or the log is not what
the repair should leave."""

import os
import sys
import time
from pathlib import Path

E2E_DIR = Path(__file__).resolve().parent
ROOT = E2E_DIR.parent
sys.path.insert(0, str(E2E_DIR))
os.environ.setdefault("PKGMEND_EXE", str(ROOT / "build" / "windows" / "pkgmend.exe"))
os.environ.setdefault("PKGMEND_HELPERS", str(ROOT / "build" / "windows" / "e2e" / "helpers"))
os.environ.setdefault("PKGMEND_E2E_WORK", str(ROOT / "build" / "demo-work"))

import harness  # noqa: E402
import journey as j  # noqa: E402

OLD = j.OldPackage(version="2.1", utility=False, disable_ss_link_pm=1)
MASK = 0x05


def say(text=""):
    print(text, flush=True)


def heading(text):
    say()
    say(text)
    say("-" * len(text))


def show(lines, indent="  "):
    for line in lines:
        say(indent + line)


def main():
    start = time.monotonic()
    say("pkgmend demo: the repair of a machine with the old 2.1 driver package, under Wine")
    if not (harness.work_dir() / "template").is_dir():
        say("(first demo: making the Wine template prefix once, about 20 s)")
    prefix = harness.Prefix("demo")
    try:
        say("Preparing the demo machine: old package 2.1 without the utility program, "
            "DisableSSLinkPM=1, InstallShield leftovers")
        packages = j.build_packages()
        j.install_old(prefix, OLD, packages)
        j.make_installshield_leftovers(prefix, OLD.display_version)
        tool = j.place_tool(prefix, packages=packages)

        heading("Machine before")
        show(j.machine_state(prefix).describe())

        heading(f"Tool folder {tool.folder}")
        show(["pkgmend.exe",
              f"{tool.setup_name}  (stand-in: installs new.msi with the /v properties through msiexec)",
              "new.msi  (the new package, 3.0.0.0)"])

        heading("Run")
        command = prefix.command_line([tool.exe, "-enable_logging"])
        say(f"  {command}")
        result = j.run_tool(prefix, tool, "-enable_logging")
        say(f"  exit code {result.code}")
        calls = tool.setup_calls()
        for call in calls:
            say(f"  the setup was started as: {call['cmdline']}")
            say(f"  and ran: {call['msiexec']}")

        log = j.read_log(prefix) or []
        heading(f"Log {prefix.temp_win}\\pkgmend.log ({len(log)} lines)")
        show(log)

        after = j.machine_state(prefix)
        heading("Machine after")
        show(after.describe())

        problems = []
        if result.code != 0:
            problems.append(f"exit code {result.code}, not 0")
        if after != j.repaired_state(MASK):
            problems.append("the machine is not in the repaired state:")
            problems += ["  expected " + line for line in j.repaired_state(MASK).describe()]
        if log != j.full_run_log(tool, OLD, MASK):
            problems.append("the log differs from the expected run")
        say()
        if problems:
            show(["NOT AS EXPECTED:"] + problems, indent="")
            return 1
        say(f"Repaired as expected: old package and leftovers removed, new package installed with "
            f"NO_UTILITY and U1U2_DISABLE, CurrentConfig 0x{MASK:X} kept ({time.monotonic() - start:.0f} s).")
        return 0
    finally:
        prefix.close()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except harness.HarnessError as e:
        print(f"demo: {e}", file=sys.stderr)
        sys.exit(2)
