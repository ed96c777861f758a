"""Every journey folder (journeys/) on a Wine prefix, through the kit
(pkgmend-qualify.exe, which reads the folders with the one reader that the
host test links, qualify/journey_reader.h): one test class per folder, so
run.py runs them side by side and a failure names its folder.
test_qualify.py runs all of them in a 64-bit and a 32-bit prefix, with the
kit's own behaviour.

    /usr/bin/python3 e2e/run.py e2e/test_journeys.py"""

import sys
import unittest
import xml.etree.ElementTree as ET

import harness
import journey as j

sys.path.insert(0, str(harness.E2E_DIR.parent / "tools"))
import qualify_kit  # noqa: E402
from test_qualify import KIT, JOURNEY_NAMES, qualify_exe  # noqa: E402

JOURNEYS_DIR = harness.E2E_DIR.parent / "journeys"


class JourneyFolder(harness.WineTestCase):
    maxDiff = None
    name = None      # set per folder below

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The suite's packages, built once for all classes.
        qualify_kit.layout(cls.prefix.unix_path(KIT), harness.product_exe(), qualify_exe(), harness.helpers_dir(),
                           j.build_packages().new.parent)

    def test_journey(self):
        r = self.prefix.run([KIT + r"\pkgmend-qualify.exe", "--this-machine-is-disposable", self.name], timeout=600)
        out = r.stdout.decode("utf-8")
        cases = list(ET.parse(self.prefix.unix_path(KIT + r"\qualify-report.xml")).getroot().iter("testcase"))
        differences = "".join(c.findtext(tag) or "" for c in cases for tag in ("failure", "error"))
        self.assertEqual((r.code, out.splitlines()[1:2]), (0, [f"PASS {self.name}"]), out + differences)


class BuildersAgreeWithFolders(unittest.TestCase):
    """journey.py's log builders, which test_interrupted.py and
    test_detection.py still compose their expected logs from, give the
    folders' lines: a log line changed in one place and not the other
    fails here (no Wine needed)."""

    def test_builders_give_the_folders_logs(self):
        tool = j.Tool(None, "${TOOL}", j.SETUP_NAME)
        no_setup = j.Tool(None, "${TOOL}", None)
        overview = j.OldPackage(version="2.1", utility=False, disable_ss_link_pm=1)
        split = j.OldPackage(version="2.1", monitor=False, selective_suspend_mode=0)
        cases = {
            "full-run-21": j.full_run_log(tool, overview, 0x05),
            # The installation-only run checks first.
            "split-runs": (j.full_run_log(tool, split, 0x12)[:-len(j.installation_log(tool, 0x12))]
                           + j.version_check_log() + j.installation_log(tool, 0x12)),
            "interrupted-after-msiexec": (j.version_check_log("2.1.0.0", None) + j.kept_snapshot_log(0x05)
                                          + j.removal_log(msiexec_exit=1605) + j.installation_log(tool, 0x05)),
            "interrupted-after-entry-deleted": (j.version_check_log(None, None) + j.leftovers_log()
                                                + j.version_check_log() + j.installation_log(tool, 0x05)),
            "nothing-to-repair": j.version_check_log(None, None) + j.installation_log(no_setup, None),
        }
        as_folders_write = {j.PROGRAM_FILES: "${PROGRAM_FILES}", r"C:\windows\system32": "${SYSTEM}"}
        for name, built in cases.items():
            with self.subTest(name):
                for real, placeholder in as_folders_write.items():
                    built = [line.replace(real, placeholder) for line in built]
                # expected.log holds the lines as they are, LF or CR LF ended.
                text = (JOURNEYS_DIR / name / "expected.log").read_text(encoding="utf-8")
                folder_lines = text.replace("\r\n", "\n").split("\n")[:-1]
                self.assertEqual(folder_lines, built)


for _name in JOURNEY_NAMES:
    _class = "Journey_" + _name.replace("-", "_")
    globals()[_class] = type(_class, (JourneyFolder,), {"name": _name})
del JourneyFolder
