"""Names the code page lacks, under Wine (whose "A" calls convert through the
same best-fit tables as Windows): the tool folder, "Temp", "ProgramFiles"
and the entries of the information folder are used as the file system
holds them. What the code page would make of them (a look-alike, or "?")
names other places, planted here with canaries and programs that must not
run; it shows in the log and nowhere else.

    /usr/bin/python3 e2e/run.py e2e/test_names.py"""

import os
import shutil

import cases
import journey as j

FULLWIDTH_BACKSLASH = "\uff3c"  # "\" in code page 1252
CANARY = r"C:\canary"


def climbing(name):
    """A name whose 1252 rendering climbs four folders up and into C:\\canary."""
    up = FULLWIDTH_BACKSLASH.join([".."] * 4)
    return FULLWIDTH_BACKSLASH.join([name, up, "canary", ""])


class NamesCase(cases.PackageCase):
    def setUp(self):
        j.reset_machine(self.prefix)
        self.prefix.remove(CANARY)
        self.canary = self.prefix.unix_path(CANARY)
        self.canary.mkdir()

    def tearDown(self):
        self.prefix.remove(CANARY)

    def plant(self, win_path, text="canary"):
        path = self.prefix.unix_path(win_path)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path

    def canaries(self):
        """Every file below C:\\canary with its text."""
        return {os.path.relpath(os.path.join(d, f), self.canary): open(os.path.join(d, f), "rb").read()
                for d, _, files in os.walk(self.canary) for f in files}


class ToolFolder(NamesCase):
    """The setup beside the tool is found and started whatever the folder's
    name; the program at the rendering's place never runs."""

    def test_folders_the_code_page_cannot_name(self):
        folders = [
            # folder, how the log shows it
            ("letters with marks", "C:\\rt\u0141", r"C:\rtL"),
            ("Cyrillic", "C:\\rt\u041f\u0440\u0438\u0432\u0435\u0442", r"C:\rt??????"),
            ("fullwidth letters", "C:\\\uff54\uff4f\uff4f\uff4c\uff53", r"C:\tools"),
        ]
        for what, folder, shown in folders:
            with self.subTest(what):
                j.reset_machine(self.prefix)
                tool = self.prepare(folder=folder)
                # The rendering names a folder anybody could make: a setup
                # planted there must not run.
                decoy = self.place_tool(folder=shown) if "?" not in shown else None
                self.run_tool(tool, "-enable_logging")

                self.assertMachine(j.repaired_state(cases.MASK))
                self.assertEqual([c["cmdline"] for c in tool.setup_calls()], [j.setup_command(tool, cases.MASK)])
                if decoy is not None:
                    self.assertEqual(decoy.setup_calls(), [], "the planted setup ran")
                log = j.read_log(self.prefix)
                self.assertIn(f"ModuleFileName=[{shown}\\pkgmend.exe]", log)
                self.assertIn(f"ModuleFileDirectory=[{shown}]", log)
                self.assertIn(f'Execute command - ["{shown}\\{j.SETUP_NAME}" /v"NO_UTILITY=1" /v"U1U2_DISABLE=1"]',
                              log)
                self.prefix.remove(tool.folder, shown if decoy else tool.folder)

    def test_setup_name_whose_rendering_names_another_program(self):
        # Matches the pattern; its rendering is "...-21\..\..\canary\x-setup.exe".
        name = "TALVERY-USB3-Host-Driver-21" + FULLWIDTH_BACKSLASH.join(["", "..", "..", "canary", "x-setup.exe"])
        tool = self.place_tool(folder=r"C:\Deploy\kit", setup_name=name, mode="exit 0")
        planted = self.place_tool(folder=CANARY, setup_name="x-setup.exe", mode="exit 0")
        self.run_tool(tool, "-install_only", "-enable_logging")
        self.assertEqual(len(tool.setup_calls()), 1)
        self.assertEqual(planted.setup_calls(), [], "the program the rendering names ran")
        shown = name.replace(FULLWIDTH_BACKSLASH, "\\")
        self.assertIn(f"File - attrib=0x20, name={shown}", j.read_log(self.prefix))
        self.prefix.remove(tool.folder)

    def test_a_folder_that_matches_the_pattern_is_no_setup(self):
        tool = self.place_tool(setup_name="TALVERY-USB3-Host-Driver-21b-setup.exe", mode="exit 0")
        # Listed before the real setup.
        tool.unix("TALVERY-USB3-Host-Driver-21a-setup.exe").mkdir()
        self.run_tool(tool, "-install_only", "-enable_logging")
        self.assertEqual(len(tool.setup_calls()), 1)
        log = j.read_log(self.prefix)
        self.assertIn("File - attrib=0x20, name=TALVERY-USB3-Host-Driver-21b-setup.exe", log)
        # No old package and no snapshot on this machine: the check's two
        # missing entries and the snapshot's line alone.
        uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        code = "{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
        self.assertEqual([line for line in log if line.startswith("ERROR:")],
                         [f"ERROR: RegOpenKeyEx failed ({uninstall}InstallShield_{code}, err=2)",
                          f"ERROR: RegOpenKeyEx failed ({uninstall}{code}, err=2)",
                          "ERROR: RegQueryValueEx failed (CurrentConfig, err=2)"])


class Folders(NamesCase):
    """"Temp" and "ProgramFiles" as the environment gives them."""

    def test_temp_the_code_page_cannot_name(self):
        tool = self.place_tool(mode="exit 0")
        # The last one renders as "C:\tmp\..\x", that is C:\x.
        for temp, shown in (("C:\\tmp\u0141", r"C:\tmpL"), ("C:\\tmp\u041f", r"C:\tmp?"),
                            (FULLWIDTH_BACKSLASH.join(["C:\\tmp", "..", "x"]), r"C:\x")):
            with self.subTest(temp):
                real = self.prefix.unix_path(temp)
                real.mkdir()
                elsewhere = self.prefix.unix_path(shown) if "?" not in shown else None
                if elsewhere is not None:
                    elsewhere.mkdir(exist_ok=True)
                r = self.run_tool(tool, "-install_only", "-enable_logging", env_overrides={"TEMP": temp, "TMP": temp})
                self.assertTrue((real / "pkgmend.log").exists(), r)
                self.assertEqual(r.stdout, (real / "pkgmend.log").read_bytes())
                self.assertFalse(self.prefix.unix_path(r"C:\pkgmend.log").exists())
                if elsewhere is not None:
                    self.assertFalse((elsewhere / "pkgmend.log").exists(), "the log went to the rendering's folder")
                    shutil.rmtree(elsewhere)
                shutil.rmtree(real)

    def test_program_files_the_code_page_cannot_name(self):
        # ProgramFiles of the 32-bit tool comes from ProgramFiles(x86).
        real, shown = "C:\\Programme \u0141", r"C:\Programme L"
        info = "\\InstallShield Installation Information\\" + j.OLD_CODE
        app = "\\Talvery Electronics\\Portavia\\Application\\"
        for folder in (real, shown):
            self.plant(folder + info + "\\setup.ini", "leftover")
        # Only the look-alike has the companion programs: probing it would
        # record them as installed.
        self.plant(shown + app + "hcx3utl.exe", "MZ")
        self.plant(shown + app + "hcx3mon.exe", "MZ")
        j.make_installshield_leftovers(self.prefix)
        tool = self.place_tool(mode="exit 0")
        self.run_tool(tool, "-uninstall_only", "-enable_logging",
                      env_overrides={"ProgramFiles(x86)": real, "ProgramFiles": real})

        log = j.read_log(self.prefix)
        self.assertIn(f"Open file - [{shown}{app}hcx3utl.exe]", log)
        self.assertIn("Utility program not installed", log)
        self.assertIn("Monitor program not installed", log)
        self.assertIn(f"Delete directory - [{shown}{info}]", log)
        self.assertFalse(self.prefix.unix_path(real + info).exists(), "the real leftover stays")
        self.assertTrue(self.prefix.unix_path(shown + info + "\\setup.ini").exists(), "the look-alike's tree went")
        self.assertEqual(j.machine_state(self.prefix).current_config, 0x03)
        self.prefix.remove(real, shown)


class InformationFolder(NamesCase):
    """The whole information folder goes, whatever its entries are named,
    and nothing outside it."""

    def test_entries_whose_rendering_climbs_out_of_the_tree(self):
        self.plant(CANARY + r"\file.txt")
        self.plant(CANARY + r"\dir\inner.txt")
        self.plant(CANARY + r"\linked\inner.txt")
        before = self.canaries()
        folder = self.prefix.unix_path(j.INFO_FOLDER)
        j.make_installshield_leftovers(self.prefix)
        (folder / (climbing("a") + "file.txt")).write_text("inside")
        (folder / (climbing("b") + "dir")).mkdir()
        (folder / (climbing("b") + "dir") / "inner.txt").write_text("inside")
        # A real folder in fullwidth letters beside a link named with their look-alike.
        (folder / "\uff53\uff55\uff42").mkdir()
        (folder / "\uff53\uff55\uff42" / "inner.txt").write_text("inside")
        os.symlink(self.canary / "linked", folder / "sub")
        tool = self.place_tool(mode="exit 0")

        self.run_tool(tool, "-uninstall_only", "-enable_logging")

        self.assertEqual(self.canaries(), before, "something outside the tree changed")
        # All of the tree but the link, which Wine cannot remove from inside.
        self.assertEqual(sorted(os.listdir(folder)), ["sub"])
        self.assertTrue(os.path.islink(folder / "sub"))
        log = j.read_log(self.prefix)
        shown = j.INFO_FOLDER + "\\" + climbing("a").replace(FULLWIDTH_BACKSLASH, "\\") + "file.txt"
        self.assertIn("DeleteDirectory - " + shown, log)
        self.prefix.remove(j.INFO_PARENT)


class LogName(NamesCase):
    """What is planted at the log's name goes, never what it stands for.
    Each row records, as the log's identity, the planted file's own: what a
    file made under the freed number of the earlier log would show (under
    Wine a new file often gets the inode of one just deleted), size
    included. So the run is made to take it for its earlier log every time,
    not by chance, and must still tell it apart."""

    def forge_identity(self, path):
        """Records `path`'s volume, file number and size as the log's identity."""
        key = j.hklm(j.PROGRAM_KEY)
        raw = self.prefix.reg_query(key, "LogFileId").raw
        st = os.stat(path)
        forged = raw[:4] + (st.st_ino >> 32).to_bytes(4, "little") + (st.st_ino & 0xFFFFFFFF).to_bytes(4, "little")
        # In the record's own layout: a record without the size holds the number alone.
        forged += st.st_size.to_bytes(4, "little")[:len(raw) - 12]
        self.prefix.reg_set(key, "LogFileId", "binary", forged)

    def test_links_at_the_logs_name(self):
        tool = self.place_tool(mode="exit 0")
        log = j.log_path(self.prefix)
        previous = log.with_name("pkgmend-previous.log")
        # A real run's record gives the volume.
        r = self.prefix.run([tool.exe, "-install_only", "-enable_logging"])
        self.assertEqual(r.code, 0, r)
        for what in ("hard link", "symbolic link", "symbolic link to nothing"):
            with self.subTest(what):
                log.unlink(missing_ok=True)
                previous.unlink(missing_ok=True)
                victim = self.plant(CANARY + r"\victim.txt", "precious")
                if what == "hard link":
                    os.link(victim, log)
                elif what == "symbolic link":
                    os.symlink(victim, log)
                else:
                    os.symlink(self.canary / "made-through-link.txt", log)
                self.forge_identity(victim)
                r = self.prefix.run([tool.exe, "-install_only", "-enable_logging"])
                self.assertEqual(r.code, 0, r)
                self.assertEqual(victim.read_text(), "precious")
                self.assertFalse((self.canary / "made-through-link.txt").exists())
                self.assertFalse(previous.exists(), "what stood at the log's name was kept as the earlier log")
                self.assertFalse(log.is_symlink())
                self.assertEqual(os.stat(log).st_nlink, 1)
                self.assertEqual(log.read_bytes(), r.stdout, "a log of this run's own")
                self.assertEqual([n for n in os.listdir(log.parent) if n.startswith("~pm")], [])
                victim.unlink()
