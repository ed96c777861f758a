"""Writes e2e/measured/wine.md, the readable table of e2e/measured/wine.tsv.

    /usr/bin/python3 e2e/measured/table.py

e2e/probe/measure.py runs it after a measurement; run it by hand after
editing wine.tsv.  What the words of a row mean is in VOCABULARY below (and
in wine.md)."""

from collections import OrderedDict
from pathlib import Path

HERE = Path(__file__).resolve().parent
TSV = HERE / "wine.tsv"
MD = HERE / "wine.md"

VOCABULARY = r"""A row is `call<TAB>situation<TAB>result`. The situation is set up word by word
on a fresh machine (under Wine by `e2e/probe/measure.py`, on the simulated
machine by `tests/host/simulated_machine_test.cpp`), the call is made, and its
answer written as words. A value is percent-encoded (`%20` is a blank); a list
is comma-separated; BYTES are hex bytes, `HHxN` for N of the same.

Situation, set up in order (a name without a drive is inside the `in` folder):

A row that differs from the one above it only in its last word shows as `…` and that word.

| word | is |
|---|---|
| `in=FOLDER` | an empty folder |
| `dir=N,...` / `file=N,...` / `readonly=N,...` | folders / files holding the byte `1` / the same with `FILE_ATTRIBUTE_READONLY` |
| `side=windows` | the row's folders and files are made with the W calls (`CreateDirectoryW`, `CreateFileW`, `SetFileAttributesW`); without it on the Unix side (`mkdir`, a write, `chmod a-w`) |
| `link=N>T,...` | a Unix symbolic link N to T, which may be missing (the only kind of link a Wine 8 prefix holds) |
| `hardlink=N>T` | a second name of the file T |
| `hold=N,ACCESS,SHARE` | another process holds N open; ACCESS of `r` `w` `d` (`GENERIC_READ`, `GENERIC_WRITE`, `DELETE`), SHARE of `r` `w` `d` (`FILE_SHARE_…`) or `-` |
| `env=NAME=TEXT` / `envset=NAME=TEXT` | a variable the process inherits / sets itself with `SetEnvironmentVariableW`; TEXT `C*N` is N times C |
| `key=PATH` / `value=NAME:TYPE:BYTES` | a key under `HKEY_LOCAL_MACHINE` (32-bit view), parents included / a value in the last key, TYPE `sz` `binary` `dword` `multi` `qword` |
| `volatile=PATH` | a key made with `REG_OPTION_VOLATILE` (gone at the restart), with the parents it needs |
| `program=PATH` | a program that exits with the number after `exit` on its command line |

The call's arguments:

| call | words |
|---|---|
| `FindFirstFileW` | `pattern`; then `FindNextFileW` until it fails |
| `GetFileAttributesW`, `DeleteFileW`, `RemoveDirectoryW` | `path` |
| `CreateFileW` | `path access share disposition` (`oe` `OPEN_EXISTING`, `ca` `CREATE_ALWAYS`, `cn` `CREATE_NEW`), `flags=reparse` for `FILE_FLAG_OPEN_REPARSE_POINT` |
| `MoveFileExW` | `from to`: `from` made with `CreateFileW(GENERIC_WRITE, FILE_SHARE_READ\|FILE_SHARE_DELETE, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT)`, moved onto `to` with `MOVEFILE_REPLACE_EXISTING` while open, then `2` written through the handle (how the log is put in place) |
| `GetEnvironmentVariableW` | `name capacity` (characters) |
| `RegOpenKeyExA`, `RegQueryValueExA` | `open` (`KEY_READ`); `name capacity` (bytes, `null` for no buffer) |
| `RegGetValueA` | `open name capacity` (bytes), any type (`RRF_RT_ANY`): the key opened and closed by the call |
| `RegSetValueExA` | `open access=read name`: a DWORD written through a key opened for reading |
| `RegCreateKeyExA`, `RegDeleteKeyA` | `create` (`options=volatile` for `REG_OPTION_VOLATILE`), `delete` |
| `CreateProcessW` | `command`, `application`; no window, waited for, exit code read |
| `WideCharToMultiByte` | `cp char`: the system code page, one UTF-16 unit |

Result:

| word | is |
|---|---|
| `ok=yes\|no` `error=N` | the call succeeded; `GetLastError()` after it (`untouched`: still what was set before the call) |
| `names=` `attributes=` `end=` | the names listed, their attributes in the find data, the last error at the end |
| `attributes=0xN\|invalid` | what `GetFileAttributesW` returned |
| `gone=` `made=` `changed=` | names of the row, and the ones the call makes, that are gone, are new, or hold other bytes (read through links) after the call |
| `returns=N` `copied=N\|none` | what `GetEnvironmentVariableW` returned, the characters it wrote before the terminator |
| `status=N` `type=` `size=` `buffer=BYTES` `disposition=` | the registry call's status, what it wrote to its arguments; the buffer (filled with `aa` first) to 4 bytes past its capacity |
| `exit=N` | `GetExitCodeProcess` |
| `bytes=HEX default=0\|1` | the bytes, and whether the default character stood in |"""


def read_rows(path=TSV):
    header, rows = [], []
    for line in path.read_text().splitlines():
        if line.startswith("#"):
            header.append(line[1:].strip())
        elif line.strip():
            call, situation, result = line.split("\t")
            rows.append((call, situation, result))
    return header, rows


def code(text):
    return f"`{text}`" if text else ""


def codepage_table(rows):
    """The code-page rows side by side: one line a character."""
    by_char = OrderedDict()
    pages = []
    for _, situation, result in rows:
        w = dict(x.split("=", 1) for x in situation.split())
        if w["cp"] not in pages:
            pages.append(w["cp"])
        by_char.setdefault(w["char"], {})[w["cp"]] = result
    out = ["| char | " + " | ".join(f"cp={p}" for p in pages) + " |", "|---|" + "---|" * len(pages)]
    for char, results in by_char.items():
        out.append(f"| `char={char}` | " + " | ".join(code(results.get(p, "")) for p in pages) + " |")
    return out


def render(header, rows):
    calls = OrderedDict()
    for r in rows:
        calls.setdefault(r[0], []).append(r)
    out = ["<!-- Generated from wine.tsv by e2e/measured/table.py: do not edit; "
           "re-measure with /usr/bin/python3 e2e/probe/measure.py, or run table.py after editing wine.tsv. -->",
           "# Measured Wine behaviour: the rows the simulated machine copies", "",
           " ".join(header).replace("(described in e2e/measured/wine.md)", "(described below)"), "", VOCABULARY, ""]
    for call, group in calls.items():
        out += [f"## {call}", ""]
        if call == "WideCharToMultiByte":
            out += codepage_table(group)
        else:
            out += ["| situation | result |", "|---|---|"]
            previous = []
            for _, situation, result in group:
                words = situation.split()
                # A row that differs from the one above only in its last word shows just that.
                same = len(words) > 2 and words[:-1] == previous[:-1]
                out.append(f"| {'… ' + code(words[-1]) if same else code(situation)} | {code(result)} |")
                previous = words
        out.append("")
    return "\n".join(out).replace("\n\n\n", "\n\n")


def main():
    header, rows = read_rows()
    MD.write_text(render(header, rows))


if __name__ == "__main__":
    main()
