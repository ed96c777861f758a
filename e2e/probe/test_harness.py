"""Checks of the harness itself, with the probe programs.

    /usr/bin/python3 e2e/run.py e2e/probe/test_harness.py"""

import os
import tempfile

import harness

KEY = r"HKLM\Software\PkgHarnessCheck"


class Running(harness.WineTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.probe = harness.build_tool("probe")
        cls.gui = harness.build_tool("guiprobe", gui=True)

    def where(self, **kw):
        out = self.prefix.run([self.probe, "where"], **kw).stdout.decode()
        return {k[len("what="):]: v for k, v in (line.split(" value=", 1) for line in out.splitlines())}

    def test_exit_codes_keep_all_32_bits(self):
        for given, seen in [("0", 0), ("1", 1), ("1603", 1603), ("-1", 0xFFFFFFFF)]:
            with self.subTest(given):
                self.assertEqual(self.prefix.run([self.probe, "exit", given]).code, seen)

    def test_environment_edits(self):
        env = self.where(env_remove=harness.TEMP_VARS + harness.PROGRAM_FILES_VARS)
        for name in ("env:TEMP", "env:TMP", "env:ProgramFiles", "env:ProgramFiles(x86)", "env:ProgramW6432"):
            self.assertEqual(env[name], "<unset>", name)
        # Wine (like Windows) gives a 32-bit process ProgramFiles back from ProgramFiles(x86).
        env = self.where(env_remove=["programfiles"])
        self.assertEqual(env["env:ProgramFiles"], r"C:\Program Files (x86)")
        env = self.where(env_overrides={"TEMP": r'C:\a "b"\c', "tmp": ""})
        self.assertEqual(env["env:TEMP"], r'C:\a "b"\c')
        self.assertEqual(env["env:TMP"], "<unset>")  # empty reads as unset with GetEnvironmentVariableA
        self.assertEqual(self.where()["env:TEMP"], self.prefix.temp_win)

    def test_gui_program_output_and_command_line_are_exact(self):
        r = self.prefix.run([self.gui], env_overrides={"GUIPROBE_MODE": "stdout"})
        self.assertIn(b"one\r\ntwo\n\x00\xff|", r.stdout, r)
        exact = 'prog.exe\t "a b" c"d'
        r = self.prefix.run(exact, app=self.gui)
        lines = dict(line.split("=", 1) for line in r.stdout.decode().split())
        self.assertEqual(bytes.fromhex(lines["getcommandline"]).decode(), exact)
        r = self.prefix.run([self.gui, "a b", 'c"d', ""])
        lines = dict(line.split("=", 1) for line in r.stdout.decode().split())
        self.assertEqual(bytes.fromhex(lines["lpcmdline"]).decode(), r'"a b" c\"d ""')

    def test_cwd_and_paths(self):
        d = self.prefix.drive_c / "Work Dir"
        d.mkdir()
        self.prefix.run([self.probe, "open", "made-here", "w", "r", "ca"], cwd=self.prefix.win_path(d))
        self.assertTrue((d / "made-here").exists())
        self.assertEqual(self.prefix.unix_path(r"c:\WORK DIR\MADE-HERE"), d / "made-here")
        self.assertEqual(self.prefix.win_path(d / "x"), r"C:\Work Dir\x")
        self.assertEqual(self.prefix.unix_path(r"Z:\tmp\x"), harness.Path("/tmp/x"))
        self.prefix.run([self.probe, "open", r"C:\windows\system32\harness-check", "w", "r", "ca"])
        self.assertTrue((self.prefix.system32 / "harness-check").exists())
        self.prefix.reset(paths=[r"C:\Work Dir", self.prefix.system32 / "harness-check"])
        self.assertFalse(d.exists())
        self.assertFalse((self.prefix.system32 / "harness-check").exists())

    def test_failures_raise_with_context(self):
        with self.assertRaisesRegex(harness.HarnessError, "created=0 status=2"):
            self.prefix.run([r"C:\nope\missing.exe"])
        release = self.prefix.drive_c / "never"
        with self.assertRaisesRegex(harness.HarnessError, "timeout=1"):
            self.prefix.run([self.probe, "open", r"C:\windows\win.ini", "r", "rwd", "oe", "hold",
                             self.prefix.win_path(release)], timeout=2)


class Registry(harness.WineTestCase):
    def tearDown(self):
        self.prefix.reset(reg_keys=[KEY, (KEY, 64)])

    def test_values_round_trip_in_their_view(self):
        cases = [("sz", 'C:\\a "b" \u00e9', 'C:\\a "b" \u00e9'), ("expand_sz", "%TEMP%\\x", "%TEMP%\\x"),
                 ("multi_sz", ["a", "b c"], ["a", "b c"]), ("dword", 0xFFFFFFFF, 0xFFFFFFFF),
                 ("qword", 2 ** 40 + 1, 2 ** 40 + 1), ("binary", b"\x00\x01\xff", b"\x00\x01\xff"),
                 ("sz", "line1\nline2", "line1\nline2"), ("sz", "", "")]
        for i, (kind, given, seen) in enumerate(cases):
            with self.subTest(kind=kind, value=given):
                self.prefix.reg_set(KEY, f"v{i}", kind, given)
                got = self.prefix.reg_query(KEY.lower(), f"V{i}")
                self.assertEqual(got.type, harness._KIND[kind])
                self.assertEqual(got.value, seen)
        self.assertIsNone(self.prefix.reg_query(KEY, "v0", view=64))
        self.assertFalse(self.prefix.reg_key_exists(KEY, view=64))

    def test_import_fixture_delete_and_exists(self):
        with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False) as f:
            f.write('Windows Registry Editor Version 5.00\n\n[${KEY}\\Sub]\n"Path"="${DIR}"\n@=dword:00000007\n')
        try:
            self.prefix.reg_import_fixture(f.name, view=64, KEY=harness.reg_key(KEY),
                                           DIR=harness.reg_str(r"C:\Program Files\X"))
        finally:
            os.unlink(f.name)
        self.assertEqual(self.prefix.reg_query(KEY + r"\Sub", "Path", view=64).value, r"C:\Program Files\X")
        self.assertEqual(self.prefix.reg_query(KEY + r"\Sub", "", view=64).value, 7)
        self.assertEqual(list(self.prefix.reg_export(KEY, view=64)), [harness.reg_key(KEY), harness.reg_key(KEY) + r"\Sub"])
        self.prefix.reg_delete_value(KEY + r"\Sub", "Path", view=64)
        self.assertEqual(list(self.prefix.reg_values(KEY + r"\Sub", view=64)), [""])
        self.prefix.reg_delete_key(KEY, view=64)
        self.assertFalse(self.prefix.reg_key_exists(KEY + r"\Sub", view=64))
        self.assertIsNone(self.prefix.reg_values(KEY, view=64))
        with self.assertRaisesRegex(harness.HarnessError, r"\$\{DIR\}"):
            self.prefix.reg_import(harness.substitute('"x"="${DIR}"', {}))
