"""Run control and the trace log under Wine: which phases each option
combination runs, where the log goes and how it is renewed, the standard
output copy, and how the command tail is taken from exact command lines.

The machine has no old package; the setup stand-in lies beside the tool and
records every start, so the installation phase shows by its record file."""

import shutil

import harness

PRODUCT_CODE = "{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
ENTRIES = (UNINSTALL + "InstallShield_" + PRODUCT_CODE, UNINSTALL + PRODUCT_CODE)
PROGRAM_KEY = r"SOFTWARE\Talvery Electronics\pkgmend"
SETUP = "TALVERY-USB3-Host-Driver-21x-setup.exe"
LOG = "pkgmend.log"


def lines(text_lines):
    return b"".join(line.encode("cp1252") + b"\r\n" for line in text_lines)


# Neither uninstall entry exists.
CHECK = ["-->{CheckDriverVersion}"]
for _entry in ENTRIES:
    CHECK += ["-->{GetVersionInfo}", "-->{GetDisplayVersion}", f"Open registry key - [{_entry}]",
              f"ERROR: RegOpenKeyEx failed ({_entry}, err=2)", "<--{GetDisplayVersion}", "<--{GetVersionInfo}"]
CHECK += ["<--{CheckDriverVersion}"]


def install(folder):
    """The installation phase with no stored snapshot (the key holds the
    run's start record) and the stand-in in folder."""
    return ["-->{InstallNewDriver}", "ERROR: RegQueryValueEx failed (CurrentConfig, err=2)",
            f"ModuleFileName=[{folder}\\pkgmend.exe]", f"ModuleFileDirectory=[{folder}]",
            f"File - attrib=0x20, name={SETUP}", "-->{ExecCmd}", f'Execute command - ["{folder}\\{SETUP}"]',
            "Command completed successfully", "<--{ExecCmd}", "<--{InstallNewDriver}"]


class RunControl(harness.WineTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.prefix
        # Blanks in the folder; a byte above 127 and no blank in the second
        # (Wine quotes an unquoted program path with blanks in it).
        cls.kit = p.drive_c / "Pkg Mend Kit"
        cls.cafe = p.drive_c / "Café"
        for folder in (cls.kit, cls.cafe):
            folder.mkdir()
            shutil.copy(harness.product_exe(), folder / "pkgmend.exe")
            shutil.copy(harness.helper("setup_standin"), folder / SETUP)
        cls.exe = cls.kit / "pkgmend.exe"
        cls.kit_win = p.win_path(cls.kit)
        cls.install = install(cls.kit_win)
        cls.work = p.drive_c / "Work Dir"
        cls.work.mkdir()

    def setUp(self):
        p = self.prefix
        p.remove(p.temp / LOG, self.work / LOG, p.drive_c / "users" / p.user / LOG,
                 *(f / (SETUP + ".record.txt") for f in (self.kit, self.cafe)))
        # Every run records its outcome under the program's key: each case
        # starts as the first run on this machine, with no key to read.
        p.reg_delete_key("HKLM\\" + PROGRAM_KEY)

    def setup_starts(self, folder=None):
        record = (folder or self.kit) / (SETUP + ".record.txt")
        return record.read_text(encoding="cp1252").splitlines() if record.exists() else []

    def log(self, path=None):
        path = path or self.prefix.temp / LOG
        self.assertTrue(path.exists(), f"no log at {path}")
        return path.read_bytes()

    def run_tool(self, *options, **kw):
        r = self.prefix.run([self.exe, *options], **kw)
        self.assertEqual(r.code, 0, r)
        return r

    def test_option_combinations(self):
        p = self.prefix
        cases = [
            # options, setup started, log (None: no file)
            ((), True, None),
            (("-uninstall_only",), False, None),
            (("-enable_logging",), True, CHECK + self.install),
            (("-uninstall_only", "-enable_logging"), False, CHECK),
            # Installation only checks first: no setup beside an old package.
            (("-install_only", "-enable_logging"), True, CHECK + self.install),
            (("-install_only", "-uninstall_only", "-enable_logging"), False, None),
        ]
        for options, setup_runs, log in cases:
            with self.subTest(options=options):
                self.setUp()
                r = self.run_tool(*options)
                starts = self.setup_starts()
                if setup_runs:
                    self.assertEqual(starts, [f'module={self.kit_win}\\{SETUP}\tcmdline="{self.kit_win}\\{SETUP}"'])
                else:
                    self.assertEqual(starts, [])
                if log is None:
                    self.assertFalse((p.temp / LOG).exists())
                    self.assertEqual(r.stdout, b"")
                else:
                    self.assertEqual(self.log(), lines(log))
                    # The copy on standard output has the same bytes: CR LF, not CR CR LF.
                    self.assertEqual(r.stdout, lines(log))
                # No phase of these runs takes a snapshot or begins a removal.
                self.assertEqual({n: p.reg_query("HKLM\\" + PROGRAM_KEY, n) for n in ("CurrentConfig", "RemovalStep")},
                                 {"CurrentConfig": None, "RemovalStep": None})

    def test_without_temp_the_log_goes_to_the_current_folder(self):
        p = self.prefix
        self.run_tool("-uninstall_only", "-enable_logging", env_remove=harness.TEMP_VARS, cwd=self.work)
        self.assertEqual(self.log(self.work / LOG), lines(CHECK))
        # Not where Wine's own temp lookup would fall back to (the profile), nor Temp.
        self.assertFalse((p.drive_c / "users" / p.user / LOG).exists())
        self.assertFalse((p.temp / LOG).exists())

    def test_a_run_that_writes_truncates_the_log_and_one_that_writes_nothing_keeps_it(self):
        self.run_tool("-enable_logging")
        self.assertEqual(self.log(), lines(CHECK + self.install))
        self.run_tool("-uninstall_only", "-enable_logging")
        self.assertEqual(self.log(), lines(CHECK))
        self.run_tool("-uninstall_only", "-install_only", "-enable_logging")
        self.assertEqual(self.log(), lines(CHECK))

    def test_tail_after_exact_command_lines(self):
        p = self.prefix
        exe, cafe = p.win_path(self.exe), p.win_path(self.cafe / "pkgmend.exe")
        # Each tail must come out as "-uninstall_only -enable_logging": the log
        # then holds the check alone.  A name taken too short or too long
        # leaves an unknown token (usage box, no log) or other options.
        cases = [
            f'"{exe}" -uninstall_only -enable_logging',
            f'"{exe}"\t\t-uninstall_only\t-enable_logging\t',
            # The name runs on after the closing quote up to the first blank.
            f'"{exe}"-install_only -uninstall_only -enable_logging',
            # The C start-up takes a byte above 127 for a blank.
            f"{cafe} -uninstall_only -enable_logging",
        ]
        for cmdline in cases:
            with self.subTest(cmdline=cmdline):
                self.setUp()
                r = p.run([harness.helper("launcher"), cmdline])
                self.assertEqual(r.code, 0, r)
                self.assertIn(b"exit[1]=0", r.stdout, r)
                self.assertEqual(self.log(), lines(CHECK))
                self.assertEqual(self.setup_starts() + self.setup_starts(self.cafe), [])
        # Wine's CreateProcessA finds no program by a name with a quote in its
        # middle, so these go through the harness with the application name.
        for cmdline in (exe.replace("Pkg Mend Kit", '"Pkg Mend Kit"') + " -uninstall_only -enable_logging",
                        'x"y z"w.exe\t-uninstall_only  -enable_logging'):
            with self.subTest(cmdline=cmdline):
                self.setUp()
                r = p.run(cmdline, app=self.exe)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(self.log(), lines(CHECK))
                self.assertEqual(self.setup_starts(), [])
