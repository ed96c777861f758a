"""Never both packages, never neither, on the journey packages under Wine:
-install_only starts nothing beside a registered old package, and does start
the setup beside the InstallShield entry a removal could not delete; the setup
checked before the removal cannot be deleted, emptied or renamed before it
starts; a removal that leaves deletes for the restart holds the setup back
until after it, also when the run that heard of them was ended; the loader's refusals are found before the removal; an
uninstall entry Windows Installer does not know goes with the removal; the
busy test reads Windows Installer's mutex without taking it; any journal
value but a DWORD 0 says a removal began.

    /usr/bin/python3 e2e/run.py e2e/test_both_or_neither.py"""

import dataclasses
import struct

import cases
import harness
import journey as j

OLD, MASK = cases.OLD, cases.MASK
VERSION = OLD.display_version
INSTALLER_MUTEX = r"Global\_MSIExecute"
PROGRAM_KEY = j.hklm(j.PROGRAM_KEY)
SESSION_MANAGER = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager"


def outcome(prefix):
    """LastMode, LastOutcome and LastStatus of the record."""
    return tuple(prefix.reg_query(PROGRAM_KEY, n).value for n in ("LastMode", "LastOutcome", "LastStatus"))


def with_standin(prefix, directives, run):
    """run() with the msiexec stand-in in place, following `directives`;
    returns what run() returns and the stand-in's record."""
    standin = j.MsiexecStandin(prefix)
    try:
        standin.set_mode(*directives)
        result = run()
        return result, standin.record()
    finally:
        standin.restore()


class SplitPair(cases.PackageCase):
    def test_install_only_starts_nothing_beside_the_old_package(self):
        p = self.prefix
        situations = [
            # what the removal-only run met, msiexec's directives (None: busy before it), its outcome
            ("msiexec fails", ["exit 1603"], ("uninstall_only", "removal-failed", 1603)),
            ("Windows Installer busy in msiexec", ["exit 1618"], ("uninstall_only", "busy", 1618)),
            ("Windows Installer busy before msiexec", None, ("uninstall_only", "busy", 1618)),
        ]
        for name, directives, first in situations:
            with self.subTest(name):
                j.reset_machine(p)
                tool = self.prepare()
                if directives is None:
                    p.reg_set_dword(PROGRAM_KEY, "InstallerWaitSeconds", 0)
                    let_go = j.hold_mutex(p, "own", INSTALLER_MUTEX)
                    try:
                        self.run_tool(tool, "-uninstall_only")
                    finally:
                        self.assertEqual(let_go().code, 0)
                else:
                    with_standin(p, directives, lambda: self.run_tool(tool, "-uninstall_only"))
                self.assertEqual(outcome(p), first)
                before = j.machine_state(p)
                self.assertEqual(before.old_product, VERSION)

                log = self.run_for_log(tool, "-install_only", "-enable_logging")
                self.assertEqual(log, j.version_check_log(VERSION, VERSION) + [j.OLD_PACKAGE_INSTALLED])
                self.assertEqual(outcome(p), ("install_only", "old-package-installed", 1638))
                self.assertEqual(tool.setup_calls(), [])
                self.assertMachine(before)
                r = j.run_tool(p, tool, "-install_only", "-msi_exit_code")
                self.assertEqual(r.code, 1603, r)
                self.assertEqual(tool.setup_calls(), [])

    def test_install_only_starts_beside_the_entry_a_removal_could_not_delete(self):
        # A subkey keeps the InstallShield entry from being deleted; the real
        # msiexec removes the package itself.
        p = self.prefix
        j.reset_machine(p)
        tool = self.prepare()
        p.reg_set_sz(j.hklm(j.INSTALLSHIELD_ENTRY) + "\\Sub", "Keep", "subkey")
        log = self.run_for_log(tool, "-uninstall_only", "-enable_logging")
        self.assertIn(j.ENTRY_STAYS, log)
        self.assertEqual(outcome(p), ("uninstall_only", "removed", 0))
        self.assertEqual(p.reg_query(PROGRAM_KEY, "RemovalStep").value, 3)
        state = j.machine_state(p)
        self.assertIsNone(state.old_product)

        for run in (1, 2):
            with self.subTest(run=run):
                log = self.run_for_log(tool, "-install_only", "-enable_logging")
                self.assertEqual(log, j.version_check_log(VERSION) + [j.ENTRY_LEFT] + j.installation_log(tool, MASK))
                self.assertEqual(outcome(p), ("install_only", "installed", 0))
                self.assertEqual([c["cmdline"] for c in tool.setup_calls()][-1], j.setup_command(tool, MASK))
                self.assertEqual(p.reg_query(j.hklm(j.INSTALLSHIELD_ENTRY) + "\\Sub", "Keep").value, "subkey")


class SetupHeld(cases.PackageCase):
    def test_the_setup_checked_is_the_setup_that_starts(self):
        # While msiexec removes the package, another program tries to
        # delete, empty and rename the setup, and to rename its folder.
        p = self.prefix
        j.reset_machine(p)
        # The setup's own msiexec would reach the stand-in too: it installs nothing.
        tool = self.prepare(mode="exit 0")
        setup = tool.folder + "\\" + tool.setup_name
        tries = [f"try delete {setup}", f"try write {setup}", f"try rename {setup}", f"try rename {tool.folder}"]
        log, record = with_standin(p, ["remove " + j.OLD_CODE, *tries, "exit 0"],
                                   lambda: self.run_for_log(tool, "-enable_logging"))
        # Every try refused: a sharing violation.
        refused = [line for t in tries for line in (t, "failed 32")]
        start = record.index(tries[0])
        self.assertEqual(record[start:start + len(refused)], refused)
        self.assertEqual(log, j.full_run_log(tool, OLD, MASK))
        self.assertMachine(j.removed_state(MASK))
        self.assertEqual([c["cmdline"] for c in tool.setup_calls()], [j.setup_command(tool, MASK)])

    def test_a_setup_that_cannot_be_held_removes_nothing(self):
        p = self.prefix
        j.reset_machine(p)
        tool = self.prepare()
        before = j.machine_state(p)
        let_go = self.hold(tool.unix(tool.setup_name))
        try:
            log = self.run_for_log(tool, "-enable_logging")
        finally:
            let_go()
        self.assertEqual(log, j.version_check_log(VERSION, VERSION) + j.snapshot_log(OLD, MASK)
                         + ["ERROR: the setup cannot be held until it starts, nothing removed (err=32)"])
        self.assertMachine(dataclasses.replace(before, current_config=MASK, program_key=True))
        self.assertEqual(outcome(p), ("full", "no-setup", 32))


class RestartBetween(cases.PackageCase):
    # The removal's runs: a full run, or the removal and the installation apart.
    RUNS = (("a full run", [("-enable_logging",)]),
            ("-uninstall_only, then -install_only",
             [("-uninstall_only", "-enable_logging"), ("-install_only", "-enable_logging")]))
    PENDING = j.NEW_FOLDER + r"\driver.txt"
    # An installation that waits for the restart.
    WAITS = ["-->{InstallNewDriver}", j.SETUP_WAITS_FOR_RESTART, "<--{InstallNewDriver}"]

    def old_package_and_a_file_in_use(self):
        """The old installation, and a file of the new package's folder that
        msiexec leaves to the restart: the new package puts one of the same
        name there. The tool and that file's Unix path."""
        j.reset_machine(self.prefix)
        tool = self.prepare()
        target = self.prefix.unix_path(self.PENDING)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text("in use\r\n")
        return tool, target

    def restart_then_the_setup_runs(self, tool, target, options):
        """The restart does the pending deletes (of `target`, when given),
        clears the list and drops the removal's mark; the run with
        `options` after it starts the setup."""
        self.assertTrue(self.prefix.reg_key_exists(PROGRAM_KEY + r"\RestartPending"))
        self.prefix.restart_windows()
        self.assertFalse(self.prefix.reg_key_exists(PROGRAM_KEY + r"\RestartPending"))
        if target is not None:
            self.assertFalse(target.exists())
        log = self.run_for_log(tool, *options)
        self.assertEqual(log, j.version_check_log() + j.installation_log(tool, MASK)[:1] + j.journal_log(0)
                         + j.installation_log(tool, MASK)[1:])
        self.assertEqual([c["cmdline"] for c in tool.setup_calls()], [j.setup_command(tool, MASK)])
        self.assertMachine(j.repaired_state(MASK))
        if target is not None:
            self.assertTrue(target.exists(), "the new package's file outlives the restart")

    def test_the_setup_waits_for_the_restart_that_finishes_the_removal(self):
        # With a file left to the restart, and with none: a restart that
        # renames nothing (a driver's service marked for deletion).
        p = self.prefix
        for (name, runs), listed in ((r, listed) for r in self.RUNS for listed in (True, False)):
            with self.subTest(name, listed=listed):
                tool, target = self.old_package_and_a_file_in_use()
                leaves = ["delete_at_restart " + self.PENDING] if listed else []
                if not listed:
                    target = None
                log, _ = with_standin(p, ["remove " + j.OLD_CODE] + leaves + ["exit 3010"],
                                      lambda: self.run_for_log(tool, *runs[0]))
                self.assertEqual(log, j.version_check_log(VERSION, VERSION) + j.snapshot_log(OLD, MASK)
                                 + j.removal_log(3010))
                self.assertEqual(outcome(p)[1:], ("restart-needed", 3010))
                self.assertEqual(p.reg_query(PROGRAM_KEY, "RemovalStep").value, 4)
                self.assertEqual(tool.setup_calls(), [])

                # Not restarted yet: the installation waits again.
                log = self.run_for_log(tool, *runs[-1])
                self.assertEqual(log, j.version_check_log() + self.WAITS)
                self.assertEqual(outcome(p)[1:], ("restart-needed", 3010))
                self.assertEqual(tool.setup_calls(), [])

                self.restart_then_the_setup_runs(tool, target, runs[-1])

    def test_a_restart_an_ended_run_could_not_record_holds_the_setup_back(self):
        # The run is ended while msiexec removes the package, as a deployment
        # system's time-out would; the removal goes on to leave a file to the
        # restart. The next run's msiexec finds the package gone (1605).
        p = self.prefix
        removal = j.removal_log(1605, deletes_pending=True)
        for name, runs in self.RUNS:
            with self.subTest(name):
                tool, target = self.old_package_and_a_file_in_use()
                r, _ = with_standin(p, ["remove " + j.OLD_CODE, "delete_at_restart " + self.PENDING, "end_parent 1067"],
                                    lambda: j.run_tool(p, tool, *runs[0]))
                self.assertEqual(r.code, 1067, r)
                self.assertEqual(p.reg_query(PROGRAM_KEY, "RemovalStep").value, 1)

                log = self.run_for_log(tool, *runs[0])
                head = j.version_check_log(VERSION) + j.kept_snapshot_log(MASK) + removal
                if len(runs) == 1:
                    self.assertEqual(log, head + self.WAITS)
                    self.assertEqual(outcome(p)[1:], ("restart-needed", 3010))
                else:
                    self.assertEqual(log, head)
                    log = self.run_for_log(tool, *runs[1])
                    self.assertEqual(log, j.version_check_log() + self.WAITS)
                    self.assertEqual(outcome(p), ("install_only", "restart-needed", 3010))
                self.assertEqual(p.reg_query(PROGRAM_KEY, "RemovalStep").value, 4)
                self.assertEqual(tool.setup_calls(), [])

                self.restart_then_the_setup_runs(tool, target, runs[-1])


def patched(data, **fields):
    """The image with optional-header fields replaced: magic (2 bytes at
    0), section_alignment (32), image_size (56)."""
    data = bytearray(data)
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    offsets = {"magic": (0, "<H"), "section_alignment": (32, "<I"), "image_size": (56, "<I")}
    for name, value in fields.items():
        at, kind = offsets[name]
        struct.pack_into(kind, data, optional + at, value)
    return bytes(data)


class LoaderRefuses(cases.PackageCase):
    def test_headers_the_loader_refuses_remove_nothing(self):
        p = self.prefix
        rows = [
            ("PE32+ magic on an i386 machine field", {"magic": 0x20B}),
            ("SizeOfImage of 0", {"image_size": 0}),
            ("SectionAlignment of 3", {"section_alignment": 3}),
        ]
        for name, fields in rows:
            with self.subTest(name):
                j.reset_machine(p)
                tool = self.prepare()
                path = tool.unix(tool.setup_name)
                path.write_bytes(patched(path.read_bytes(), **fields))
                before = j.machine_state(p)
                log = self.run_for_log(tool, "-enable_logging")
                self.assertEqual(log, j.version_check_log(VERSION, VERSION) + j.snapshot_log(OLD, MASK)
                                 + [j.NOT_A_PROGRAM])
                self.assertMachine(dataclasses.replace(before, current_config=MASK, program_key=True))
                self.assertEqual(outcome(p), ("full", "no-setup", 193))

    def test_a_setup_that_dies_while_loading_is_retried_with_the_recorded_choices(self):
        p = self.prefix
        j.reset_machine(p)
        tool = self.prepare()
        path = tool.unix(tool.setup_name)
        whole = path.read_bytes()
        path.write_bytes(whole.replace(b"msvcrt.dll", b"msvcrx.dll"))    # a library nobody has
        log = self.run_for_log(tool, "-enable_logging")
        installation = j.installation_log(tool, MASK, setup_exit=0xC0000135 - 2**32)
        self.assertEqual(log, j.version_check_log(VERSION, VERSION) + j.snapshot_log(OLD, MASK) + j.removal_log()
                         + installation[:-1]
                         + ["ERROR: the setup could not be loaded, a library it needs is missing or unusable "
                            "(err=0xC0000135)", installation[-1]])
        self.assertEqual(outcome(p), ("full", "setup-failed", 0xC0000135))
        self.assertMachine(j.removed_state(MASK))

        path.write_bytes(whole)
        log = self.run_for_log(tool, "-enable_logging")
        self.assertEqual(log, j.version_check_log() + j.installation_log(tool, MASK))
        self.assertEqual([c["cmdline"] for c in tool.setup_calls()], [j.setup_command(tool, MASK)])
        self.assertMachine(j.repaired_state(MASK))


class OrphanedEntry(cases.PackageCase):
    def test_an_entry_windows_installer_does_not_know_goes_with_the_removal(self):
        # The InstallShield leftovers and an uninstall entry under the old
        # product code, but no package in Windows Installer: msiexec says 1605.
        p = self.prefix
        j.reset_machine(p)
        j.make_installshield_leftovers(p, VERSION)
        p.reg_set_sz(j.hklm(j.INSTALLER_ENTRY), "DisplayVersion", VERSION)
        tool = self.place_tool()
        log = self.run_for_log(tool, "-enable_logging")
        removal = j.removal_log(1605, orphan=True)
        self.assertEqual(log[log.index(removal[0]):log.index(removal[-1]) + 1], removal)
        self.assertFalse(p.reg_key_exists(j.hklm(j.INSTALLER_ENTRY)))
        self.assertEqual(len(tool.setup_calls()), 1)
        self.assertEqual(outcome(p), ("full", "repaired", 0))
        # The next run finds nothing old: no msiexec, no snapshot.
        log = self.run_for_log(tool, "-uninstall_only", "-enable_logging")
        self.assertEqual(log, j.version_check_log())
        self.assertEqual(outcome(p), ("uninstall_only", "nothing-to-do", 0))


class MutexNotTaken(cases.PackageCase):
    def test_the_busy_test_leaves_an_abandoned_mutex_as_it_found_it(self):
        # Abandoned by its owner and kept by another handle: a wait on it
        # would take it and clear the mark; reading its state leaves it.
        p = self.prefix
        j.reset_machine(p)
        tool = j.place_tool(p, setup_name=None)
        owner = j.hold_mutex(p, "abandon", INSTALLER_MUTEX)
        keeper = j.hold_mutex(p, "open", INSTALLER_MUTEX, tag="-keeper")
        try:
            self.assertEqual(owner().code, 0)
            log = self.run_for_log(tool, "-uninstall_only", "-enable_logging")
            self.assertEqual(log, j.version_check_log())
            state = p.run([harness.helper("hold_mutex"), "state", INSTALLER_MUTEX, "-", "-"])
            self.assertEqual(state.code, 0x80, "still abandoned: nobody took it")
        finally:
            self.assertEqual(keeper().code, 0)


class JournalValues(cases.PackageCase):
    def test_any_value_but_a_dword_0_says_a_removal_began(self):
        # msiexec ended halfway: programs and parameters gone, its entry
        # still there.  Read again the choices would be 0x03.
        p = self.prefix
        values = [("a text", "sz", "1"), ("a number never written", "dword", 5), ("all ones", "dword", 0xFFFFFFFF)]
        for name, kind, value in values:
            with self.subTest(name):
                j.reset_machine(p)
                tool = self.prepare()
                p.reg_set_dword(PROGRAM_KEY, "CurrentConfig", MASK)
                p.reg_set(PROGRAM_KEY, "RemovalStep", kind, value)
                p.reg_delete_key(j.hklm(r"SYSTEM\CurrentControlSet\Services\hcx3xhc"))
                p.reg_delete_key(j.hklm(r"SYSTEM\CurrentControlSet\Services\hcx3hub"))
                for program in j.COMPANIONS:
                    p.remove(p.unix_path(j.APP_FOLDER + "\\" + program))
                log = self.run_for_log(tool, "-uninstall_only", "-enable_logging")
                self.assertEqual(log[:log.index("<--{GetCurrentConfig}") + 1],
                                 j.version_check_log(VERSION, VERSION) + j.kept_snapshot_log(MASK, 1))
                self.assertEqual(p.reg_query(PROGRAM_KEY, "CurrentConfig").value, MASK)
