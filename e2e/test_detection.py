"""The detection rule under Wine: pkgmend.exe -detect_only and
deploy/detect.cmd, the thin wrapper that runs it from its own folder, on
the machines an upgrade goes through (before the repair, after a full run
and a second one, after a removal-only run and an installation-only run
after a restart, after a failed setup), over the agreement table of
"DisplayVersion" values (each row held against what a -uninstall_only run
of the tool does), and with every outcome record word.  detect.cmd runs in
the 32-bit and the 64-bit cmd and must print the tool's line and end with
its code.  deploy/detect.ps1 cannot run here: its grammar, tables and lines
are checked against the tool's.

    /usr/bin/python3 e2e/run.py e2e/test_detection.py"""

import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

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


def cmd_line(bits, script):
    """The script run as an agent should write it: cmd /c takes the first
    and last quote off a line with special characters, so the quoted path
    is quoted once more."""
    return f'{CMDS[bits]} /c ""{script}""'


def one_line(test, r, what):
    """(exit code, line) of a run that must print exactly one line."""
    out = r.stdout.decode("cp1252")
    test.assertRegex(out, r"\A[^\r\n]+\r\n\Z", f"{what}: not one line\n{r}")
    # The Unix side sees only the low 8 bits; the launcher gives all 32.
    return r.code, out[:-2]


class DetectionCase(harness.WineTestCase):
    """The tool in a folder of the prefix, detect.cmd beside it."""

    script_folder = journey.TOOL_FOLDER

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tool = journey.place_tool(cls.prefix, folder=cls.script_folder, setup_name=None)

    @classmethod
    def place_script(cls, folder=None):
        folder = folder or cls.script_folder
        target = cls.prefix.unix_path(folder)
        target.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(SCRIPT, target / SCRIPT_NAME)
        return folder + "\\" + SCRIPT_NAME

    def detect(self, *options, **run_options):
        """(exit code, line without the record's part) of the tool's own
        detection; that part in self.record_part."""
        r = self.prefix.run([self.tool.exe, "-detect_only", *options], **run_options)
        return self.split_record(*one_line(self, r, "pkgmend -detect_only"))

    def detect_script(self, bits=(32, 64), script=None, **run_options):
        """(exit code, line) of detect.cmd in the given cmds: the same as
        the tool's own, in each; split as detect() splits."""
        script = script or self.script_folder + "\\" + SCRIPT_NAME
        own = self.prefix.run([self.tool.exe, "-detect_only"], **run_options)
        expected = one_line(self, own, "pkgmend -detect_only")
        for b in (bits if isinstance(bits, tuple) else (bits,)):
            r = self.prefix.run(cmd_line(b, script), **run_options)
            self.assertEqual(one_line(self, r, f"{b}-bit cmd"), expected, f"{b}-bit cmd and the tool disagree")
        return self.split_record(*expected)

    def split_record(self, code, line):
        """(code, line without the outcome record's part); that part, which
        exit 1, 2 and 3 have and 0 has not, in self.record_part."""
        cut = max(line.rfind(tail) for tail in RECORD_TAILS)
        self.record_part = line[cut:] if cut >= 0 else None
        # Not when the script could not run the tool at all.
        expected = code != 0 and not line.startswith(PREFIX + "cannot run")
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

    def last_run_minute(self):
        run = self.prefix.reg_query(PROGRAM_KEY, "LastRun").value
        return run[:16] + "Z"

    def assert_lines_in_log(self, block, lines):
        n = len(block)
        if not any(lines[i:i + n] == block for i in range(len(lines) - n + 1)):
            self.fail("these lines are not in the log together:\n" + "\n".join(block)
                      + "\nlog:\n" + "\n".join(lines))

    def assert_repaired(self, mask, script=False):
        state = journey.machine_state(self.prefix)
        self.assertEqual(state, journey.repaired_state(mask), "\n".join(state.describe()))
        self.assertEqual(self.detect_script() if script else self.detect(), REPAIRED)

    def test_before_and_after_a_full_run_and_a_second_run(self):
        old = journey.OldPackage(version="2.1", utility=False)
        tool = self.prepare(old)
        self.assertEqual(self.detect_script(), old_found("2.1.0.0", IS_ENTRY))

        self.run_tool(tool)
        self.assert_repaired(0x1)  # the utility missing

        # Run again, as a deployment system may: no removal, the setup runs
        # once more with the same recorded choices, and the rule still holds.
        self.run_tool(tool)
        calls = tool.setup_calls()
        self.assertEqual(len(calls), 2, calls)
        self.assertEqual(calls[1]["cmdline"], calls[0]["cmdline"])
        self.assertEqual(calls[0]["cmdline"], journey.setup_command(tool, 0x1))
        self.assert_repaired(0x1, script=True)

    def test_removal_only_then_install_only_after_a_restart(self):
        p = self.prefix
        old = journey.OldPackage(version="2.0", monitor=False)
        tool = self.prepare(old)
        self.assertEqual(self.detect(), old_found("2.0.0.0", IS_ENTRY))

        self.run_tool(tool, "-uninstall_only")
        self.assertEqual(self.detect_script(), NEW_MISSING)
        self.assertEqual(self.record_part, "; the last run, " + self.last_run_minute() + ", removed the old package (removed)")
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

    def test_an_orphaned_installer_entry_goes_and_the_rule_then_holds(self):
        # An old registration Windows Installer knows no product for: its
        # removal says 1605, the entry goes as the InstallShield one does, the
        # new package is installed, and the rule finds the machine repaired.
        p = self.prefix
        self.addCleanup(p.reg_delete_key, MSI_ENTRY)
        p.reg_set_sz(MSI_ENTRY, "DisplayVersion", "2.1.0.0")
        tool = journey.place_tool(p, packages=self.packages)
        self.place_script()
        self.assertEqual(self.detect(), old_found("2.1.0.0", MSI_ENTRY))

        self.run_tool(tool, "-enable_logging")
        removal = journey.exec_log(rf"C:\windows\system32\msiexec /x {journey.OLD_CODE} /qn /norestart", 1605)
        self.assert_lines_in_log(removal, journey.read_log(p))
        state = journey.machine_state(p)
        self.assertEqual((state.old_product, state.new_product), (None, "3.0.0.0"), "\n".join(state.describe()))
        self.assertEqual(self.detect_script(), REPAIRED)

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
    """The tool's verdict on "DisplayVersion" values, held against what its
    run does: a -uninstall_only run whose removal phase starts or not.  The
    new package is registered, so a machine without an old version counts
    as repaired.  detect.cmd runs on every third row, in the 32-bit and the
    64-bit cmd in turn; detect.ps1's rule table, applied to the rows it
    would judge, must give the tool's verdict."""

    script_folder = r"C:\Deploy\Detection"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix.reg_set_sz(NEW_ENTRY, "DisplayVersion", "3.0.0.0")
        cls.place_script()
        cls.ps_rule = PsRule(PS_SCRIPT.read_bytes().decode("ascii"))

    def set_entries(self, installshield, installer, view):
        """Both entries afresh in one view, absent in the 32-bit view
        otherwise: a "DisplayVersion" each, a text or (kind, data) as
        harness.reg_data takes them, or absent (None)."""
        p = self.prefix
        values = [(key, as_kind(value)) for key, value in ((IS_ENTRY, installshield), (MSI_ENTRY, installer))
                  if value is not None]
        # One import: a "[-KEY]" line works on the 32-bit view.  The tool's
        # key goes too: the record and the choices the last row's run left.
        text = "".join(f"[-{harness.reg_key(key)}]\r\n" for key in (IS_ENTRY, MSI_ENTRY, PROGRAM_KEY))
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
        """verdict AGREES: whatever the tool's detection says, as long as
        its run does the same."""
        for row, (installshield, installer, view, verdict) in enumerate(cases):
            with self.subTest(installshield=installshield, installer=installer, view=view):
                self.set_entries(installshield, installer, view)
                # detect.cmd on every third row, the two cmds in turn; the
                # tool's own mode on every row.
                seen = self.detect_script(bits=(32, 64)[row // 3 % 2]) if row % 3 == 0 else self.detect()
                if verdict is not AGREES:
                    self.assertEqual(seen, verdict)
                self.assertEqual(self.record_part, None if seen[0] == 0 else "; no run recorded")
                self.assertIn(seen[0], (0, 1), "every row is one the tool reads")
                self.assertEqual(self.tool_finds_old_version(), seen[0] == 1, f"the line and the run disagree: {seen}")
                if view == 32:
                    ps = [self.ps_rule.verdict(v) for v in (installshield, installer)]
                    if "unknown" not in ps:
                        self.assertEqual("old" in ps, seen[0] == 1, f"detect.ps1's table says {ps}")


AGREES = None


def as_kind(value):
    return value if isinstance(value, tuple) else ("sz", value)


class PsRule:
    """detect.ps1's rule, from its own tables (the script cannot run here):
    the verdict its Test-Entry gives a value, for values whose text is in
    code page 1252 exactly (its look-alikes are Windows' to give)."""

    def __init__(self, ps):
        def setting(name):
            (value,) = re.findall(rf"^\${name} = (.*?)\r$", ps, re.M)
            return value
        self.major = int(setting("OldMajor"))
        self.minors = [int(m) for m in setting("OldMinors").split(", ")]
        self.size = int(setting("ReadSize"))
        self.text_types = [int(n) for n in setting("TextTypes").split(", ")]
        self.byte_types = [int(n) for n in setting("ByteTypes").split(", ")]
        self.sized = {int(k): int(v) for k, v in re.findall(r"(\d+) = (\d+)", setting("SizedTypes"))}
        self.edge = int(setting("TextEdge"))

    def verdict(self, value):
        if value is None:
            return "notold"
        kind, data = as_kind(value)
        t = harness._KIND[kind] if isinstance(kind, str) else kind
        raw = data if isinstance(data, bytes) else bytes.fromhex(harness.reg_data(kind, data).split(":")[1].replace(",", ""))
        edge = 0
        if t in self.text_types:
            if len(raw) % 2:
                return "unknown"
            try:
                raw = raw.decode("utf-16-le").encode("cp1252")
            except (UnicodeDecodeError, UnicodeEncodeError):
                return "unknown"
            edge = self.edge
        elif t in self.sized:
            if len(raw) != self.sized[t]:
                return "unknown"
        elif t not in self.byte_types:
            return "unknown"
        if len(raw) > self.size + edge:
            return "notold"
        if edge and len(raw) > self.size - 1 - edge:
            return "unknown"
        text = raw[:min(len(raw), self.size - 1)].split(b"\0")[0]
        parts = text.split(b".")
        return "old" if number(parts[0]) == self.major and number(parts[1] if len(parts) > 1 else b"") in self.minors else "notold"


def number(text):
    """StrToIntA's leading number, in 32-bit arithmetic."""
    m = re.match(rb"(-?)(\d*)", text)
    n = int(m.group(2) or b"0") % 2**32
    if m.group(1):
        n = -n % 2**32
    return n - 2**32 if n >= 2**31 else n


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
            # Characters a console or cmd gives a meaning to are shown as
            # "_", and nothing of the text runs.
            (injected, None, 32, old_found("2__echo injected__.1", IS_ENTRY)),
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
            (("binary", b"2.1\0"), None, 32, old_found("2.1", IS_ENTRY)),
            (("dword", b"2.1\0"), None, 32, old_found("2.1", IS_ENTRY)),
            (None, ("dword", b"3.0\0"), 32, REPAIRED),
            (("dword", b"2.5\0"), None, 32, REPAIRED),
            (("dword", b"2."), None, 32, old_found("2.", IS_ENTRY)),
            (("dword", b"2.1\0\0\0\0\0"), None, 32, old_found("2.1", IS_ENTRY)),
            (("none", b"2.0.1"), None, 32, old_found("2.0.1", IS_ENTRY)),
            (("qword", 0x312E32), None, 32, old_found("2.1", IS_ENTRY)),
            (("multi_sz", ["2.1", "3.0"]), None, 32, old_found("2.1", IS_ENTRY)),
            (("expand_sz", "3.0"), None, 32, REPAIRED),
            (("expand_sz", "2.0"), None, 32, old_found("2.0", IS_ENTRY)),
            ((6, "2.1\0".encode("utf-16-le")), None, 32, AGREES),
            ((9, b"2.1\0"), None, 32, AGREES),
            ((0x20, b"2.1\0"), None, 32, AGREES),
            # 128 bytes fit, the last replaced by the terminator; 129 do not.
            (("binary", b"2.1" + b"x" * 125), None, 32, old_found("2.1" + "x" * 124, IS_ENTRY)),
            (("binary", b"2.1" + b"x" * 126), None, 32, REPAIRED),
            # A zero, then more than the buffer holds: the tool reads nothing.
            (("sz", "2.1\0" + "x" * 130), None, 32, REPAIRED),
            # An odd number of bytes.
            (("sz", b"2\0.\x001\x001"), None, 32, AGREES),
            # Line breaks and "%" are shown as "_"; only the numbers count.
            ("3.0\r\n    DisplayVersion    REG_SZ    2.1", None, 32, REPAIRED),
            ("2.1.0.0\r\nmore", None, 32, old_found("2.1.0.0__more", IS_ENTRY)),
            (None, "2.1.0.0\nmore", 32, old_found("2.1.0.0_more", MSI_ENTRY)),
            ("2\r\n;.5", None, 32, REPAIRED),
            ("2.%NOPE%5", None, 32, old_found("2._NOPE_5", IS_ENTRY)),
            ("3.%NOPE%1", None, 32, REPAIRED),
            ("2.1.0.0\r\nmore", "2.0", 32, old_found("2.1.0.0__more", IS_ENTRY)),
        ]
        self.check(cases)

class VersionReading(VersionCase):
    """Values whose reading depends on the code page or on the key alone."""

    def test_a_key_without_the_value(self):
        p = self.prefix
        self.set_entries(None, None, 32)
        self.addCleanup(p.reg_delete_key, IS_ENTRY)
        p.reg_set_sz(IS_ENTRY, "DisplayName", "Talvery USB 3.0 host controller driver")
        self.assertEqual(self.detect(), REPAIRED)
        self.assertFalse(self.tool_finds_old_version())

    def test_code_pages(self):
        # The tool reads a text in the ANSI code page (1252 here): a
        # character it lacks becomes a look-alike there, and the verdict is
        # on that reading (reg.exe's console code page, 437, plays no part).
        cases = [(text, None, 32, AGREES) for text in (
            "2\u00b9.1", "2.1\u00b9", "2\u00b3.0",   # superscripts
            "2.\u20131", "2.\u00ad1",                # en dash, soft hyphen
            "2\u20265", "2\u20261.5",                # ellipsis
            "2.\u221e", "2.\u25001",                 # infinity, box line
            "2.\t1", "\uff12.1",                     # a tab; a full-width two
        )]
        cases += [
            ("2\u00b9.1", None, 32, old_found("2_.1", IS_ENTRY)),
            ("2.1\u00b9", "2.0.0.0", 32, old_found("2.1_", IS_ENTRY)),
        ]
        self.check(cases)


class ScriptFolder(DetectionCase):
    """detect.cmd runs the pkgmend.exe of its own folder, wherever that is
    and whatever the agent's current folder and PATH."""

    # Blanks, and characters cmd gives a meaning to.
    script_folder = r"C:\Deploy\R&D (x86) ^1 !x"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.place_script()

    def test_from_another_folder_with_a_thin_path(self):
        # A program of the same name in the current folder is not the one run.
        p = self.prefix
        other = r"C:\Deploy\Elsewhere"
        p.unix_path(other).mkdir(parents=True, exist_ok=True)
        shutil.copyfile(harness.helper("launcher"), p.unix_path(other + r"\pkgmend.exe"))
        self.assertEqual(self.detect_script(env_overrides={"PATH": r"C:\nowhere"}, cwd=other), NEW_MISSING)

    def test_without_the_tool_beside_it(self):
        p = self.prefix
        lonely = r"C:\Deploy\Lonely"
        script = self.place_script(lonely)
        self.addCleanup(p.remove, lonely)
        for bits in CMDS:
            with self.subTest(bits=bits):
                code, line = one_line(self, p.run(cmd_line(bits, script)), f"{bits}-bit cmd")
                self.assertEqual(code, 3)
                self.assertRegex(line, r"\A" + re.escape(PREFIX + f"cannot run {lonely}\\pkgmend.exe (exit code ")
                                 + r"\d+\)\Z")


# The outcome words pkgmend writes and how the line words them; detect.ps1
# and docs/deployment.md hold the same table.
OUTCOME_PHRASES = {
    "repaired": "repaired the machine",
    "installed": "installed the new package",
    "removed": "removed the old package",
    "nothing-to-do": "found nothing to do",
    "restart-needed": "needs a restart to finish",
    "no-setup": "found no setup",
    "setup-failed": "saw the setup fail",
    "removal-failed": "saw the removal fail",
    "busy": "found Windows Installer busy",
    "old-package-installed": "found the old package still installed",
    "started": "did not finish",
}


class OutcomeRecord(DetectionCase):
    """The end of the line of exit 1, 2 and 3: what the values pkgmend
    writes under its key on every run say of the last one."""

    script_folder = r"C:\Deploy\Detection"

    def tearDown(self):
        self.prefix.reset(reg_keys=[PROGRAM_KEY, IS_ENTRY, NEW_ENTRY])

    def record(self, outcome=None, run=None):
        """The record afresh in one import: a word and a time (a text or
        (kind, data)), the tool's other values beside them."""
        values = [("CurrentConfig", ("dword", 0x5)), ("LastVersion", ("sz", "1.0.0.0")),
                  ("LastMode", ("sz", "full")), ("LastStatus", ("dword", 1603))]
        values += [(name, as_kind(v)) for name, v in (("LastOutcome", outcome), ("LastRun", run)) if v is not None]
        key = harness.reg_key(PROGRAM_KEY)
        self.prefix.reg_import(f"[-{key}]\r\n[{key}]\r\n" + "".join(
            f'"{name}"={harness.reg_data(*value)}\r\n' for name, value in values))

    def test_each_word_with_its_time(self):
        seen = {}
        for word, phrase in OUTCOME_PHRASES.items():
            with self.subTest(word=word):
                self.record(word, "2026-12-18T21:04:05Z")
                self.assertEqual(self.detect(), NEW_MISSING)
                seen[word] = self.record_part
                self.assertEqual(self.record_part, f"; the last run, 2026-12-18T21:04Z, {phrase} ({word})")
        # detect.ps1 words each one as the tool does.
        ps = ps_phrases()
        self.assertEqual({w: f"; the last run, 2026-12-18T21:04Z, {p} ({w})" for w, p in ps.items()}, seen)
        # And detect.cmd passes the tool's line on.
        self.place_script()
        self.assertEqual(self.detect_script(), NEW_MISSING)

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
            ("no-setup", ("expand_sz", "2026-12-18T21:04:05Z"), "; the last run found no setup (no-setup)"),
            # A word pkgmend does not write, a look-alike of one (a
            # non-breaking hyphen, which code page 1252 reads as "-"), one
            # of another type, or one with more after it: not echoed.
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
                self.assertEqual(self.record_part, tail)

    def test_every_verdict_but_repaired(self):
        p = self.prefix
        self.record("started", "2026-12-18T21:04:05Z")
        tail = "; the last run, 2026-12-18T21:04Z, did not finish (started)"
        p.reg_set_sz(IS_ENTRY, "DisplayVersion", "2.1.0.0")
        self.assertEqual((self.detect(), self.record_part), (old_found("2.1.0.0", IS_ENTRY), tail))
        p.reg_set_sz(IS_ENTRY, "DisplayVersion", "3.0")
        p.reg_set_sz(NEW_ENTRY, "DisplayVersion", "3.0.0.0")
        self.assertEqual(self.detect(), REPAIRED)
        self.assertIsNone(self.record_part)

    def test_changes_nothing_and_ends_with_its_code(self):
        # No record, no log, no snapshot; the code whatever -msi_exit_code.
        p = self.prefix
        self.record("setup-failed", "2026-12-18T21:04:05Z")
        p.reg_set_sz(IS_ENTRY, "DisplayVersion", "2.1.0.0")
        before = p.reg_export(PROGRAM_KEY)
        journey.log_path(p).unlink(missing_ok=True)
        self.assertEqual(self.detect("-msi_exit_code")[0], 1)
        self.assertEqual(p.reg_export(PROGRAM_KEY), before)
        self.assertFalse(journey.log_path(p).exists())
        # With the log asked for: the check's lines, then the line, last.
        r = p.run([self.tool.exe, "-detect_only", "-enable_logging"])
        self.assertEqual(r.code, 1)
        log = journey.log_path(p).read_bytes()
        self.assertIn(b"Open registry key - [" + journey.INSTALLSHIELD_ENTRY.encode() + b"]", log)
        self.assertEqual(r.stdout[:len(log)], log)
        self.assertTrue(r.stdout[len(log):].startswith(old_found("2.1.0.0", IS_ENTRY)[1].encode()))


PS_SCRIPT = SCRIPT.with_name("detect.ps1")
GUIDE = harness.E2E_DIR.parent / "docs" / "deployment.md"
PS_PARSER = harness.E2E_DIR / "ps_parse.cjs"
PS_GRAMMAR = Path(os.environ.get("PKGMEND_PS_GRAMMAR") or Path.home() / ".cache/pkgmend/ps-grammar") / "node_modules"


def ps_phrases():
    ps = PS_SCRIPT.read_bytes().decode("ascii")
    return dict(re.findall(r"^    '([^']+)' += '([^']+)'\r$", ps, re.M))


class PowerShellScript(unittest.TestCase):
    """detect.ps1 cannot run here (no PowerShell): its grammar, settings,
    lines and tables, against the tool's (the rule table is applied to the
    agreement table in VersionCase, the phrases in OutcomeRecord)."""

    @classmethod
    def setUpClass(cls):
        cls.ps = PS_SCRIPT.read_bytes().decode("ascii")

    def ps_setting(self, name):
        (value,) = re.findall(rf"^\${name} = (.*?)\r$", self.ps, re.M)
        return value[1:-1].replace("''", "'") if value.startswith("'") else value

    def parse(self, path):
        if not (PS_GRAMMAR / "tree-sitter-powershell").is_dir():
            self.fail(f"no PowerShell grammar in {PS_GRAMMAR}: run tools/setup.sh")
        # Liftoff only: optimising the grammar's WebAssembly takes half a minute here.
        return subprocess.run(["node", "--liftoff-only", str(PS_PARSER), str(path)], capture_output=True,
                              env={**os.environ, "NODE_PATH": str(PS_GRAMMAR)}, timeout=60)

    def test_parses_as_powershell(self):
        r = self.parse(PS_SCRIPT)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        # The parser is not blind: the script without a block's closing brace fails.
        cut = self.ps.rindex("\r\n}\r\n") + 2
        broken = Path(harness.work_dir()) / "detect-broken.ps1"
        broken.write_text(self.ps[:cut] + self.ps[cut + 1:])
        self.addCleanup(broken.unlink)
        self.assertEqual(self.parse(broken).returncode, 1)

    def test_settings_and_keys(self):
        pairs = [("NewPackageKey", NEW_ENTRY), ("NewPackageView", "32"), ("Uninstall", HKLM + journey.UNINSTALL),
                 ("OldCode", journey.OLD_CODE), ("ProgramKey", PROGRAM_KEY)]
        for name, value in pairs:
            with self.subTest(setting=name):
                self.assertEqual(self.ps_setting(name), value)
        # Both forms of a key of HKEY_LOCAL_MACHINE.
        self.assertIn(r"'^(HKLM|HKEY_LOCAL_MACHINE)\\(.+)$'", self.ps)

    def test_types_it_judges(self):
        # REG_LINK (6), REG_DWORD_BIG_ENDIAN (5), 8 to 10 and unknown types are not.
        judged = {int(n) for n in self.ps_setting("TextTypes").split(", ") + self.ps_setting("ByteTypes").split(", ")}
        judged |= {int(k) for k in re.findall(r"(\d+) = \d+", self.ps_setting("SizedTypes"))}
        self.assertEqual(judged, {0, 1, 2, 3, 4, 7, 11})

    def test_same_lines_with_the_same_exit_codes(self):
        # Finish CODE 'LINE': the tool's lines, with {} for what they name.
        ps = {(re.sub(r"\{\d\}", "{}", line), int(code))
              for code, line in re.findall(r"^\s*Finish (\d) '([^']*)'", self.ps, re.M)}
        tool = {
            (REPAIRED[1].replace(NEW_ENTRY, "{}")[len(PREFIX):], 0),
            (old_found("{}", "{}")[1][len(PREFIX):] + "{}", 1),
            (NEW_MISSING[1].replace(NEW_ENTRY, "{}").replace("(32-bit", "({}-bit")[len(PREFIX):] + "{}", 2),
            (unjudged("{}")[1][len(PREFIX):] + "{}", 3),
            # The registry itself unreadable: the script's own.
            ("cannot read the 32-bit registry view with {}", 3),
        }
        self.assertEqual(ps, tool)

    def test_phrases_in_the_guide(self):
        # The guide's table of these phrases, in its section on the detection line.
        text = GUIDE.read_text()
        section = text[text.index("### The last run, in the line"):]
        section = section[:section.index("\n#")]
        guide = dict(re.findall(r"^\| `([a-z-]+)` \| ([^|]+?) \|$", section, re.M))
        self.assertEqual(guide, OUTCOME_PHRASES)
        self.assertEqual(ps_phrases(), OUTCOME_PHRASES)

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

    def test_reads_nothing_itself(self):
        # No reg.exe, no export, no for /f over a file: the tool reads.
        text = SCRIPT.read_bytes().decode("ascii").lower()
        for word in ("reg.exe", "reg ", "for /f", "type ", "findstr"):
            self.assertNotIn(word, text)
