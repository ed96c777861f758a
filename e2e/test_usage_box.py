"""The usage box under Wine: an unknown token shows it as a real window
(Xvfb) and nothing else happens, even with -enable_logging among the
tokens; without a display the box fails at once and the run still ends
quietly with 0.

The machine is set up so that any phase would leave a mark: an old 2.1
package is registered (the removal would delete its InstallShield entry and
store a snapshot) and the setup stand-in lies beside the tool (it records
every start)."""

import shutil

import harness

PRODUCT_CODE = "{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
INSTALLSHIELD_ENTRY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\InstallShield_" + PRODUCT_CODE
PROGRAM_KEY = r"HKLM\SOFTWARE\Talvery Electronics\pkgmend"
SETUP = "TALVERY-USB3-Host-Driver-21x-setup.exe"
# An unknown token between valid options: every token is examined, the box wins.
OPTIONS = ("-enable_logging", "-uninstall_only,-install_only", "-install_only")


class UsageBox(harness.WineTestCase):
    needs_display = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.prefix
        cls.kit = p.drive_c / "Pkg Mend Kit"
        cls.kit.mkdir()
        shutil.copy(harness.product_exe(), cls.kit / "pkgmend.exe")
        shutil.copy(harness.helper("setup_standin"), cls.kit / SETUP)
        cls.record = cls.kit / (SETUP + ".record.txt")
        p.reg_set_sz(INSTALLSHIELD_ENTRY, "DisplayVersion", "2.1.0.0")

    def assert_nothing_happened(self):
        p = self.prefix
        self.assertFalse((p.temp / "pkgmend.log").exists(), "a log was created")
        self.assertFalse((self.kit / "pkgmend.log").exists(), "a log was created")
        self.assertFalse(self.record.exists(), "the setup was started")
        self.assertEqual(p.reg_query(INSTALLSHIELD_ENTRY, "DisplayVersion").value, "2.1.0.0")
        self.assertFalse(p.reg_key_exists(PROGRAM_KEY), "a snapshot was stored")

    def test_box_shows_the_usage_until_dismissed(self):
        running = self.prefix.start([self.kit / "pkgmend.exe", *OPTIONS], cwd=self.kit, display=self.xvfb)
        window = self.xvfb.find_window(running, "pkgmend")
        self.xvfb.screenshot("usage-box", window=window)
        self.assertTrue(running.running(), "the program ended while its box should be up")
        self.xvfb.key(window, "Return")
        result = running.wait()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(self.xvfb.windows("pkgmend"), [])
        self.assert_nothing_happened()

    def test_without_display_the_box_fails_and_the_run_ends(self):
        # Asked for Windows Installer's codes: 1639, an invalid command line.
        for extra, code in (((), 0), (("-msi_exit_code",), 1639), (("-detect_only", "-msi_exit_code"), 1639)):
            with self.subTest(extra=extra):
                result = self.prefix.run([self.kit / "pkgmend.exe", *OPTIONS, *extra], cwd=self.kit)
                self.assertEqual(result.code, code, result)
                self.assertEqual(result.stdout, b"")
                self.assert_nothing_happened()
