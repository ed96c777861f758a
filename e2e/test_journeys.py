"""Every journey folder (journeys/) on a Wine prefix: the test packages
installed by Wine's Windows Installer, files and registry as the folder
says, pkgmend.exe run from its tool folder beside the setup stand-in, then
the log and the machine compared with the folder.  One test class per
folder, so run.py runs them side by side.

    /usr/bin/python3 e2e/run.py e2e/test_journeys.py"""

import shutil
import unittest

import cases
import harness
import journey as j
import journeys

TOOL_ROOT = r"C:\Deploy"     # journey.reset_machine() takes it off again


def values(prefix, journey):
    """The placeholders on this prefix, as the 32-bit pkgmend sees it."""
    return {"PROGRAM_FILES": j.PROGRAM_FILES, "SYSTEM": r"C:\windows\system32", "TEMP": prefix.temp_win,
            "TOOL": TOOL_ROOT + "\\" + journey.tool_name}


def set_up(prefix, journey, packages):
    """The machine before: packages, files, the tool folder, the registry."""
    subs = values(prefix, journey)
    tool = None
    for directive, rest in journey.before:
        rest = journeys.resolve(rest, subs)
        if directive == "install":
            package, *props = rest.split()
            msi = {"old20.msi": packages.old20, "old21.msi": packages.old21, "new.msi": packages.new}[package]
            r = j.msiexec(prefix, "/i", prefix.win_path(msi), "/qn", *props)
            if r.code != 0:
                raise harness.HarnessError(f"{journey.name}: installing {rest} failed\n{r}")
        elif directive == "file":
            path = prefix.unix_path(rest)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"made by the journey\r\n")
        elif directive == "tool":
            tool = j.place_tool(prefix, folder=subs["TOOL"], setup_name=None)
        elif directive == "setup":
            shutil.copyfile(harness.helper("setup_standin"), tool.unix(rest))
            shutil.copyfile(packages.new, tool.unix("new.msi"))
            tool.unix(rest + ".mode").write_text("msi new.msi\r\n")
    if journey.before_reg:
        prefix.reg_import(journeys.resolve(journey.before_reg, subs, reg=True), view=32)
    return tool


def run_journey(prefix, journey, packages):
    """Sets the journey up, runs it; returns (log lines of all runs, problems)."""
    tool = set_up(prefix, journey, packages)
    log, problems = [], []
    for options in journey.runs:
        r = j.run_tool(prefix, tool, *options)
        if r.code != 0:
            problems.append(f"pkgmend.exe {' '.join(options)} ended with {r.code}")
        log += j.read_log(prefix) or []
    return log, problems


def machine_problems(prefix, journey):
    cache = {}

    def key_values(key):
        if key not in cache:
            cache[key] = prefix.reg_values(j.hklm(key), view=32)
        return cache[key]

    def query(key, name):
        got = next((v for n, v in (key_values(key) or {}).items() if n.lower() == name.lower()), None)
        if got is None:
            return None
        kind = {harness.REG_SZ: "sz", harness.REG_DWORD: "dword"}.get(got.type, got.type)
        return (kind, got.value)

    return journeys.compare_machine(journey, values(prefix, journey), lambda key: key_values(key) is not None,
                                    query, lambda path: prefix.unix_path(path).exists())


class JourneyFolder(cases.PackageCase):
    journey = None      # set per folder below

    def test_journey(self):
        p = self.prefix
        j.reset_machine(p)
        log, problems = run_journey(p, self.journey, self.packages)
        expected = journeys.resolved_log(self.journey, values(p, self.journey))
        problems += journeys.compare_log(expected, log)
        problems += machine_problems(p, self.journey)
        self.assertEqual(problems, [], "\n".join(["log:", *log]))
        # The same comparison fails when one expected line changes.
        altered = list(expected)
        altered[len(altered) // 2] += " (changed)"
        self.assertEqual(len(journeys.compare_log(altered, log)), 1)


class BuildersAgreeWithFolders(unittest.TestCase):
    """journey.py's log builders, which test_interrupted.py and
    test_detection.py still compose their expected logs from, give the
    folders' lines: a log line changed in one place and not the other
    fails here (no Wine needed)."""

    def test_builders_give_the_folders_logs(self):
        tool = j.Tool(None, "${TOOL}", j.SETUP_NAME)
        no_setup = j.Tool(None, "${TOOL}", None)
        overview = j.OldPackage(version="2.1", utility=False, disable_ss_link_pm=1)
        split = j.OldPackage(version="2.1", monitor=False, selective_suspend_mode=0)
        cases = {
            "full-run-21": j.full_run_log(tool, overview, 0x05),
            # The installation-only run checks first.
            "split-runs": (j.full_run_log(tool, split, 0x12)[:-len(j.installation_log(tool, 0x12))]
                           + j.version_check_log() + j.installation_log(tool, 0x12)),
            "interrupted-after-msiexec": (j.version_check_log("2.1.0.0", None) + j.kept_snapshot_log(0x05)
                                          + j.removal_log(msiexec_exit=1605) + j.installation_log(tool, 0x05)),
            "interrupted-after-entry-deleted": (j.version_check_log(None, None) + j.leftovers_log()
                                                + j.version_check_log() + j.installation_log(tool, 0x05)),
            "nothing-to-repair": j.version_check_log(None, None) + j.installation_log(no_setup, None),
        }
        as_folders_write = {j.PROGRAM_FILES: "${PROGRAM_FILES}", r"C:\windows\system32": "${SYSTEM}"}
        for name, built in cases.items():
            with self.subTest(name):
                for real, placeholder in as_folders_write.items():
                    built = [line.replace(real, placeholder) for line in built]
                self.assertEqual(journeys.load(journeys.JOURNEYS_DIR / name).expected_log, built)


for _journey in journeys.all_journeys():
    _name = "Journey_" + _journey.name.replace("-", "_")
    globals()[_name] = type(_name, (JourneyFolder,), {"journey": _journey})
del JourneyFolder
