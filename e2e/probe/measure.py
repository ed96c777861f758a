"""Measures Wine's answers to the Win32 calls the product uses, in a fresh
64-bit prefix, from 32-bit probes.

    /usr/bin/python3 e2e/probe/measure.py > /tmp/wine-only.md

It rewrites e2e/measured/wine.tsv, the rows the simulated machine copies
(tests/host/simulated_machine_test.cpp checks every row, and the code-page
rows are built into the simulated machine), then e2e/measured/wine.md from
them.  What it prints are the measurements about Wine and mingw themselves,
which nothing copies (e2e/README.md keeps them as prose).

A data row is call<TAB>situation<TAB>result.  The situation is set up on the
prefix word by word (SITUATIONS below), the call made by e2e/probe/probe.c,
and the result written as words; the host test sets up the same words on the
simulated machine.  What the words mean is in e2e/measured/wine.md (from
table.py's VOCABULARY).

Needs what the harness needs, plus `script` (bsdutils) for the tty case."""

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path
from urllib.parse import quote, unquote

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "measured"))
import harness  # noqa: E402
import table  # noqa: E402

ROWS = []
DATA = []
DATA_FILE = Path(__file__).resolve().parent.parent / "measured" / "wine.tsv"
DATA_HEADER = """# Wine's answers to the calls the simulated machine copies, one measurement a
# row: call<TAB>situation<TAB>result, both as key=value words (described in
# e2e/measured/wine.md). Measured by e2e/probe/measure.py under {wine},
# 64-bit prefix, 32-bit probe, run as root. tests/host/simulated_machine_test.cpp
# checks every row against the simulated machine; the code-page rows are built
# into it.
"""


def row(call, situation, result):
    """A measurement about Wine or mingw themselves: printed, not data."""
    ROWS.append(f"| `{call}` | {situation} | {result} |")
    print(ROWS[-1], flush=True)


def data(call, situation, result):
    DATA.append(f"{call}\t{situation}\t{result}")


def kv(line):
    return dict(x.split("=", 1) for x in line.split() if "=" in x)


class Probe:
    def __init__(self, prefix):
        self.p = prefix
        self.exe = harness.build_tool("probe")
        self.gui = harness.build_tool("guiprobe", gui=True)

    def __call__(self, *args, **kw):
        r = self.p.run([self.exe, *args], **kw)
        return r.stdout.decode("utf-8").strip()

    def chain(self, commands, **kw):
        """Runs sub-commands in one process; their output lines."""
        args = []
        for c in commands:
            args += (["+"] if args else []) + list(c)
        return self(*args, **kw).splitlines() if args else []

    def hold(self, path, access, share, disp="oe"):
        """Opens PATH in another process and keeps it open; returns a release fn."""
        release = self.p.drive_c / f"release-{time.monotonic_ns()}"
        running = self.p.start([self.exe, "open", path, access, share, disp, "-", "hold",
                                self.p.win_path(release)])
        while b"ready=1" not in running.output():
            if not running.running():
                raise harness.HarnessError(f"holder ended: {running.wait()}")
            time.sleep(0.05)

        def done():
            release.touch()
            running.wait()
            release.unlink()
        return done


# ------------------------------------------------------- the data rows

FIND_TREE = (r"in=C:\m file=b,a,C,TALVERY-USB3-Host-Driver-21x-setup.exe,talvery-usb3-host-driver-20x-setup.exe,"
             r"Talvery-USB3-Host-Driver-3x-setup.EXE,x.y-z.exe,_u dir=sub")
KEY = r"key=SOFTWARE\Probe"
QUERY = r"open=SOFTWARE\Probe name=v capacity="
MOVE = r"from=new to=name"
NEW = r"access=w share=rd disposition=cn flags=reparse"  # how the log is made

# Every situation measured, by call: its words are set up on the prefix, the
# call made, the answer recorded.
SITUATIONS = [
    ("FindFirstFileW", FIND_TREE + " pattern=*"),
    ("FindFirstFileW", r"in=C:\m side=windows file=b,a,C,B2 pattern=*"),
    *[("FindFirstFileW", f"{FIND_TREE} pattern={p}")
      for p in ("TALVERY-USB3-Host-Driver-21*-setup.exe", "talvery-usb3-*-setup.exe", "*-SETUP.EXE", "TAL*21x*",
                "*.exe", "*x.y-z*", "A", "*-*-*-*-*", "?", "*.", "*.*", "nomatch*")],
    ("FindFirstFileW", r"in=C:\m pattern=C:\nope\*"),
    ("FindFirstFileW", r"in=C:\m dir=sub file=sub\f pattern=sub.\*"),
    ("FindFirstFileW", r"in=C:\m dir=target file=tfile,plain readonly=ro "
                       r"link=dlink>target,flink>tfile,dangling>missing pattern=*"),
    ("FindFirstFileW", r"in=C:\m side=windows readonly=ro pattern=*"),

    ("GetFileAttributesW", r"in=C:\m file=f path=f"),
    ("GetFileAttributesW", r"in=C:\m dir=d path=d"),
    ("GetFileAttributesW", r"in=C:\m readonly=f path=f"),
    ("GetFileAttributesW", r"in=C:\m side=windows readonly=f path=f"),
    ("GetFileAttributesW", r"in=C:\m dir=target link=l>target path=l"),
    ("GetFileAttributesW", r"in=C:\m file=target link=l>target path=l"),
    ("GetFileAttributesW", r"in=C:\m link=l>missing path=l"),
    ("GetFileAttributesW", r"in=C:\m path=missing"),
    ("GetFileAttributesW", r"in=C:\m path=C:\nope\x"),
    ("GetFileAttributesW", r"in=C:\m file=f path=f\x"),
    ("GetFileAttributesW", r"in=C:\m file=f path=f."),
    ("GetFileAttributesW", r"in=C:\m file=f path=f.."),
    ("GetFileAttributesW", r"in=C:\m file=f path=f.%20."),
    ("GetFileAttributesW", r"in=C:\m file=f path=f%20"),
    ("GetFileAttributesW", r"in=C:\m dir=d file=d\f path=d.\f"),
    ("GetFileAttributesW", r"in=C:\m dir=d file=d\f path=d..\f"),
    ("GetFileAttributesW", r"in=C:\m file=f path=\\?\C:\m\f"),
    ("GetFileAttributesW", r"in=C:\m file=f path=\\?\C:\m\f."),

    ("DeleteFileW", r"in=C:\m path=nope"),
    ("DeleteFileW", r"in=C:\m path=C:\nope\x"),
    ("DeleteFileW", r"in=C:\m file=f path=f"),
    ("DeleteFileW", r"in=C:\m file=f path=f."),
    ("DeleteFileW", r"in=C:\m readonly=f path=f"),
    ("DeleteFileW", r"in=C:\m side=windows readonly=f path=f"),
    ("DeleteFileW", r"in=C:\m dir=d path=d"),
    ("DeleteFileW", r"in=C:\m file=f hardlink=h>f path=h"),
    ("DeleteFileW", r"in=C:\m file=target link=l>target path=l"),
    ("DeleteFileW", r"in=C:\m dir=target link=l>target path=l"),
    ("DeleteFileW", r"in=C:\m link=l>missing path=l"),
    ("DeleteFileW", r"in=C:\m dir=target file=target\f link=l>target path=l\f"),
    ("DeleteFileW", r"in=C:\m file=f hold=f,r,- path=f"),
    ("DeleteFileW", r"in=C:\m file=f hold=f,r,r path=f"),
    ("DeleteFileW", r"in=C:\m file=f hold=f,r,rwd path=f"),

    ("RemoveDirectoryW", r"in=C:\m dir=d path=d"),
    ("RemoveDirectoryW", r"in=C:\m dir=d file=d\f path=d"),
    ("RemoveDirectoryW", r"in=C:\m path=nope"),
    ("RemoveDirectoryW", r"in=C:\m path=C:\nope\nope"),
    ("RemoveDirectoryW", r"in=C:\m file=f path=f"),
    ("RemoveDirectoryW", r"in=C:\m dir=target link=l>target path=l"),
    ("RemoveDirectoryW", r"in=C:\m dir=target file=target\f link=l>target path=l"),

    ("CreateFileW", r"in=C:\m file=f path=f access=r share=r disposition=oe"),
    ("CreateFileW", r"in=C:\m file=f hold=f,r,- path=f access=r share=r disposition=oe"),
    ("CreateFileW", r"in=C:\m file=f hold=f,r,rwd path=f access=r share=r disposition=oe"),
    ("CreateFileW", r"in=C:\m path=nope access=r share=r disposition=oe"),
    ("CreateFileW", r"in=C:\m path=C:\nope\x access=r share=r disposition=oe"),
    ("CreateFileW", r"in=C:\m dir=d path=d access=r share=r disposition=oe"),
    ("CreateFileW", r"in=C:\m file=target link=l>target path=l access=r share=r disposition=oe"),
    ("CreateFileW", r"in=C:\m path=C:\nope\x access=w share=r disposition=ca"),
    ("CreateFileW", r"in=C:\m path=new access=w share=r disposition=ca"),
    ("CreateFileW", r"in=C:\m file=f path=f access=w share=r disposition=ca"),
    ("CreateFileW", r"in=C:\m file=f hold=f,r,r path=f access=w share=r disposition=ca"),
    ("CreateFileW", r"in=C:\m file=f hold=f,w,r path=f access=w share=r disposition=ca"),
    ("CreateFileW", r"in=C:\m side=windows readonly=f path=f access=w share=r disposition=ca"),
    ("CreateFileW", r"in=C:\m file=target link=l>target path=l access=w share=r disposition=ca"),
    ("CreateFileW", r"in=C:\m path=new " + NEW),
    ("CreateFileW", r"in=C:\m file=f path=f " + NEW),
    ("CreateFileW", r"in=C:\m dir=d path=d " + NEW),
    ("CreateFileW", r"in=C:\m file=target link=l>target path=l " + NEW),
    ("CreateFileW", r"in=C:\m dir=target link=l>target path=l " + NEW),
    ("CreateFileW", r"in=C:\m link=l>made path=l " + NEW),
    ("CreateFileW", r"in=C:\m link=l>made path=l access=w share=rd disposition=cn"),

    ("MoveFileExW", r"in=C:\m " + MOVE),
    ("MoveFileExW", r"in=C:\m file=name " + MOVE),
    ("MoveFileExW", r"in=C:\m file=keep hardlink=name>keep " + MOVE),
    ("MoveFileExW", r"in=C:\m file=keep link=name>keep " + MOVE),
    ("MoveFileExW", r"in=C:\m dir=keep link=name>keep " + MOVE),
    ("MoveFileExW", r"in=C:\m link=name>missing " + MOVE),
    ("MoveFileExW", r"in=C:\m dir=name " + MOVE),
    ("MoveFileExW", r"in=C:\m readonly=name " + MOVE),
    ("MoveFileExW", r"in=C:\m side=windows readonly=name " + MOVE),
    ("MoveFileExW", r"in=C:\m file=name hold=name,r,rwd " + MOVE),
    ("MoveFileExW", r"in=C:\m file=name hold=name,r,r " + MOVE),
    ("MoveFileExW", r"in=C:\m from=new to=C:\nope\name"),

    *[("GetEnvironmentVariableW", f"env=PV=abcdefghij name=PV capacity={n}") for n in (0, 5, 10, 11)],
    ("GetEnvironmentVariableW", "env=PV=v*259 name=PV capacity=260"),
    ("GetEnvironmentVariableW", "env=PV=v*260 name=PV capacity=260"),
    ("GetEnvironmentVariableW", "env=PV= name=PV capacity=260"),
    ("GetEnvironmentVariableW", "envset=PV= name=PV capacity=260"),
    ("GetEnvironmentVariableW", "name=PV capacity=260"),
    ("GetEnvironmentVariableW", "env=PV=abcdefghij name=pv capacity=260"),

    ("RegOpenKeyExA", r"key=SOFTWARE\Probe\MixedCase open=software\PROBE\mixedcase"),
    ("RegOpenKeyExA", KEY + r" open=SOFTWARE\Probe\Nope"),
    *[("RegQueryValueExA", f"{KEY} value=v:{v} {QUERY}{c}")
      for v, c in (("sz:78x127,00", 128), ("sz:78x128,00", 128), ("sz:78x127", 128), ("sz:78x128", 128),
                   ("sz:00", 128), ("sz:", 128), ("binary:62x128", 128), ("sz:78x128,00", "null"),
                   ("dword:04,03,02,01", 4), ("qword:88,77,66,55,44,33,22,11", 4), ("binary:11,22", 4))],
    ("RegQueryValueExA", KEY + r" value=v:sz:78x127,00 open=SOFTWARE\Probe name=V capacity=128"),
    ("RegQueryValueExA", KEY + " " + QUERY + "128"),
    # Windows' lists of deletes at the next start: one delete, empty, too long, unterminated.
    *[("RegGetValueA", f"{KEY} value=v:{v} {QUERY}16")
      for v in ("multi:43,00,00", "multi:00,00", "multi:00", "multi:", "multi:78x20,00,00", "multi:43")],
    ("RegGetValueA", KEY + " " + QUERY + "16"),
    ("RegGetValueA", KEY + r" open=SOFTWARE\Probe\Nope name=v capacity=16"),
    ("RegSetValueExA", KEY + r" open=SOFTWARE\Probe access=read name=x"),
    ("RegCreateKeyExA", KEY + r" create=SOFTWARE\Probe\A1\B1\C1"),
    ("RegCreateKeyExA", r"key=SOFTWARE\Probe\A1 create=software\probe\a1"),
    # Volatile keys (gone at the restart): the keys made on the way are
    # volatile too, and a key kept across restarts cannot go below one.
    ("RegCreateKeyExA", KEY + r" create=SOFTWARE\Probe\V1\M options=volatile"),
    ("RegCreateKeyExA", KEY + r" volatile=SOFTWARE\Probe\V2 create=SOFTWARE\Probe\V2\M options=volatile"),
    ("RegCreateKeyExA", KEY + r" volatile=SOFTWARE\Probe\V3 create=SOFTWARE\Probe\V3\K"),
    ("RegCreateKeyExA", KEY + r" volatile=SOFTWARE\Probe\V4\M create=SOFTWARE\Probe\V4\K"),
    ("RegCreateKeyExA", KEY + r" volatile=SOFTWARE\Probe\V5 create=SOFTWARE\Probe\V5"),
    ("RegDeleteKeyA", r"key=SOFTWARE\Probe\Parent\Child delete=SOFTWARE\Probe\Parent"),
    ("RegDeleteKeyA", r"key=SOFTWARE\Probe\Parent\Child delete=SOFTWARE\Probe\Parent\Child"),
    ("RegDeleteKeyA", KEY + r" delete=SOFTWARE\Probe\Nope"),

    ("CreateProcessW", r"command=C:\nope\x.exe"),
    ("CreateProcessW", r"program=C:\tools\probe.exe command=C:\tools\x.exe"),
    ("CreateProcessW", r"program=C:\tools\probe.exe command=C:\tools\probe%20exit%207"),
    ("CreateProcessW", r'program=C:\Program%20Files%20(x86)\pp\probe.exe '
                       r'command="C:\Program%20Files%20(x86)\pp\probe.exe"%20exit%205'),
    ("CreateProcessW", r"program=C:\Program%20Files%20(x86)\pp\probe.exe "
                       r"command=C:\Program%20Files%20(x86)\pp\probe.exe%20exit%206"),
    ("CreateProcessW", r"program=C:\tools\probe.exe application=C:\tools\nope.exe command=x"),
    ("CreateProcessW", r"program=C:\tools\probe.exe command=C:\tools\probe.exe%20exit%20-1"),
    ("CreateProcessW", r"program=C:\tools\probe.exe command=C:\tools\probe.exe%20exit%201603"),
]

UNTOUCHED = "57005"  # the probe's 0xdead: the call left the last error alone
REG_TYPES = {"sz": 1, "binary": 3, "dword": 4, "multi": 7, "qword": 11}


def words(situation):
    return [tuple(w.split("=", 1)) for w in situation.split()]


def items(value):
    return [unquote(x) for x in value.split(",")] if value else []


def env_text(text):
    m = re.fullmatch(r"(.)\*(\d+)", text)
    return m.group(1) * int(m.group(2)) if m else text


def runs(value):
    """Bytes from their run notation: hex bytes, "HHxN" for N of them."""
    out = b""
    for item in filter(None, value.split(",")):
        byte, _, count = item.partition("x")
        out += bytes.fromhex(byte) * int(count or 1)
    return out


def enc(name):
    """A name as a value: anything but letters, digits and _.-~/\\:?* percent-encoded."""
    return quote(name, safe="/\\:?*")


def error(status):
    return "untouched" if status == UNTOUCHED else status


class Situation:
    """The words of one row set up on the prefix; what the call needs of them."""

    def __init__(self, pr, text):
        self.pr, self.p = pr, pr.p
        self.args = {}
        self.base = None
        self.names = []          # file names to look at before and after (as written)
        self.keys = []           # registry keys likewise
        self.releases = []
        self.env, self.env_set = {}, None
        self.reg = [("regclear",)]
        self.cleanup = []
        ws = words(text)
        windows = ("side", "windows") in ws
        for key, value in ws:
            getattr(self, "_" + key, self._arg)(key, value, windows)

    def path(self, name):
        if re.match(r"[A-Za-z]:|\\\\", name) or self.base is None:
            return name
        return self.base + "\\" + name

    def unix(self, name):
        return self.p.unix_path(self.path(name))

    def track(self, name):
        if name.lower() not in (n.lower() for n in self.names):
            self.names.append(name)

    def track_key(self, path):
        parts = path.split("\\")
        for i in range(2, len(parts) + 1):  # below SOFTWARE
            sub = "\\".join(parts[:i])
            if sub.lower() not in (k.lower() for k in self.keys):
                self.keys.append(sub)

    def _arg(self, key, value, windows):
        self.args[key] = unquote(value)

    def _in(self, key, value, windows):
        self.base = unquote(value)
        shutil.rmtree(self.unix(""), ignore_errors=True)
        self.unix("").mkdir(parents=True)
        self.cleanup.append(self.unix(""))

    def _side(self, key, value, windows):
        assert value in ("unix", "windows"), value

    def _dir(self, key, value, windows):
        for n in items(value):
            self.track(n)
            if windows:
                assert "ok=1" in self.pr("mkdir", self.path(n))
            else:
                self.unix(n).mkdir(parents=True)

    def _file(self, key, value, windows, readonly=False):
        for n in items(value):
            self.track(n)
            if windows:
                cmds = [("mkfile", self.path(n))] + ([("setattr", self.path(n), "1")] if readonly else [])
                assert all("ok=1" in x for x in self.pr.chain(cmds))
            else:
                self.unix(n).parent.mkdir(parents=True, exist_ok=True)
                self.unix(n).write_bytes(b"1")
                if readonly:
                    os.chmod(self.unix(n), 0o444)

    def _readonly(self, key, value, windows):
        self._file(key, value, windows, readonly=True)

    def _link(self, key, value, windows, hard=False):
        for n, t in (x.split(">", 1) for x in items(value)):
            self.track(n)
            self.track(t)
            (os.link if hard else os.symlink)(self.unix(t), self.unix(n))

    def _hardlink(self, key, value, windows):
        self._link(key, value, windows, hard=True)

    def _hold(self, key, value, windows):
        n, access, share = items(value)
        self.track(n)
        self.releases.append(self.pr.hold(self.path(n), access, share))

    def _env(self, key, value, windows):
        name, text = unquote(value).split("=", 1)
        self.env[name] = env_text(text)

    def _envset(self, key, value, windows):
        name, text = unquote(value).split("=", 1)
        self.env_set = (name, env_text(text))

    def _key(self, key, value, windows):
        self.reg_key = unquote(value)
        self.track_key(self.reg_key)
        self.reg.append(("regkey", self.reg_key))

    def _volatile(self, key, value, windows):
        path = unquote(value)
        self.track_key(path)
        self.reg.append(("regcreate", path, "volatile"))

    def _value(self, key, value, windows):
        name, kind, data = value.split(":", 2)
        self.reg.append(("regput", self.reg_key, unquote(name), str(REG_TYPES[kind]), runs(data).hex()))

    def _program(self, key, value, windows):
        target = self.unix(unquote(value))
        top = target.parent
        while not top.parent.exists():
            top = top.parent
        if not top.exists():
            self.cleanup.append(top)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.pr.exe, target)
        self.cleanup.append(target)

    # -- the state of the names, before and after the call
    def files(self):
        state = {}
        for n in self.names:
            u = self.unix(n)
            if os.path.lexists(u):
                state[n] = u.read_bytes() if u.is_file() else None
        return state

    def close(self):
        for release in self.releases:
            release()
        for path in self.cleanup:
            if path.is_symlink() or path.is_file():
                path.unlink()
            elif path.exists():
                shutil.rmtree(path)


def changes(before, after, names):
    """Result words for what the call did to the names: gone, made, changed."""
    out = []
    for word, test in (("gone", lambda n: n in before and n not in after),
                       ("made", lambda n: n not in before and n in after),
                       ("changed", lambda n: n in before and n in after and before[n] != after[n])):
        hit = [n for n in names if test(n)]
        if hit:
            out.append(f"{word}={','.join(enc(n) for n in hit)}")
    return out


def file_call(s, call):
    """Runs the file call of the row; its result words (without changes)."""
    a, pr = s.args, s.pr
    if call == "FindFirstFileW":
        lines = pr("find", s.path(a["pattern"])).splitlines()
        end = kv(lines[-1])
        if end["end"] == "first":
            return ["ok=no", f"error={error(end['status'])}"]
        found = [kv(x) for x in lines[:-1]]
        return ["ok=yes", "names=" + ",".join(enc(f["name"]) for f in found),
                "attributes=" + ",".join(f["attr"] for f in found), f"end={error(end['status'])}"]
    if call == "GetFileAttributesW":
        d = kv(pr("attr", s.path(a["path"])))
        if d["attr"] == "0xffffffff":
            return ["attributes=invalid", f"error={error(d['status'])}"]
        return [f"attributes={d['attr']}"]
    if call in ("DeleteFileW", "RemoveDirectoryW"):
        d = kv(pr("del" if call == "DeleteFileW" else "rmdir", s.path(a["path"])))
    elif call == "CreateFileW":
        d = kv(pr("open", s.path(a["path"]), a["access"], a["share"] if a["share"] else "-",
                  a["disposition"], a.get("flags", "-")))
        if d["ok"] == "1":
            return ["ok=yes", f"error={error(d['status'])}"]
    elif call == "MoveFileExW":
        d = kv(pr("movenew", s.path(a["from"]), s.path(a["to"])))
        assert "created" not in d, d
    else:
        raise KeyError(call)
    return ["ok=yes"] if d["ok"] == "1" else ["ok=no", f"error={error(d['status'])}"]


def measure_file_row(pr, call, situation):
    s = Situation(pr, situation)
    try:
        for n in ("path", "from", "to"):
            if n in s.args and call in ("CreateFileW", "MoveFileExW"):
                s.track(s.args[n])
        before = s.files()
        result = file_call(s, call)
        if call not in ("FindFirstFileW", "GetFileAttributesW"):
            result += changes(before, s.files(), s.names)
        return result
    finally:
        s.close()


def measure_env_row(pr, call, situation):
    s = Situation(pr, situation)
    extra = ["set", s.env_set[1].encode().hex()] if s.env_set else []
    d = kv(pr("getenv", s.args["name"], s.args["capacity"], *extra, env_overrides=s.env))
    return [f"returns={d['ret']}", f"error={error(d['status'])}",
            "copied=" + ("none" if d["copied"] == "-1" else d["copied"])]


def buffer_runs(data):
    out, i = [], 0
    while i < len(data):
        j = i
        while j < len(data) and data[j] == data[i]:
            j += 1
        out.append(f"{data[i]:02x}" + (f"x{j - i}" if j - i > 1 else ""))
        i = j
    return ",".join(out)


def measure_reg_row(pr, call, situation):
    s = Situation(pr, situation)
    a = s.args
    for k in (a.get("create"), a.get("delete")):
        if k:
            s.track_key(k)
    looks = [("regexists", k) for k in s.keys]
    if call == "RegOpenKeyExA":
        cmd = ("regopen", a["open"])
    elif call == "RegQueryValueExA":
        cmd = ("regquery", a["open"], a["name"], a["capacity"])
    elif call == "RegGetValueA":
        cmd = ("reggetvalue", a["open"], a["name"], a["capacity"])
    elif call == "RegSetValueExA":
        assert a["access"] == "read"
        cmd = ("regsetread", a["open"], a["name"])
    elif call == "RegCreateKeyExA":
        cmd = ("regcreate", a["create"]) + ((a["options"],) if "options" in a else ())
    elif call == "RegDeleteKeyA":
        cmd = ("regdelete", a["delete"])
    else:
        raise KeyError(call)
    lines = pr.chain(s.reg + looks + [cmd] + looks)[len(s.reg):]
    before = {k for k, x in zip(s.keys, lines) if x == "exists=1"}
    d = kv(lines[len(looks)])
    after = {k for k, x in zip(s.keys, lines[len(looks) + 1:]) if x == "exists=1"}
    result = [f"status={d['status']}"]
    # A failed query leaves type and size undefined (Windows writes noise there).
    if call in ("RegQueryValueExA", "RegGetValueA") and d["status"] in ("0", "234"):
        result += [f"type={'untouched' if d['type'] == UNTOUCHED else d['type']}", f"size={d['size']}"]
    if "buffer" in d:
        result.append("buffer=" + buffer_runs(bytes.fromhex(d["buffer"])))
    if call == "RegCreateKeyExA":
        result.append(f"disposition={'untouched' if d['disposition'] == UNTOUCHED else d['disposition']}")
    if call in ("RegCreateKeyExA", "RegDeleteKeyA"):
        result += changes({k: None for k in before}, {k: None for k in after}, s.keys)
    pr("regclear")
    return result


def measure_process_row(pr, call, situation):
    s = Situation(pr, situation)
    try:
        out = pr("spawnw", s.args.get("application", "-"), s.args["command"].encode().hex())
        d = kv(out.splitlines()[-1])
        return ["ok=yes", f"exit={d['exit']}"] if d["created"] == "1" else ["ok=no", f"error={error(d['status'])}"]
    finally:
        s.close()


MEASURE = {"FindFirstFileW": measure_file_row, "GetFileAttributesW": measure_file_row,
           "DeleteFileW": measure_file_row, "RemoveDirectoryW": measure_file_row, "CreateFileW": measure_file_row,
           "MoveFileExW": measure_file_row, "GetEnvironmentVariableW": measure_env_row,
           "RegOpenKeyExA": measure_reg_row, "RegQueryValueExA": measure_reg_row, "RegGetValueA": measure_reg_row,
           "RegSetValueExA": measure_reg_row,
           "RegCreateKeyExA": measure_reg_row, "RegDeleteKeyA": measure_reg_row,
           "CreateProcessW": measure_process_row}


def data_rows(pr):
    for call, situation in SITUATIONS:
        result = " ".join(MEASURE[call](pr, call, situation))
        data(call, situation, result)
        print(f"{call}\t{situation}\t{result}", file=sys.stderr, flush=True)


def exit_status_rows(pr, p):
    r = subprocess.run(["wine", str(pr.exe), "exit", "1603"], env=p.unix_env(), capture_output=True)
    row("`wine prog.exe` Unix exit status", "ExitProcess(1603) / ExitProcess(-1)",
        f"{r.returncode} / {subprocess.run(['wine', str(pr.exe), 'exit', '-1'], env=p.unix_env()).returncode}"
        " (low 8 bits only: the harness runs programs through launch.exe to get all 32)")


def spawn(pr, app, cmd, **kw):
    out = pr("spawn", app, cmd.encode("cp1252").hex(), **kw)
    d = kv(out.splitlines()[-1])
    return f"exit {d['exit']}" if d.get("created") == "1" else f"fails, {d['status']}"


CMDLINE_CASES = [
    ("quoted path with blanks", '"C:\\Program Files (x86)\\g p\\guiprobe.exe" arg1  "a b"'),
    ("quote in the middle of the name", 'C:\\a"b c"\\x.exe arg'),
    ("TABs after the name", "guiprobe.exe\t\targ\t"),
    ("empty tail", "guiprobe.exe"),
    ("only blanks after the name", "guiprobe.exe   "),
    ("text right after a closing quote", '"C:\\g\\guiprobe.exe"arg rest'),
    ("leading blank", " guiprobe.exe arg"),
    ("byte 0xE9 in the name", "C:\\caf\xe9\\x.exe arg"),
    ("byte 0xA0 (NBSP) in the name", "C:\\a\xa0b.exe arg"),
    ("control characters after the name", "x.exe \x01\x1farg"),
    ("unterminated quote", '"C:\\a b.exe arg'),
    ("escaped quote in the name", 'C:\\a\\"b c.exe arg'),
]


def cmdline_rows(pr, p):
    out = p.drive_c / "cmdline.txt"
    env = {"GUIPROBE_OUT": p.win_path(out), "GUIPROBE_MODE": "cmdline"}
    for label, cmd in CMDLINE_CASES:
        res = spawn(pr, p.win_path(pr.gui), cmd, env_overrides=env)
        d = dict(x.split("=", 1) for x in out.read_text().split())
        got = {k: bytes.fromhex(d[k]).decode("cp1252") for k in ("getcommandline", "lpcmdline", "rule")}
        same = "same as the rule" if got["lpcmdline"] == got["rule"] else f"rule gives `{got['rule']!r}`"
        gcl = "" if got["getcommandline"] == cmd else f"; GetCommandLineA `{got['getcommandline']!r}`"
        row("WinMain lpCmdLine (mingw)", f"{label}: `{cmd!r}`", f"`{got['lpcmdline']!r}`, {same}{gcl} ({res})")
    # A double-byte code page.  Valid Shift-JIS trail bytes are 0x40-0xFC, so
    # only malformed pairs make the lead-byte clause matter.
    loc = harness.work_dir() / "locale"
    if not (loc / "ja_JP.UTF-8").exists():
        loc.mkdir(exist_ok=True)
        subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", str(loc / "ja_JP.UTF-8")], capture_output=True)
    env2 = dict(p.unix_env(), LANG="ja_JP.UTF-8", LOCPATH=str(loc), **env)
    # The code page is fixed when the server session starts: run these in a
    # session of their own.
    subprocess.run(["wineserver", "-k"], env=p.unix_env())
    subprocess.run(["wineserver", "-w"], env=p.unix_env())
    for label, cmd in [("lead byte before a blank", b"x\x81 y.exe arg"),
                       ("lead byte before a quote", b'x\x81"y z.exe arg'),
                       ("valid pair with trail 0x5C", b"C:\\\x83\x5c\\x.exe arg")]:
        r = subprocess.run(["wine", str(pr.exe), "spawn", p.win_path(pr.gui), cmd.hex()], env=env2,
                           capture_output=True)
        d = dict(x.split("=", 1) for x in out.read_text().split())
        row("WinMain lpCmdLine (mingw)", f"ACP {d['acp']} (LANG=ja_JP.UTF-8), {label}: `{cmd!r}`",
            f"GetCommandLineA `{bytes.fromhex(d['getcommandline'])!r}`, lpCmdLine "
            f"`{bytes.fromhex(d['lpcmdline'])!r}`, rule `{bytes.fromhex(d['rule'])!r}` "
            f"({r.stdout.decode().strip()})")
    p.kill_processes()


def stdout_rows(pr, p):
    rep = p.drive_c / "stdout-report.txt"
    env = dict(p.unix_env(), GUIPROBE_MODE="stdout", GUIPROBE_OUT=p.win_path(rep))
    target = p.drive_c / "redirected.bin"
    with open(target, "wb") as f:
        subprocess.run(["wine", str(pr.gui)], env=env, stdout=f)
    row("GetStdHandle(STD_OUTPUT_HANDLE) in a -mwindows program", "`wine prog.exe > file`",
        rep.read_text().replace("\n", "; ") + f" file holds {target.read_bytes()!r}")
    subprocess.run(["script", "-qec", f"wine {pr.gui}", "/dev/null"], env=env, capture_output=True)
    row("GetStdHandle(STD_OUTPUT_HANDLE) in a -mwindows program", "`wine prog.exe` on a terminal (pty)",
        rep.read_text().replace("\n", "; "))
    r = subprocess.run(["wine", str(pr.gui)], env=env, capture_output=True)
    row("GetStdHandle(STD_OUTPUT_HANDLE) in a -mwindows program", "`wine prog.exe | cat` (pipe)",
        rep.read_text().replace("\n", "; ") + f" pipe got {r.stdout!r}")
    subprocess.run(["wine", str(pr.gui)], env=env, stdout=subprocess.DEVNULL)
    row("GetStdHandle(STD_OUTPUT_HANDLE) in a -mwindows program", "`wine prog.exe > /dev/null`",
        rep.read_text().replace("\n", "; "))
    subprocess.run(["sh", "-c", f"exec wine {pr.gui} >&-"], env=env)
    row("GetStdHandle(STD_OUTPUT_HANDLE) in a -mwindows program", "`wine prog.exe >&-` (standard output closed)",
        rep.read_text().replace("\n", "; "))
    r = p.run([pr.gui], env_overrides={"GUIPROBE_MODE": "stdout", "GUIPROBE_OUT": p.win_path(rep)})
    row("GetStdHandle(STD_OUTPUT_HANDLE) in a -mwindows program",
        "started by CreateProcessA with STARTF_USESTDHANDLES (harness run())",
        rep.read_text().replace("\n", "; ") + f" output {r.stdout!r}")


def msgbox_rows(pr, p):
    rep = p.drive_c / "mb.txt"
    env = {"GUIPROBE_MODE": "msgbox", "GUIPROBE_OUT": p.win_path(rep)}
    r = p.run([pr.gui], env_overrides=env)
    row("MessageBoxA", "no DISPLAY", rep.read_text().strip() + f", exit {r.code}")
    with harness.Xvfb() as x:
        running = p.start([pr.gui], env_overrides=env, display=x)
        win = x.find_window(running, "pkgprobe")
        alive = running.running()
        x.key(win, "Return")
        r = running.wait()
        row("MessageBoxA", "under Xvfb, dismissed with `xdotool key --window ID Return`",
            rep.read_text().strip() + f", running while shown: {alive}, exit {r.code}")


# Characters the tests name in paths: look-alikes of separators, dots,
# colons, quotes and wildcards; letters with marks; Cyrillic; fullwidth
# letters; Japanese for the double-byte code page; plain ASCII for contrast.
CODEPAGE_CHARS = ("FF3C 2216 FF0F 2215 2044 FF0E FF1A FF0A FF1F FF02 0141 0142 0100 00E9 20AC 00A5 2024 3000 "
                  "041F 0440 0438 0432 0435 0442 FF53 FF55 FF42 FF33 30BD 30A2 8868 FF71 005C 0041").split()


def codepage_rows(pr, p):
    def measure(env=None):
        if env is None:
            text = pr("acp", "".join(CODEPAGE_CHARS))
        else:
            text = subprocess.run(["wine", str(pr.exe), "acp", "".join(CODEPAGE_CHARS)], env=env,
                                  capture_output=True).stdout.decode()
        for line in text.splitlines():
            d = kv(line)
            data("WideCharToMultiByte", f"cp={d['acp']} char={d['char']}",
                 f"bytes={d.get('bytes') or '-'} default={d['default']}")
    measure()
    loc = harness.work_dir() / "locale"
    if not (loc / "ja_JP.UTF-8").exists():
        loc.mkdir(exist_ok=True)
        subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", str(loc / "ja_JP.UTF-8")], capture_output=True)
    # The code page is fixed when the server session starts.
    subprocess.run(["wineserver", "-k"], env=p.unix_env())
    subprocess.run(["wineserver", "-w"], env=p.unix_env())
    measure(dict(p.unix_env(), LANG="ja_JP.UTF-8", LOCPATH=str(loc)))
    p.kill_processes()


def where_rows(pr, p):
    for line in pr("where").splitlines():
        d = line.split(" ", 1)
        row("32-bit process", d[0].split("=", 1)[1], d[1].split("=", 1)[1])
    for what, remove in (("TEMP and TMP removed", harness.TEMP_VARS), ("ProgramFiles removed", ("ProgramFiles",)),
                         ("ProgramFiles, ProgramFiles(x86), ProgramW6432 removed", harness.PROGRAM_FILES_VARS)):
        got = {kv(x)["what"]: x.split("value=", 1)[1] for x in pr("where", env_remove=remove).splitlines()}
        shown = ["GetTempPathW"] if "TEMP" in remove else ["env:ProgramFiles"]
        row("32-bit process", what, ", ".join(f"{k} {got[k]}" for k in shown))
    row("Temp on disk", "root user, fresh prefix", f"`{p.temp.relative_to(p.root)}` (exists: {p.temp.is_dir()})")
    pr("open", r"C:\windows\system32\pkgprobe.txt", "w", "r", "ca", "-")
    on = [str(q.relative_to(p.root)) for q in p.drive_c.joinpath("windows").glob("*/pkgprobe.txt")]
    row("CreateFileW", "32-bit process creates `C:\\windows\\system32\\pkgprobe.txt`", f"lands in `{', '.join(on)}`")
    p.remove(*[p.root / q for q in on])
    a = p.drive_c / "attr"
    a.mkdir()
    (a / "win-ro").write_bytes(b"1")
    pr("setattr", r"C:\attr\win-ro", "1")
    try:
        xattr = os.getxattr(a / "win-ro", "user.DOSATTRIB").decode()
    except OSError as e:
        xattr = f"none ({e.strerror})"
    row("SetFileAttributesW", "READONLY on a file: what the Unix side sees",
        f"mode {oct(os.stat(a / 'win-ro').st_mode & 0o777)}, xattr user.DOSATTRIB {xattr}")
    shutil.rmtree(a)
    out = pr.chain([("regkey", r"SOFTWARE\Probe"), ("regview64", r"SOFTWARE\Probe"), ("regclear",)])
    row("32/64-bit registry views", r"key made under `HKLM\SOFTWARE` by a 32-bit process, opened with "
        "KEY_WOW64_64KEY", f"status {kv(out[1])['status']}: absent from the 64-bit view")


def write_data():
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    DATA_FILE.parent.mkdir(exist_ok=True)
    DATA_FILE.write_text(DATA_HEADER.format(wine=wine) + "\n".join(DATA) + "\n")
    table.main()


def main():
    with harness.Prefix("measure") as p:
        pr = Probe(p)
        for part in (lambda: where_rows(pr, p), lambda: data_rows(pr), lambda: exit_status_rows(pr, p),
                     lambda: cmdline_rows(pr, p), lambda: stdout_rows(pr, p), lambda: msgbox_rows(pr, p),
                     lambda: codepage_rows(pr, p)):
            part()
    write_data()


if __name__ == "__main__":
    main()
