"""The built pkgmend.exe as a file: PE header, imports and resources, read
with the mingw objdump and wrestool (icoutils).  No Wine needed.  The version
expected is the project's, from the CMakeLists.txt beside this suite."""

import re
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ET

import harness

ALLOWED_DLLS = {"kernel32.dll", "advapi32.dll", "user32.dll", "shlwapi.dll", "msvcrt.dll"}
USAGE_TEXT = "Usage: pkgmend [options]\r\n    -uninstall_only\r\n    -install_only\r\n    -enable_logging"

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2


def project_version():
    """The four numbers of project(pkgmend VERSION ...) in CMakeLists.txt."""
    text = (harness.E2E_DIR.parent / "CMakeLists.txt").read_text()
    m = re.search(r"^project\(pkgmend\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\.(\d+)\b", text, re.M)
    if not m:
        raise harness.HarnessError("no project(pkgmend VERSION a.b.c.d) in CMakeLists.txt")
    return tuple(int(n) for n in m.groups())


def _tool(*args):
    r = subprocess.run(list(args), capture_output=True)
    if r.returncode != 0:
        raise harness.HarnessError(f"{' '.join(args)} failed: {r.stderr.decode(errors='replace')}")
    return r.stdout


def resource(type_id, name):
    data = _tool("wrestool", "-x", "--raw", f"--type={type_id}", f"--name={name}", str(harness.product_exe()))
    if not data:
        raise AssertionError(f"no resource of type {type_id} named {name}")
    return data


def string_block(data):
    """The 16 strings of one string-table block (counted UTF-16)."""
    strings, off = [], 0
    for _ in range(16):
        (n,) = struct.unpack_from("<H", data, off)
        strings.append(data[off + 2:off + 2 + 2 * n].decode("utf-16-le"))
        off += 2 + 2 * n
    return strings


def _align(off):
    return (off + 3) & ~3


def version_node(data, off=0):
    """One node of a VERSIONINFO tree: (key, value, {key: child}); value is
    text for text nodes, bytes otherwise."""
    length, value_len, kind = struct.unpack_from("<HHH", data, off)
    end = off + length
    p = off + 6
    start = p
    while data[p:p + 2] != b"\0\0":
        p += 2
    key = data[start:p].decode("utf-16-le")
    p = _align(p + 2)
    size = value_len * 2 if kind == 1 else value_len
    raw = data[p:p + size]
    value = raw.decode("utf-16-le").rstrip("\0") if kind == 1 else raw
    p = _align(p + size)
    children = {}
    while p < end:
        child, p = version_node(data, p)
        children[child[0]] = child
        p = _align(p)
    return (key, value, children), end


class Image(unittest.TestCase):
    def test_pe32_i386_gui_stripped(self):
        data = harness.product_exe().read_bytes()
        self.assertEqual(data[:2], b"MZ")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        self.assertEqual(data[pe:pe + 4], b"PE\0\0")
        machine, sections, _, symtab, symbols, opt_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        self.assertEqual(machine, IMAGE_FILE_MACHINE_I386)
        self.assertEqual((symtab, symbols), (0, 0), "COFF symbol table left in the image")
        opt = pe + 24
        (magic,) = struct.unpack_from("<H", data, opt)
        self.assertEqual(magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        (subsystem,) = struct.unpack_from("<H", data, opt + 68)
        self.assertEqual(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI)
        table = opt + opt_size
        names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode() for i in range(sections)]
        self.assertEqual([n for n in names if n.startswith((".debug", "/"))], [], names)

    def test_imports_only_system_dlls(self):
        dump = _tool("i686-w64-mingw32-objdump", "-p", str(harness.product_exe())).decode()
        dlls = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
        self.assertTrue({"kernel32.dll", "user32.dll"} <= dlls, dlls)
        self.assertEqual(dlls - ALLOWED_DLLS, set())


class Resources(unittest.TestCase):
    def test_usage_strings(self):
        # Block 7 holds ids 96..111.
        strings = string_block(resource(6, 7))
        self.assertEqual(strings[103 - 96], "pkgmend")
        self.assertEqual(strings[105 - 96], USAGE_TEXT)

    def test_manifest_asks_for_administrator_and_nothing_else(self):
        # The identity is fixed at 1.0.0.0: it does not follow the project's version.
        ns1, ns3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        root = ET.fromstring(resource(24, 1))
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
        (key, fixed, children), _ = version_node(resource(16, 1))
        self.assertEqual(key, "VS_VERSION_INFO")
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        major, minor, patch, tweak = version = project_version()
        text = ".".join(map(str, version))
        halves = (major << 16 | minor, patch << 16 | tweak)
        self.assertEqual((file_ms, file_ls), halves, f"file version is not {text}")
        self.assertEqual((product_ms, product_ls), halves, f"product version is not {text}")

        tables = children["StringFileInfo"][2]
        self.assertEqual(len(tables), 1, tables.keys())
        (language, _, strings), = tables.values()
        values = {k: v for k, v, _ in strings.values()}
        self.assertTrue(values.get("FileDescription"), values)
        self.assertEqual(values.get("OriginalFilename"), "pkgmend.exe")
        self.assertEqual(values.get("FileVersion"), text)
        self.assertEqual(values.get("ProductVersion"), text)
        # Explorer finds the strings through the translation: it must name the table.
        translation = children["VarFileInfo"][2]["Translation"][1]
        lang, codepage = struct.unpack_from("<HH", translation)
        self.assertEqual(language.upper(), f"{lang:04X}{codepage:04X}")


if __name__ == "__main__":
    unittest.main()
