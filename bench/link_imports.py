#!/usr/bin/python3
"""Linker options that make a program import the DLLs another one imports.

    link_imports.py EXE OUT.rsp OBJDUMP NM CC

Reads EXE's import table and writes, for each DLL, `-Wl,-u,SYMBOL` for the
import symbol of one function EXE takes from it (named as the system import
library names it, stdcall suffix included) and that import library. A program
linked with @OUT.rsp loads the same DLLs as EXE when it starts, without calling
any of them: the benchmark's floor launcher is the bare launcher linked so."""

import os
import re
import subprocess
import sys
from pathlib import Path


def imported_functions(exe, objdump):
    """{DLL name: [function names]}, in the order of EXE's import table."""
    text = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    dlls, current = {}, None
    for line in text.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current = dlls.setdefault(m.group(1), [])
        elif current is not None and not line.strip():
            current = None
        elif current is not None:
            m = re.match(r"\s*[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if m:
                current.append(m.group(1))
    return dlls


def import_symbol(library, names, nm):
    """The first of names that library imports, as its `__imp__` symbol."""
    text = subprocess.run([nm, "-P", "--defined-only", library], capture_output=True, text=True, check=True).stdout
    symbols = {line.split()[0] for line in text.splitlines() if line.startswith("__imp__")}
    by_name = {re.sub(r"@\d+$", "", s)[len("__imp__"):]: s for s in symbols}
    for name in names:
        if name in by_name:
            return by_name[name]
    return None


def main(exe, out, objdump, nm, cc):
    options = []
    for dll, names in imported_functions(exe, objdump).items():
        stem = dll.lower().removesuffix(".dll")
        library = subprocess.run([cc, f"-print-file-name=lib{stem}.a"], capture_output=True, text=True,
                                 check=True).stdout.strip()
        library = os.path.normpath(library)
        symbol = import_symbol(library, names, nm) if Path(library).is_file() else None
        if symbol is None:
            sys.exit(f"link_imports: no import library of {dll} has any of {', '.join(names)}")
        options += [f"-Wl,-u,{symbol}", library]
    if not options:
        sys.exit(f"link_imports: {exe} imports nothing")
    # Quoted the way GCC reads a response file.
    quoted = ['"' + o.replace("\\", "\\\\").replace('"', '\\"') + '"' for o in options]
    Path(out).write_text(" ".join(quoted) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
