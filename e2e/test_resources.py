"""The built pkgmend.exe as a file: PE header, imports and resources, read
with pefile (Debian's python3-pefile).  No Wine needed.  The version
expected is the project's, from the CMakeLists.txt beside this suite."""

import re
import struct
import unittest
import xml.etree.ElementTree as ET

import pefile

import harness

ALLOWED_DLLS = {"kernel32.dll", "advapi32.dll", "user32.dll", "shlwapi.dll", "msvcrt.dll"}
USAGE_TEXT = "Usage: pkgmend [options]\r\n    -uninstall_only\r\n    -install_only\r\n    -enable_logging\r\n    -msi_exit_code\r\n    -detect_only"
RT_STRING, RT_VERSION, RT_MANIFEST = 6, 16, 24


def project_version():
    """The four numbers of project(pkgmend VERSION ...) in CMakeLists.txt."""
    text = (harness.E2E_DIR.parent / "CMakeLists.txt").read_text()
    m = re.search(r"^project\(pkgmend\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\.(\d+)\b", text, re.M)
    if not m:
        raise harness.HarnessError("no project(pkgmend VERSION a.b.c.d) in CMakeLists.txt")
    return tuple(int(n) for n in m.groups())


_image = None


def image():
    global _image
    if _image is None:
        _image = pefile.PE(str(harness.product_exe()))
    return _image


def resource(type_id, name):
    """The bytes of one resource (its first language)."""
    pe = image()
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            if entry.id == name:
                data = entry.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    raise AssertionError(f"no resource of type {type_id} named {name}")


def string_block(data):
    """The 16 strings of one string-table block (counted UTF-16)."""
    strings, off = [], 0
    for _ in range(16):
        (n,) = struct.unpack_from("<H", data, off)
        strings.append(data[off + 2:off + 2 + 2 * n].decode("utf-16-le"))
        off += 2 + 2 * n
    return strings


class Image(unittest.TestCase):
    def test_pe32_i386_gui_stripped(self):
        pe = image()
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertEqual((pe.FILE_HEADER.PointerToSymbolTable, pe.FILE_HEADER.NumberOfSymbols), (0, 0),
                         "COFF symbol table left in the image")
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE)
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        names = [s.Name.rstrip(b"\0").decode() for s in pe.sections]
        self.assertEqual([n for n in names if n.startswith((".debug", "/"))], [], names)

    def test_own_entry_point_without_the_c_start_up(self):
        # The program starts at its own entry: none of the C run-time's
        # start-up calls, no TLS directory, the entry in the code section.
        pe = image()
        names = {imp.name.decode() for dll in pe.DIRECTORY_ENTRY_IMPORT for imp in dll.imports if imp.name}
        self.assertEqual(names & {"__getmainargs", "__set_app_type", "_initterm", "_cexit", "exit", "__p__acmdln"},
                         set())
        tls = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
        self.assertEqual((tls.VirtualAddress, tls.Size), (0, 0))
        entry = pe.get_section_by_rva(pe.OPTIONAL_HEADER.AddressOfEntryPoint)
        self.assertEqual(entry.Name.rstrip(b"\0"), b".text")

    def test_imports_only_system_dlls(self):
        dlls = {entry.dll.decode().lower() for entry in image().DIRECTORY_ENTRY_IMPORT}
        self.assertTrue({"kernel32.dll", "user32.dll"} <= dlls, dlls)
        self.assertEqual(dlls - ALLOWED_DLLS, set())


class Resources(unittest.TestCase):
    def test_usage_strings(self):
        # Block 7 holds ids 96..111.
        strings = string_block(resource(RT_STRING, 7))
        self.assertEqual(strings[103 - 96], "pkgmend")
        self.assertEqual(strings[105 - 96], USAGE_TEXT)

    def test_manifest_asks_for_administrator_and_nothing_else(self):
        # The identity is fixed at 1.0.0.0: it does not follow the project's version.
        ns1, ns3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        root = ET.fromstring(resource(RT_MANIFEST, 1))
        self.assertEqual(root.tag, ns1 + "assembly")
        self.assertEqual([c.tag for c in root], [ns1 + "assemblyIdentity", ns3 + "trustInfo"])
        self.assertEqual(root[0].attrib, {"version": "1.0.0.0", "processorArchitecture": "x86",
                                          "type": "win32", "name": "pkgmend.exe"})
        # The whole tree, so that no compatibility, dpiAware or dependency entry hides anywhere.
        tags = [e.tag for e in root.iter()]
        self.assertEqual(tags, [ns1 + "assembly", ns1 + "assemblyIdentity", ns3 + "trustInfo", ns3 + "security",
                                ns3 + "requestedPrivileges", ns3 + "requestedExecutionLevel"])
        level = root.find(f"{ns3}trustInfo/{ns3}security/{ns3}requestedPrivileges/{ns3}requestedExecutionLevel")
        self.assertEqual(level.attrib, {"level": "requireAdministrator"})  # no uiAccess

    def test_version_information(self):
        pe = image()
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual(fixed.Signature, 0xFEEF04BD)
        major, minor, patch, tweak = version = project_version()
        text = ".".join(map(str, version))
        halves = (major << 16 | minor, patch << 16 | tweak)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), halves, f"file version is not {text}")
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), halves, f"product version is not {text}")

        info = {entry.Key: entry for entry in pe.FileInfo[0]}
        tables = info[b"StringFileInfo"].StringTable
        self.assertEqual(len(tables), 1, [t.LangID for t in tables])
        values = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        self.assertTrue(values.get("FileDescription"), values)
        self.assertEqual(values.get("OriginalFilename"), "pkgmend.exe")
        self.assertEqual(values.get("FileVersion"), text)
        self.assertEqual(values.get("ProductVersion"), text)
        # Explorer finds the strings through the translation: it must name the table.
        lang, codepage = (int(n, 16) for n in info[b"VarFileInfo"].Var[0].entry[b"Translation"].split())
        self.assertEqual(tables[0].LangID.decode().upper(), f"{lang:04X}{codepage:04X}")


if __name__ == "__main__":
    unittest.main()
