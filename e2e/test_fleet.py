"""What a fleet learns from each machine, on the journey packages under
Wine: every outcome word from the situation that causes it, with the record
the run leaves under the program's key and the exit code -msi_exit_code
gives it (0 without the option); a run records that it started before it
changes anything, so a killed run says it did not finish; a run stopped by
the run lock records nothing; the log the run before made, a killed run's
included, is kept beside the log (anything else at its name is replaced),
a run whose log name is held keeps its log under a name of its own and says
where (three such are kept), and an empty log on a full volume pushes out
no log with content.

The old installation lacks the utility and has U1/U2 disabled (mask 0x05),
as in test_interrupted.

    /usr/bin/python3 e2e/run.py e2e/test_fleet.py"""

import contextlib
import dataclasses
import datetime
import ntpath
import os
import re

import cases
import harness
import journey as j

OLD, MASK = cases.OLD, cases.MASK

PROGRAM_KEY = j.hklm(j.PROGRAM_KEY)
RECORD_TYPES = {"LastRun": harness.REG_SZ, "LastVersion": harness.REG_SZ, "LastMode": harness.REG_SZ,
                "LastOutcome": harness.REG_SZ, "LastStatus": harness.REG_DWORD}
INSTALLER_MUTEX = r"Global\_MSIExecute"
INSTALLER_WAIT = "InstallerWaitSeconds"
LOCK_BUSY = b"pkgmend: another run is in progress; this run changes nothing\r\n"
INSTALLER_BUSY = (b"pkgmend: Windows Installer is busy with another installation; "
                  b"this run leaves the rest to the next one\r\n")
HELD_NOTICE = re.compile(rb"pkgmend: the log's name is held by another program; this run's log is ([^\r\n]*)\r\n")
OWN_NAME = re.compile(r"pkgmend-(\d{8}T\d{6}Z)-(\d+)\.log")
PREVIOUS_NAME = "pkgmend-previous.log"
LOG_ID = "LogFileId"


def project_version():
    """The four numbers of project(pkgmend VERSION ...), as text."""
    text = (harness.E2E_DIR.parent / "CMakeLists.txt").read_text()
    m = re.search(r"^project\(pkgmend\s+VERSION\s+(\d+\.\d+\.\d+\.\d+)\b", text, re.M)
    if not m:
        raise harness.HarnessError("no project(pkgmend VERSION a.b.c.d) in CMakeLists.txt")
    return m.group(1)


def utc_now():
    # Whole seconds: the product's times have no fraction.
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def utc(text, form):
    return datetime.datetime.strptime(text, form).replace(tzinfo=datetime.timezone.utc)


# ---------------------------------------------------------------- situations
#
# Each prepares the machine on a reset prefix and returns the tool folder;
# what must be undone after the run goes on `stack`.

def old_installed(case, stack, mode="install", setup_name=j.SETUP_NAME):
    return case.prepare(OLD, mode=mode, setup_name=setup_name)


def clean_machine(case, stack, mode="install"):
    return case.place_tool(mode=mode)


def msiexec_does(*directives):
    """The old package installed; the tool's msiexec is the stand-in doing
    `directives`; the setup ends with 0 at once (its own msiexec /i would
    reach the stand-in too)."""
    def prepare(case, stack):
        tool = old_installed(case, stack, mode="exit 0")
        standin = j.MsiexecStandin(case.prefix)
        stack.callback(standin.restore)
        standin.set_mode(*directives)
        return tool
    return prepare


def setup_ends(mode):
    """The old package installed; the setup stand-in ends as `mode` says
    without installing anything."""
    return lambda case, stack: old_installed(case, stack, mode=mode)


def setup_not_a_program(case, stack):
    """The old package installed; under the setup's name a text file, as a
    download cut short might leave."""
    tool = old_installed(case, stack)
    tool.unix(tool.setup_name).write_bytes(b"not a program\r\n")
    return tool


def installer_busy(prepare):
    """`prepare`, then Windows Installer's mutex held by another program, and
    a wait of one second for it."""
    def busy(case, stack):
        tool = prepare(case, stack)
        case.prefix.reg_set_dword(PROGRAM_KEY, INSTALLER_WAIT, 1)
        let_go = j.hold_mutex(case.prefix, "own", INSTALLER_MUTEX)
        stack.callback(lambda: case.assertEqual(let_go().code, 0, "hold_mutex own " + INSTALLER_MUTEX))
        return tool
    return busy


# ---------------------------------------------------------------- the machine afterwards

def repaired(case, tool, before, result):
    case.assertMachine(j.repaired_state(MASK))


def removed(case, tool, before, result):
    case.assertMachine(j.removed_state(MASK))
    case.assertEqual(tool.setup_calls(), [])


def installed_from_nothing(case, tool, before, result):
    # No old package was read, so nothing was recorded, no removal began (no
    # journal) and the setup had no switches.
    case.assertMachine(dataclasses.replace(j.repaired_state(0), current_config=None, removal_step=None))


def untouched(case, tool, before, result):
    # Nothing removed or installed: only the program's key may have come
    # (the record, a snapshot) or grown.
    got = j.machine_state(case.prefix)
    case.assertTrue(got.program_key)
    case.assertEqual(dataclasses.replace(got, current_config=before.current_config, program_key=before.program_key),
                     before, "\nmachine:\n" + "\n".join(got.describe()))
    case.assertEqual(tool.setup_calls(), [])


def untouched_busy(case, tool, before, result):
    untouched(case, tool, before, result)
    case.assertIn(INSTALLER_BUSY, result.stdout)


def not_removed(exit_code):
    """msiexec ended with `exit_code` without removing anything: the old
    package, its entry and folder stay, the choices are stored and the
    journal stays at msiexec's step, so the next run keeps them; no setup."""
    def check(case, tool, before, result):
        case.assertMachine(dataclasses.replace(before, current_config=MASK, program_key=True, removal_step=1))
        case.assertIn(j.NOT_REMOVED.format(exit_code).encode() + b"\r\n", result.stdout)
        case.assertEqual(tool.setup_calls(), [])
    return check


def removed_then_setup_started(case, tool, before, result):
    """The old package gone, its leftovers too; the setup (which installs
    nothing in these rows) started once with the recorded choices."""
    case.assertMachine(j.removed_state(MASK))
    case.assertEqual([c["cmdline"] for c in tool.setup_calls()], [j.setup_command(tool, MASK)])


def removed_waiting_for_restart(case, tool, before, result):
    """The old package gone, its leftovers too; the journal says the setup
    waits for the restart that finishes the removal, and no setup ran."""
    case.assertMachine(dataclasses.replace(j.removed_state(MASK), removal_step=4))
    case.assertEqual(tool.setup_calls(), [])


@dataclasses.dataclass(frozen=True)
class Situation:
    name: str
    prepare: object         # (case, stack) -> Tool
    options: tuple
    mode: str               # LastMode
    word: str               # LastOutcome
    status: int             # LastStatus
    code: int               # the exit code with -msi_exit_code
    check: object           # (case, tool, machine before, Result): the machine afterwards


class OutcomeTable:
    """Mixed into a PackageCase with SITUATIONS: runs each row on a reset
    machine, with -msi_exit_code (MSI_EXIT_CODE) or without, and checks the
    record, the exit code and the machine.  Each table is two classes, one
    for each, so that the runner runs them side by side on prefixes of
    their own.  Not a TestCase itself, so that no empty table runs."""

    SITUATIONS = ()
    MSI_EXIT_CODE = True

    def assertRecord(self, mode, word, status, earliest, latest):
        values = self.prefix.reg_values(PROGRAM_KEY) or {}
        record = {n: values.get(n) for n in RECORD_TYPES}
        self.assertEqual({n: v and v.type for n, v in record.items()}, RECORD_TYPES, values)
        self.assertEqual({n: record[n].value for n in ("LastVersion", "LastMode", "LastOutcome", "LastStatus")},
                         {"LastVersion": project_version(), "LastMode": mode, "LastOutcome": word,
                          "LastStatus": status})
        when = record["LastRun"].value
        self.assertRegex(when, r"\A\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\Z")
        self.assertTrue(earliest <= utc(when, "%Y-%m-%dT%H:%M:%SZ") <= latest,
                        f"LastRun {when} is not between {earliest} and {latest}")

    def test_each_situation_records_its_outcome(self):
        p = self.prefix
        for s in self.SITUATIONS:
            for option, code in ((("-msi_exit_code", s.code),) if self.MSI_EXIT_CODE else ((None, 0),)):
                with self.subTest(s.name, option=option):
                    j.reset_machine(p)
                    with contextlib.ExitStack() as stack:
                        tool = s.prepare(self, stack)
                        before = j.machine_state(p)
                        earliest = utc_now()
                        r = j.run_tool(p, tool, *s.options, "-enable_logging", *([option] if option else []))
                        latest = utc_now()
                    self.assertEqual(r.code, code, r)
                    self.assertRecord(s.mode, s.word, s.status, earliest, latest)
                    s.check(self, tool, before, r)


class Done(OutcomeTable, cases.PackageCase):
    SITUATIONS = (
        Situation("a full run on an old installation", old_installed, (),
                  "full", "repaired", 0, 0, repaired),
        Situation("-uninstall_only on an old installation", old_installed, ("-uninstall_only",),
                  "uninstall_only", "removed", 0, 0, removed),
        Situation("-install_only on a clean machine", clean_machine, ("-install_only",),
                  "install_only", "installed", 0, 0, installed_from_nothing),
        Situation("a full run on a clean machine", clean_machine, (),
                  "full", "installed", 0, 0, installed_from_nothing),
        Situation("-uninstall_only on a clean machine", clean_machine, ("-uninstall_only",),
                  "uninstall_only", "nothing-to-do", 0, 0, untouched),
        Situation("both phase options", old_installed, ("-uninstall_only", "-install_only"),
                  "none", "nothing-to-do", 0, 0, untouched),
    )


class RestartNeeded(OutcomeTable, cases.PackageCase):
    SITUATIONS = (
        Situation("msiexec removes the package and asks for a restart", msiexec_does("remove " + j.OLD_CODE, "exit 3010"),
                  (), "full", "restart-needed", 3010, 3010, removed_waiting_for_restart),
        Situation("the setup asks for a restart", setup_ends("exit 3010"),
                  (), "full", "restart-needed", 3010, 3010, removed_then_setup_started),
        # The status keeps the setup's own code; the exit code is the one for a restart.
        Situation("the setup has started a restart", setup_ends("exit 1641"),
                  (), "full", "restart-needed", 1641, 3010, removed_then_setup_started),
    )


class Failed(OutcomeTable, cases.PackageCase):
    SITUATIONS = (
        Situation("msiexec fails", msiexec_does("exit 1603"),
                  (), "full", "removal-failed", 1603, 1603, not_removed(1603)),
        Situation("the setup fails", setup_ends("exit 1603"),
                  (), "full", "setup-failed", 1603, 1603, removed_then_setup_started),
        # Any other code is a failure too, kept whole as an unsigned status.
        Situation("the setup ends with -1", setup_ends("exit -1"),
                  (), "full", "setup-failed", 0xFFFFFFFF, 1603, removed_then_setup_started),
        Situation("no setup beside the tool", lambda case, stack: old_installed(case, stack, setup_name=None),
                  (), "full", "no-setup", 2, 1603, untouched),
        Situation("the setup is not a program", setup_not_a_program,
                  (), "full", "no-setup", 193, 1603, untouched),
    )


class Busy(OutcomeTable, cases.PackageCase):
    SITUATIONS = (
        Situation("a full run while another installation runs", installer_busy(old_installed),
                  (), "full", "busy", 1618, 1618, untouched_busy),
        Situation("-install_only while another installation runs", installer_busy(clean_machine),
                  ("-install_only",), "install_only", "busy", 1618, 1618, untouched_busy),
        Situation("msiexec finds another installation running", msiexec_does("exit 1618"),
                  (), "full", "busy", 1618, 1618, not_removed(1618)),
        Situation("the setup finds another installation running", setup_ends("exit 1618"),
                  (), "full", "busy", 1618, 1618, removed_then_setup_started),
    )



# The same tables without the option, side by side with those above.
class DoneWithoutTheOption(OutcomeTable, cases.PackageCase):
    SITUATIONS, MSI_EXIT_CODE = Done.SITUATIONS, False


class RestartNeededWithoutTheOption(OutcomeTable, cases.PackageCase):
    SITUATIONS, MSI_EXIT_CODE = RestartNeeded.SITUATIONS, False


class FailedWithoutTheOption(OutcomeTable, cases.PackageCase):
    SITUATIONS, MSI_EXIT_CODE = Failed.SITUATIONS, False


class BusyWithoutTheOption(OutcomeTable, cases.PackageCase):
    SITUATIONS, MSI_EXIT_CODE = Busy.SITUATIONS, False


class RunLock(cases.PackageCase):
    assertRecord = OutcomeTable.assertRecord

    def test_a_run_stopped_by_the_run_lock_ends_with_1618_and_records_nothing(self):
        p = self.prefix
        j.reset_machine(p)
        tool = old_installed(self, None, mode="wait")
        earliest = utc_now()
        first = j.start_tool(p, tool, "-msi_exit_code", timeout=300)
        tool.wait_for_setup_start(first)
        # The first run's setup has read its mode; a setup started by a
        # second run that wrongly goes on ends at once.
        tool.set_setup_mode("exit 0")
        # The first run has stored its choices and its removal step; its
        # record says it started, not yet how it ended.
        key = p.reg_values(PROGRAM_KEY)
        self.assertRecord("full", "started", 0, earliest, utc_now())
        for options, code in ((("-msi_exit_code",), 1618), ((), 0), (("-msi_exit_code", "-enable_logging"), 1618)):
            with self.subTest(options=options):
                r = p.run([tool.exe, *options])
                self.assertEqual(r.code, code, r)
                self.assertEqual(r.stdout, LOCK_BUSY)
                self.assertEqual(p.reg_values(PROGRAM_KEY), key)
                self.assertEqual(len(tool.setup_calls()), 1)
                self.assertFalse(j.log_path(p).exists())

        tool.release_setup()
        r = first.wait()
        self.assertEqual(r.code, 0, r)
        self.assertRecord("full", "repaired", 0, earliest, utc_now())
        repaired(self, tool, None, r)


# ---------------------------------------------------------------- the log

class KeptLog(cases.PackageCase):
    """A clean machine; the setup stand-in ends at once, so each run is short
    and its log depends on its options alone.  Only the file the run before
    made is kept as the earlier generation: what else stands at the log's
    name (here a file the test wrote) is replaced by name."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tool = j.place_tool(cls.prefix, mode="exit 0", packages=cls.packages)
        cls.log = j.log_path(cls.prefix)
        cls.previous = cls.log.with_name(PREVIOUS_NAME)

    def setUp(self):
        self.prefix.remove(*self.logs())
        self.prefix.reg_delete_value(PROGRAM_KEY, LOG_ID)

    def logs(self):
        """The log files in Temp (names the log could take, the new file's included)."""
        return sorted(f for f in self.prefix.temp.iterdir() if f.name.lower().startswith(("pkgmend", "~pm")))

    def names(self):
        return [f.name for f in self.logs()]

    def contents(self, but=None):
        """{name: bytes, or a folder's names} of the logs in Temp."""
        return {f.name: (f.read_bytes() if f.is_file() else sorted(os.listdir(f))) for f in self.logs() if f.name != but}

    def log_id(self):
        value = self.prefix.reg_query(PROGRAM_KEY, LOG_ID)
        return value and (value.type, value.raw)

    def run_logged(self, *options):
        """A run that leaves the logs in Temp as they are (not j.run_tool)."""
        r = self.prefix.run([self.tool.exe, *options, "-enable_logging"])
        self.assertEqual(r.code, 0, r)
        self.assertIn(b"-->{", r.stdout)
        return r

    def earlier_run(self):
        """A real run's log at the log's name, its identity recorded; its bytes."""
        r = self.run_logged("-uninstall_only")
        self.assertEqual(self.log.read_bytes(), r.stdout)
        kind, raw = self.log_id()
        # Volume, file number (two halves) and the size it has.
        self.assertEqual((kind, len(raw)), (harness.REG_BINARY, 16))
        self.assertEqual(int.from_bytes(raw[12:], "little"), len(r.stdout))
        return r.stdout

    def assertOwnName(self, r, earliest, latest):
        """The run's stdout names a log of its own in Temp, made in this
        run's time, holding the rest of stdout; its name."""
        p = self.prefix
        m = HELD_NOTICE.match(r.stdout)
        self.assertIsNotNone(m, r)
        own = m.group(1).decode("cp1252")
        self.assertEqual(ntpath.dirname(own).lower(), p.temp_win.lower(), own)
        parts = OWN_NAME.fullmatch(ntpath.basename(own))
        self.assertIsNotNone(parts, own)
        self.assertTrue(earliest <= utc(parts.group(1), "%Y%m%dT%H%M%SZ") <= latest, own)
        # The notice comes before the first line; the rest is this run's log, whole.
        self.assertEqual(p.unix_path(own).read_bytes(), r.stdout[m.end():])
        return ntpath.basename(own)

    def test_the_run_before_is_kept_one_generation(self):
        # Different options or a stored choice, so that each run's log is its
        # own: on a clean machine a full run logs what -install_only does.
        runs = [(("-install_only",), None), (("-uninstall_only",), None), (("-install_only",), 1)]
        logs = []
        for options, stored in runs:
            with self.subTest(options=options, stored=stored):
                if stored is not None:
                    self.prefix.reg_set_dword(PROGRAM_KEY, "CurrentConfig", stored)
                    self.addCleanup(self.prefix.reg_delete_value, PROGRAM_KEY, "CurrentConfig")
                r = self.run_logged(*options)
                self.assertEqual(self.log.read_bytes(), r.stdout)
                if logs:
                    self.assertEqual(self.previous.read_bytes(), logs[-1])
                    self.assertEqual(self.names(), [PREVIOUS_NAME, "pkgmend.log"])
                else:
                    self.assertEqual(self.names(), ["pkgmend.log"])
                logs.append(r.stdout)
        self.assertEqual(len(set(logs)), len(runs), "the runs' logs cannot be told apart")

    def test_what_the_run_before_did_not_make_is_replaced_not_kept(self):
        written, before_that = b"a log the test wrote\r\n", b"the run before that\r\n"

        def test_file():
            # Another file at the name, the run before's identity recorded.
            # Made before the run's file goes, so it cannot take its number.
            self.earlier_run()
            planted = self.log.with_name("planted.tmp")
            planted.write_bytes(written)
            os.replace(planted, self.log)

        def no_record():
            # The run before's own file, but no identity recorded (an older version's log).
            self.earlier_run()
            self.prefix.reg_delete_value(PROGRAM_KEY, LOG_ID)
            return self.log.read_bytes()

        for name, plant in (("a file the test wrote", test_file), ("a log with no identity recorded", no_record)):
            with self.subTest(name):
                self.setUp()
                replaced = plant() or written
                self.previous.write_bytes(before_that)
                r = self.run_logged()
                self.assertEqual(self.log.read_bytes(), r.stdout)
                self.assertEqual(self.previous.read_bytes(), before_that)
                self.assertEqual(self.names(), [PREVIOUS_NAME, "pkgmend.log"])
                self.assertNotIn(replaced, self.contents().values())

    def test_a_held_name_gives_this_run_a_log_of_its_own(self):
        written, before_that = b"a log the test wrote\r\n", b"the run before that\r\n"

        def plant_files():
            self.log.write_bytes(written)
            self.previous.write_bytes(before_that)

        def plant_folder():
            self.log.mkdir()
            self.previous.write_bytes(before_that)

        plantings = [
            # name, what stands at the names
            ("a reader holds the log's name", plant_files),
            ("a folder stands at the log's name", plant_folder),
        ]
        for name, plant in plantings:
            with self.subTest(name):
                self.setUp()
                plant()
                planted = self.contents()
                with contextlib.ExitStack() as stack:
                    if self.log.is_file():
                        stack.callback(self.hold(self.log))
                    earliest = utc_now()
                    r = self.run_logged()
                    latest = utc_now()
                own = self.assertOwnName(r, earliest, latest)
                # What stood at the names is as it was, no new file is left
                # over, and no identity is recorded for a log under its own name.
                self.assertEqual(self.contents(but=own), planted)
                self.assertEqual(len(self.logs()), len(planted) + 1, self.names())
                self.assertIsNone(self.log_id())

                if self.log.is_file():
                    # The reader gone, the next run takes the log's name again,
                    # replacing the file the test wrote; the log under its own name stays.
                    r = self.run_logged()
                    self.assertEqual(self.log.read_bytes(), r.stdout)
                    self.assertEqual(self.previous.read_bytes(), before_that)
                    self.assertNotIn(written, self.contents().values())
                    self.assertTrue(self.log.with_name(own).exists())

    def test_a_held_name_keeps_the_run_befores_log_for_the_next_run(self):
        before_that = b"the run before that\r\n"
        for held in (self.log, self.previous):
            with self.subTest(held=held.name):
                self.setUp()
                earlier = self.earlier_run()
                self.previous.write_bytes(before_that)
                planted = self.contents()
                recorded = self.log_id()
                with contextlib.ExitStack() as stack:
                    stack.callback(self.hold(held))
                    earliest = utc_now()
                    r = self.run_logged()
                    latest = utc_now()
                own = self.assertOwnName(r, earliest, latest)
                self.assertEqual(self.contents(but=own), planted)
                self.assertEqual(self.log_id(), recorded)

                # The reader gone, the run before's log is kept, and this log takes the name.
                r = self.run_logged()
                self.assertEqual(self.log.read_bytes(), r.stdout)
                self.assertEqual(self.previous.read_bytes(), earlier)
                self.assertTrue(self.log.with_name(own).exists())

    def test_a_held_name_over_many_runs_keeps_three_logs_of_their_own(self):
        for name, plant in (("a reader holds the log's name", lambda: self.log.write_bytes(b"held\r\n")),
                            ("a folder stands at the log's name", self.log.mkdir)):
            with self.subTest(name):
                self.setUp()
                plant()
                owns = []
                with contextlib.ExitStack() as stack:
                    if self.log.is_file():
                        stack.callback(self.hold(self.log))
                    for _ in range(5):
                        earliest = utc_now()
                        r = self.run_logged()
                        owns.append(self.assertOwnName(r, earliest, utc_now()))
                left = [n for n in self.names() if OWN_NAME.fullmatch(n)]
                self.assertEqual(len(left), 3, self.names())
                self.assertIn(owns[-1], left)
                self.assertEqual(len(self.logs()), 4, self.names())


class KilledRun(cases.PackageCase):
    """A run killed during the setup (as a deployment agent's time-out
    kills it) leaves a record that says it did not finish, and a log the
    retry keeps as the previous generation while it finishes the repair."""

    assertRecord = OutcomeTable.assertRecord

    def test_killed_during_the_setup(self):
        p = self.prefix
        j.reset_machine(p)
        log = j.log_path(p)
        previous = log.with_name(PREVIOUS_NAME)
        p.remove(previous)
        tool = old_installed(self, None, mode="wait")
        earliest = utc_now()
        running = j.start_tool(p, tool, "-enable_logging", "-msi_exit_code")
        tool.wait_for_setup_start(running)
        p.kill_processes()
        with self.assertRaises(harness.HarnessError):
            running.wait()      # killed: no exit code reported
        self.assertRecord("full", "started", 0, earliest, utc_now())
        self.assertMachine(j.removed_state(MASK))
        killed = log.read_bytes()
        self.assertIn(("Execute command - [" + j.setup_command(tool, MASK) + "]\r\n").encode("cp1252"), killed)
        # Detection tells the killed run from one that ended: the new
        # package is missing, and the last run did not finish.
        detected = p.run([tool.exe, "-detect_only"])
        self.assertEqual(detected.code, 2, detected)
        self.assertIn(b", did not finish (started)", detected.stdout)

        tool.set_setup_mode("install")
        earliest = utc_now()
        r = p.run([tool.exe, "-enable_logging", "-msi_exit_code"])
        self.assertEqual(r.code, 0, r)
        self.assertRecord("full", "installed", 0, earliest, utc_now())
        self.assertMachine(j.repaired_state(MASK))
        self.assertEqual(previous.read_bytes(), killed)
        self.assertEqual(log.read_bytes(), r.stdout)
        self.assertEqual(p.run([tool.exe, "-detect_only"]).code, 0)


class FullVolume(cases.PackageCase):
    """Temp on a volume with no room left (a tmpfs of 64 KiB, mounted as
    root): the file is made, no line reaches it; the lines still go to
    standard output, and the empty log never pushes out the last log with
    content as the previous generation."""

    def test_an_empty_log_never_replaces_the_last_one_with_content(self):
        p = self.prefix
        j.reset_machine(p)
        tool = self.place_tool(mode="exit 0")
        with harness.tiny_volume() as volume:
            temp = p.win_path(volume)
            env = {"TEMP": temp, "TMP": temp}
            log, previous = volume / "pkgmend.log", volume / PREVIOUS_NAME
            r = p.run([tool.exe, "-uninstall_only", "-enable_logging"], env_overrides=env)
            self.assertEqual(r.code, 0, r)
            self.assertEqual(log.read_bytes(), r.stdout)
            with_content = r.stdout
            harness.fill_volume(volume)
            for run in range(2):
                with self.subTest(run=run):
                    r = p.run([tool.exe, "-uninstall_only", "-enable_logging"], env_overrides=env)
                    self.assertEqual(r.code, 0, r)
                    self.assertIn(b"-->{CheckDriverVersion}\r\n", r.stdout)
                    self.assertEqual(log.read_bytes(), b"")
                    self.assertEqual(previous.read_bytes(), with_content)
