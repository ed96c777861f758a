"""The package actions under Wine with real programs: the new setup found
beside the tool and started with the recorded choices, and the removal of the
old package through the prefix's own msiexec with the InstallShield leftovers.

    /usr/bin/python3 e2e/run.py e2e/test_actions.py"""

import os
import shutil
from pathlib import Path

import cases
import harness
import journey as j

CODE = "{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
UNINSTALL = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
INSTALLSHIELD_ENTRY = UNINSTALL + "InstallShield_" + CODE
INSTALLER_ENTRY = UNINSTALL + CODE
PROGRAM_KEY = r"HKLM\SOFTWARE\Talvery Electronics\pkgmend"
INFO_PARENT = r"C:\Program Files (x86)\InstallShield Installation Information"
INFO_DIR = INFO_PARENT + "\\" + CODE
# GetSystemDirectoryA of a 32-bit process in a 64-bit prefix.
MSIEXEC = r"C:\windows\system32\msiexec"

SETUP_NAME = "TALVERY-USB3-Host-Driver-21x-setup.exe"
# Blanks in the folder must not split the setup's path.
KIT_DIR = r"C:\Program Files (x86)\Talvery Electronics\USB3 Driver Kit 2.2"

SWITCH_LINES = [
    ('No utility ==> add /v"NO_UTILITY=1"', ' /v"NO_UTILITY=1"'),
    ('No monitor ==> add /v"NO_MONITOR=1"', ' /v"NO_MONITOR=1"'),
    ('Disable U1/U2 ==> add /v"U1U2_DISABLE=1"', ' /v"U1U2_DISABLE=1"'),
    ('Disable utility U1/U2 checkbox ==> add /v"U1U2_UTL_DISABLE=1"', ' /v"U1U2_UTL_DISABLE=1"'),
    ('Disable selective suspend ==> add /v"SET_SELSUS_MODE1=1"', ' /v"SET_SELSUS_MODE1=1"'),
]


class InstallPhase(cases.PackageCase):
    """-install_only runs with copies of the setup stand-in beside the tool."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.kit = cls.prefix.unix_path(KIT_DIR)
        cls.tool = cls.kit / "pkgmend.exe"

    def setUp(self):
        self.fresh_kit()

    def fresh_kit(self):
        """The tool alone in its folder, no snapshot stored."""
        self.prefix.reset(reg_keys=[PROGRAM_KEY], paths=[self.kit])
        self.kit.mkdir(parents=True)
        shutil.copy(harness.product_exe(), self.tool)

    def place_setup(self, name=SETUP_NAME, mode=None):
        shutil.copy(harness.helper("setup_standin"), self.kit / name)
        if mode is not None:
            (self.kit / (name + ".mode")).write_text(mode + "\r\n")

    def records(self, name=SETUP_NAME):
        """The command lines the stand-in of that name was started with."""
        path = self.kit / (name + ".record.txt")
        if not path.exists():
            return []
        lines = path.read_bytes().decode("cp1252").split("\r\n")[:-1]
        module = f"module={KIT_DIR}\\{name}\tcmdline="
        for line in lines:
            self.assertTrue(line.startswith(module), line)
        return [line[len(module):] for line in lines]

    def expected_log(self, config_lines, switches, exec_lines, name=SETUP_NAME):
        quoted = f'"{KIT_DIR}\\{name}"'
        # The version check first: no setup beside an old package.
        return [*j.version_check_log(), "-->{InstallNewDriver}", *config_lines,
                f"ModuleFileName=[{KIT_DIR}\\pkgmend.exe]", f"ModuleFileDirectory=[{KIT_DIR}]",
                f"File - attrib=0x20, name={name}",
                *[SWITCH_LINES[i][0] for i in switches],
                "-->{ExecCmd}", f"Execute command - [{quoted}{''.join(SWITCH_LINES[i][1] for i in switches)}]",
                *exec_lines, "<--{ExecCmd}", "<--{InstallNewDriver}"]

    def test_setup_gets_the_switches_of_the_stored_config(self):
        missing_key = ["ERROR: RegQueryValueEx failed (CurrentConfig, err=2)"]
        cases = [
            # stored CurrentConfig, its log lines, switches by table row
            (None, missing_key, []),
            (0x05, ["CurrentConfig=0x5"], [0, 2]),
            (0x1F, ["CurrentConfig=0x1F"], [0, 1, 2, 3, 4]),
            (0xFFFFFFEA, ["CurrentConfig=0xFFFFFFEA"], [1, 3]),
        ]
        for i, (config, config_lines, switches) in enumerate(cases):
            with self.subTest(config=config):
                if i:
                    self.fresh_kit()
                self.place_setup()
                if config is not None:
                    self.prefix.reg_set_dword(PROGRAM_KEY, "CurrentConfig", config)
                log = self.run_for_log(self.tool, "-install_only", "-enable_logging")
                self.assertEqual(log, self.expected_log(config_lines, switches, ["Command completed successfully"]))
                expected = f'"{KIT_DIR}\\{SETUP_NAME}"' + "".join(SWITCH_LINES[i][1] for i in switches)
                self.assertEqual(self.records(), [expected])

    def test_exit_code_of_the_setup_is_logged(self):
        cases = [
            # the stand-in's exit code, the line it gives
            ("0", "Command completed successfully"),
            ("1603", "ERROR: command failed (err=1603)"),
            ("-1", "ERROR: command failed (err=-1)"),
            ("0xC0000005", "ERROR: command failed (err=-1073741819)"),
        ]
        for i, (code, line) in enumerate(cases):
            with self.subTest(code=code):
                if i:
                    self.fresh_kit()
                self.place_setup(mode=f"exit {code}")
                self.prefix.reg_set_dword(PROGRAM_KEY, "CurrentConfig", 0x01)
                log = self.run_for_log(self.tool, "-install_only", "-enable_logging")
                self.assertEqual(log, self.expected_log(["CurrentConfig=0x1"], [0], [line]))
                self.assertEqual(len(self.records()), 1)

    def test_only_one_of_two_matching_setups_runs(self):
        names = ["TALVERY-USB3-Host-Driver-21a-setup.exe", "talvery-usb3-host-driver-2105-SETUP.EXE"]
        decoy = "TALVERY-USB3-Host-Driver-20x-setup.exe"
        for name in names + [decoy]:
            self.place_setup(name)
        log = self.run_for_log(self.tool, "-install_only", "-enable_logging")
        found = [line for line in log if line.startswith("File - ")]
        self.assertEqual(len(found), 1, log)
        chosen = found[0].rpartition("name=")[2]
        self.assertIn(chosen, names)
        self.assertEqual(log, self.expected_log(["ERROR: RegQueryValueEx failed (CurrentConfig, err=2)"], [],
                                                ["Command completed successfully"], name=chosen))
        self.assertEqual({n: len(self.records(n)) for n in names + [decoy]},
                         {n: int(n == chosen) for n in names + [decoy]})

    def test_nothing_runs_without_a_matching_setup(self):
        decoys = ["TALVERY-USB3-Host-Driver-20x-setup.exe", "TALVERY-USB3-Host-Driver-21x-setup.msi",
                  "TALVERY-USB3-Host-Driver-21x.exe", "Driver-21x-setup.exe"]
        for name in decoys:
            self.place_setup(name)
        self.prefix.reg_set_dword(PROGRAM_KEY, "CurrentConfig", 0x1F)
        log = self.run_for_log(self.tool, "-install_only", "-enable_logging")
        self.assertEqual(log, [*j.version_check_log(), "-->{InstallNewDriver}", "CurrentConfig=0x1F",
                               f"ModuleFileName=[{KIT_DIR}\\pkgmend.exe]", f"ModuleFileDirectory=[{KIT_DIR}]",
                               "ERROR: FindFirstFile failed (err=2)", "<--{InstallNewDriver}"])
        self.assertEqual([n for n in decoys if self.records(n)], [])


# The information folder as the old setup left it.  Every entry the removal
# reaches is logged; "stays" marks what must survive it.
TREE = [
    # path under the folder, kind, stays
    ("Disk1", "dir", True),
    ("Disk1\\.keep", "file", True),       # names with a leading full stop are skipped
    ("Disk1\\data1.cab", "file", False),
    ("layout.bin", "file", False),
    ("Setup.ini", "readonly", True),
    ("Support", "dir", False),
    ("Support\\0x0409", "dir", False),
    ("Support\\0x0409\\setup.ini", "file", False),
    ("Support\\Empty", "dir", False),
    ("Tools", "dir", True),
    ("Tools\\Readme.txt", "readonly", True),
    ("Tools\\Utility.exe", "file", False),
    ("zlink", "link", True),              # a Unix link out of the tree: Wine cannot remove it
]

# What the listing reaches, in Wine's order (names sorted case-insensitively),
# with the trace lines of each level.
DELETE_LINES = [
    f"Delete directory - [{INFO_DIR}]",
    "-->{DeleteDirectory}",
    f"DeleteDirectory - {INFO_DIR}\\Disk1",
    "-->{DeleteDirectory}",
    f"DeleteDirectory - {INFO_DIR}\\Disk1\\data1.cab",
    "<--{DeleteDirectory}",
    f"DeleteDirectory - {INFO_DIR}\\layout.bin",
    f"DeleteDirectory - {INFO_DIR}\\Setup.ini",
    f"DeleteDirectory - {INFO_DIR}\\Support",
    "-->{DeleteDirectory}",
    f"DeleteDirectory - {INFO_DIR}\\Support\\0x0409",
    "-->{DeleteDirectory}",
    f"DeleteDirectory - {INFO_DIR}\\Support\\0x0409\\setup.ini",
    "<--{DeleteDirectory}",
    f"DeleteDirectory - {INFO_DIR}\\Support\\Empty",
    "-->{DeleteDirectory}",
    "<--{DeleteDirectory}",
    "<--{DeleteDirectory}",
    f"DeleteDirectory - {INFO_DIR}\\Tools",
    "-->{DeleteDirectory}",
    f"DeleteDirectory - {INFO_DIR}\\Tools\\Readme.txt",
    f"DeleteDirectory - {INFO_DIR}\\Tools\\Utility.exe",
    "<--{DeleteDirectory}",
    f"DeleteDirectory - {INFO_DIR}\\zlink",
    "<--{DeleteDirectory}",
]


def removal_lines(exec_lines, delete_lines, folder_gone=True):
    """The log from the removal on, for a -uninstall_only run: each part
    after its step in the journal, which is back at 0 once the folder is
    gone."""
    return ["-->{UninstallOldDriver}", "-->{ExecCmd}", f"Execute command - [{MSIEXEC} /x {CODE} /qn /norestart]",
            *exec_lines, "<--{ExecCmd}", "<--{UninstallOldDriver}",
            "RemovalStep=2", "-->{DeleteOldRegistryKey}", f"Delete registry key - [{INSTALLSHIELD_ENTRY[5:]}]",
            "<--{DeleteOldRegistryKey}",
            "RemovalStep=3", "-->{DeleteOldDirectory}", *delete_lines, "<--{DeleteOldDirectory}",
            *(["RemovalStep=0"] if folder_gone else
              ["ERROR: the information folder is still there, the next run goes on with it"])]


class RemovalPhase(cases.PackageCase):
    """-uninstall_only runs against the prefix's Windows Installer."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.prefix
        cls.tool = harness.product_exe()
        cls.msi = cls.packages.old21
        cls.info = p.unix_path(INFO_DIR)
        cls.outside = p.drive_c / "e2e-actions" / "outside"

    def setUp(self):
        p = self.prefix
        if p.reg_key_exists(INSTALLER_ENTRY):
            self.assertEqual(self.msiexec("/x", CODE), 0)
        p.reset(reg_keys=[INSTALLSHIELD_ENTRY, PROGRAM_KEY], paths=[p.unix_path(INFO_PARENT), self.outside])

    def msiexec(self, *args):
        return self.prefix.run(" ".join(["msiexec", *args, "/qn"])).code

    def make_leftovers(self, folder=True):
        p = self.prefix
        p.reg_import_fixture("actions/installshield_entry.reg")
        self.outside.mkdir(parents=True)
        (self.outside / "canary.txt").write_text("canary")
        if not folder:
            self.info.parent.mkdir(parents=True)
            return
        for path, kind, _ in TREE:
            target = self.info / path.replace("\\", "/")
            target.parent.mkdir(parents=True, exist_ok=True)
            if kind == "dir":
                target.mkdir(exist_ok=True)
            elif kind == "link":
                target.symlink_to(self.outside, target_is_directory=True)
            else:
                target.write_text(path)
                if kind == "readonly":
                    # Wine shows a file without write permission as READONLY (0x21).
                    target.chmod(0o444)

    def assert_leftovers_removed(self):
        p = self.prefix
        self.assertFalse(p.reg_key_exists(INSTALLSHIELD_ENTRY, 32))
        left = set()
        for dirpath, dirs, files in os.walk(self.info):
            rel = Path(dirpath).relative_to(self.info)
            left.update(str(rel / n).replace("/", "\\") for n in dirs + files)
        # Nothing of the tree stays but what must; the link may or may not.
        self.assertEqual(left - {"zlink"}, {path for path, _, stays in TREE if stays} - {"zlink"})
        self.assertEqual(sorted(os.listdir(self.outside)) if self.outside.is_dir() else "folder gone",
                         ["canary.txt"], "the removal reached through the link")
        self.assertEqual((self.outside / "canary.txt").read_text(), "canary")

    def test_installed_package_is_removed(self):
        p = self.prefix
        self.assertEqual(self.msiexec("/i", p.win_path(self.msi)), 0)
        self.assertEqual(p.reg_query(INSTALLER_ENTRY, "DisplayVersion").value, "2.1.0.0")
        self.make_leftovers()
        log = self.run_for_log(self.tool, "-uninstall_only", "-enable_logging")
        self.assertFalse(p.reg_key_exists(INSTALLER_ENTRY, 32))
        self.assertFalse((p.program_files_x86 / "Talvery Electronics" / "Portavia" / "Application").exists())
        self.assertEqual(self.msiexec("/x", CODE), 1605)
        self.assert_leftovers_removed()
        start = log.index("-->{UninstallOldDriver}")
        self.assertEqual(log[start:], removal_lines(["Command completed successfully"], DELETE_LINES,
                                                    folder_gone=False))
        # What must stay keeps the folder: the journal stays at its step for the next run.
        self.assertEqual(p.reg_query(PROGRAM_KEY, "RemovalStep").value, 3)

    def test_leftovers_go_when_the_installer_knows_no_such_product(self):
        self.make_leftovers()
        log = self.run_for_log(self.tool, "-uninstall_only", "-enable_logging")
        self.assert_leftovers_removed()
        start = log.index("-->{UninstallOldDriver}")
        self.assertEqual(log[start:], removal_lines(["ERROR: command failed (err=1605)"], DELETE_LINES,
                                                    folder_gone=False))

    def test_folder_already_gone(self):
        self.make_leftovers(folder=False)
        log = self.run_for_log(self.tool, "-uninstall_only", "-enable_logging")
        start = log.index("-->{UninstallOldDriver}")
        self.assertEqual(log[start:], removal_lines(
            ["ERROR: command failed (err=1605)"],
            [f"Delete directory - [{INFO_DIR}]", "-->{DeleteDirectory}", "ERROR: FindFirstData failed (err=3)",
             "<--{DeleteDirectory}"]))
        self.assertFalse(self.prefix.reg_key_exists(INSTALLSHIELD_ENTRY, 32))
        self.assertTrue(self.info.parent.is_dir())
        self.assertEqual(self.prefix.reg_query(PROGRAM_KEY, "RemovalStep").value, 0)
