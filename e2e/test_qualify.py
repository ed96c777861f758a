"""The qualification kit (pkgmend-qualify.exe, docs/qualify.md) under Wine,
laid out as dist/pkgmend-<version>-qualify.zip holds it: every journey
passes in a 64-bit prefix (pkgmend in the WOW64 view, "C:\\Program Files
(x86)") and in a 32-bit one (one view, "C:\\Program Files"), and the
machine is as before afterwards, the report says where it ran and
Windows Installer's logs lie beside it; one changed expected line fails;
without its option, or unelevated, the kit refuses; an installation that
ends with 1618 is tried again; a killed kit leaves the
report of the journeys it finished, and the next run takes off what it
left; the report is XML 1.0 whatever a difference holds; the .wsb that
make-sandbox.cmd writes holds what Windows Sandbox reads, for any folder
name and at a drive's root; its logon script applies the Smart App
Control workaround only where that policy exists.

    /usr/bin/python3 e2e/run.py e2e/test_qualify.py

The kit program comes from PKGMEND_QUALIFY (default: beside PKGMEND_EXE)."""

import os
import re
import shutil
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import harness
import journey as j

sys.path.insert(0, str(harness.E2E_DIR.parent / "tools"))
import qualify_kit  # noqa: E402

KIT = r"C:\kit"
# The journey folders, in the kit's order.
JOURNEY_NAMES = sorted(d.name for d in (harness.E2E_DIR.parent / "journeys").iterdir() if (d / "before.txt").is_file())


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

    @staticmethod
    def properties(suite):
        return {p.get("name"): p.get("value") for p in suite.find("properties")}

    def journeys_copy(self, folder, names):
        """Copies of the kit's journey folders under `folder` (Windows path):
        {new name: kit's name}."""
        for new, old in names.items():
            shutil.copytree(self.prefix.unix_path(KIT + "\\journeys\\" + old), self.prefix.unix_path(folder + "\\" + new))
        self.addCleanup(self.prefix.remove, folder)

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
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("errors")),
                         (str(len(JOURNEY_NAMES)), "0", "0"))
        self.assertEqual([c.get("name") for c in suite.iter("testcase")], JOURNEY_NAMES)
        self.assertEqual(self.leftovers(), [])

        # Where it ran: this prefix's code pages, its build, the two
        # architectures, the account, the elevation.
        props = self.properties(suite)
        wow64 = self.arch == "win64"
        self.assertEqual({k: props.get(k) for k in ("ansi_code_page", "oem_code_page", "os_architecture",
                                                    "process_architecture", "ProgramFiles", "finished")},
                         {"ansi_code_page": "1252", "oem_code_page": "437", "os_architecture": "x64" if wow64 else "x86",
                          "process_architecture": "x86 (WOW64)" if wow64 else "x86",
                          "ProgramFiles": self.program_files, "finished": "yes"}, props)
        self.assertRegex(props["windows_version"], r"^\d+\.\d+$")
        self.assertRegex(props["windows_build"], r"^\d+(\.\d+)?$")
        self.assertRegex(props["account"], r".\\.")
        self.assertTrue(props["elevation"].startswith("elevated"), props)
        self.assertIn("code pages 1252 (ANSI), 437 (OEM)", lines[0])

        # A verbose log of each Windows Installer call beside the report: the
        # installation of each journey that installs, the clean-up's removals
        # (where pkgmend did not remove the package itself).
        logs = self.prefix.unix_path(KIT + r"\qualify-report-msi-logs")
        installing = [name for name in JOURNEY_NAMES
                      if "\ninstall " in "\n" + (self.prefix.unix_path(KIT + r"\journeys") / name / "before.txt").read_text()]
        self.assertGreater(len(installing), 10)
        for name in installing:
            with self.subTest(journey=name):
                self.assertGreater((logs / f"{name}.1.install.log").stat().st_size, 0)
        removals = [f for f in logs.glob("*.remove.log") if f.stat().st_size > 0]
        self.assertGreaterEqual(len(removals), len(installing), sorted(f.name for f in removals))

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

    def test_unelevated_it_refuses(self):
        # Wine gives every process an elevated token; the limited token
        # linked to it is what an administrator's program gets without
        # "Run as administrator".
        self.prefix.remove(KIT + r"\qualify-report.xml")
        r = self.prefix.run([harness.helper("unelevated"), KIT + r"\pkgmend-qualify.exe --this-machine-is-disposable"])
        self.assertEqual(r.code, 2, r)
        self.assertIn(b"pkgmend-qualify: not elevated; nothing was changed.", r.stderr)
        self.assertIn(b'"Run as administrator"', r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertFalse(self.prefix.unix_path(KIT + r"\qualify-report.xml").exists())
        self.assertEqual(self.leftovers(), [])

    def test_with_deletes_waiting_for_a_restart_it_refuses(self):
        # pkgmend holds its setup back while they wait: the journeys would not end as they say.
        p = self.prefix
        p.remove(KIT + r"\qualify-report.xml")
        session = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager"
        p.wine(["reg", "add", session, "/v", "PendingFileRenameOperations2", "/t", "REG_MULTI_SZ",
                "/d", r"\??\C:\pending.txt\0", "/f"])
        try:
            r = self.run_kit("--this-machine-is-disposable", "full-run-21")
        finally:
            p.wine(["reg", "delete", session, "/v", "PendingFileRenameOperations2", "/f"])
        self.assertEqual(r.code, 2, r)
        self.assertIn(b"pkgmend-qualify: deletes wait for the next restart of Windows", r.stderr)
        self.assertIn(b"Restart the machine,", r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertFalse(p.unix_path(KIT + r"\qualify-report.xml").exists())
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
        # The kit's folder, one whose name cmd would mangle, a drive's root.
        # (Wine's cmd drops a "%" from %~dp0, so no name here holds one.)
        for folder in (KIT, r"C:\odd! & (name)", "C:\\"):
            with self.subTest(folder=folder):
                script = folder.rstrip("\\") + r"\make-sandbox.cmd"
                wsb = folder.rstrip("\\") + r"\pkgmend-qualify.wsb"
                if folder != KIT:
                    p.unix_path(folder).mkdir(exist_ok=True)
                    shutil.copyfile(p.unix_path(KIT + r"\make-sandbox.cmd"), p.unix_path(script))
                    self.addCleanup(p.remove, script, wsb, *([folder] if folder != "C:\\" else []))
                # From its folder, as a double-click starts it (Wine's cmd cannot
                # take a quoted path with "&" after /c).
                r = p.run(["cmd.exe", "/c", "make-sandbox.cmd"], cwd=folder)
                self.assertEqual(r.code, 0, r)
                root = ET.parse(p.unix_path(wsb)).getroot()
                self.assertEqual(root.tag, "Configuration")
                (mapped,) = root.findall("MappedFolders/MappedFolder")
                self.assertEqual(mapped.findtext("HostFolder"), folder)
                self.assertEqual(mapped.findtext("SandboxFolder"), r"C:\pkgmend-qualify")
                self.assertEqual(mapped.findtext("ReadOnly"), "false")
                self.assertEqual(root.findtext("LogonCommand/Command"),
                                 r"cmd.exe /c C:\pkgmend-qualify\sandbox-logon.cmd > C:\pkgmend-qualify\qualify-output.txt 2>&1")
                p.remove(wsb)

    def test_sandbox_logon_applies_the_workaround_only_where_the_policy_is(self):
        p = self.prefix
        policy = j.hklm(r"SYSTEM\CurrentControlSet\Control\CI\Policy")
        # A stand-in for CiTool where each cmd looks for it; it records its command line.
        citools = [p.unix_path(rf"C:\windows\{d}\CiTool.exe") for d in ("system32", "syswow64")]
        for citool in citools:
            shutil.copyfile(harness.helper("setup_standin"), citool)
            self.addCleanup(p.remove, citool, str(citool) + ".record.txt")
        self.addCleanup(p.reg_delete_key, policy, view=64)
        for present in (True, False):
            with self.subTest(policy_present=present):
                if present:
                    p.reg_set_dword(policy, "VerifiedAndReputablePolicyState", 1, view=64)
                else:
                    p.reg_delete_key(policy, view=64)
                r = p.run(["cmd.exe", "/c", KIT + r"\sandbox-logon.cmd", "nothing-to-repair"], timeout=600)
                out = r.stdout.decode("utf-8", errors="replace")
                self.assertEqual(r.code, 0, r)
                self.assertIn("PASS nothing-to-repair", out)
                self.assertIn(r"report C:\kit\qualify-report.xml", out)
                self.assertNotIn("dropped", out)
                records = [c for c in citools if (c.parent / (c.name + ".record.txt")).exists()]
                if present:
                    self.assertEqual(p.reg_query(policy, "VerifiedAndReputablePolicyState", view=64).value, 0)
                    self.assertEqual(len(records), 1, records)
                    record = (records[0].parent / (records[0].name + ".record.txt")).read_text()
                    self.assertRegex(record, r'(?m)\tcmdline="?[^"\t]*\\CiTool\.exe"? -r\s*$')
                    p.remove(str(records[0]) + ".record.txt")
                else:
                    self.assertFalse(p.reg_key_exists(policy, view=64))
                    self.assertEqual(records, [])
                self.assertEqual(self.leftovers(), [])

    def test_sandbox_logon_drops_the_deletes_a_restart_would_do(self):
        # A sandbox cannot be restarted: what waits for the restart goes, and the kit starts.
        p = self.prefix
        session = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager"
        names = ("PendingFileRenameOperations", "PendingFileRenameOperations2")
        for name in names:
            p.wine(["reg", "add", session, "/v", name, "/t", "REG_MULTI_SZ", "/d", r"\??\C:\pending.txt\0", "/f"])
            self.addCleanup(p.wine, ["reg", "delete", session, "/v", name, "/f"], check=False)
        r = p.run(["cmd.exe", "/c", KIT + r"\sandbox-logon.cmd", "nothing-to-repair"], timeout=600)
        out = r.stdout.decode("utf-8", errors="replace")
        self.assertEqual(r.code, 0, r)
        self.assertEqual([line for line in out.splitlines() if "dropped" in line],
                         [f"drop-pending-deletes: {name} dropped" for name in names])
        self.assertIn("PASS nothing-to-repair", out)
        for name in names:
            self.assertNotEqual(p.wine(["reg", "query", session, "/v", name], check=False).returncode, 0, name)
        self.assertEqual(self.leftovers(), [])

    def test_report_is_xml_1_0_for_any_character(self):
        p = self.prefix
        folder = r"C:\odd"
        (p.unix_path(folder) / "control-characters").mkdir(parents=True)
        self.addCleanup(p.remove, folder)
        for name, text in {"before.txt": "tool probe\n\x01bogus\x1b\ufffe\rtab\there\n", "runs.txt": "pkgmend.exe\n",
                           "expected.log": "", "after.reg": "", "after.txt": ""}.items():
            (p.unix_path(folder) / "control-characters" / name).write_text(text, encoding="utf-8", newline="")
        report = folder + r"\report.xml"
        r = self.run_kit("--this-machine-is-disposable", "--journeys", folder, "--report", report)
        self.assertEqual(r.code, 1, r)
        (case,) = self.report(report).iter("testcase")
        failure = case.find("failure")
        self.assertEqual(failure.get("message"), "before.txt: \\u0001bogus\\u001B\\uFFFE\rtab\there needs an argument")
        self.assertTrue(failure.text.startswith(failure.get("message") + "\n"), failure.text)
        self.assertEqual(self.leftovers(), [])

    def test_an_installation_ended_with_1618_is_tried_again(self):
        p = self.prefix
        standin = j.MsiexecStandin(p, signal_folder=KIT)
        try:
            # The first installation waits until the test lets it end with
            # 1618 (another installation is going on); the next ends with 0.
            standin.set_mode("wait " + standin.signal_file, "exit 1618")
            running = p.start([KIT + r"\pkgmend-qualify.exe", "--this-machine-is-disposable", "full-run-21"],
                              timeout=1200)
            standin.wait_for_record("wait " + standin.signal_file, running)
            standin.set_mode("exit 0")
            p.unix_path(standin.signal_file).touch()
            r = running.wait()
            record = standin.record()
        finally:
            standin.restore()
            p.remove(standin.signal_file)
        out = r.stdout.decode("utf-8")
        installs = [line for line in record if line.startswith("cmdline=") and ' /i "C:\\kit\\packages\\' in line]
        self.assertEqual(len(installs), 2, record)
        log = KIT + r"\qualify-report-msi-logs\full-run-21.1.install.log"
        self.assertTrue(installs[0].endswith(f'ADDLOCAL=Driver,Monitor DISABLESSLINKPM=1 /norestart /l*v "{log}"'),
                        installs[0])
        self.assertIn("Windows Installer is busy with another installation, waiting up to 600 s", out.splitlines())
        # The stand-in installed nothing, so the journey fails, but not on 1618.
        self.assertNotIn("1618", out)
        self.assertEqual(self.leftovers(), [])

    def test_a_killed_kit_leaves_its_report_and_the_next_run_takes_off_what_it_left(self):
        p = self.prefix
        folder, report = r"C:\killed", r"C:\killed\report.xml"
        # The second journey sets up everything but its package first, and
        # waits there while Windows Installer is busy: that is where it is killed.
        self.journeys_copy(folder, {"a-first": "nothing-to-repair", "b-full-run-21": "full-run-21"})
        # The first ends before pkgmend.exe, which would wait for Windows Installer too.
        p.unix_path(folder + r"\a-first\runs.txt").write_text("not-pkgmend.exe\n")
        before = p.unix_path(folder + r"\b-full-run-21\before.txt")
        lines = before.read_text(encoding="utf-8").splitlines()
        before.write_text("\n".join([line for line in lines if not line.startswith("install ")]
                                     + [line for line in lines if line.startswith("install ")]) + "\n", encoding="utf-8")
        let_go = j.hold_mutex(p, "own", r"Global\_MSIExecute")
        try:
            running = p.start([KIT + r"\pkgmend-qualify.exe", "--this-machine-is-disposable", "--journeys", folder,
                               "--report", report], timeout=1200)
            running.until(lambda: b"Windows Installer is busy" in running.output(), "the kit's wait for Windows Installer")
            self.assertIn(b"FAIL a-first: runs.txt: a run starts with pkgmend.exe", running.output())
            suite = self.report(report)
            self.assertEqual([c.get("name") for c in suite.iter("testcase")], ["a-first"])
            self.assertEqual((suite.get("tests"), self.properties(suite)["finished"]), ("1", "no"))
            kill = p.run(["taskkill", "/f", "/im", "pkgmend-qualify.exe"])
            self.assertEqual(kill.code, 0, kill)
            running.wait()
        finally:
            let_go()
        left = self.leftovers()
        self.assertIn(r"C:\pkgmend-journeys", left)
        self.assertIn(self.program_files + r"\InstallShield Installation Information", left)

        r = self.run_kit("--this-machine-is-disposable", "--journeys", folder, "--report", report, "b-full-run-21")
        out = r.stdout.decode("utf-8")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(out.splitlines()[1:], ["Took off what an earlier run of the kit left", "PASS b-full-run-21",
                                                f"1 passed, 0 failed, 0 errors; report {report}"])
        self.assertEqual(self.leftovers(), [])


class Win32(KitCase):
    arch = "win32"
    program_files = r"C:\Program Files"


del KitCase
