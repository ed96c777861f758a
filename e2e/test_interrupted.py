"""Runs that end early, runs that overlap, and runs that cannot finish, on
the journey packages under Wine: whatever point a run is ended at, the next
run (a full one, or -uninstall_only then -install_only) leaves the machine
an uninterrupted run leaves, with the old installation's own choices; a
second run while one is active changes nothing; a full run without a setup
to start removes nothing; the log's lines reach standard output when the
log file cannot be made.

The old installation lacks the utility and has U1/U2 disabled (mask 0x05).
Read again from a removed package the mask would be 0x03 (both programs
missing, no driver parameters), so a snapshot taken at the wrong time shows
in the setup's switches.

    /usr/bin/python3 e2e/run.py e2e/test_interrupted.py"""

import dataclasses
import os

import cases
import harness
import journey as j

OLD, MASK = cases.OLD, cases.MASK
VERSION = OLD.display_version

MSIEXEC_COMMAND = j.REMOVAL_COMMAND
LOCK_NAME = r"Global\pkgmend-run"
BUSY = b"pkgmend: another run is in progress; this run changes nothing\r\n"

# Wine lists a folder sorted case-insensitively, so the removal goes
# data1.hdr, Disk1\layout.bin, Disk1\setup.inx, Disk1, setup.exe, setup.ini.
# Ended inside Disk1, these are left.
PARTLY_DELETED = ("Disk1/setup.inx", "setup.exe", "setup.ini")


def leftovers_only(step, files=j.LEFTOVER_FILES, installshield_entry=None):
    """The old package removed by Windows Installer, no new package yet,
    with the InstallShield leftovers that are still there and the journal
    at the step that was going on."""
    return dataclasses.replace(j.removed_state(MASK), installshield_entry=installshield_entry,
                               leftover_folder=sorted(files), removal_step=step)


class ConvergenceCase(cases.PackageCase):
    """Each stop_* brings the machine to one point at which a run can end,
    checks the machine there, and returns the tool and the log lines the
    next run's removal phase must write."""

    FOLLOW_UPS = {
        "a full run": [("-enable_logging",)],
        "-uninstall_only then -install_only": [("-uninstall_only", "-enable_logging"),
                                               ("-install_only", "-enable_logging")],
    }

    def assertEnded(self, running):
        with self.assertRaises(harness.HarnessError):
            running.wait()      # killed: no exit code reported

    def assertLogEndsAt(self, road, line):
        """The killed run's log is the uninterrupted road up to this line."""
        self.assertEqual(j.read_log(self.prefix), road[:road.index(line) + 1])

    def converge(self, stop):
        p = self.prefix
        for name, runs in self.FOLLOW_UPS.items():
            with self.subTest(follow_up=name):
                j.reset_machine(p)
                tool, removal = stop()
                installation = j.installation_log(tool, MASK)
                if len(runs) == 1:
                    self.assertEqual(self.run_for_log(tool, *runs[0]), removal + installation)
                else:
                    self.assertEqual(self.run_for_log(tool, *runs[0]), removal)
                    self.assertMachine(j.removed_state(MASK))
                    # Installation only looks first: no old package is left.
                    self.assertEqual(self.run_for_log(tool, *runs[1]), j.version_check_log() + installation)
                self.assertMachine(j.repaired_state(MASK))
                # Every start of the setup, the interrupted one included, asked for the original choices.
                calls = [c["cmdline"] for c in tool.setup_calls()]
                self.assertTrue(calls)
                self.assertEqual(set(calls), {j.setup_command(tool, MASK)})

    def stop_in_msiexec(self, tool, *directives):
        """A full run whose msiexec does `directives`, then waits: every
        process ends while it waits."""
        p = self.prefix
        standin = j.MsiexecStandin(p)
        try:
            wait = "wait " + standin.signal_file
            standin.set_mode(*directives, wait)
            running = j.start_tool(p, tool, "-enable_logging")
            standin.wait_for_record(wait, running)
            p.kill_processes()
            self.assertEnded(running)
            record = standin.record()
        finally:
            standin.restore()
        done = [line for d in directives for line in (d, "ok")]
        self.assertEqual(record, ["cmdline=" + MSIEXEC_COMMAND, *done, wait])
        self.assertLogEndsAt(j.full_run_log(tool, OLD, MASK), "Execute command - [" + MSIEXEC_COMMAND + "]")

    def stop_after_snapshot(self):
        tool = self.prepare()
        before = j.machine_state(self.prefix)
        self.stop_in_msiexec(tool)
        # Nothing removed yet; the choices are stored, the journal says msiexec was started.
        self.assertMachine(dataclasses.replace(before, current_config=MASK, program_key=True, removal_step=1))
        # The journal, not the entries, says a removal began: the stored choices stand.
        return tool, j.version_check_log(VERSION, VERSION) + j.kept_snapshot_log(MASK) + j.removal_log()

    def stop_after_msiexec(self):
        tool = self.prepare()
        self.stop_in_msiexec(tool, "remove " + j.OLD_CODE)
        # Windows Installer removed programs, parameters and its entry; the InstallShield part is all there.
        self.assertMachine(leftovers_only(1, installshield_entry=VERSION))
        # The journal says a removal began: the stored choices stand; Windows
        # Installer knows the product no more (1605) and the leftovers go.
        return tool, (j.version_check_log(VERSION, None) + j.kept_snapshot_log(MASK)
                      + j.removal_log(msiexec_exit=1605))

    def stop_killed_by_process_id(self):
        """A full run whose msiexec has taken the monitor program and the
        driver parameters, not yet the product entry, when pkgmend.exe alone
        is ended by its Windows process id, as a deployment agent's time-out
        does: its msiexec ends with it."""
        p = self.prefix
        tool = self.prepare()
        before = j.machine_state(p)
        standin = j.MsiexecStandin(p)
        try:
            steps = ["delete " + j.APP_FOLDER + r"\hcx3mon.exe", "delete_key " + j.HUB_PARAMETERS,
                     "delete_key " + j.CONTROLLER_PARAMETERS]
            wait = "wait " + standin.signal_file
            # Were it left running, it would go on to remove the product.
            standin.set_mode(*steps, "report_ids", wait, "remove " + j.OLD_CODE)
            running = j.start_tool(p, tool, "-enable_logging")
            standin.wait_for_record(wait, running)
            record = standin.record()
            ids = dict(word.split("=") for word in record[record.index("report_ids") + 1].split())
            kill = p.run(["taskkill", "/f", "/pid", ids["parent"]])
            self.assertEqual(kill.code, 0, kill)
            running.wait()
            gone = p.run([harness.helper("wait_process"), ids["self"], "30000"])
            self.assertEqual(gone.code, 0, "the msiexec stand-in outlived the run that started it")
            self.assertEqual(standin.record(), record)
        finally:
            standin.restore()
            # The stand-in, should it still wait.
            p.kill_processes()
        self.assertEqual(record, ["cmdline=" + MSIEXEC_COMMAND, *(line for d in steps for line in (d, "ok")),
                                  "report_ids", record[-3], "ok", wait])
        self.assertLogEndsAt(j.full_run_log(tool, OLD, MASK), "Execute command - [" + MSIEXEC_COMMAND + "]")
        # What a package half removed looks like: read again it would be 0x03.
        self.assertMachine(dataclasses.replace(
            before, companions={n: False for n in j.COMPANIONS}, hub_parameters=None, controller_parameters=None,
            current_config=MASK, program_key=True, removal_step=1))
        # The journal says msiexec was started: the stored choices stand.
        return tool, j.version_check_log(VERSION, VERSION) + j.kept_snapshot_log(MASK) + j.removal_log()

    def stop_after_entry_deleted(self):
        tool, _ = self.stop_after_msiexec()
        # The tool's next step, done by hand, journal first.
        self.prefix.reg_set_dword(j.hklm(j.PROGRAM_KEY), "RemovalStep", 2)
        self.prefix.reg_delete_key(j.hklm(j.INSTALLSHIELD_ENTRY))
        self.assertMachine(leftovers_only(2))
        return tool, j.version_check_log(None, None) + j.leftovers_log()

    def stop_partway_through_folder(self):
        tool, _ = self.stop_after_entry_deleted()
        self.prefix.reg_set_dword(j.hklm(j.PROGRAM_KEY), "RemovalStep", 3)
        folder = self.prefix.unix_path(j.INFO_FOLDER)
        for rel in set(j.LEFTOVER_FILES) - set(PARTLY_DELETED):
            (folder / rel).unlink()
        self.assertMachine(leftovers_only(3, PARTLY_DELETED))
        return tool, j.version_check_log(None, None) + j.leftovers_log(PARTLY_DELETED)

    def stop_while_setup_runs(self):
        p = self.prefix
        tool = self.prepare(mode="wait")
        running = j.start_tool(p, tool, "-enable_logging")
        tool.wait_for_setup_start(running)
        p.kill_processes()
        self.assertEnded(running)
        self.assertLogEndsAt(j.full_run_log(tool, OLD, MASK), "Execute command - [" + j.setup_command(tool, MASK) + "]")
        self.assertMachine(j.removed_state(MASK))
        tool.set_setup_mode("install")
        # Nothing of the old package is left to remove or clean up.
        return tool, j.version_check_log(None, None)


class RemovalInterrupted(ConvergenceCase):
    """Ended while the tool waits for msiexec: a stand-in in place of the
    system's msiexec.exe waits for a signal before it does anything, or
    after it has really removed the package (through msi.dll, as msiexec
    /x does), and every process of the prefix is ended there.  Both rows are
    the side of the snapshot rule where the stored choices are kept: the
    journal says msiexec was started, whatever it got done."""

    def test_after_the_snapshot_is_stored(self):
        self.converge(self.stop_after_snapshot)

    def test_after_msiexec_returns(self):
        self.converge(self.stop_after_msiexec)


class KilledByItsProcessId(ConvergenceCase):
    def test_while_msiexec_removes_in_steps(self):
        self.converge(self.stop_killed_by_process_id)


class CleanupInterrupted(ConvergenceCase):
    """Ended after msiexec, in the tool's own clean-up.  Nothing outside the
    tool runs there to wait on, so the machine is made by hand from a real
    run ended after msiexec returned, doing what the tool does next, each
    after its step in the journal: deleting the InstallShield entry, then
    the first of the information folder's files.  No old version is
    registered any more, so these rows show the leftovers of an interrupted
    clean-up going."""

    def test_after_the_uninstall_entry_is_deleted(self):
        self.converge(self.stop_after_entry_deleted)

    def test_partway_through_the_information_folder(self):
        self.converge(self.stop_partway_through_folder)


class SetupInterrupted(ConvergenceCase):
    """Ended while the setup stand-in waits, the old package gone."""

    def test_while_the_setup_runs(self):
        self.converge(self.stop_while_setup_runs)


class SnapshotTakenAnew(cases.PackageCase):
    """The side of the snapshot rule where the stored choices are replaced:
    the journal is back at 0 after a repair (RemovalInterrupted's rows are
    the side where they are kept)."""

    def test_old_package_installed_again_after_a_repair(self):
        p = self.prefix
        tool = self.prepare()
        self.run_for_log(tool, "-enable_logging")
        self.assertMachine(j.repaired_state(MASK))

        # The new package is taken off and the old one installed again, whole,
        # with other choices: monitor missing, selective suspend off.
        r = j.msiexec(p, "/x", j.NEW_CODE, "/qn")
        self.assertEqual(r.code, 0, r)
        again = j.OldPackage(version="2.0", monitor=False, selective_suspend_mode=0)
        j.install_old(p, again, self.packages)
        j.make_installshield_leftovers(p, again.display_version)

        self.assertEqual(self.run_for_log(tool, "-enable_logging"), j.full_run_log(tool, again, 0x12))
        self.assertMachine(j.repaired_state(0x12))


class OneRunAtATime(cases.PackageCase):
    def setUp(self):
        j.reset_machine(self.prefix)

    def test_a_second_run_while_one_is_active_changes_nothing(self):
        p = self.prefix
        tool = self.prepare(mode="wait")
        first = j.start_tool(p, tool, "-enable_logging")
        tool.wait_for_setup_start(first)
        # The first start has read its mode; a setup started by a second run
        # that wrongly goes on ends at once.
        tool.set_setup_mode("exit 0")

        before = j.machine_state(p)
        log = j.log_path(p).read_bytes()
        temp = sorted(os.listdir(p.temp))
        calls = tool.setup_calls()
        # Not run_tool: it would delete the first run's log.
        for options in ((), ("-enable_logging",), ("-install_only", "-enable_logging")):
            with self.subTest(options=options):
                r = p.run([tool.exe, *options])
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.stdout, BUSY)
                self.assertMachine(before)
                self.assertEqual(tool.setup_calls(), calls)
                self.assertEqual(j.log_path(p).read_bytes(), log)
                self.assertEqual(sorted(os.listdir(p.temp)), temp)

        # The first run goes on as if alone.
        tool.release_setup()
        r = first.wait()
        self.assertEqual(r.code, 0, r)
        self.assertEqual(j.read_log(p), j.full_run_log(tool, OLD, MASK))
        self.assertEqual(r.stdout, j.log_path(p).read_bytes())
        self.assertMachine(j.repaired_state(MASK))

    def test_the_lock_of_a_run_ended_from_outside_is_taken_over(self):
        # A program outside the run opens the lock, so that it outlives the
        # run, and the run's msiexec ends the run as a deployment system's
        # time-out would: the lock is abandoned, not gone.  (The run's own
        # programs end with it, so none of them can keep the lock; a machine
        # that goes down takes the lock with it; the *Interrupted classes show
        # the next run going on after that.)
        p = self.prefix
        tool = self.prepare()
        standin = j.MsiexecStandin(p)
        self.addCleanup(standin.restore)
        self.addCleanup(p.kill_processes)
        go = tool.folder + r"\release-end-parent.txt"
        standin.set_mode("wait " + go, "end_parent 1067")
        first = j.start_tool(p, tool, "-enable_logging")
        standin.wait_for_record("wait " + go, first)
        let_go = j.hold_mutex(p, "open", LOCK_NAME)
        p.unix_path(tool.folder).joinpath("release-end-parent.txt").write_text("go\r\n")
        self.assertEqual(first.wait().code, 1067)
        # The stand-in ends with the run, perhaps before it records that its call returned.
        self.assertEqual(standin.record()[:4], ["cmdline=" + MSIEXEC_COMMAND, "wait " + go, "ok", "end_parent 1067"])

        standin.set_mode("remove " + j.OLD_CODE)
        r = j.run_tool(p, tool, "-uninstall_only", "-enable_logging")
        self.assertEqual(r.code, 0, r)
        log = j.read_log(p)
        # The first run had begun the removal: its choices stand.
        self.assertEqual(log, j.version_check_log(VERSION, VERSION) + j.kept_snapshot_log(MASK) + j.removal_log())
        # Taken over, not passed by: standard output holds the log's lines and nothing else.
        self.assertEqual(r.stdout, j.log_path(p).read_bytes())
        self.assertMachine(j.removed_state(MASK))
        self.assertEqual(standin.record()[-3:], ["cmdline=" + MSIEXEC_COMMAND, "remove " + j.OLD_CODE, "ok"])
        self.assertEqual(let_go().code, 0)


# Every choice recorded (0x1F) and one (0x01): the setup's command line is
# longest with the first.
EVERY_CHOICE = j.OldPackage(version="2.0", utility=False, monitor=False, ss_link_timeout_mode=0, pm_utl_enable=0,
                            selective_suspend_mode=0, disable_ss_link_pm=1)
NO_UTILITY = j.OldPackage(version="2.1", utility=False)
# The longest command line the tool can start: 259 characters.
COMMAND_MAX = 259


def folder_for_command(mask, length):
    """A tool folder under TOOL_FOLDER whose setup command line for `mask`
    is `length` characters long."""
    want = length - len(j.setup_command(j.Tool(None, "", j.SETUP_NAME), mask))
    folder = j.TOOL_FOLDER
    while len(folder) < want:
        # Components of at most 60 characters, none empty.
        rest = want - len(folder) - 1
        folder += "\\" + "d" * (rest if rest <= 60 else min(60, rest - 2))
    assert len(folder) == want, (len(folder), want)
    return folder


def cut_short(tool):
    """The real setup stand-in cut off after its first 4 KiB."""
    path = tool.unix(tool.setup_name)
    path.write_bytes(path.read_bytes()[:4096])


class NoSetupToStart(cases.PackageCase):
    """A full run checks the setup's exact command line and image once the
    choices are recorded, and removes nothing when it could not start it;
    -uninstall_only still removes."""

    def test_a_full_run_removes_nothing_and_uninstall_only_still_removes(self):
        p = self.prefix
        held = "held"
        cases = [
            # name, old package and its mask, tool folder, what is done to the setup, error logged
            ("no setup beside the tool", OLD, MASK, j.TOOL_FOLDER, None, j.NO_SETUP_TO_START.format(2)),
            ("the setup held open by another program", OLD, MASK, j.TOOL_FOLDER, held,
             "ERROR: the setup cannot be held until it starts, nothing removed (err=32)"),
            ("an empty setup file", OLD, MASK, j.TOOL_FOLDER, lambda t: t.unix(t.setup_name).write_bytes(b""),
             j.NOT_A_PROGRAM),
            ("a setup cut short at 4 KiB", OLD, MASK, j.TOOL_FOLDER, cut_short, j.NOT_A_PROGRAM),
            ("a text file under the setup's name", OLD, MASK, j.TOOL_FOLDER,
             lambda t: t.unix(t.setup_name).write_text("TALVERY USB 3.0 Host Driver 2.1 setup\r\n"), j.NOT_A_PROGRAM),
            # One character more than fits, the switches included; the path alone fits.
            ("a long folder with every choice", EVERY_CHOICE, 0x1F, folder_for_command(0x1F, COMMAND_MAX + 1),
             "intact", j.COMMAND_TOO_LONG),
            ("a longer folder with one choice", NO_UTILITY, 0x01, folder_for_command(0x01, COMMAND_MAX + 1),
             "intact", j.COMMAND_TOO_LONG),
        ]
        for name, old, mask, folder, spoil, error in cases:
            with self.subTest(name):
                j.reset_machine(p)
                tool = self.prepare(old, folder=folder, setup_name=j.SETUP_NAME if spoil else None)
                let_go = None
                if spoil == held:
                    let_go = self.hold(tool.unix(tool.setup_name))
                elif callable(spoil):
                    spoil(tool)
                before = j.machine_state(p)
                try:
                    log = self.run_for_log(tool, "-enable_logging")
                finally:
                    if let_go:
                        let_go()
                # The choices are recorded first; nothing after the check, no installation phase.
                self.assertEqual(log, j.version_check_log(old.display_version, old.display_version)
                                 + j.snapshot_log(old, mask) + [error])
                # The old package still works: programs, parameters, both entries, its folder.
                self.assertMachine(dataclasses.replace(before, current_config=mask, program_key=True))
                self.assertEqual(tool.setup_calls(), [])

                log = self.run_for_log(tool, "-uninstall_only", "-enable_logging")
                self.assertEqual(log, j.version_check_log(old.display_version, old.display_version)
                                 + j.snapshot_log(old, mask) + j.removal_log())
                self.assertMachine(j.removed_state(mask))

    def test_the_longest_command_line_that_fits_is_started(self):
        p = self.prefix
        j.reset_machine(p)
        tool = self.prepare(EVERY_CHOICE, folder=folder_for_command(0x1F, COMMAND_MAX))
        self.assertEqual(len(j.setup_command(tool, 0x1F)), COMMAND_MAX)
        # The log cuts its line of the command; the setup's own record has it whole.
        self.assertEqual(self.run_for_log(tool, "-enable_logging"), j.as_logged(j.full_run_log(tool, EVERY_CHOICE, 0x1F)))
        self.assertMachine(j.repaired_state(0x1F))
        self.assertEqual([c["cmdline"] for c in tool.setup_calls()], [j.setup_command(tool, 0x1F)])


class StandardOutputAlone(cases.PackageCase):
    """A machine without an old package; the setup stand-in ends at once."""

    def test_every_line_reaches_standard_output_when_the_log_file_cannot_be_made(self):
        p = self.prefix
        log = j.log_path(p)
        tool = self.place_tool(mode="exit 0")
        r = j.run_tool(p, tool, "-enable_logging")
        self.assertEqual(r.code, 0, r)
        lines = log.read_bytes()
        self.assertEqual(r.stdout, lines)
        self.assertIn(b"<--{InstallNewDriver}\r\n", lines)
        log.unlink()
        temp = sorted(os.listdir(p.temp))

        def plant_folder():
            log.mkdir()
            return lambda: self.assertEqual(list(log.iterdir()), [])

        def hold_earlier_log():
            log.write_bytes(b"an earlier run's log\r\n")
            let_go = self.hold(log)

            def check():
                let_go()
                self.assertEqual(log.read_bytes(), b"an earlier run's log\r\n")
            return check

        def missing_temp():
            return lambda: self.assertFalse((p.drive_c / "nope").exists())

        missing = r"C:\nope\Temp"
        held = b"pkgmend: the log's name is held by another program; this run's log is "
        cases = [
            # name, puts something in the log's way and returns the check of it afterwards,
            # environment, whether the run's log keeps a name of its own
            ("a folder at the log's name", plant_folder, {}, True),
            ("the earlier log held open by another program", hold_earlier_log, {}, True),
            ("Temp names a missing folder", missing_temp, {"TEMP": missing, "TMP": missing}, False),
        ]
        for name, block, env, own in cases:
            with self.subTest(name):
                p.remove(log)
                # Each run as the first found the machine: its record of how it ended gone.
                p.reg_delete_key(j.hklm(j.PROGRAM_KEY))
                check = block()
                r = p.run([tool.exe, "-enable_logging"], env_overrides=env)
                self.assertEqual(r.code, 0, r)
                if own:
                    # The log's name is taken: the lines go to a file of the run's own, which
                    # standard output names first.
                    self.assertTrue(r.stdout.startswith(held), r)
                    first, rest = r.stdout.split(b"\r\n", 1)
                    kept = p.unix_path(first[len(held):].decode("cp1252"))
                    self.assertRegex(kept.name, r"^pkgmend-\d{8}T\d{6}Z-\d+\.log$")
                    self.assertEqual(kept.read_bytes(), lines)
                    self.assertEqual(rest, lines)
                    p.remove(kept)
                else:
                    self.assertEqual(r.stdout, lines)
                check()
                # Nor was a file of the log's making left in Temp.
                self.assertEqual(sorted(n for n in os.listdir(p.temp) if n != "pkgmend.log"), temp)
