"""The base class of the Wine test cases that run pkgmend on the journey
packages: the packages built once per class, the old installation and the
tool folder, a run and its log, a file held open by another program, and
the machine compared with what a test expects.

    class Repair(cases.PackageCase):
        def test_full_run(self):
            j.reset_machine(self.prefix)
            tool = self.prepare()                       # cases.OLD, its leftovers, the tool
            log = self.run_for_log(tool, "-enable_logging")
            self.assertMachine(j.repaired_state(cases.MASK))"""

import harness
import journey as j

# The old installation most cases start from: no utility, U1/U2 disabled.
# Read again from a removed package the mask would be 0x03 (both programs
# missing, no driver parameters), so a snapshot taken at the wrong time
# shows in the setup's switches.
OLD = j.OldPackage(version="2.1", utility=False, disable_ss_link_pm=1)
MASK = 0x05


class PackageCase(harness.WineTestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.packages = j.build_packages()

    def place_tool(self, folder=j.TOOL_FOLDER, setup_name=j.SETUP_NAME, mode="install"):
        """The tool folder (journey.place_tool) with this class's packages."""
        return j.place_tool(self.prefix, folder, setup_name=setup_name, mode=mode, packages=self.packages)

    def prepare(self, old=OLD, mode="install", setup_name=j.SETUP_NAME, folder=j.TOOL_FOLDER):
        """The old installation with its InstallShield leftovers, and the tool folder."""
        j.install_old(self.prefix, old, self.packages)
        j.make_installshield_leftovers(self.prefix, old.display_version)
        return self.place_tool(folder, setup_name, mode)

    def run_tool(self, tool, *options, **run_options):
        """Runs the tool (a journey.Tool, or a program's path) after deleting
        the log, checks that it ended with 0, and returns the Result."""
        j.log_path(self.prefix).unlink(missing_ok=True)
        r = self.prefix.run([tool.exe if isinstance(tool, j.Tool) else tool, *options], **run_options)
        self.assertEqual(r.code, 0, r)
        return r

    def run_for_log(self, tool, *options, **run_options):
        """run_tool, then the log's lines (journey.read_log)."""
        self.run_tool(tool, *options, **run_options)
        log = j.read_log(self.prefix)
        self.assertIsNotNone(log, "no log was written")
        return log

    def hold(self, path, timeout=300):
        """Starts hold_open on `path` (no sharing) and waits until it holds
        it; returns a function that lets it go and checks that it was still
        holding (exit code 0)."""
        p = self.prefix
        release, ready = p.drive_c / "release-hold.txt", p.drive_c / "held.txt"
        p.remove(release, ready)
        holder = p.start([harness.helper("hold_open"), p.win_path(path), p.win_path(release), p.win_path(ready)],
                         timeout=timeout)
        holder.until(ready.exists, f"hold_open to hold {path}")

        def let_go():
            release.touch()
            self.assertEqual(holder.wait().code, 0, f"hold_open {path}")
        return let_go

    def assertMachine(self, expected):
        """The machine (journey.machine_state) is `expected`; returns it."""
        got = j.machine_state(self.prefix)
        self.assertEqual(got, expected, "\nmachine:\n" + "\n".join(got.describe()))
        return got
