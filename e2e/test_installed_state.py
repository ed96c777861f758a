"""Inspection under Wine: the installed-version check and the configuration
snapshot, seen through "-uninstall_only -enable_logging" runs.  Each case
compares the whole log and checks the registry afterwards.

With an old version found the removal phase runs too: msiexec /x ends with
1605 (no real old product is installed), then the InstallShield entry and
the information folder (absent here) are deleted."""

import cases
import harness

PRODUCT_CODE = "{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
INSTALLSHIELD = "InstallShield_" + PRODUCT_CODE
INSTALLSHIELD_KEY = UNINSTALL + INSTALLSHIELD
INSTALLER_KEY = UNINSTALL + PRODUCT_CODE
VENDOR_KEY = r"HKLM\SOFTWARE\Talvery Electronics"
PROGRAM_KEY = r"SOFTWARE\Talvery Electronics\pkgmend"
HUB_KEY = r"SYSTEM\CurrentControlSet\Services\hcx3hub\Parameters"
CONTROLLER_KEY = r"SYSTEM\CurrentControlSet\Services\hcx3xhc\Parameters"
APPLICATION = r"C:\Program Files (x86)\Talvery Electronics\Portavia\Application"
OPTIONS = ("-uninstall_only", "-enable_logging")
# 128 characters: does not fit 128 bytes with its terminator.  Cut to 127 it
# would still read as 2.1 and count.
TOO_LONG = "2.1.0." + "0" * 122

ABSENT = object()  # an entry or parameter key that does not exist


def fixture(name, **subs):
    text = (harness.FIXTURES_DIR / "installed_state" / name).read_text()
    return harness.substitute(text.replace("Windows Registry Editor Version 5.00", "", 1), subs)


def as_log(text_lines):
    return "".join(line + "\r\n" for line in text_lines).encode("cp1252")


# ---------------------------------------------------------------- expected lines

def entry_lines(key, version, label):
    out = ["-->{GetVersionInfo}", "-->{GetDisplayVersion}", f"Open registry key - [{key}]"]
    if version is ABSENT:
        return out + [f"ERROR: RegOpenKeyEx failed ({key}, err=2)", "<--{GetDisplayVersion}", "<--{GetVersionInfo}"]
    if version == TOO_LONG:
        return out + ["ERROR: RegQueryValueEx failed (DisplayVersion, err=234)", "<--{GetDisplayVersion}",
                      "<--{GetVersionInfo}"]
    parts = version.split(".")
    out += ["<--{GetDisplayVersion}"]
    out += [f"[{i}] {part} --> {int(part)}" for i, part in enumerate(parts)]
    return out + ["<--{GetVersionInfo}", f"{label}={version}"]


def check_lines(installshield, installer):
    return (["-->{CheckDriverVersion}"] + entry_lines(INSTALLSHIELD_KEY, installshield, "OldVersion")
            + entry_lines(INSTALLER_KEY, installer, "NewVersion") + ["<--{CheckDriverVersion}"])


def snapshot_lines(mask, utility=False, monitor=False, hub=ABSENT, controller=ABSENT, program_files=True):
    """hub / controller: ABSENT or {name: line after the name} as logged."""
    out = ["-->{GetCurrentConfig}"]
    if program_files:
        for program, name, present in (("hcx3utl.exe", "Utility", utility), ("hcx3mon.exe", "Monitor", monitor)):
            out += [f"Open file - [{APPLICATION}\\{program}]",
                    f"{name} program installed" if present else f"{name} program not installed"]
    else:
        out += ["ERROR: GetEnvironmentVariable failed (err=203)"]
    for key, values in ((HUB_KEY, hub), (CONTROLLER_KEY, controller)):
        if values is ABSENT:
            out += [f"ERROR: RegOpenKeyEx failed ({key}, err=2)"]
        else:
            out += list(values)
    return out + [f"CurrentConfig=0x{mask:X}", "<--{GetCurrentConfig}"]


def removal_lines(program_files=True, installer_entry=True):
    # The journal's step before each part; back at 0 only when the folder is
    # gone for certain, which without ProgramFiles cannot be told. An entry
    # under the product code that Windows Installer does not know (1605) goes.
    out = ["RemovalStep=1", "-->{UninstallOldDriver}", "-->{ExecCmd}",
           f"Execute command - [C:\\windows\\system32\\msiexec /x {PRODUCT_CODE} /qn /norestart]",
           "ERROR: command failed (err=1605)", "<--{ExecCmd}", "<--{UninstallOldDriver}"]
    if installer_entry:
        out.append(f"Delete registry key - [SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{PRODUCT_CODE}]")
    out += ["RemovalStep=2", "-->{DeleteOldRegistryKey}", f"Delete registry key - [{INSTALLSHIELD_KEY}]",
           "<--{DeleteOldRegistryKey}", "RemovalStep=3", "-->{DeleteOldDirectory}"]
    if program_files:
        out += [f"Delete directory - [C:\\Program Files (x86)\\InstallShield Installation Information\\{PRODUCT_CODE}]",
                "-->{DeleteDirectory}", "ERROR: FindFirstData failed (err=3)", "<--{DeleteDirectory}",
                "<--{DeleteOldDirectory}", "RemovalStep=0"]
    else:
        out += ["ERROR: GetEnvironmentVariable failed (err=203)", "<--{DeleteOldDirectory}"]
    return out


# ---------------------------------------------------------------- fixture

class Inspection(cases.PackageCase):
    def setUp(self):
        p = self.prefix
        p.reset(reg_keys=[("HKLM\\" + INSTALLSHIELD_KEY, 32), ("HKLM\\" + INSTALLER_KEY, 32),
                          ("HKLM\\" + INSTALLSHIELD_KEY, 64), ("HKLM\\" + INSTALLER_KEY, 64), (VENDOR_KEY, 32),
                          (r"HKLM\SYSTEM\CurrentControlSet\Services\hcx3hub", 32),
                          (r"HKLM\SYSTEM\CurrentControlSet\Services\hcx3xhc", 32)],
                paths=[p.temp / "pkgmend.log", p.program_files_x86 / "Talvery Electronics"])

    def register(self, view=32, **entries):
        """entries: installshield= / installer= version texts (ABSENT to leave out)."""
        names = {"installshield": INSTALLSHIELD, "installer": PRODUCT_CODE}
        text = "".join(fixture("uninstall_entry.reg", ENTRY=names[k], VERSION=harness.reg_str(v))
                       for k, v in entries.items() if v is not ABSENT)
        if text:
            self.prefix.reg_import(text, view)

    def inspect(self, **kw):
        """A run with OPTIONS; the log's bytes."""
        r = self.run_tool(harness.product_exe(), *OPTIONS, **kw)
        log = self.prefix.temp / "pkgmend.log"
        self.assertTrue(log.exists(), f"no log\n{r}")
        return log.read_bytes()

    def assert_log(self, got, expected_lines):
        got_lines = got.decode("cp1252").split("\r\n")
        self.assertEqual(got_lines, expected_lines + [""])
        self.assertEqual(got, as_log(expected_lines))

    def stored_snapshot(self):
        value = self.prefix.reg_query("HKLM\\" + PROGRAM_KEY, "CurrentConfig", view=32)
        return None if value is None else (value.type, value.value)


class VersionCheck(Inspection):
    def test_versions(self):
        p = self.prefix
        cases = [
            # name, InstallShield entry, Windows Installer entry, found
            ("both absent", ABSENT, ABSENT, False),
            ("InstallShield entry alone at 2.1", "2.1.0.0", ABSENT, True),
            ("Windows Installer entry alone at 2.1", ABSENT, "2.1.0.0", True),
            ("1.0 and 2.1", "1.0.0.0", "2.1.0.0", True),
            ("128-character version", TOO_LONG, ABSENT, False),
        ]
        for name, installshield, installer, found in cases:
            with self.subTest(name):
                self.setUp()
                self.register(installshield=installshield, installer=installer)
                log = self.inspect()
                expected = check_lines(installshield, installer)
                if found:
                    # No companion program and no driver key on this machine.
                    expected += snapshot_lines(0x3) + removal_lines(installer_entry=installer is not ABSENT)
                self.assert_log(log, expected)
                self.assertEqual(self.stored_snapshot(), (harness.REG_DWORD, 0x3) if found else None)
                # The removal deletes the InstallShield entry; without it nothing is touched.
                left = p.reg_query("HKLM\\" + INSTALLSHIELD_KEY, "DisplayVersion")
                if found or installshield is ABSENT:
                    self.assertIsNone(left)
                else:
                    self.assertEqual(left.value, installshield)

    def test_a_version_in_the_64_bit_view_does_not_count(self):
        p = self.prefix
        self.register(view=64, installshield="2.1.0.0", installer="2.1.0.0")
        self.assert_log(self.inspect(), check_lines(ABSENT, ABSENT))
        self.assertEqual(p.reg_query("HKLM\\" + INSTALLSHIELD_KEY, "DisplayVersion", view=64).value, "2.1.0.0")
        self.assertFalse(p.reg_key_exists("HKLM\\" + PROGRAM_KEY, view=64))
        self.assertIsNone(self.stored_snapshot())


DEFAULTS = {"SSLINKTIMEOUTMODE": 1, "PMUTLENABLE": 1, "SELECTIVESUSPENDMODE": 1, "DISABLESSLINKPM": 0}


def hub_lines(params):
    return [f"{name}={params[name.upper()]}" for name in ("SSLinkTimeoutMode", "PMUtlEnable", "SelectiveSuspendMode")]


def controller_lines(params):
    return [f"DisableSSLinkPM={params['DISABLESSLINKPM']}"]


class Snapshot(Inspection):
    """An old 2.1 package is registered, whole (both entries), in every case."""

    def setUp(self):
        super().setUp()
        self.register(installshield="2.1.0.0", installer="2.1.0.0")

    def drivers(self, **changes):
        """Writes the four parameters: the defaults (mask 0) with changes
        given as {name: int (REG_DWORD) or (kind, value)}."""
        params = dict(DEFAULTS, **changes)
        data = {k: harness.reg_data(*(v if isinstance(v, tuple) else ("dword", v))) for k, v in params.items()}
        self.prefix.reg_import(fixture("driver_parameters.reg", **data))
        return params

    def companions(self, *names):
        folder = self.prefix.unix_path(APPLICATION)
        folder.mkdir(parents=True, exist_ok=True)
        for name in names:
            (folder / name).write_bytes(b"MZ")
        return folder

    def check(self, log, mask, **snapshot):
        program_files = snapshot.get("program_files", True)
        self.assert_log(log, check_lines("2.1.0.0", "2.1.0.0") + snapshot_lines(mask, **snapshot)
                        + removal_lines(program_files))
        # Stored as it is, 0 included, in the 32-bit view only.
        self.assertEqual(self.stored_snapshot(), (harness.REG_DWORD, mask))
        self.assertFalse(self.prefix.reg_key_exists("HKLM\\" + PROGRAM_KEY, view=64))

    def test_mask_zero_replaces_the_stored_snapshot(self):
        p = self.prefix
        for earlier in (0x1F, None):
            with self.subTest(earlier=earlier):
                self.setUp()
                p.reg_set_sz(VENDOR_KEY, "Keep", "parent")
                if earlier is not None:
                    p.reg_set_dword("HKLM\\" + PROGRAM_KEY, "CurrentConfig", earlier)
                    # A subkey, which would keep the key from being deleted.
                    p.reg_set_sz("HKLM\\" + PROGRAM_KEY + "\\Sub", "Keep", "subkey")
                self.companions("hcx3utl.exe", "hcx3mon.exe")
                params = self.drivers()
                self.check(self.inspect(), 0, utility=True, monitor=True, hub=hub_lines(params),
                           controller=controller_lines(params))
                # Nothing else of the maker's keys changes.
                self.assertEqual(p.reg_query(VENDOR_KEY, "Keep").value, "parent")
                if earlier is not None:
                    self.assertEqual(p.reg_query("HKLM\\" + PROGRAM_KEY + "\\Sub", "Keep").value, "subkey")

    def test_companions_missing_and_no_driver_keys(self):
        self.check(self.inspect(), 0x3)

    def test_monitor_missing_and_selective_suspend_off(self):
        self.companions("hcx3utl.exe")
        params = self.drivers(SELECTIVESUSPENDMODE=0)
        self.check(self.inspect(), 0x12, utility=True, hub=hub_lines(params), controller=controller_lines(params))

    def test_parameter_of_8_bytes_is_a_failed_read(self):
        # 0 as 8 bytes would set 0x04 if it were taken as read.
        self.companions("hcx3utl.exe", "hcx3mon.exe")
        params = self.drivers(SSLINKTIMEOUTMODE=("qword", 0), PMUTLENABLE=0)
        hub = ["RegQueryValueEx failed (SSLinkTimeoutMode) (err=234)"] + hub_lines(params)[1:]
        self.check(self.inspect(), 0x08, utility=True, monitor=True, hub=hub, controller=controller_lines(params))

    def test_without_program_files_both_programs_count_as_installed(self):
        params = self.drivers()  # and no companion file on disk
        log = self.inspect(env_remove=harness.PROGRAM_FILES_VARS)
        self.check(log, 0, program_files=False, hub=hub_lines(params), controller=controller_lines(params))

    def test_utility_held_open_without_read_sharing_counts_as_missing(self):
        folder = self.companions("hcx3utl.exe", "hcx3mon.exe")
        params = self.drivers()
        let_go = self.hold(folder / "hcx3utl.exe")
        try:
            log = self.inspect()
        finally:
            let_go()
        self.check(log, 0x1, monitor=True, hub=hub_lines(params), controller=controller_lines(params))
