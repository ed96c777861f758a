#!/usr/bin/python3
"""Lays out the qualification kit (docs/qualify.md) in a folder: the files
of dist/pkgmend-<version>-qualify.zip, unpacked.

    tools/qualify_kit.py DEST --pkgmend EXE --qualify EXE --helpers DIR [--packages DIR]
    tools/qualify_kit.py --check-packages

--packages: a folder with old20.msi, old21.msi and new.msi; without it they
are built here from e2e/packages with wixl, reproducibly (see
build_packages).  Prints the kit's files, one a line, in the zip's order.
--check-packages builds the packages twice and ends with 1 unless both
builds give the same bytes."""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGES = ("old20.msi", "old21.msi", "new.msi")


def build_packages(out, source=ROOT):
    """The three test packages, as e2e/journey.py builds them, the same
    bytes for the same sources, with no change of the process's personality
    (a container's system-call filter refuses the one that turns address
    randomisation off).  wixl varies three things between builds: actions
    sequenced only relative to a shared neighbour come out in the order of
    its hash table, which follows addresses (the packages give every custom
    action a fixed Sequence instead), and the summary information holds a
    random package code (it takes no Package/@Id) and the build time to the
    microsecond.  Both are replaced: the code with one made from the
    package's name and sources, the times with SOURCE_DATE_EPOCH (or
    2000-01-01)."""
    src = Path(source) / "e2e" / "packages"
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    builds = {"old21.msi": ([], "old_driver.wxs"), "old20.msi": (["-D", "Version=2.0.0.0"], "old_driver.wxs"),
              "new.msi": ([], "new_driver.wxs")}
    for name, (defines, wxs) in builds.items():
        target = out / name
        r = subprocess.run(["wixl", *defines, "-o", str(target), wxs],
                           cwd=src, capture_output=True)
        if r.returncode != 0:
            raise SystemExit(f"wixl {name} failed: {r.stderr.decode(errors='replace')}")
        data = target.read_bytes()
        product = re.search(rb'Id="(\{[0-9A-F-]{36}\})"', (src / wxs).read_bytes()).group(1)
        codes = {m for m in re.findall(rb"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}", data)
                 if m != product and m not in (src / wxs).read_bytes()}
        if len(codes) != 1:
            raise SystemExit(f"{name}: expected one package code from wixl, found {sorted(codes)}")
        digest = hashlib.sha256(" ".join([name, *defines]).encode() + (src / wxs).read_bytes()).hexdigest().upper()
        fixed = f"{{{digest[:8]}-{digest[8:12]}-{digest[12:16]}-{digest[16:20]}-{digest[20:32]}}}".encode()
        epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "946684800"))
        filetime = ((epoch + 11644473600) * 10_000_000).to_bytes(8, "little")
        # The code, then the creation and the last-saved time (VT_FILETIME, 64).
        summary = re.compile(re.escape(codes.pop()) + rb"\x00\x00\x40\x00\x00\x00.{8}\x40\x00\x00\x00.{8}", re.S)
        data, n = summary.subn(fixed + b"\x00\x00\x40\x00\x00\x00" + filetime + b"\x40\x00\x00\x00" + filetime, data)
        if n != 1:
            raise SystemExit(f"{name}: the summary information is not laid out as expected")
        target.write_bytes(data)
    return out


def journey_files(root=ROOT):
    """The journey folders' files, relative to the repository, sorted."""
    base = Path(root) / "journeys"
    return sorted(p.relative_to(root).as_posix() for p in base.rglob("*") if p.is_file())


def layout(dest, pkgmend, qualify, helpers, packages, root=ROOT):
    """Copies the kit into dest; returns its files (relative, "/") in the zip's order."""
    dest = Path(dest)
    root = Path(root)
    files = {
        "pkgmend-qualify.exe": Path(qualify),
        "pkgmend.exe": Path(pkgmend),
        "make-sandbox.cmd": root / "qualify" / "make-sandbox.cmd",
        "sandbox-logon.cmd": root / "qualify" / "sandbox-logon.cmd",
        "drop-pending-deletes.cmd": root / "qualify" / "drop-pending-deletes.cmd",
        "qualify.md": root / "docs" / "qualify.md",
        "helpers/setup_standin.exe": Path(helpers) / "setup_standin.exe",
    }
    files.update({f"packages/{name}": Path(packages) / name for name in PACKAGES})
    files.update({rel: root / rel for rel in journey_files(root)})
    for rel, source in files.items():
        target = dest / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
    return list(files)


def check_packages():
    with tempfile.TemporaryDirectory(prefix="pkgmend-packages-") as tmp:
        a, b = build_packages(Path(tmp) / "a"), build_packages(Path(tmp) / "b")
        differ = [name for name in PACKAGES if (a / name).read_bytes() != (b / name).read_bytes()]
    if differ:
        print(f"qualify_kit: two builds of {', '.join(differ)} differ", file=sys.stderr)
        return 1
    print(f"qualify_kit: two builds of {', '.join(PACKAGES)} are byte for byte the same")
    return 0


def main():
    if sys.argv[1:] == ["--check-packages"]:
        return check_packages()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dest")
    parser.add_argument("--pkgmend", required=True)
    parser.add_argument("--qualify", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--packages")
    parser.add_argument("--source", default=str(ROOT))
    args = parser.parse_args()
    packages = args.packages or build_packages(Path(args.dest).parent / (Path(args.dest).name + ".packages"),
                                               args.source)
    for rel in layout(args.dest, args.pkgmend, args.qualify, args.helpers, packages, args.source):
        print(rel)


if __name__ == "__main__":
    sys.exit(main())
