"""The journey folders (journeys/, format in journeys/README.md) as the Wine
suite reads them: loading, resolving the placeholders, and comparing a log
and a machine with what a folder expects.  No Wine here: test_journeys.py
runs the journeys, and the comparison works on any lines and any machine
given as three small functions.

    folder = load(JOURNEYS_DIR / "full-run-21")
    values = {"PROGRAM_FILES": ..., "SYSTEM": ..., "TEMP": ..., "TOOL": ...}
    compare_log(resolved_log(folder, values), got_lines)   # [] when they agree"""

import dataclasses
import re
from pathlib import Path

JOURNEYS_DIR = Path(__file__).resolve().parent.parent / "journeys"
PLACEHOLDERS = ("PROGRAM_FILES", "SYSTEM", "TEMP", "TOOL")


@dataclasses.dataclass
class Journey:
    name: str
    folder: Path
    before: list          # [(directive, rest of the line)], placeholders unresolved
    before_reg: str       # "" when there is none
    runs: list            # [[option, ...]] per run
    expected_log: list    # lines, placeholders unresolved
    after_reg: str
    after_files: list     # [(must exist, path)]

    @property
    def tool_name(self):
        (name,) = [rest for d, rest in self.before if d == "tool"]
        return name


def _lines(path):
    """A text file's lines without their ends (LF or CR LF)."""
    return path.read_text(encoding="utf-8").replace("\r\n", "\n").split("\n")[:-1]


def _directives(path):
    return [line for line in _lines(path) if line.strip() and not line.startswith("#")]


def load(folder):
    folder = Path(folder)
    before = []
    for line in _directives(folder / "before.txt"):
        word, _, rest = line.partition(" ")
        if word not in ("install", "file", "tool", "setup"):
            raise ValueError(f"{folder.name}/before.txt: unknown directive {line!r}")
        before.append((word, rest))
    if sum(1 for d, _ in before if d == "tool") != 1:
        raise ValueError(f"{folder.name}/before.txt: needs exactly one tool line")
    runs = []
    for line in _directives(folder / "runs.txt"):
        words = line.split()
        if words[0] != "pkgmend.exe":
            raise ValueError(f"{folder.name}/runs.txt: a run starts with pkgmend.exe: {line!r}")
        runs.append(words[1:])
    after_files = []
    for line in _directives(folder / "after.txt"):
        word, _, path = line.partition(" ")
        if word not in ("exists", "absent"):
            raise ValueError(f"{folder.name}/after.txt: unknown directive {line!r}")
        after_files.append((word == "exists", path))
    reg = folder / "before.reg"
    return Journey(folder.name, folder, before, reg.read_text(encoding="utf-8") if reg.exists() else "",
                   runs, _lines(folder / "expected.log"), (folder / "after.reg").read_text(encoding="utf-8"),
                   after_files)


def all_journeys(root=JOURNEYS_DIR):
    return [load(d) for d in sorted(root.iterdir()) if (d / "before.txt").is_file()]


def resolve(text, values, reg=False):
    """${NAME} replaced by values[NAME]; inside .reg text escaped for quotes."""
    def one(m):
        if m.group(1) not in values:
            raise ValueError(f"unknown placeholder ${{{m.group(1)}}}")
        value = values[m.group(1)]
        return value.replace("\\", "\\\\").replace('"', '\\"') if reg else value
    return re.sub(r"\$\{(\w+)\}", one, text)


def resolved_log(journey, values, code_page="cp1252"):
    """The expected lines as the log shows them: placeholders resolved, then
    in the system's code page ("?" for what it lacks, as the "A" rendering
    gives for letters without a look-alike)."""
    return [resolve(line, values).encode(code_page, errors="replace").decode(code_page)
            for line in journey.expected_log]


def compare_log(expected, got):
    """[] when the lines agree, else the differences, first one first."""
    if got is None:
        return ["no log was written"]
    problems = [f"line {i + 1}: expected {e!r}, got {g!r}"
                for i, (e, g) in enumerate(zip(expected, got)) if e != g]
    if len(expected) != len(got):
        problems.append(f"{len(expected)} lines expected, {len(got)} written"
                        + (f"; first extra: {got[len(expected)]!r}" if len(got) > len(expected) else
                           f"; first missing: {expected[len(got)]!r}"))
    return problems


def _unquote(s, i):
    out, i = [], i + 1
    while s[i] != '"':
        if s[i] == "\\":
            i += 1
        out.append(s[i])
        i += 1
    return "".join(out), i + 1


def parse_after_reg(text):
    """[(key, exists, {value name: ("sz", text) | ("dword", n) | None})]:
    None for a value that must not exist."""
    entries, values = [], None
    for raw in text.replace("\r\n", "\n").split("\n"):
        line = raw.strip()
        if not line or line.startswith(";") or line.startswith("Windows Registry Editor"):
            continue
        if line.startswith("["):
            gone = line.startswith("[-")
            key = line[2 if gone else 1:-1]
            if not key.upper().startswith("HKEY_LOCAL_MACHINE\\"):
                raise ValueError(f"only HKEY_LOCAL_MACHINE keys: {line!r}")
            values = {}
            entries.append((key[len("HKEY_LOCAL_MACHINE\\"):], not gone, values))
            continue
        if values is None or not line.startswith('"'):
            raise ValueError(f"not a value line of a key: {line!r}")
        name, i = _unquote(line, 0)
        data = line[i + 1:]
        if data == "-":
            values[name] = None
        elif data.startswith('"'):
            values[name] = ("sz", _unquote(data, 0)[0])
        elif data.startswith("dword:"):
            values[name] = ("dword", int(data[6:], 16))
        else:
            raise ValueError(f"only text and dword values: {line!r}")
    return entries


def compare_machine(journey, values, key_exists, query, path_exists):
    """[] when the machine holds what after.reg and after.txt say.
    key_exists(key) -> bool; query(key, name) -> ("sz", text) /
    ("dword", n) / (other type, raw) or None; path_exists(path) -> bool;
    keys as "SOFTWARE\\..." under HKEY_LOCAL_MACHINE, 32-bit view."""
    problems = []
    for key, exists, wanted in parse_after_reg(resolve(journey.after_reg, values, reg=True)):
        if key_exists(key) != exists:
            problems.append(f"key {key} {'missing' if exists else 'still there'}")
            continue
        for name, want in wanted.items():
            got = query(key, name)
            if got != want:
                problems.append(f"{key} value {name!r}: expected {want}, got {got}")
    for exists, path in journey.after_files:
        path = resolve(path, values)
        if path_exists(path) != exists:
            problems.append(f"{path} {'missing' if exists else 'still there'}")
    return problems
