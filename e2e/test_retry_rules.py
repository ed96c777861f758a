"""The rules that keep a retry safe, on the journey packages under Wine:
the journal beside CurrentConfig, not a guess from the uninstall entries,
decides which stored choices stand and which leftovers go; the removal
never restarts the machine by itself, and a restart it needs holds the
setup back for the run after it; no run changes anything while Windows
Installer is busy with another installation.

    /usr/bin/python3 e2e/run.py e2e/test_retry_rules.py"""

import dataclasses

import cases
import journey as j

OLD, MASK = cases.OLD, cases.MASK
VERSION = OLD.display_version
INSTALLER_MUTEX = r"Global\_MSIExecute"
REGISTERED_AGAIN = ("An earlier removal did not finish, but a package of the old product code is registered: "
                    "its folder stays")


class Journal(cases.PackageCase):
    def setUp(self):
        j.reset_machine(self.prefix)

    def test_the_information_folder_goes_only_after_a_removal_of_ours_left_no_package(self):
        # A machine repaired earlier (CurrentConfig stored), then a package
        # of the old product code registered at a version that needs no
        # repair, with its information folder.
        p = self.prefix
        cases = [
            # name, InstallShield entry, Windows Installer entry, journal, the folder goes
            ("both entries at 2.10", "2.10.0.0", "2.10.0.0", None, False),
            ("both entries at 3.0", "3.0.0.0", "3.0.0.0", None, False),
            ("the InstallShield entry alone at 2.10", "2.10.0.0", None, None, False),
            ("the InstallShield entry alone at 3.0", "3.0.0.0", None, None, False),
            ("the Windows Installer entry alone at 2.10", None, "2.10.0.0", None, False),
            ("the Windows Installer entry alone at 3.0", None, "3.0.0.0", None, False),
            ("3.0 registered after a removal of ours stopped", "3.0.0.0", "3.0.0.0", 3, False),
            # The other side: no entry at all.
            ("a removal of ours stopped in the folder", None, None, 3, True),
            ("an earlier version's removal stopped (no journal)", None, None, None, True),
        ]
        tool = j.place_tool(p, setup_name=None)
        for name, installshield, installer, step, goes in cases:
            with self.subTest(name):
                p.reset(reg_keys=[j.hklm(j.PROGRAM_KEY), j.hklm(j.INSTALLSHIELD_ENTRY), j.hklm(j.INSTALLER_ENTRY)],
                        paths=[j.INFO_PARENT])
                j.make_installshield_leftovers(p, installshield or "2.1.0.0")
                if installshield is None:
                    p.reg_delete_key(j.hklm(j.INSTALLSHIELD_ENTRY))
                if installer is not None:
                    p.reg_set_sz(j.hklm(j.INSTALLER_ENTRY), "DisplayVersion", installer)
                p.reg_set_dword(j.hklm(j.PROGRAM_KEY), "CurrentConfig", MASK)
                if step is not None:
                    p.reg_set_dword(j.hklm(j.PROGRAM_KEY), "RemovalStep", step)
                before = j.machine_state(p)

                log = self.run_for_log(tool, "-uninstall_only", "-enable_logging")
                check = j.version_check_log(installshield, installer)
                if goes:
                    self.assertEqual(log, check + j.leftovers_log(journal=step is not None))
                    self.assertMachine(dataclasses.replace(before, leftover_folder=None,
                                                           removal_step=None if step is None else 0))
                else:
                    self.assertEqual(log, check + ([REGISTERED_AGAIN] if step else []))
                    self.assertMachine(before)

    def test_a_package_only_its_installshield_entry_names_gets_its_own_choices(self):
        # The old package is whole, with the defaults (no choice), but its
        # Windows Installer entry is gone; a stale CurrentConfig from an
        # earlier repair asks for every switch.  No journal: nothing of ours
        # began a removal here.
        p = self.prefix
        old = j.OldPackage(version="2.1")
        tool = self.prepare(old)
        p.reg_delete_key(j.hklm(j.INSTALLER_ENTRY))
        p.reg_set_dword(j.hklm(j.PROGRAM_KEY), "CurrentConfig", 0x1F)

        log = self.run_for_log(tool, "-enable_logging")
        self.assertEqual(log, j.version_check_log(old.display_version, None) + j.snapshot_log(old, 0)
                         + j.removal_log() + j.installation_log(tool, 0))
        self.assertMachine(j.repaired_state(0))
        self.assertEqual([c["cmdline"] for c in tool.setup_calls()], [j.setup_command(tool, 0)])


class RemovalExitCodes(cases.PackageCase):
    def test_no_restart_halfway_and_a_failed_removal_leaves_the_package(self):
        p = self.prefix
        cases = [
            # msiexec's exit code, whether it removed the package first
            (3010, True),
            (1641, True),
            (1603, False),
        ]
        for code, removes in cases:
            with self.subTest(exit_code=code):
                j.reset_machine(p)
                # The setup's own msiexec would reach the stand-in too: it installs nothing.
                tool = self.prepare(mode="exit 0")
                before = j.machine_state(p)
                standin = j.MsiexecStandin(p)
                try:
                    standin.set_mode(*(["remove " + j.OLD_CODE] if removes else []), f"exit {code}")
                    log = self.run_for_log(tool, "-enable_logging")
                    record = standin.record()
                finally:
                    standin.restore()
                # Windows Installer is told not to restart the machine by itself.
                self.assertTrue(record[0].endswith(" /norestart"), record)
                self.assertEqual(record[0], "cmdline=" + j.REMOVAL_COMMAND)
                road = j.version_check_log(VERSION, VERSION) + j.snapshot_log(OLD, MASK) + j.removal_log(code)
                if removes:
                    # Removed, a restart needed: the setup waits for the run after it.
                    self.assertEqual(log, road)
                    self.assertMachine(dataclasses.replace(j.removed_state(MASK), removal_step=4))
                    self.assertEqual(tool.setup_calls(), [])
                else:
                    # Still installed: its entry and folder stay, and no setup beside it.
                    self.assertEqual(log, road)
                    self.assertMachine(dataclasses.replace(before, current_config=MASK, program_key=True,
                                                           removal_step=1))
                    self.assertEqual(tool.setup_calls(), [])


class InstallerBusy(cases.PackageCase):
    def test_no_run_changes_anything_while_another_installation_runs(self):
        p = self.prefix
        j.reset_machine(p)
        tool = self.prepare()
        p.reg_set_dword(j.hklm(j.PROGRAM_KEY), "CurrentConfig", MASK)
        p.reg_set_dword(j.hklm(j.PROGRAM_KEY), "InstallerWaitSeconds", 1)
        before = j.machine_state(p)
        busy = [j.INSTALLER_BUSY_WAIT.format(1), j.INSTALLER_BUSY]

        let_go = j.hold_mutex(p, "own", INSTALLER_MUTEX)
        try:
            cases = [
                # options, log
                (("-enable_logging",), busy),
                (("-uninstall_only", "-enable_logging"), busy),
                # -install_only waits before its version check.
                (("-install_only", "-enable_logging"), busy),
                ((), None),
            ]
            for options, expected in cases:
                with self.subTest(options=options):
                    r = j.run_tool(p, tool, *options)
                    self.assertEqual(r.code, 0, r)
                    self.assertEqual(j.read_log(p), expected)
                    # Standard output: the log's lines, if any, with the word for whoever
                    # started the run after the error line.
                    error = (j.INSTALLER_BUSY + "\r\n").encode()
                    said = (j.log_path(p).read_bytes().replace(error, error + j.INSTALLER_BUSY_STDOUT) if expected
                            else j.INSTALLER_BUSY_STDOUT)
                    self.assertEqual(r.stdout, said)
                    self.assertMachine(before)
                    self.assertEqual(tool.setup_calls(), [])
        finally:
            self.assertEqual(let_go().code, 0)

        # The mutex there but free: the run goes on at once.
        let_go = j.hold_mutex(p, "free", INSTALLER_MUTEX)
        try:
            self.assertEqual(self.run_for_log(tool, "-enable_logging"), j.full_run_log(tool, OLD, MASK))
        finally:
            self.assertEqual(let_go().code, 0)
        self.assertMachine(j.repaired_state(MASK))


class JournalLeftAtTheFolder(cases.PackageCase):
    def test_a_package_installed_again_gets_its_own_choices(self):
        # A read-only file keeps the information folder, so the journal stays
        # at 3 after an otherwise complete repair.  When the old package is
        # installed again later with other choices, Windows Installer's entry
        # is back at an old version, which a removal past its first step has
        # taken away for certain: the package's own choices (0x12) are read,
        # not the stale ones.
        p = self.prefix
        j.reset_machine(p)
        tool = self.prepare()
        (p.unix_path(j.INFO_FOLDER) / "setup.ini").chmod(0o444)
        log = self.run_for_log(tool, "-enable_logging")
        self.assertIn("ERROR: the information folder is still there, the next run goes on with it", log)
        self.assertEqual(p.reg_query(j.hklm(j.PROGRAM_KEY), "RemovalStep").value, 3)

        r = j.msiexec(p, "/x", j.NEW_CODE, "/qn")
        self.assertEqual(r.code, 0, r)
        again = j.OldPackage(version="2.0", monitor=False, selective_suspend_mode=0)
        j.install_old(p, again, self.packages)
        j.make_installshield_leftovers(p, again.display_version)
        log = self.run_for_log(tool, "-enable_logging")
        self.assertEqual(log[:log.index("<--{GetCurrentConfig}") + 1],
                         j.version_check_log(again.display_version, again.display_version)
                         + j.snapshot_log(again, 0x12))
