"""The qualification kit (pkgmend-qualify.exe, docs/qualify.md) under Wine,
laid out as dist/pkgmend-<version>-qualify.zip holds it: every journey
passes in a 64-bit prefix (pkgmend in the WOW64 view, "C:\\Program Files
(x86)") and in a 32-bit one (one view, "C:\\Program Files"), and the
machine is as before afterwards; one changed expected line fails; without
its option the kit refuses; the .wsb that make-sandbox.cmd writes holds
what Windows Sandbox reads.

    /usr/bin/python3 e2e/run.py e2e/test_qualify.py

The kit program comes from PKGMEND_QUALIFY (default: beside PKGMEND_EXE)."""

import os
import shutil
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import harness
import journey as j
import journeys

sys.path.insert(0, str(harness.E2E_DIR.parent / "tools"))
import qualify_kit  # noqa: E402

KIT = r"C:\kit"
JOURNEY_NAMES = [jr.name for jr in journeys.all_journeys()]


def qualify_exe():
    given = os.environ.get("PKGMEND_QUALIFY")
    path = Path(given) if given else harness.product_exe().parent / "pkgmend-qualify.exe"
    if not path.is_file():
        raise harness.HarnessError(f"no kit program at {path}: build the windows preset or set PKGMEND_QUALIFY")
    return path


class KitCase(harness.WineTestCase):
    maxDiff = None
    program_files = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.prefix
        # The packages as the release builds them (package code and times replaced).
        packages = qualify_kit.build_packages(harness.work_dir() / f"qualify-packages-{os.getpid()}")
        cls.addClassCleanup(shutil.rmtree, packages, ignore_errors=True)
        cls.files = qualify_kit.layout(p.unix_path(KIT), harness.product_exe(), qualify_exe(), harness.helpers_dir(),
                                       packages)

    def run_kit(self, *args):
        return self.prefix.run([KIT + r"\pkgmend-qualify.exe", *args], timeout=1200)

    def report(self, path=KIT + r"\qualify-report.xml"):
        return ET.parse(self.prefix.unix_path(path)).getroot().find("testsuite")

    def leftovers(self):
        """What a journey puts on that is still there."""
        p = self.prefix
        keys = [j.MAKER_KEY, j.INSTALLER_ENTRY, j.INSTALLSHIELD_ENTRY, j.NEW_ENTRY,
                r"SYSTEM\CurrentControlSet\Services\hcx3hub", r"SYSTEM\CurrentControlSet\Services\hcx3xhc"]
        paths = [self.program_files + r"\Talvery Electronics",
                 self.program_files + r"\InstallShield Installation Information", r"C:\pkgmend-journeys"]
        return ([k for k in keys if p.reg_key_exists(j.hklm(k), view=32)]
                + [q for q in paths if p.unix_path(q).exists()]
                + (["the log"] if (p.temp / "pkgmend.log").exists() else []))

    def test_every_journey_passes_and_the_machine_is_restored(self):
        self.assertEqual(self.leftovers(), [])
        r = self.run_kit("--this-machine-is-disposable")
        out = r.stdout.decode("utf-8")
        self.assertEqual(r.code, 0, r)
        lines = out.splitlines()
        self.assertIn(f"ProgramFiles {self.program_files}", lines[0])
        self.assertEqual(lines[1:-1], [f"PASS {name}" for name in JOURNEY_NAMES], out)
        self.assertTrue(lines[-1].startswith(f"{len(JOURNEY_NAMES)} passed, 0 failed"), out)
        suite = self.report()
        self.assertEqual((suite.get("tests"), suite.get("failures")), (str(len(JOURNEY_NAMES)), "0"))
        self.assertEqual([c.get("name") for c in suite.iter("testcase")], JOURNEY_NAMES)
        self.assertEqual(self.leftovers(), [])

    def test_without_its_option_it_refuses(self):
        self.prefix.remove(KIT + r"\qualify-report.xml")
        for args in ([], ["full-run-21"], ["--this-machine-is-disposable", "--nonsense"]):
            with self.subTest(args=args):
                r = self.run_kit(*args)
                self.assertEqual(r.code, 2, r)
                self.assertIn(b"usage: pkgmend-qualify.exe --this-machine-is-disposable", r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertFalse(self.prefix.unix_path(KIT + r"\qualify-report.xml").exists())
        self.assertIn(b"refusing to start", self.run_kit().stderr)
        self.assertEqual(self.leftovers(), [])


class Win64(KitCase):
    program_files = r"C:\Program Files (x86)"

    def test_one_changed_expected_line_fails(self):
        p = self.prefix
        altered = r"C:\altered"
        shutil.copytree(p.unix_path(KIT + r"\journeys\full-run-21"), p.unix_path(altered + r"\full-run-21"))
        log = p.unix_path(altered + r"\full-run-21\expected.log")
        lines = log.read_text(encoding="utf-8").split("\n")
        lines[20] += " (changed)"
        log.write_text("\n".join(lines), encoding="utf-8")
        report = altered + r"\report.xml"
        r = self.run_kit("--this-machine-is-disposable", "--journeys", altered, "--report", report, "full-run-21")
        self.assertEqual(r.code, 1, r)
        self.assertIn("FAIL full-run-21: log line 21: expected", r.stdout.decode("utf-8"))
        (case,) = self.report(report).iter("testcase")
        failure = case.find("failure")
        self.assertTrue(failure.get("message").startswith("log line 21:"), failure.get("message"))
        self.assertEqual(len(failure.text.strip().split("\n")), 1, failure.text)
        self.assertEqual(self.leftovers(), [])
        p.remove(altered)

    def test_make_sandbox_writes_a_configuration_windows_sandbox_reads(self):
        p = self.prefix
        r = p.run(["cmd.exe", "/c", KIT + r"\make-sandbox.cmd"])
        self.assertEqual(r.code, 0, r)
        root = ET.parse(p.unix_path(KIT + r"\pkgmend-qualify.wsb")).getroot()
        self.assertEqual(root.tag, "Configuration")
        (folder,) = root.findall("MappedFolders/MappedFolder")
        self.assertEqual(folder.findtext("HostFolder"), KIT)
        self.assertEqual(folder.findtext("SandboxFolder"), r"C:\pkgmend-qualify")
        self.assertEqual(folder.findtext("ReadOnly"), "false")
        command = root.findtext("LogonCommand/Command")
        self.assertTrue(command.startswith(r"cmd.exe /c C:\pkgmend-qualify\pkgmend-qualify.exe "
                                           "--this-machine-is-disposable --report C:\\pkgmend-qualify\\"), command)
        self.assertTrue(command.endswith("2>&1"), command)
        p.remove(KIT + r"\pkgmend-qualify.wsb")


class Win32(KitCase):
    arch = "win32"
    program_files = r"C:\Program Files"


del KitCase
