"""deploy/detect.cmd, the detection rule shipped beside the tool, under Wine:
on the machines an upgrade goes through (before the repair, after a full
run and a second one, after a removal-only run and an installation-only run
after a restart, after a failed setup), against the tool's own version check
for odd "DisplayVersion" texts, with its settings changed, and with the
outcome record pkgmend leaves.  Every check runs the script in the 32-bit
and in the 64-bit cmd and wants the same exit code and the same single line
from both.

    /usr/bin/python3 e2e/run.py e2e/test_detection.py"""

import re
import shutil
import unittest

import harness
import journey

SCRIPT = harness.E2E_DIR.parent / "deploy" / "detect.cmd"
SCRIPT_NAME = "detect.cmd"

# The cmd a 32-bit deployment agent starts, and the one a 64-bit agent
# starts (reached from the harness's 32-bit launcher through sysnative).
CMDS = {32: "cmd", 64: r"C:\windows\sysnative\cmd.exe"}

HKLM = "HKLM\\"
IS_ENTRY = HKLM + journey.INSTALLSHIELD_ENTRY
MSI_ENTRY = HKLM + journey.INSTALLER_ENTRY
NEW_ENTRY = HKLM + journey.NEW_ENTRY
PREFIX = "pkgmend detection: "
PROGRAM_KEY = HKLM + journey.PROGRAM_KEY
# What a line of exit 1, 2 or 3 ends with: the outcome record's account.
RECORD_TAILS = ("; no run recorded", "; the last run")

REPAIRED = 0, PREFIX + f"repaired, no old 2.0/2.1 version registered, new package registered in {NEW_ENTRY}"
NEW_MISSING = 2, PREFIX + f"not repaired, new package not registered in {NEW_ENTRY} (32-bit view)"


def old_found(version, entry):
    return 1, PREFIX + f"not repaired, old version {version} still registered in {entry}"


def unjudged(entry):
    return 3, PREFIX + f"cannot judge the DisplayVersion in {entry} as pkgmend reads it"


def script_with(key=None, view=None, reg=None):
    """The script's text with its settings (or the path of reg.exe) changed."""
    text = SCRIPT.read_bytes().decode("ascii")
    for name, value in (("NEW_PACKAGE_KEY", key), ("NEW_PACKAGE_VIEW", view), ("REG", reg)):
        if value is not None:
            line = f'set "{name}={value}"\r'
            text, n = re.subn(rf'^set "{name}=[^"\r\n]*"\r$', lambda _: line, text, flags=re.M)
            assert n == 1, f"setting {name} not found once in {SCRIPT}"
    return text.encode("ascii")


class DetectionCase(harness.WineTestCase):
    """Runs the script from a folder in the prefix."""

    script_folder = journey.TOOL_FOLDER

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.prefix
        # Both cmds really are the two kinds; otherwise the pairs below prove nothing.
        for bits, arch in ((32, "x86"), (64, "AMD64")):
            r = p.run(f'{CMDS[bits]} /c "echo %PROCESSOR_ARCHITECTURE%"')
            assert r.stdout == arch.encode() + b"\r\n", r

    def place_script(self, text=None, name=SCRIPT_NAME):
        folder = self.prefix.unix_path(self.script_folder)
        folder.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(SCRIPT.read_bytes() if text is None else text)
        return self.script_folder + "\\" + name

    def detect(self, script=None, **run_options):
        """(exit code, line) of the script, the same from both cmds."""
        script = script or self.script_folder + "\\" + SCRIPT_NAME
        seen = {}
        for bits, cmd in CMDS.items():
            r = self.prefix.run([cmd, "/c", script], **run_options)
            out = r.stdout.decode("cp1252")
            self.assertRegex(out, r"\A[^\r\n]+\r\n\Z", f"{bits}-bit cmd: not one line\n{r}")
            # The Unix side sees only the low 8 bits; the launcher gives all 32.
            seen[bits] = (r.code, out[:-2])
            # Its scratch folder for exported keys goes with it.
            left = [f.name for f in self.prefix.temp.iterdir() if f.name.lower().startswith("pkgmend-detect")]
            self.assertEqual(left, [], f"{bits}-bit cmd left its scratch folder")
        self.assertEqual(seen[32], seen[64], "32-bit and 64-bit cmd disagree")
        return self.split_record(*seen[32])

    def split_record(self, code, line):
        """(code, line without the outcome record's part); that part, which
        exit 1, 2 and 3 have and 0 has not, in self.record_part."""
        cut = max(line.rfind(tail) for tail in RECORD_TAILS)
        self.record_part = line[cut:] if cut >= 0 else None
        # Not when reg.exe cannot read the registry at all.
        expected = code != 0 and not line.startswith(PREFIX + "cannot read")
        self.assertEqual(self.record_part is not None, expected, f"outcome record in the line of exit {code}: {line}")
        return code, line[:cut] if cut >= 0 else line


class Journey(DetectionCase):
    """The upgrade of an old installation with its InstallShield leftovers,
    pkgmend and the setup stand-in in the tool folder, the script beside them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.packages = journey.build_packages()

    def setUp(self):
        journey.reset_machine(self.prefix)

    def prepare(self, old, mode="install"):
        p = self.prefix
        journey.install_old(p, old, self.packages)
        journey.make_installshield_leftovers(p, old.display_version)
        tool = journey.place_tool(p, mode=mode, packages=self.packages)
        self.place_script()
        return tool

    def run_tool(self, tool, *options, **run_options):
        r = self.prefix.run([tool.exe, *options], **run_options)
        self.assertEqual(r.code, 0, r)
        return r

    def assert_lines_in_log(self, block, lines):
        n = len(block)
        if not any(lines[i:i + n] == block for i in range(len(lines) - n + 1)):
            self.fail("these lines are not in the log together:\n" + "\n".join(block)
                      + "\nlog:\n" + "\n".join(lines))

    def assert_repaired(self, mask):
        state = journey.machine_state(self.prefix)
        self.assertEqual(state, journey.repaired_state(mask), "\n".join(state.describe()))
        self.assertEqual(self.detect(), REPAIRED)

    def test_before_and_after_a_full_run_and_a_second_run(self):
        old = journey.OldPackage(version="2.1", utility=False)
        tool = self.prepare(old)
        self.assertEqual(self.detect(), old_found("2.1.0.0", IS_ENTRY))

        self.run_tool(tool)
        self.assert_repaired(0x1)  # the utility missing

        # Run again, as a deployment system may: no removal, the setup runs
        # once more with the same recorded choices, and the rule still holds.
        self.run_tool(tool)
        calls = tool.setup_calls()
        self.assertEqual(len(calls), 2, calls)
        self.assertEqual(calls[1]["cmdline"], calls[0]["cmdline"])
        self.assertEqual(calls[0]["cmdline"], journey.setup_command(tool, 0x1))
        self.assert_repaired(0x1)

    def test_removal_only_then_install_only_after_a_restart(self):
        p = self.prefix
        old = journey.OldPackage(version="2.0", monitor=False)
        tool = self.prepare(old)
        self.assertEqual(self.detect(), old_found("2.0.0.0", IS_ENTRY))

        self.run_tool(tool, "-uninstall_only")
        self.assertEqual(self.detect(), NEW_MISSING)
        # A deployment system may run the first phase again: it finds no
        # old version and leaves the recorded choices alone.
        self.run_tool(tool, "-uninstall_only")
        self.assertEqual(tool.setup_calls(), [])
        # The choices wait in the 32-bit view, where the tool's own key lives.
        key = HKLM + journey.PROGRAM_KEY
        self.assertEqual(p.reg_query(key, "CurrentConfig").value, 0x2)
        self.assertFalse(p.reg_key_exists(key, view=64))

        # What survives a restart is what the registry and the disk hold:
        # every process and the server end, the registry is saved and read again.
        p.kill_processes()
        self.run_tool(tool, "-install_only")
        self.assertEqual([c["cmdline"] for c in tool.setup_calls()], [journey.setup_command(tool, 0x2)])
        self.assert_repaired(0x2)

    def test_setup_runs_after_a_failed_removal_and_the_rule_still_fails(self):
        # An old registration Windows Installer cannot remove (it knows no
        # such product): the removal fails, the new package is installed
        # all the same, and only the rule tells.
        p = self.prefix
        self.addCleanup(p.reg_delete_key, MSI_ENTRY)
        p.reg_set_sz(MSI_ENTRY, "DisplayVersion", "2.1.0.0")
        tool = journey.place_tool(p, packages=self.packages)
        self.place_script()

        self.run_tool(tool, "-enable_logging")
        removal = journey.exec_log(rf"C:\windows\system32\msiexec /x {journey.OLD_CODE} /qn /norestart", 1605)
        self.assert_lines_in_log(removal, journey.read_log(p))
        state = journey.machine_state(p)
        self.assertEqual((state.old_product, state.new_product), ("2.1.0.0", "3.0.0.0"), "\n".join(state.describe()))
        self.assertEqual(self.detect(), old_found("2.1.0.0", MSI_ENTRY))

    def test_without_its_setup_the_tool_removes_nothing(self):
        # A deployment system that copies only pkgmend.exe: the old package
        # stays, so the machine keeps a driver, and the rule says why it is
        # not repaired.
        p = self.prefix
        old = journey.OldPackage()
        journey.install_old(p, old, self.packages)
        journey.make_installshield_leftovers(p, old.display_version)
        tool = journey.place_tool(p, setup_name=None)
        self.place_script()

        self.run_tool(tool, "-enable_logging")
        self.assertIn("ERROR: no setup program to start beside this program, nothing removed (err=2)",
                      journey.read_log(p))
        state = journey.machine_state(p)
        self.assertEqual((state.old_product, state.installshield_entry, state.new_product),
                         ("2.1.0.0", "2.1.0.0", None), "\n".join(state.describe()))
        self.assertEqual(self.detect(), old_found("2.1.0.0", IS_ENTRY))

    def test_failed_setup_with_the_temp_folder_of_the_system_account(self):
        p = self.prefix
        tool = self.prepare(journey.OldPackage(), mode="exit 1603")
        system_temp = r"C:\Windows\Temp"
        log = p.unix_path(system_temp + r"\pkgmend.log")
        self.addCleanup(p.remove, log)
        p.remove(log, journey.log_path(p))

        self.run_tool(tool, "-enable_logging", env_overrides={"TEMP": system_temp, "TMP": system_temp})
        self.assertEqual(self.detect(), NEW_MISSING)
        state = journey.machine_state(p)
        self.assertEqual((state.old_product, state.installshield_entry, state.new_product), (None, None, None),
                         "\n".join(state.describe()))

        # The log follows Temp, and it names the setup's exit code.
        self.assertFalse(journey.log_path(p).exists())
        lines = log.read_bytes().decode("cp1252").split("\r\n")
        self.assertEqual(lines[-1], "")
        self.assert_lines_in_log(journey.exec_log(journey.setup_command(tool, 0), 1603), lines)


class VersionCase(DetectionCase):
    """The script's verdict on "DisplayVersion" values, held against the
    tool's own check: a -uninstall_only run whose removal phase starts or
    not.  The new package is registered, so a machine without an old
    version counts as repaired."""

    script_folder = r"C:\Deploy\Detection"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.prefix
        cls.tool = journey.place_tool(p, folder=cls.script_folder, setup_name=None)
        p.reg_set_sz(NEW_ENTRY, "DisplayVersion", "3.0.0.0")

    def setUp(self):
        self.place_script()

    def set_entries(self, installshield, installer, view):
        """Both entries afresh in one view, absent in the 32-bit view
        otherwise: a "DisplayVersion" each, a text or (kind, data) as
        harness.reg_data takes them, or absent (None)."""
        p = self.prefix
        values = [(key, value if isinstance(value, tuple) else ("sz", value))
                  for key, value in ((IS_ENTRY, installshield), (MSI_ENTRY, installer)) if value is not None]
        # One import: a "[-KEY]" line works on the 32-bit view.
        text = "".join(f"[-{harness.reg_key(key)}]\r\n" for key in (IS_ENTRY, MSI_ENTRY))
        if view == 32:
            text += "".join(f'[{harness.reg_key(key)}]\r\n"DisplayVersion"={harness.reg_data(*value)}\r\n'
                            for key, value in values)
        p.reg_import(text)
        if view != 32:
            for key, value in values:
                p.reg_set(key, "DisplayVersion", *value, view)
            self.addCleanup(p.reset, reg_keys=[(key, view) for key, _ in values])

    def tool_finds_old_version(self):
        r = journey.run_tool(self.prefix, self.tool, "-uninstall_only", "-enable_logging")
        self.assertEqual(r.code, 0, r)
        # Raw: a line break in a version text reaches the log's detail lines.
        return b"-->{GetCurrentConfig}" in journey.log_path(self.prefix).read_bytes()

    def check(self, cases):
        """verdict AGREES: whatever the script says, as long as the tool
        says the same (or the script says it cannot judge)."""
        for installshield, installer, view, verdict in cases:
            with self.subTest(installshield=installshield, installer=installer, view=view):
                self.set_entries(installshield, installer, view)
                seen = self.detect()
                if verdict is not AGREES:
                    self.assertEqual(seen, verdict)
                # Where the script judges, the tool's verdict; where it
                # cannot, never "repaired".
                tool_old = self.tool_finds_old_version()
                if seen[0] != 3:
                    self.assertEqual(tool_old, seen[0] == 1, f"the script and the tool disagree: {seen}")


AGREES = None


class VersionRule(VersionCase):
    def test_version_texts(self):
        long_127 = "2.1" + "x" * 124
        injected = '2"&echo injected&".1'
        cases = [
            # InstallShield entry, Windows Installer entry (None: absent), view, verdict
            ("2.10.0.0", None, 32, REPAIRED),
            ("2.1.0.0", None, 32, old_found("2.1.0.0", IS_ENTRY)),
            ("2.1.0.0", "3.0.0.0", 32, old_found("2.1.0.0", IS_ENTRY)),
            ("2.0.0.0", "2.1.0.0", 32, old_found("2.0.0.0", IS_ENTRY)),
            (None, "2.0.5.12", 32, old_found("2.0.5.12", MSI_ENTRY)),
            ("1.0.0.0", "2.1.0.0", 32, old_found("2.1.0.0", MSI_ENTRY)),
            ("3.0.0.0", "2.10.0.0", 32, REPAIRED),
            ("2.2.0.0", "1.1.0.0", 32, REPAIRED),
            ("20.1.0.0", "12.0", 32, REPAIRED),
            # Only the leading decimal number of a component counts, zeros
            # and all; no number is 0.
            ("02.01", None, 32, old_found("02.01", IS_ENTRY)),
            ("2.1beta", None, 32, old_found("2.1beta", IS_ENTRY)),
            ("2", None, 32, old_found("2", IS_ENTRY)),
            ("2..5", None, 32, old_found("2..5", IS_ENTRY)),
            (" 2.1", None, 32, REPAIRED),
            ("-2.1", None, 32, REPAIRED),
            ("", "", 32, REPAIRED),
            # The tool reads at most 127 characters; a longer text is no version.
            (long_127, None, 32, old_found(long_127, IS_ENTRY)),
            (long_127 + "x", None, 32, REPAIRED),
            # Characters cmd gives a meaning to are not judged, and nothing
            # of the text runs.
            (injected, None, 32, unjudged(IS_ENTRY)),
            # The entries of the 64-bit view are not the tool's.
            ("2.1.0.0", "2.0.0.0", 64, REPAIRED),
            # Components of ten digits and more wrap in 32 bits, the sign too.
            ("4294967298.1", None, 32, old_found("4294967298.1", IS_ENTRY)),
            ("-4294967294.4294967297", None, 32, old_found("-4294967294.4294967297", IS_ENTRY)),
            ("-4294967295.0", "2.4294967298", 32, REPAIRED),
        ]
        self.check(cases)


class VersionData(VersionCase):
    def test_types_and_line_breaks(self):
        cases = [
            # InstallShield entry, Windows Installer entry, view, verdict
            # The tool reads the bytes whatever the type, up to the first zero.
            (("binary", b"2.1\0"), None, 32, old_found("322E3100 (binary)", IS_ENTRY)),
            (("dword", b"2.1\0"), None, 32, old_found("0x312e32 (DWORD)", IS_ENTRY)),
            (None, ("dword", b"3.0\0"), 32, REPAIRED),
            # reg.exe does not show a DWORD's length: "2.5" could be "2." and more.
            (("dword", b"2.5\0"), None, 32, unjudged(IS_ENTRY)),
            (("none", b"2.0.1"), None, 32, old_found("322E302E31 (binary)", IS_ENTRY)),
            # Exported as hex of their UTF-16, which the script does not read.
            (("multi_sz", ["2.1", "3.0"]), None, 32, unjudged(IS_ENTRY)),
            (("expand_sz", "3.0"), None, 32, unjudged(IS_ENTRY)),
            # 128 bytes fit, the last replaced by the terminator; 129 do not.
            (("binary", b"2.1" + b"x" * 125), None, 32, old_found("322E31" + "78" * 125 + " (binary)", IS_ENTRY)),
            (("binary", b"2.1" + b"x" * 126), None, 32, REPAIRED),
            # Line breaks and "%" are not judged, even where what comes
            # before them would decide.
            ("3.0\r\n    DisplayVersion    REG_SZ    2.1", None, 32, unjudged(IS_ENTRY)),
            ("2.1.0.0\r\nmore", None, 32, unjudged(IS_ENTRY)),
            (None, "2.1.0.0\nmore", 32, unjudged(MSI_ENTRY)),
            ("2\r\n;.5", None, 32, unjudged(IS_ENTRY)),
            ("2.%NOPE%5", None, 32, unjudged(IS_ENTRY)),
            ("3.%NOPE%1", None, 32, unjudged(IS_ENTRY)),
            # reg.exe prints no data for a QWORD.
            (("qword", 0x312E32), None, 32, unjudged(IS_ENTRY)),
            # An entry that cannot be judged does not hide a certain one.
            ("2.1.0.0\r\nmore", "2.0", 32, old_found("2.0", MSI_ENTRY)),
        ]
        self.check(cases)

    def test_absent_only_when_reg_exe_shows_it(self):
        # A failed query is no proof of absence: a key without the value is
        # absent from its export (a missing key, from its parent's listing:
        # Settings, where the 32-bit Uninstall key may not exist at all).
        p = self.prefix
        self.set_entries(None, None, 32)
        self.addCleanup(p.reg_delete_key, IS_ENTRY)
        p.reg_set_sz(IS_ENTRY, "DisplayName", "Talvery USB 3.0 host controller driver")
        self.assertEqual(self.detect(), REPAIRED)
        self.assertFalse(self.tool_finds_old_version())

    def test_code_pages(self):
        # pkgmend reads the text in the ANSI code page (1252 here), reg.exe
        # prints it in the console's (437): these read as another version
        # in one of the two, and none is printable ASCII.
        cases = [(text, None, 32, unjudged(IS_ENTRY)) for text in (
            "2\u00b9.1", "2.1\u00b9", "2\u00b3.0",   # superscripts: digits in 437 only
            "2.\u20131", "2.\u00ad1",                # en dash, soft hyphen: "-" in 437 only
            "2\u20265", "2\u20261.5",                # ellipsis: "." in 437 only
            "2.\u221e", "2.\u25001",                 # infinity, box line: "8", "-" in 1252 only
            "2.\t1", "\uff12.1",                     # a tab; a full-width two
        )]
        cases += [
            # An odd number of bytes: reg.exe's query may print what follows
            # them; its export does not.
            (("sz", b"2\0.\x001\x001"), None, 32, AGREES),
            # The other entry still decides.
            ("2\u00b9.1", "2.0.0.0", 32, old_found("2.0.0.0", MSI_ENTRY)),
        ]
        self.check(cases)


class Settings(DetectionCase):
    """The new package's key and view as set at the top of the script, and
    which reg.exe it runs."""

    script_folder = r"C:\Deploy\Detection"
    OTHER = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{0B4E1D2C-5A67-4F89-9ABC-DEF012345678}"

    def tearDown(self):
        self.clear()

    def clear(self):
        for view in (32, 64):
            self.prefix.reset(reg_keys=[(self.OTHER, view), (NEW_ENTRY, view)])

    def test_settings_come_first_with_the_demo_package_as_default(self):
        lines = SCRIPT.read_bytes().decode("ascii").split("\r\n")
        commands = [i for i, line in enumerate(lines)
                    if line.strip() and not re.match(r"(?i)\s*(@echo off|rem\b|setlocal\b)", line)]
        self.assertEqual([lines[i] for i in commands[:2]],
                         [f'set "NEW_PACKAGE_KEY={NEW_ENTRY}"', 'set "NEW_PACKAGE_VIEW=32"'])

    def test_new_package_key_and_view(self):
        p = self.prefix
        cases = [
            # setting key, setting view, key registered in view, exit code
            (None, None, (NEW_ENTRY, 64), 2),
            (None, None, (self.OTHER, 32), 2),
            (self.OTHER, None, (self.OTHER, 32), 0),
            (self.OTHER, None, (NEW_ENTRY, 32), 2),
            (self.OTHER, "64", (self.OTHER, 64), 0),
            (self.OTHER, "64", (self.OTHER, 32), 2),
        ]
        for key, view, (registered, registered_view), code in cases:
            with self.subTest(key=key, view=view, registered=(registered, registered_view)):
                self.clear()
                p.reg_set_sz(registered, "DisplayVersion", "3.0.0.0", view=registered_view)
                script = self.place_script(script_with(key, view), "custom.cmd")
                shown_key, shown_view = key or NEW_ENTRY, view or "32"
                expected = (
                    (0, PREFIX + f"repaired, no old 2.0/2.1 version registered, new package registered in {shown_key}")
                    if code == 0 else
                    (2, PREFIX + f"not repaired, new package not registered in {shown_key} ({shown_view}-bit view)"))
                self.assertEqual(self.detect(script), expected)

    def test_reg_exe_of_the_system_folder_only(self):
        # An agent's thin PATH, and a reg.exe planted in the current folder
        # (one that fails every query), change nothing.
        p = self.prefix
        self.place_script()
        shutil.copyfile(harness.helper("launcher"), p.unix_path(self.script_folder + r"\reg.exe"))
        self.addCleanup(p.remove, self.script_folder + r"\reg.exe")
        self.assertEqual(self.detect(env_overrides={"PATH": r"C:\nowhere"}, cwd=self.script_folder), NEW_MISSING)

    def test_reg_exe_that_cannot_run(self):
        missing = r"C:\nowhere\reg.exe"
        script = self.place_script(script_with(reg=missing), "custom.cmd")
        self.assertEqual(self.detect(script), (3, PREFIX + f"cannot read the 32-bit registry view with {missing}"))


# The outcome words pkgmend writes and how the rule words them; the same
# table is in detect.ps1 and in docs/deployment.md.
OUTCOME_PHRASES = {
    "repaired": "repaired the machine",
    "installed": "installed the new package",
    "removed": "removed the old package",
    "nothing-to-do": "found nothing to do",
    "restart-needed": "needs a restart to finish",
    "no-setup": "found no setup",
    "setup-failed": "saw the setup fail",
    "removal-failed": "saw the removal fail",
    "busy": "found another run in progress",
}


class OutcomeRecord(DetectionCase):
    """The end of the line of exit 1, 2 and 3: what the values pkgmend
    writes under its key on every run say of the last one."""

    script_folder = r"C:\Deploy\Detection"

    def setUp(self):
        self.place_script()

    def tearDown(self):
        self.prefix.reset(reg_keys=[PROGRAM_KEY, IS_ENTRY, NEW_ENTRY])

    def record(self, outcome=None, run=None):
        p = self.prefix
        p.reset(reg_keys=[PROGRAM_KEY])
        # The tool's own value beside the record: never read as part of it.
        p.reg_set_dword(PROGRAM_KEY, "CurrentConfig", 0x5)
        for name, value in (("LastOutcome", outcome), ("LastRun", run)):
            if value is not None:
                p.reg_set(PROGRAM_KEY, name, *(value if isinstance(value, tuple) else ("sz", value)))
        p.reg_set_sz(PROGRAM_KEY, "LastVersion", "1.0.0.0")
        p.reg_set_sz(PROGRAM_KEY, "LastMode", "full")
        p.reg_set_dword(PROGRAM_KEY, "LastStatus", 1603)

    def test_each_word_with_its_time(self):
        for word, phrase in OUTCOME_PHRASES.items():
            with self.subTest(word=word):
                self.record(word, "2026-12-18T21:04:05Z")
                self.assertEqual(self.detect(), NEW_MISSING)
                self.assertEqual(self.record_seen(), f"; the last run, 2026-12-18T21:04Z, {phrase} ({word})")

    def test_what_is_not_shown(self):
        cases = [
            # LastOutcome, LastRun, what the line ends with
            (None, None, "; no run recorded"),
            (None, "2026-12-18T21:04:05Z", "; no run recorded"),
            ("no-setup", None, "; the last run found no setup (no-setup)"),
            # A time not in pkgmend's form, or not in ASCII digits, is left out.
            ("no-setup", "yesterday", "; the last run found no setup (no-setup)"),
            ("no-setup", "2026-12-18 21:04:05", "; the last run found no setup (no-setup)"),
            ("no-setup", "2026-12-18T21:04:05Z&echo x", "; the last run found no setup (no-setup)"),
            ("no-setup", "2026-12-18T21:0\u00b9:05Z", "; the last run found no setup (no-setup)"),
            ("no-setup", "\uff12026-12-18T21:04:05Z", "; the last run found no setup (no-setup)"),
            # A word pkgmend does not write, a look-alike of one (a
            # non-breaking hyphen, which code page 437 prints as "-"), one
            # of another type, or one with cmd's characters: not echoed.
            ("exploded", "2026-12-18T21:04:05Z", "; the last run's outcome is not one this rule knows"),
            ("no\u2011setup", "2026-12-18T21:04:05Z", "; the last run's outcome is not one this rule knows"),
            ("NO-SETUP", "2026-12-18T21:04:05Z", "; the last run's outcome is not one this rule knows"),
            (("expand_sz", "no-setup"), None, "; the last run's outcome is not one this rule knows"),
            ('no-setup"&echo x&"', None, "; the last run's outcome is not one this rule knows"),
        ]
        for outcome, run, tail in cases:
            with self.subTest(outcome=outcome, run=run):
                self.record(outcome, run)
                self.assertEqual(self.detect(), NEW_MISSING)
                self.assertEqual(self.record_seen(), tail)

    def test_every_verdict_but_repaired(self):
        p = self.prefix
        self.record("setup-failed", "2026-12-18T21:04:05Z")
        tail = "; the last run, 2026-12-18T21:04Z, saw the setup fail (setup-failed)"
        p.reg_set_sz(IS_ENTRY, "DisplayVersion", "2.1.0.0")
        self.assertEqual((self.detect(), self.record_seen()), (old_found("2.1.0.0", IS_ENTRY), tail))
        p.reg_set_sz(IS_ENTRY, "DisplayVersion", "2\u00b9.1")
        self.assertEqual((self.detect(), self.record_seen()), (unjudged(IS_ENTRY), tail))
        p.reg_set_sz(IS_ENTRY, "DisplayVersion", "3.0")
        p.reg_set_sz(NEW_ENTRY, "DisplayVersion", "3.0.0.0")
        self.assertEqual(self.detect(), REPAIRED)
        self.assertIsNone(self.record_seen())

    def record_seen(self):
        return self.record_part

PS_SCRIPT = SCRIPT.with_name("detect.ps1")
GUIDE = harness.E2E_DIR.parent / "docs" / "deployment.md"


class PowerShellScript(unittest.TestCase):
    """detect.ps1 cannot run here (no PowerShell): what can be read off the
    two files must agree, the rule table and every line it prints."""

    @classmethod
    def setUpClass(cls):
        cls.cmd = SCRIPT.read_bytes().decode("ascii")
        cls.ps = PS_SCRIPT.read_bytes().decode("ascii")

    def cmd_setting(self, name):
        (value,) = re.findall(rf'^set "{name}=([^"\r\n]*)"\r$', self.cmd, re.M)
        return value

    def ps_setting(self, name):
        (value,) = re.findall(rf"^\${name} = (.*?)\r$", self.ps, re.M)
        return value[1:-1].replace("''", "'") if value.startswith("'") else value

    def test_same_keys_and_rule(self):
        pairs = [("NEW_PACKAGE_KEY", "NewPackageKey"), ("NEW_PACKAGE_VIEW", "NewPackageView"),
                 ("UNINSTALL", "Uninstall"), ("OLD_CODE", "OldCode"), ("PROGRAM_KEY", "ProgramKey"),
                 ("SAFE", "Safe")]
        for cmd_name, ps_name in pairs:
            with self.subTest(setting=cmd_name):
                self.assertEqual(self.ps_setting(ps_name), self.cmd_setting(cmd_name))
        # Major 2, minor 0 or 1, from 128 bytes.
        (major,) = re.findall(r'^if not "%NUM%"=="(\d+)" exit /b 0\r$', self.cmd, re.M)
        minors = re.findall(r'^if "%NUM%"=="(\d+)" set "PV=old"\r$', self.cmd, re.M)
        self.assertEqual(self.ps_setting("OldMajor"), major)
        self.assertEqual(self.ps_setting("OldMinors").split(", "), minors)
        self.assertEqual(self.ps_setting("ReadSize"), re.findall(r'^set "MAX=(\d+)"\r$', self.cmd, re.M)[0])

    def test_same_outcome_phrases_in_both_and_in_the_guide(self):
        cmd = dict(re.findall(r'^call :outcome (\S+) "([^"]+)"\r$', self.cmd, re.M))
        ps = dict(re.findall(r"^    '([^']+)' += '([^']+)'\r$", self.ps, re.M))
        # The guide's table of these phrases, in its section on the detection line; its
        # outcome record section has a table of the same words with more columns.
        text = GUIDE.read_text()
        section = text[text.index("### The last run, in the line"):]
        section = section[:section.index("\n#")]
        guide = dict(re.findall(r"^\| `([a-z-]+)` \| ([^|]+?) \|$", section, re.M))
        for name, table in (("detect.cmd", cmd), ("detect.ps1", ps), ("deployment.md", guide)):
            self.assertEqual(table, OUTCOME_PHRASES, name)

    def test_same_lines_with_the_same_exit_codes(self):
        # detect.cmd: an echo and the exit that follows it; detect.ps1: Finish CODE 'LINE'.
        cmd = set(re.findall(r"^echo pkgmend detection: (.*)\r\nexit /b (\d)\r$", self.cmd, re.M))
        cmd = {(re.sub(r"!\w+!", "{}", line), int(code)) for line, code in cmd}
        ps = {(re.sub(r"\{\d\}", "{}", line), int(code))
              for code, line in re.findall(r"^\s*Finish (\d) '([^']*)'", self.ps, re.M)}
        self.assertEqual(len(cmd), 5)
        # detect.ps1 reads every value exactly, so it never says it cannot judge one.
        self.assertEqual(cmd - ps, {("cannot judge the DisplayVersion in {} as pkgmend reads it{}", 3)})
        self.assertEqual(ps - cmd, set())

    def test_brackets_and_quotes_balance(self):
        # No PowerShell parser is in Debian; this catches a lost bracket or quote.
        stack, i, text = [], 0, self.ps
        pairs = {")": "(", "}": "{", "]": "["}
        while i < len(text):
            c = text[i]
            if c == "#":
                i = text.index("\n", i)
            elif c == "'":
                i += 1
                while not (text[i] == "'" and text[i + 1:i + 2] != "'"):
                    i += 2 if text[i] == "'" else 1
                    self.assertNotIn(text[i - 1], "\r\n", f"string open at the end of a line, offset {i}")
            elif c == '"':
                i += 1
                while text[i] != '"':
                    i += 2 if text[i] == "`" else 1
            elif c in "({[":
                stack.append((c, i))
            elif c in ")}]":
                self.assertTrue(stack and stack[-1][0] == pairs[c], f"unmatched {c} at offset {i}")
                stack.pop()
            i += 1
        self.assertEqual(stack, [])

    def test_ascii_with_crlf_line_ends(self):
        data = PS_SCRIPT.read_bytes()
        data.decode("ascii")
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""))


class ScriptFile(unittest.TestCase):
    def test_ascii_with_crlf_line_ends(self):
        # cmd reads a batch file in the OEM code page and finds labels
        # unreliably in LF-only files.
        data = SCRIPT.read_bytes()
        data.decode("ascii")
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""))
        self.assertNotIn(b"\r", data.replace(b"\r\n", b""))
