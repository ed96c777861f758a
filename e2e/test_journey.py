"""The whole upgrade journey on real Windows Installer packages: an old 2.0
or 2.1 installation with InstallShield leftovers, pkgmend.exe beside the
setup stand-in, and the machine checked afterwards as well as the log.

    /usr/bin/python3 e2e/run.py e2e/test_journey.py"""

import shutil

import harness
import journey as j

# The Overview's example: utility missing, U1/U2 disabled (here through the
# controller driver's DisableSSLinkPM).
OVERVIEW_OLD = j.OldPackage(version="2.1", utility=False, disable_ss_link_pm=1)


class JourneyCase(harness.WineTestCase):
    maxDiff = None      # a log that differs is shown whole

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.packages = j.build_packages()

    def setUp(self):
        j.reset_machine(self.prefix)

    def prepare(self, old, leftovers=True, mode="install"):
        """An old installation (with its InstallShield leftovers) and the tool folder."""
        j.install_old(self.prefix, old, self.packages)
        if leftovers:
            j.make_installshield_leftovers(self.prefix, old.display_version)
        return j.place_tool(self.prefix, mode=mode, packages=self.packages)

    def run_tool(self, tool, *options):
        r = j.run_tool(self.prefix, tool, *options)
        self.assertEqual(r.code, 0, r)
        return j.read_log(self.prefix)

    def assertLog(self, got, expected):
        self.assertIsNotNone(got, "no log was written")
        self.assertEqual(got, expected)

    def assertMachine(self, expected):
        got = j.machine_state(self.prefix)
        self.assertEqual(got, expected, "\nmachine:\n" + "\n".join(got.describe()))
        return got

    def assertSetupCalls(self, tool, masks):
        """The stand-in was started once per mask, each time with the switches it asks for."""
        self.assertEqual([c["cmdline"] for c in tool.setup_calls()], [j.setup_command(tool, m) for m in masks])


class FullRun(JourneyCase):
    def test_overview_road_on_old_21(self):
        tool = self.prepare(OVERVIEW_OLD)
        log = self.run_tool(tool, "-enable_logging")
        self.assertLog(log, j.full_run_log(tool, OVERVIEW_OLD, 0x05))
        self.assertMachine(j.repaired_state(0x05))
        self.assertSetupCalls(tool, [0x05])
        # Only the old setup's own folder goes, not the shared one above it.
        self.assertTrue(self.prefix.unix_path(j.INFO_PARENT).is_dir())

    def test_other_versions_and_choices(self):
        every = j.OldPackage(version="2.0", utility=False, monitor=False, ss_link_timeout_mode=0,
                             pm_utl_enable=0, selective_suspend_mode=0, disable_ss_link_pm=1)
        cases = [
            # U1/U2 disabled through the hub driver this time.
            ("2.0, utility missing, U1/U2 disabled", j.OldPackage(version="2.0", utility=False, ss_link_timeout_mode=0), 0x05),
            ("2.0, every choice", every, 0x1F),
            ("2.1, no choice, stale CurrentConfig", j.OldPackage(version="2.1"), 0x00),
        ]
        for name, old, mask in cases:
            with self.subTest(name):
                j.reset_machine(self.prefix)
                tool = self.prepare(old)
                # A value left by an earlier run is replaced, by 0 too.
                self.prefix.reg_set_dword(j.hklm(j.PROGRAM_KEY), "CurrentConfig", 0x1F)
                log = self.run_tool(tool, "-enable_logging")
                self.assertLog(log, j.full_run_log(tool, old, mask))
                self.assertMachine(j.repaired_state(mask))
                self.assertSetupCalls(tool, [mask])

    def test_second_run_on_repaired_machine(self):
        tool = self.prepare(OVERVIEW_OLD)
        self.run_tool(tool)
        repaired = self.assertMachine(j.repaired_state(0x05))

        log = self.run_tool(tool, "-enable_logging")
        self.assertLog(log, j.version_check_log(None, None) + j.installation_log(tool, 0x05))
        self.assertMachine(repaired)
        self.assertSetupCalls(tool, [0x05, 0x05])


class SplitRuns(JourneyCase):
    # Monitor missing and selective suspend off: another mask than the full-run journeys.
    OLD = j.OldPackage(version="2.1", monitor=False, selective_suspend_mode=0)
    MASK = 0x12

    def test_uninstall_only_then_install_only_equals_one_full_run(self):
        tool = self.prepare(self.OLD)
        full_log = self.run_tool(tool, "-enable_logging")
        self.assertLog(full_log, j.full_run_log(tool, self.OLD, self.MASK))
        full = self.assertMachine(j.repaired_state(self.MASK))

        j.reset_machine(self.prefix)
        tool = self.prepare(self.OLD)
        removal_log = self.run_tool(tool, "-uninstall_only", "-enable_logging")
        self.assertMachine(j.removed_state(self.MASK))
        self.assertSetupCalls(tool, [])

        install_log = self.run_tool(tool, "-enable_logging", "-install_only")
        self.assertMachine(full)
        self.assertSetupCalls(tool, [self.MASK])
        self.assertLog(removal_log + install_log, full_log)
        self.assertLog(install_log, j.installation_log(tool, self.MASK))

    def test_resume_after_interruption(self):
        tool = self.prepare(OVERVIEW_OLD, mode="wait")
        running = j.start_tool(self.prefix, tool, "-enable_logging")
        tool.wait_for_setup_start()
        # The machine goes down while the setup is still running.
        self.prefix.kill_processes()
        with self.assertRaises(harness.HarnessError):
            running.wait()      # killed: no exit code reported

        road = j.full_run_log(tool, OVERVIEW_OLD, 0x05)
        started = road.index("Execute command - [" + j.setup_command(tool, 0x05) + "]")
        self.assertLog(j.read_log(self.prefix), road[:started + 1])
        self.assertMachine(j.removed_state(0x05))

        tool.set_setup_mode("install")
        log = self.run_tool(tool, "-install_only", "-enable_logging")
        self.assertLog(log, j.installation_log(tool, 0x05))
        self.assertMachine(j.repaired_state(0x05))
        self.assertSetupCalls(tool, [0x05, 0x05])


class NothingToRepair(JourneyCase):
    def test_no_old_package_and_no_setup(self):
        tool = j.place_tool(self.prefix, setup_name=None)
        # An older release's setup does not match the name the tool looks for.
        decoy = "TALVERY-USB3-Host-Driver-20-setup.exe"
        shutil.copyfile(harness.helper("setup_standin"), tool.unix(decoy))
        before = j.machine_state(self.prefix)
        files = sorted(p.name for p in tool.unix().iterdir())

        log = self.run_tool(tool, "-enable_logging")
        self.assertLog(log, j.version_check_log(None, None) + j.installation_log(tool, None))
        # Apart from the reports of keys that are absent, the one error is the missing setup.
        errors = [line for line in log if line.startswith("ERROR:") and "RegOpenKeyEx" not in line]
        self.assertEqual(errors, ["ERROR: FindFirstFile failed (err=2)"])
        self.assertMachine(before)
        self.assertEqual(sorted(p.name for p in tool.unix().iterdir()), files)
