"""Wine end-to-end harness: prefixes, running Windows programs, registry,
paths and the X display, for the e2e/test_*.py suites (stdlib unittest).

Cost model (see e2e/README.md): a prefix is made once per work folder with
`wineboot -i` as a template; each test class gets a clone (hard links for the
read-only bulk under C:\\windows, real copies for the rest) with its own
persistent wineserver.  Tests reset what they touch with reset()."""

import contextlib
import dataclasses
import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

E2E_DIR = Path(__file__).resolve().parent
FIXTURES_DIR = E2E_DIR / "fixtures"
PROBE_DIR = E2E_DIR / "probe"

WINE_ENV = {
    "WINEDEBUG": "-all",
    # No prompt to install Mono or Gecko; no menu entries or file
    # associations written into the user's home at each server start.
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
    "WINEARCH": "win64",
}
# The 32-bit programs' system folder, by the prefix's arch.
WIN32_SYSTEM = {"win64": r"C:\windows\syswow64", "win32": r"C:\windows\system32"}
# Names Windows treats as one setting: remove them together (see README).
PROGRAM_FILES_VARS = ("ProgramFiles", "ProgramFiles(x86)", "ProgramW6432")
TEMP_VARS = ("TEMP", "TMP")

# Bump when the template's make-up changes, so old templates are not reused.
_TEMPLATE_REV = "1"


class HarnessError(RuntimeError):
    """The harness could not do what a test asked (not a product failure)."""


# ---------------------------------------------------------------- folders

_work = None


def work_dir():
    """PKGMEND_E2E_WORK, or one temp folder per process."""
    global _work
    if _work is None:
        given = os.environ.get("PKGMEND_E2E_WORK")
        _work = Path(given) if given else Path(tempfile.mkdtemp(prefix="pkgmend-e2e-"))
        _work.mkdir(parents=True, exist_ok=True)
        _work = _work.resolve()
    return _work


def artefacts_dir():
    """PKGMEND_E2E_ARTEFACTS, else <work>/artefacts; screenshots go there."""
    d = Path(os.environ.get("PKGMEND_E2E_ARTEFACTS") or work_dir() / "artefacts")
    d.mkdir(parents=True, exist_ok=True)
    return d


def _env_path(var, what):
    value = os.environ.get(var)
    if not value:
        raise HarnessError(f"{var} is not set: point it at {what}")
    path = Path(value)
    if not path.exists():
        raise HarnessError(f"{var}={value} does not exist ({what})")
    return path.resolve()


def product_exe():
    """The pkgmend.exe under test (PKGMEND_EXE)."""
    return _env_path("PKGMEND_EXE", "the built pkgmend.exe")


def helpers_dir():
    """Folder of the helper exes built with the product (PKGMEND_HELPERS)."""
    return _env_path("PKGMEND_HELPERS", "the folder of built e2e helper exes")


def helper(name):
    """A helper exe by name, with or without ".exe"."""
    path = helpers_dir() / (name if name.lower().endswith(".exe") else name + ".exe")
    if not path.is_file():
        raise HarnessError(f"helper {path.name} not found in {path.parent}")
    return path


@contextlib.contextmanager
def _locked(name):
    """Serialises work-folder set-up between parallel test processes."""
    with open(work_dir() / f"{name}.lock", "w") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def _run(cmd, **kw):
    """subprocess.run capturing output in files, not pipes: the first Wine
    program of a server session starts Wine's services, which inherit its
    descriptors and would hold a pipe open long after it ends."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, **kw)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(cmd, r.returncode, out.read(), err.read())


def _check(cmd, what, **kw):
    r = _run(cmd, **kw)
    if r.returncode != 0:
        raise HarnessError(
            f"{what} failed (exit {r.returncode}): {' '.join(map(str, cmd))}\n"
            f"stdout: {r.stdout.decode(errors='replace')}\nstderr: {r.stderr.decode(errors='replace')}"
        )
    return r


def build_tool(name, gui=False):
    """Compiles e2e/probe/<name>.c (a test tool) once per source version."""
    src = PROBE_DIR / f"{name}.c"
    tag = hashlib.sha256(src.read_bytes() + bytes([gui])).hexdigest()[:10]
    exe = work_dir() / "tools" / f"{name}-{tag}.exe"
    with _locked("tools"):
        if not exe.exists():
            exe.parent.mkdir(exist_ok=True)
            tmp = exe.with_suffix(f".{os.getpid()}.tmp")
            cmd = ["i686-w64-mingw32-gcc", "-O1", "-s", "-o", str(tmp), str(src)]
            _check(cmd + (["-mwindows"] if gui else []), f"building {src.name}")
            tmp.rename(exe)
    return exe


# ---------------------------------------------------------------- template

def _base_env(prefix_root, display=None, arch="win64"):
    # A small, fixed Unix environment: Wine copies it into every Windows
    # process, so anything here is visible to the product.
    env = {k: os.environ[k] for k in ("PATH", "HOME") if k in os.environ}
    env.update(WINE_ENV, LANG="C.UTF-8", WINEPREFIX=str(prefix_root), WINEARCH=arch)
    if display:
        env["DISPLAY"] = display
    return env


def _wine_stamp():
    r = _check(["wine", "--version"], "wine --version", env=_base_env("/nonexistent"))
    return r.stdout.decode().strip() + " rev " + _TEMPLATE_REV


def _snapshot(windows_dir):
    snap = {}
    for dirpath, _, files in os.walk(windows_dir):
        for f in files:
            p = os.path.join(dirpath, f)
            st = os.lstat(p)
            snap[os.path.relpath(p, windows_dir)] = [st.st_size, st.st_mtime_ns, st.st_mode]
    return snap


def template(arch="win64"):
    """The shared, never-run-in prefix that clones are made from: a 64-bit
    Windows, or with arch "win32" a 32-bit one (no WOW64 views)."""
    name = "template" if arch == "win64" else f"template-{arch}"
    root = work_dir() / name
    stamp_file = root / ".pkgmend-e2e-stamp"
    with _locked(name):
        stamp = _wine_stamp()
        if stamp_file.exists() and stamp_file.read_text() == stamp:
            return root
        shutil.rmtree(root, ignore_errors=True)
        tmp = work_dir() / f"{name}.{os.getpid()}.tmp"
        shutil.rmtree(tmp, ignore_errors=True)
        env = _base_env(tmp, arch=arch)
        _check(["wineboot", "-i"], "wineboot -i", env=env, timeout=600)
        # The registry reaches the disk only when the server ends.
        _check(["wineserver", "-w"], "wineserver -w", env=env, timeout=120)
        # Shell folders link to $HOME; make them plain folders so that no
        # test writes outside its prefix.
        for link in (tmp / "drive_c" / "users").rglob("*"):
            if link.is_symlink():
                link.unlink()
                link.mkdir()
        (tmp / ".pkgmend-e2e-windows.json").write_text(json.dumps(_snapshot(tmp / "drive_c" / "windows")))
        (tmp / stamp_file.name).write_text(stamp)
        tmp.rename(root)
        return root


def _clone(src, dst):
    dst.mkdir(parents=True)
    top = [str(p) for p in src.iterdir() if p.name != "drive_c"]
    _check(["cp", "-a", *top, str(dst)], "copying the prefix")
    (dst / "drive_c").mkdir()
    rest = [str(p) for p in (src / "drive_c").iterdir() if p.name != "windows"]
    _check(["cp", "-a", *rest, str(dst / "drive_c")], "copying drive_c")
    # C:\windows is 1.3 GB of files Wine only reads: share them.
    _check(["cp", "-al", str(src / "drive_c" / "windows"), str(dst / "drive_c")], "linking C:\\windows")


def _check_template(src):
    """Fails loudly if a test wrote in place into a file shared with the template."""
    snap = json.loads((src / ".pkgmend-e2e-windows.json").read_text())
    changed = []
    for rel, old in snap.items():
        try:
            st = os.lstat(src / "drive_c" / "windows" / rel)
        except FileNotFoundError:
            changed.append(rel)
            continue
        if [st.st_size, st.st_mtime_ns, st.st_mode] != old:
            changed.append(rel)
    if changed:
        (src / ".pkgmend-e2e-stamp").unlink(missing_ok=True)
        raise HarnessError(
            "files shared with the template prefix were changed in place (the next run "
            "rebuilds the template): C:\\windows\\" + ", C:\\windows\\".join(changed[:10])
        )


# ---------------------------------------------------------------- processes

@dataclasses.dataclass
class Result:
    code: int          # full 32-bit exit code, unsigned (e.g. 4294967295 for -1)
    stdout: bytes
    stderr: bytes
    cmdline: str

    def __str__(self):
        return (f"command line: {self.cmdline}\nexit code: {self.code}\n"
                f"stdout:\n{self.stdout.decode('cp1252', errors='replace')}\n"
                f"stderr:\n{self.stderr.decode(errors='replace')}")


def _hexarg(value):
    # "-" means "none"; an empty string needs a representation of its own.
    # Texts go to the launcher as UTF-8 (it starts the program with the "W"
    # call); bytes are the code page's own, marked "a" for the "A" call.
    if value is None:
        return "-"
    if isinstance(value, bytes):
        return "a" + value.hex()
    data = value.encode("utf-8")
    return data.hex() if data else ""


# CreateProcess's status when Wine's new process ended before its start was done.
_NOT_STARTED = 1359


class Running:
    """A program started with Prefix.start(); wait() gives its Result."""

    def __init__(self, prefix, popen, files, cmdline, timeout, again=None):
        self._prefix, self._popen, self._files = prefix, popen, files
        self.cmdline, self._timeout = cmdline, timeout
        # Starts the same program once more (see wait()); None once used.
        self._again = again

    def running(self):
        return self._popen.poll() is None

    def output(self):
        """Standard output written so far."""
        return self._files[1].read_bytes() if self._files[1].exists() else b""

    def _started_again(self):
        """After the program ended: when Wine did not bring it up at all,
        starts it once more in its place and says so; True if it did.

        Under load Wine now and then fails to bring a new process up
        (ERROR_INTERNAL_ERROR from CreateProcess: the child ended before its
        start was done). Nothing of the program ran, so starting it once
        more is the same case; a second failure is reported."""
        report = self._files[0].read_bytes().decode(errors="replace").strip() if self._files[0].exists() else ""
        if self._again is None or report != f"created=0 status={_NOT_STARTED}":
            return False
        print(f"harness: Wine did not start {self.cmdline!r} (status {_NOT_STARTED}); starting it again",
              file=sys.stderr, flush=True)
        for p in self._files:
            p.unlink(missing_ok=True)
        again = self._again()
        self._popen, self._files, self._again = again._popen, again._files, None
        return True

    def until(self, found, what, timeout=None):
        """Waits while the program runs until found() gives a true value, and
        returns it: a window, a file, a line of its output. A program that
        ends first, or no such value within `timeout` seconds (default: the
        program's own), is a HarnessError that says which."""
        limit = self._timeout if timeout is None else timeout
        deadline = time.monotonic() + limit
        while True:
            value = found()
            if value:
                return value
            if not self.running() and not self._started_again():
                # What it did may have come just before its end.
                value = found()
                if value:
                    return value
                raise HarnessError(f"{self.cmdline!r} ended; the test was waiting for {what}: {self.wait()}")
            if time.monotonic() > deadline:
                raise HarnessError(f"waited {limit} s for {what}; {self.cmdline!r} still running")
            time.sleep(0.05)

    def wait(self):
        while True:
            try:
                # The launcher enforces the timeout; this only catches a hung Wine.
                self._popen.wait(timeout=self._timeout + 60)
            except subprocess.TimeoutExpired:
                self._prefix.kill_processes()
                self._popen.wait()
            if not self._started_again():
                break
        report, out, err = (p.read_bytes() if p.exists() else b"" for p in self._files)
        for p in self._files:
            p.unlink(missing_ok=True)
        text = report.decode(errors="replace").strip()
        m = re.fullmatch(r"exit=(\d+)", text)
        if not m:
            raise HarnessError(
                f"could not run {self.cmdline!r}: launcher reported {text!r} "
                f"(exit {self._popen.returncode}; created=0 status=2 is a missing program, "
                f"timeout=1 a hang)\nstdout: {out.decode('cp1252', errors='replace')}\n"
                f"stderr: {err.decode(errors='replace')}"
            )
        return Result(int(m.group(1)), out, err, self.cmdline)


# ---------------------------------------------------------------- volumes

@contextlib.contextmanager
def tiny_volume(kib=64):
    """A tmpfs of `kib` KiB mounted on a fresh folder (needs root); yields
    its Unix path, unmounted afterwards.  Raises unittest.SkipTest where
    this machine cannot mount one."""
    path = tempfile.mkdtemp(prefix="pkgmend-tiny-", dir=work_dir())
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kib}k", "tmpfs", path],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        os.rmdir(path)
        raise unittest.SkipTest(f"no tmpfs can be mounted here: {r.stdout.decode(errors='replace').strip()}")
    try:
        yield Path(path)
    finally:
        subprocess.run(["umount", "-l", path])
        os.rmdir(path)


def fill_volume(folder):
    """Writes a file into `folder` until its volume has no room left."""
    with open(os.path.join(folder, "filler.bin"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 4096)
        except OSError:
            pass
        try:
            while True:
                f.write(b"\0")
        except OSError:
            pass


# ---------------------------------------------------------------- registry

REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD = 0, 1, 2, 3, 4, 7, 11
_KIND = {"none": REG_NONE, "sz": REG_SZ, "expand_sz": REG_EXPAND_SZ, "binary": REG_BINARY,
         "dword": REG_DWORD, "multi_sz": REG_MULTI_SZ, "qword": REG_QWORD}
_ROOTS = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCU": "HKEY_CURRENT_USER", "HKCR": "HKEY_CLASSES_ROOT",
          "HKU": "HKEY_USERS", "HKCC": "HKEY_CURRENT_CONFIG"}


@dataclasses.dataclass
class RegValue:
    type: int     # REG_* number
    raw: bytes    # the data as stored (strings in UTF-16LE, terminator included)

    @property
    def value(self):
        """str for SZ/EXPAND_SZ, int for DWORD/QWORD, list for MULTI_SZ, else bytes."""
        if self.type in (REG_SZ, REG_EXPAND_SZ):
            return self.raw.decode("utf-16-le", errors="replace").split("\0", 1)[0]
        if self.type == REG_MULTI_SZ:
            items = self.raw.decode("utf-16-le", errors="replace").split("\0")
            return items[:items.index("")] if "" in items else items
        if self.type in (REG_DWORD, REG_QWORD) and len(self.raw) in (4, 8):
            return int.from_bytes(self.raw, "little")
        return self.raw


def reg_key(key):
    """Full root name: "HKLM\\Software\\X" -> "HKEY_LOCAL_MACHINE\\Software\\X"."""
    key = key.strip("\\")
    root, _, rest = key.partition("\\")
    root = _ROOTS.get(root.upper(), root.upper())
    return root + ("\\" + rest if rest else "")


def reg_str(text):
    """Escapes text for use inside a quoted .reg string."""
    return text.replace("\\", "\\\\").replace('"', '\\"')


def reg_data(kind, value):
    """The .reg right-hand side for a value of the given kind."""
    t = _KIND[kind] if isinstance(kind, str) else kind
    if isinstance(value, bytes):
        raw = value
    elif t == REG_DWORD:
        return f"dword:{value & 0xFFFFFFFF:08x}"
    elif t == REG_QWORD:
        raw = (value & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "little")
    elif t in (REG_SZ, REG_EXPAND_SZ):
        raw = (value + "\0").encode("utf-16-le")
    elif t == REG_MULTI_SZ:
        raw = "".join(s + "\0" for s in value).encode("utf-16-le") + b"\0\0"
    else:
        raise HarnessError(f"give bytes for a value of type {kind}")
    head = "hex:" if t == REG_BINARY else f"hex({t:x}):"
    return head + ",".join(f"{b:02x}" for b in raw)


def substitute(text, subs):
    """Replaces ${NAME} with subs[NAME] verbatim (use reg_str() inside quotes)."""
    def one(m):
        if m.group(1) not in subs:
            raise HarnessError(f"no value given for ${{{m.group(1)}}}")
        return str(subs[m.group(1)])
    return re.sub(r"\$\{(\w+)\}", one, text)


def _unreg_string(s, i):
    """Parses a quoted .reg string starting at s[i] == '"'; returns (text, next index)."""
    out, i = [], i + 1
    while s[i] != '"':
        if s[i] == "\\":
            i += 1
            out.append({"n": "\n", "r": "\r", "0": "\0"}.get(s[i], s[i]))
        else:
            out.append(s[i])
        i += 1
    return "".join(out), i + 1


def parse_reg(text):
    """Parses .reg text into {key path: {value name ("" = default): RegValue}}."""
    text = re.sub(r"\\\r?\n\s*", "", text.replace("\r\n", "\n"))
    tree, cur = {}, None
    for line in text.split("\n"):
        if line.startswith("[") and line.rstrip().endswith("]"):
            cur = tree.setdefault(line.rstrip()[1:-1], {})
            continue
        if cur is None or not line or line[0] not in '"@':
            continue
        if line[0] == "@":
            name, i = "", 1
        else:
            name, i = _unreg_string(line, 0)
        data = line[i + 1:]
        if data.startswith('"'):
            cur[name] = RegValue(REG_SZ, (_unreg_string(data, 0)[0] + "\0").encode("utf-16-le"))
        elif data.startswith("dword:"):
            cur[name] = RegValue(REG_DWORD, int(data[6:], 16).to_bytes(4, "little"))
        else:
            m = re.match(r"hex(?:\(([0-9a-fA-F]+)\))?:(.*)", data)
            t = int(m.group(1), 16) if m.group(1) else REG_BINARY
            cur[name] = RegValue(t, bytes(int(b, 16) for b in m.group(2).split(",") if b.strip()))
    return tree


# ---------------------------------------------------------------- prefix

class Prefix:
    """A 64-bit Wine prefix cloned from the template, with a persistent
    wineserver.  Registry views: 32 is what the 32-bit product sees.  With
    arch "win32", a 32-bit Windows: one view, one system folder, one
    Program Files."""

    def __init__(self, name="prefix", arch="win64"):
        self.arch = arch
        src = template(arch)
        self._template = src
        safe = re.sub(r"[^\w.-]", "_", name)
        self.root = work_dir() / "prefixes" / f"{safe}-{os.getpid()}"
        shutil.rmtree(self.root, ignore_errors=True)
        _clone(src, self.root)
        self.drive_c = self.root / "drive_c"
        self.user = next(p.name for p in (self.drive_c / "users").iterdir() if p.name != "Public")
        self._scratch = self.root / ".e2e"
        self._scratch.mkdir()
        self._serial = 0
        self._launcher = build_tool("launch")
        # X display the server's session is bound to; see _switch_display().
        self._display, self._used = None, False
        self._start_server()

    # -- life cycle
    def _start_server(self):
        # The server forks into the background: give it no pipe to hold open.
        r = subprocess.run(["wineserver", "-p"], env=self.unix_env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            raise HarnessError(f"wineserver -p failed (exit {r.returncode}) for {self.root}")

    def kill_processes(self):
        """Ends every Windows process of this prefix (and the server), then
        starts a fresh server."""
        _run(["wineserver", "-k"], env=self.unix_env())
        _run(["wineserver", "-w"], env=self.unix_env(), timeout=60)
        self._used = False
        self._start_server()

    def restart_windows(self):
        """A restart, as far as Wine has one: every process ends and the
        server with them, which drops the volatile keys (wineboot -r alone
        keeps them: measured), then wineboot -r does the pending renames
        and deletes and clears their lists."""
        self.kill_processes()
        self.wine(["wineboot", "-r"])

    def use_display(self, xvfb):
        """Makes xvfb (or None) the display of the server session; wine()
        calls (the registry helpers) run in it too."""
        self._switch_display(xvfb.display if xvfb else None)

    def _switch_display(self, display):
        # Once a server session has run a program without a display, Wine's
        # desktop stays display-less and later message boxes fail even with
        # DISPLAY set: start a new session when the display changes.
        if display != self._display and self._used:
            self.kill_processes()
        self._display = display

    def close(self):
        if self.root is None:
            return
        _run(["wineserver", "-k"], env=self.unix_env())
        _run(["wineserver", "-w"], env=self.unix_env(), timeout=60)
        root, self.root = self.root, None
        try:
            _check_template(self._template)
        finally:
            if not os.environ.get("PKGMEND_E2E_KEEP"):
                shutil.rmtree(root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def unix_env(self, display=None):
        return _base_env(self.root, display, self.arch)

    # -- paths
    @property
    def program_files(self):
        """C:\\Program Files (64-bit programs) on disk."""
        return self.drive_c / "Program Files"

    @property
    def program_files_x86(self):
        """C:\\Program Files (x86): what "ProgramFiles" is for the 32-bit product."""
        return self.drive_c / "Program Files (x86)"

    @property
    def system32(self):
        """C:\\windows\\system32 as a 32-bit process sees it (syswow64 on disk)."""
        return self.drive_c / "windows" / ("system32" if self.arch == "win32" else "syswow64")

    @property
    def system32_64(self):
        """C:\\windows\\system32 of 64-bit processes on disk."""
        return self.drive_c / "windows" / "system32"

    @property
    def temp(self):
        """The user's Temp folder (TEMP and TMP point here by default)."""
        return self.drive_c / "users" / self.user / "Temp"

    @property
    def temp_win(self):
        return f"C:\\users\\{self.user}\\Temp"

    def win_path(self, path):
        """Unix path -> Windows path (C:\\... inside drive_c, Z:\\... elsewhere)."""
        p = Path(os.path.abspath(path))
        try:
            rel = p.relative_to(self.drive_c)
            return "C:\\" + "\\".join(rel.parts)
        except ValueError:
            return "Z:" + str(p).replace("/", "\\")

    def unix_path(self, path):
        """Windows path -> Unix path, matching existing names case-insensitively
        as Wine does; missing parts are kept as given."""
        path = path.replace("/", "\\")
        m = re.match(r"([A-Za-z]):\\?(.*)", path)
        if not m:
            raise HarnessError(f"not an absolute Windows path: {path!r}")
        drive = m.group(1).upper()
        if drive == "C":
            cur = self.drive_c
        elif drive == "Z":
            cur = Path("/")
        else:
            raise HarnessError(f"drive {drive}: is not mapped in the e2e prefix")
        for part in [x for x in m.group(2).split("\\") if x]:
            if not (cur / part).exists() and cur.is_dir():
                match = [n for n in os.listdir(cur) if n.lower() == part.lower()]
                part = match[0] if match else part
            cur = cur / part
        return cur

    def _unix(self, path):
        return Path(path) if str(path).startswith("/") else self.unix_path(str(path))

    def remove(self, *paths):
        """Deletes files, folders (whole trees) or links; Windows or Unix paths;
        missing ones are fine."""
        for path in paths:
            p = self._unix(path)
            if p.is_symlink() or p.is_file():
                p.unlink()
            elif p.is_dir():
                shutil.rmtree(p)

    def reset(self, reg_keys=(), paths=(), view=32):
        """Per-test clean-up: deletes registry trees (one wine call for all)
        and files/folders.  reg_keys items are a key or (key, view)."""
        keys = [(k, view) if isinstance(k, str) else k for k in reg_keys]
        # The 32-bit view's in one import of "[-KEY]" lines (each a whole
        # tree; a missing key is fine); that form cannot reach the 64-bit view.
        view32 = [key for key, v in keys if v == 32]
        if view32:
            self.reg_import("".join(f"[-{reg_key(key)}]\r\n\r\n" for key in view32), 32)
        for key, v in keys:
            if v != 32:
                self.reg_delete_key(key, v)
        self.remove(*paths)

    # -- running programs
    def wine(self, args, timeout=120, check=True):
        """Runs `wine ARGS` directly (for Wine's own console tools, e.g. reg),
        in the current session's display; CompletedProcess."""
        self._used = True
        args = [str(a) for a in args]
        if args[0] == "reg":
            # By its path in the 32-bit system folder, the one a bare name
            # finds: Wine then starts it directly, where a bare name costs a
            # start.exe process (with the display's and fonts' set-up) first.
            args[0] = WIN32_SYSTEM[self.arch] + r"\reg.exe"
        r = _run(["wine", *args], env=self.unix_env(self._display), timeout=timeout, cwd=self.root)
        if check and r.returncode != 0:
            raise HarnessError(f"wine {' '.join(args)} failed (exit {r.returncode})\n"
                               f"stdout: {r.stdout.decode('cp1252', errors='replace')}\n"
                               f"stderr: {r.stderr.decode(errors='replace')}")
        return r

    def command_line(self, args):
        """A str is taken as the exact command line (bytes: the exact bytes,
        in the code page, started with CreateProcessA); a list is quoted the
        way the Microsoft C runtime splits it, its first item converted to a
        Windows path when it is a Unix one."""
        if isinstance(args, (str, bytes)):
            return args
        args = [str(a) for a in args]
        if args[0].startswith("/"):
            args[0] = self.win_path(args[0])
        return subprocess.list2cmdline(args)

    def start(self, args, env_overrides=None, env_remove=(), cwd=None, timeout=120,
              display=None, app=None, stdin=b"", retry=True):
        """Starts a program without waiting; see run()."""
        cmdline = self.command_line(args)
        if app is None and not isinstance(args, (str, bytes)):
            # An absolute program path is passed as lpApplicationName too; a
            # bare name ("cmd") is left to CreateProcessA's search.
            first = str(args[0])
            if first.startswith("/") or re.match(r"[A-Za-z]:\\", first):
                app = first
        if app is not None and str(app).startswith("/"):
            app = self.win_path(app)
        self._serial += 1
        base = self._scratch / f"run{self._serial}"
        files = [base.with_suffix(s) for s in (".report", ".out", ".err", ".in")]
        files[3].write_bytes(stdin)
        edits = [f"u{_hexarg(n)}" for n in env_remove]
        edits += [f"s{_hexarg(n)}={_hexarg(v)}" for n, v in (env_overrides or {}).items()]
        if cwd is not None and str(cwd).startswith("/"):
            cwd = self.win_path(cwd)
        argv = ["wine", str(self._launcher), _hexarg(self.win_path(files[0])), str(int(timeout * 1000)),
                _hexarg(app), _hexarg(cmdline), _hexarg(cwd), *edits]
        display = display.display if display else None
        self._switch_display(display)
        self._used = True
        with open(files[1], "wb") as out, open(files[2], "wb") as err, open(files[3], "rb") as inp:
            popen = subprocess.Popen(argv, env=self.unix_env(display),
                                     stdin=inp, stdout=out, stderr=err, cwd=self.root)
        files[3].unlink()
        again = None
        if retry:
            def again():
                return self.start(args, env_overrides, env_remove, cwd, timeout, display, app, stdin, retry=False)
        return Running(self, popen, files[:3], cmdline, timeout, again)

    def run(self, args, env_overrides=None, env_remove=(), cwd=None, timeout=120,
            display=None, app=None, stdin=b""):
        """Runs a Windows program to its end and returns a Result.

        args: list (quoted for the command line) or exact command-line str.
        env_overrides: {name: value} set in the child's environment;
        env_remove: names removed (case-insensitive).  Removing ProgramFiles
        needs all of PROGRAM_FILES_VARS.  cwd: Windows or Unix path.
        display: an Xvfb; without one the program has no X display.
        app: lpApplicationName (default: the program of a list; None for a str).
        timeout: seconds before the program is terminated (HarnessError)."""
        return self.start(args, env_overrides, env_remove, cwd, timeout, display, app, stdin).wait()

    # -- registry (view: 32 or 64)
    def _regfile(self, text):
        self._serial += 1
        path = self._scratch / f"reg{self._serial}.reg"
        if not text.lstrip("\ufeff").startswith("Windows Registry Editor"):
            text = "Windows Registry Editor Version 5.00\r\n\r\n" + text
        path.write_bytes(b"\xff\xfe" + text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-16-le"))
        return path

    def reg_import(self, text, view=32):
        """Imports .reg text (header optional) into the given view."""
        path = self._regfile(text)
        try:
            self.wine(["reg", "import", self.win_path(path), f"/reg:{view}"])
        finally:
            path.unlink()

    def reg_import_fixture(self, name, view=32, **subs):
        """Imports e2e/fixtures/NAME (or a path) with ${KEY} substitutions."""
        text = (FIXTURES_DIR / name).read_bytes()
        text = text.decode("utf-16") if text[:2] in (b"\xff\xfe", b"\xfe\xff") else text.decode("utf-8-sig")
        self.reg_import(substitute(text, subs), view)

    def reg_export(self, key, view=32):
        """{key path: {name: RegValue}} for the key and its subkeys, or None."""
        self._serial += 1
        path = self._scratch / f"exp{self._serial}.reg"
        r = self.wine(["reg", "export", reg_key(key), self.win_path(path), f"/reg:{view}", "/y"], check=False)
        if r.returncode != 0:
            # What reg says of a missing key, as for a deletion.
            if b"Unable to find" in r.stdout + r.stderr:
                return None
            raise HarnessError(f"reg export {key} failed: {(r.stdout + r.stderr).decode(errors='replace')}")
        try:
            return parse_reg(path.read_bytes().decode("utf-16"))
        finally:
            path.unlink()

    def reg_values(self, key, view=32):
        """{name: RegValue} of one key ("" is the default value), or None."""
        tree = self.reg_export(key, view)
        if tree is None:
            return None
        want = reg_key(key).lower()
        return next((vals for k, vals in tree.items() if k.lower() == want), {})

    def reg_query(self, key, name, view=32):
        """RegValue of one value (name "" = default), or None if missing."""
        values = self.reg_values(key, view) or {}
        return next((v for n, v in values.items() if n.lower() == (name or "").lower()), None)

    def reg_key_exists(self, key, view=32):
        r = self.wine(["reg", "query", reg_key(key), f"/reg:{view}"], check=False)
        return r.returncode == 0

    # Deletions go through `reg delete`: a "[-KEY]" line in an import ignores
    # /reg:64 and works on the 32-bit view only.
    def _reg_delete(self, args, what, view):
        r = self.wine(["reg", "delete", *args, "/f", f"/reg:{view}"], check=False)
        if r.returncode != 0 and b"Unable to find" not in r.stdout + r.stderr:
            raise HarnessError(f"reg delete {what} failed: {r.stdout.decode(errors='replace')}")

    def reg_delete_key(self, key, view=32):
        """Deletes a key and all its subkeys; a missing key is fine."""
        self._reg_delete([reg_key(key)], key, view)

    def reg_delete_value(self, key, name, view=32):
        """Deletes one value (name "" = default); a missing one is fine."""
        self._reg_delete([reg_key(key), *(["/v", name] if name else ["/ve"])], f"{key} {name}", view)

    @staticmethod
    def _reg_name(name):
        return "@" if not name else f'"{reg_str(name)}"'

    def reg_set(self, key, name, kind, value, view=32):
        """Sets one value, creating the key.  kind: "sz", "expand_sz",
        "multi_sz", "dword", "qword", "binary", "none" or a REG_* number;
        bytes for value give the stored data exactly (e.g. a REG_SZ without
        its terminator)."""
        self.reg_import(f"[{reg_key(key)}]\r\n{self._reg_name(name)}={reg_data(kind, value)}\r\n", view)

    def reg_set_dword(self, key, name, value, view=32):
        self.reg_set(key, name, "dword", value, view)

    def reg_set_qword(self, key, name, value, view=32):
        self.reg_set(key, name, "qword", value, view)

    def reg_set_sz(self, key, name, value, view=32):
        self.reg_set(key, name, "sz", value, view)

    def reg_set_binary(self, key, name, value, view=32):
        self.reg_set(key, name, "binary", bytes(value), view)


# ---------------------------------------------------------------- display

class Xvfb:
    """An Xvfb server on a free display, for tests that look at a window."""

    def __init__(self, size="1024x768x24"):
        r, w = os.pipe()
        self._proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            self._proc.kill()
            raise HarnessError("Xvfb did not start")
        self.display = f":{number}"

    def _x(self, *args, check=True):
        env = dict(os.environ, DISPLAY=self.display)
        r = subprocess.run(list(args), env=env, capture_output=True)
        if check and r.returncode != 0:
            raise HarnessError(f"{' '.join(args)} failed: {r.stderr.decode(errors='replace')}")
        return r

    def windows(self, title):
        """Ids of visible windows whose title is exactly `title`."""
        r = self._x("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$", check=False)
        return r.stdout.decode().split()

    def find_window(self, running, title, timeout=60):
        """Waits while `running` runs for a visible window titled `title`;
        returns its id (see Running.until)."""
        return running.until(lambda: next(iter(self.windows(title)), None),
                             f"a window titled {title!r} on {self.display}", timeout)

    def window_title(self, window):
        return self._x("xdotool", "getwindowname", window).stdout.decode().rstrip("\n")

    def screenshot(self, name, window=None):
        """Saves the screen (or one window) as artefacts/NAME.png; returns the path."""
        png = artefacts_dir() / (name if name.endswith(".png") else name + ".png")
        xwd = png.with_suffix(".xwd")
        where = ["-id", window] if window else ["-root"]
        self._x("xwd", *where, "-silent", "-display", self.display, "-out", str(xwd))
        try:
            self._x("convert", f"xwd:{xwd}", f"png:{png}")
        finally:
            xwd.unlink(missing_ok=True)
        return png

    def key(self, window, *keys):
        """Sends keys (xdotool names, e.g. "Return") to a window."""
        self._x("xdotool", "key", "--window", window, *keys)

    def close(self):
        if self._proc.poll() is None:
            self._proc.terminate()
            self._proc.wait(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------- unittest

class WineTestCase(unittest.TestCase):
    """One prefix per test class (cls.prefix); set needs_display = True to
    get cls.xvfb too."""

    needs_display = False
    arch = "win64"      # "win32": a 32-bit Windows prefix
    prefix = None
    xvfb = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = Prefix(cls.__module__ + "." + cls.__name__, arch=cls.arch)
        cls.addClassCleanup(cls.prefix.close)
        if cls.needs_display:
            cls.xvfb = Xvfb()
            cls.addClassCleanup(cls.xvfb.close)
            cls.prefix.use_display(cls.xvfb)
