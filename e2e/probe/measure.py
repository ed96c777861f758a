"""Measures Wine's answers to the Win32 calls the product uses, in a fresh
64-bit prefix, from 32-bit probes; prints the README's table rows.

    /usr/bin/python3 e2e/probe/measure.py > /tmp/measured.md

It also rewrites e2e/measured/wine.tsv, the rows the host tests check.

Needs what the harness needs, plus `script` (bsdutils) for the tty case."""

import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import harness  # noqa: E402

ROWS = []
# Rows the host tests read (e2e/measured/wine.tsv): call, situation, result,
# each situation and result as "key=value" words.
DATA = []
DATA_FILE = Path(__file__).resolve().parent.parent / "measured" / "wine.tsv"
DATA_HEADER = """# Wine's answers to calls the simulated machine copies, one measurement a row:
# call<TAB>situation<TAB>result, both as key=value words. Written by
# e2e/probe/measure.py (Wine 8.0, 64-bit prefix, 32-bit probe); read by
# tests/host/simulated_machine_test.cpp and built into the simulated machine.
"""


def row(call, situation, result):
    ROWS.append(f"| `{call}` | {situation} | {result} |")
    print(ROWS[-1], flush=True)


def data(call, situation, result):
    DATA.append(f"{call}\t{situation}\t{result}")


def kv(line):
    return dict(x.split("=", 1) for x in line.split() if "=" in x)


def status(line):
    d = kv(line)
    return "ok" if d.get("ok") == "1" else f"fails, {d.get('status')}"


class Probe:
    def __init__(self, prefix):
        self.p = prefix
        self.exe = harness.build_tool("probe")
        self.gui = harness.build_tool("guiprobe", gui=True)

    def __call__(self, *args, **kw):
        r = self.p.run([self.exe, *args], **kw)
        return r.stdout.decode("cp1252").strip()

    def hold(self, path, access, share, disp="oe"):
        """Opens PATH in another process and keeps it open; returns a release fn."""
        release = self.p.drive_c / f"release-{time.monotonic_ns()}"
        running = self.p.start([self.exe, "open", path, access, share, disp, "hold",
                                self.p.win_path(release)])
        while b"ready=1" not in running.output():
            if not running.running():
                raise harness.HarnessError(f"holder ended: {running.wait()}")
            time.sleep(0.05)
        first = running.output().decode().splitlines()[0]

        def done():
            release.touch()
            running.wait()
            release.unlink()
        return first, done


def find_rows(pr, p):
    d = p.drive_c / "find1"
    d.mkdir()
    names = ["b", "a", "C", "TALVERY-USB3-Host-Driver-21x-setup.exe", "talvery-usb3-host-driver-20x-setup.exe",
             "Talvery-USB3-Host-Driver-3x-setup.EXE", "x.y-z.exe", "sub"]
    for n in names:
        (d / n).mkdir() if n == "sub" else (d / n).write_bytes(b"1")
    out = pr("find", r"C:\find1\*")
    listed = [kv(x)["name"] for x in out.splitlines() if x.startswith("name=")]
    row("FindFirstFileA/FindNextFileA", "`C:\\find1\\*`, entries made on the Unix side in the order "
        + ", ".join(names), "order: " + ", ".join(listed) + f"; Unix readdir order: {', '.join(os.listdir(d))}; "
        + "last status " + out.splitlines()[-1].split("status=")[1])
    d2 = p.drive_c / "find2"
    pr("mkdir", r"C:\find2")
    for n in ["b", "a", "C", "B2"]:
        pr("open", f"C:\\find2\\{n}", "w", "-", "ca")
    listed = [kv(x)["name"] for x in pr("find", r"C:\find2\*").splitlines() if x.startswith("name=")]
    row("FindFirstFileA/FindNextFileA", "`C:\\find2\\*`, files made from Windows in the order b, a, C, B2",
        "order: " + ", ".join(listed) + f"; Unix readdir order: {', '.join(os.listdir(d2))}")
    for pat in ["talvery-usb3-*-setup.exe", "*-SETUP.EXE", "TAL*21x*", "*.exe", "*x.y-z*", "A", "*-*-*-*-*",
                "?", "*.", "*.*"]:
        out = pr("find", "C:\\find1\\" + pat)
        got = [kv(x)["name"] for x in out.splitlines() if x.startswith("name=")]
        row("FindFirstFileA", f"`C:\\find1\\{pat}`",
            ", ".join(got) if got else "no match: " + out.split("status=")[1])
    row("FindFirstFileA", "`C:\\nope\\*` (folder missing)", "status " + pr("find", r"C:\nope\*").split("status=")[1])
    row("FindFirstFileA", "`C:\\find1\\nomatch*` (no match)",
        "status " + pr("find", r"C:\find1\nomatch*").split("status=")[1])

    a = p.drive_c / "attr"
    a.mkdir()
    (a / "unix-ro").write_bytes(b"1")
    os.chmod(a / "unix-ro", 0o444)
    (a / "win-ro").write_bytes(b"1")
    pr("setattr", r"C:\attr\win-ro", "1")
    (a / "plain").write_bytes(b"1")
    (a / "folder").mkdir()
    (a / "target-dir").mkdir()
    (a / "target-file").write_bytes(b"1")
    os.symlink(a / "target-dir", a / "link-dir")
    os.symlink(a / "target-file", a / "link-file")
    os.symlink(a / "missing", a / "link-dangling")
    found = {kv(x)["name"]: kv(x)["attr"] for x in pr("find", r"C:\attr\*").splitlines() if x.startswith("name=")}
    what = {"plain": "file made on the Unix side", "unix-ro": "file after `chmod a-w` on the Unix side",
            "win-ro": "file after `SetFileAttributesA(READONLY)`", "folder": "folder",
            "link-dir": "Unix symlink to a folder", "link-file": "Unix symlink to a file",
            "link-dangling": "dangling Unix symlink"}
    for n, w in what.items():
        ga = kv(pr("attr", f"C:\\attr\\{n}"))
        row("GetFileAttributesA / FindFirstFileA", w,
            f"{ga['attr']} (status {ga['status']}) / {found.get(n, 'not listed')}")
    st = os.stat(a / "win-ro")
    try:
        xattr = os.getxattr(a / "win-ro", "user.DOSATTRIB").decode()
    except OSError as e:
        xattr = f"none ({e.strerror})"
    row("SetFileAttributesA", "READONLY on a file: what the Unix side sees",
        f"mode {oct(st.st_mode & 0o777)}, xattr user.DOSATTRIB {xattr}")


def links(d, link, target):
    return (f"; link {'kept' if os.path.lexists(d / link) else 'gone'}, "
            f"target {'kept' if (d / target).exists() else 'gone'}")


def delete_rows(pr, p):
    d = p.drive_c / "del"
    d.mkdir()
    for n in ["ro", "held0", "heldr", "heldrwd", "unixro", "plain"]:
        (d / n).write_bytes(b"1")
    (d / "dir").mkdir()
    (d / "full").mkdir()
    (d / "full" / "f").write_bytes(b"1")
    (d / "empty").mkdir()
    (d / "target").mkdir()
    os.symlink(d / "target", d / "link")
    (d / "tfile").write_bytes(b"1")
    os.symlink(d / "tfile", d / "flink")
    os.chmod(d / "unixro", 0o444)
    pr("setattr", r"C:\del\ro", "1")
    row("DeleteFileA", "missing file, folder exists", status(pr("del", r"C:\del\nope")))
    row("DeleteFileA", "missing folder", status(pr("del", r"C:\nope\x")))
    row("DeleteFileA", "file with READONLY set by `SetFileAttributesA`", status(pr("del", r"C:\del\ro")))
    row("DeleteFileA", "file after `chmod a-w` (process is root)", status(pr("del", r"C:\del\unixro")))
    row("DeleteFileA", "a folder", status(pr("del", r"C:\del\dir")))
    row("DeleteFileA", "Unix symlink to a file", status(pr("del", r"C:\del\flink")) + links(d, "flink", "tfile"))
    row("DeleteFileA", "Unix symlink to a folder", status(pr("del", r"C:\del\link")) + links(d, "link", "target"))
    for n, share, label in [("held0", "-", "share mode 0"), ("heldr", "r", "FILE_SHARE_READ only"),
                            ("heldrwd", "rwd", "FILE_SHARE_READ|WRITE|DELETE")]:
        _, done = pr.hold(f"C:\\del\\{n}", "r", share)
        res = status(pr("del", f"C:\\del\\{n}"))
        exists_while = (d / n).exists()
        done()
        row("DeleteFileA", f"file held open (GENERIC_READ) by another process, {label}",
            res + ("" if res != "ok" else f"; on disk while held: {exists_while}, after close: {(d / n).exists()}"))
    row("RemoveDirectoryA", "non-empty folder", status(pr("rmdir", r"C:\del\full")))
    row("RemoveDirectoryA", "missing folder", status(pr("rmdir", r"C:\del\nope")))
    row("RemoveDirectoryA", "missing parent", status(pr("rmdir", r"C:\nope\nope")))
    row("RemoveDirectoryA", "Unix symlink to an empty folder", status(pr("rmdir", r"C:\del\link"))
        + links(d, "link", "target"))
    (d / "target2").mkdir()
    (d / "target2" / "f").write_bytes(b"1")
    os.symlink(d / "target2", d / "link2")
    row("RemoveDirectoryA", "Unix symlink to a non-empty folder", status(pr("rmdir", r"C:\del\link2"))
        + links(d, "link2", "target2"))
    row("DeleteFileA", "file inside a folder reached through a Unix symlink (`link2\\f`)",
        status(pr("del", r"C:\del\link2\f")) + f"; target2\\f {'kept' if (d / 'target2' / 'f').exists() else 'gone'}")
    row("RemoveDirectoryA", "empty folder", status(pr("rmdir", r"C:\del\empty")))
    row("RemoveDirectoryA", "a file", status(pr("rmdir", r"C:\del\plain")))

    (d / "o0").write_bytes(b"1")
    (d / "or").write_bytes(b"1")
    (d / "ow").write_bytes(b"1")
    _, done = pr.hold(r"C:\del\o0", "r", "-")
    row("CreateFileA", "GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING; file held by another process with share 0",
        status(pr("open", r"C:\del\o0", "r", "r", "oe")))
    done()
    row("CreateFileA", "GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING; missing file",
        status(pr("open", r"C:\del\nope", "r", "r", "oe")))
    row("CreateFileA", "GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING; missing folder",
        status(pr("open", r"C:\nope\x", "r", "r", "oe")))
    row("CreateFileA", "GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS; missing folder",
        status(pr("open", r"C:\nope\x", "w", "r", "ca")))
    for n, acc, label in [("or", "r", "GENERIC_READ"), ("ow", "w", "GENERIC_WRITE")]:
        _, done = pr.hold(f"C:\\del\\{n}", acc, "r")
        row("CreateFileA", f"GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS; file open elsewhere ({label}, "
            "FILE_SHARE_READ only)", status(pr("open", f"C:\\del\\{n}", "w", "r", "ca")))
        done()
    (d / "rofile").write_bytes(b"1")
    pr("setattr", r"C:\del\rofile", "1")
    row("CreateFileA", "GENERIC_WRITE, CREATE_ALWAYS; file with READONLY",
        status(pr("open", r"C:\del\rofile", "w", "r", "ca")))
    r1 = pr("open", r"C:\del\ca-new", "w", "r", "ca")
    r2 = pr("open", r"C:\del\ca-new", "w", "r", "ca")
    row("CreateFileA", "CREATE_ALWAYS: GetLastError after success, new file / existing file",
        f"{kv(r1)['status']} / {kv(r2)['status']}")


def reg_rows(pr):
    for line in pr("reg").splitlines():
        d = kv(line)
        extra = f", type {d['type']}" if "type" in d else ""
        extra += f", size {d['size']}" if "size" in d else ""
        extra += f", disposition {d['disposition']}" if "disposition" in d else ""
        if "head" in d:
            extra += f", buffer head {d['head']}, bytes 126.. {d.get('tail', '')}"
        row("registry", d["case"], f"status {d['status']}{extra}")


def env_rows(pr):
    ten = "abcdefghij"
    row("GetEnvironmentVariableA", "10-char value, buffer 5", pr("getenv", "PV", "5", env_overrides={"PV": ten}))
    row("GetEnvironmentVariableA", "10-char value, buffer 10", pr("getenv", "PV", "10", env_overrides={"PV": ten}))
    row("GetEnvironmentVariableA", "10-char value, buffer 11", pr("getenv", "PV", "11", env_overrides={"PV": ten}))
    for n in (259, 260):
        row("GetEnvironmentVariableA", f"{n}-char value, buffer 260",
            pr("getenv", "PV", "260", env_overrides={"PV": "v" * n}))
    row("GetEnvironmentVariableA", 'empty value (inherited "PV=")', pr("getenv", "PV", "260", env_overrides={"PV": ""}))
    row("GetEnvironmentVariableA", "missing variable", pr("getenv", "PV", "260"))
    row("GetEnvironmentVariableA", "name in other case (`pv`)", pr("getenv", "pv", "260", env_overrides={"PV": ten}))
    row("SetEnvironmentVariableA + Get", 'set to "" in the process', pr("setenv-empty"))
    row("status values above", "", "0xdead = 57005 means GetLastError was left untouched")


def spawn(pr, app, cmd, **kw):
    out = pr("spawn", app, cmd.encode("cp1252").hex(), **kw)
    d = kv(out.splitlines()[-1])
    return f"exit {d['exit']}" if d.get("created") == "1" else f"fails, {d['status']}"


def process_rows(pr, p):
    tools = p.drive_c / "tools"
    tools.mkdir()
    (tools / "probe.exe").write_bytes(pr.exe.read_bytes())
    sp = p.program_files_x86 / "pp"
    sp.mkdir()
    (sp / "probe.exe").write_bytes(pr.exe.read_bytes())
    row("CreateProcessA", "program missing (`C:\\nope\\x.exe`)", spawn(pr, "-", r"C:\nope\x.exe"))
    row("CreateProcessA", "program missing in an existing folder (`C:\\tools\\x.exe`)", spawn(pr, "-", r"C:\tools\x.exe"))
    row("CreateProcessA", "first token without extension: `C:\\tools\\probe exit 7`",
        spawn(pr, "-", r"C:\tools\probe exit 7"))
    row("CreateProcessA", "quoted path with blanks: `\"C:\\Program Files (x86)\\pp\\probe.exe\" exit 5`",
        spawn(pr, "-", r'"C:\Program Files (x86)\pp\probe.exe" exit 5'))
    row("CreateProcessA", "unquoted path with blanks: `C:\\Program Files (x86)\\pp\\probe.exe exit 6`",
        spawn(pr, "-", r"C:\Program Files (x86)\pp\probe.exe exit 6"))
    row("CreateProcessA", "lpApplicationName missing file", spawn(pr, r"C:\tools\nope.exe", "x"))
    row("GetExitCodeProcess", "child calls ExitProcess(-1)", spawn(pr, "-", r"C:\tools\probe.exe exit -1"))
    row("GetExitCodeProcess", "child calls ExitProcess(1603)", spawn(pr, "-", r"C:\tools\probe.exe exit 1603"))
    r = subprocess.run(["wine", str(pr.exe), "exit", "1603"], env=p.unix_env(), capture_output=True)
    row("`wine prog.exe` Unix exit status", "ExitProcess(1603) / ExitProcess(-1)",
        f"{r.returncode} / {subprocess.run(['wine', str(pr.exe), 'exit', '-1'], env=p.unix_env()).returncode}"
        " (low 8 bits only: the harness runs programs through launch.exe to get all 32)")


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
        win = x.find_window("pkgprobe")
        alive = running.running()
        x.key(win, "Return")
        r = running.wait()
        row("MessageBoxA", "under Xvfb, dismissed with `xdotool key --window ID Return`",
            rep.read_text().strip() + f", running while shown: {alive}, exit {r.code}")


def where_rows(pr, p):
    for line in pr("where").splitlines():
        d = line.split(" ", 1)
        row("32-bit process", d[0].split("=", 1)[1], d[1].split("=", 1)[1])
    row("Temp on disk", "root user, fresh prefix", f"`{p.temp.relative_to(p.root)}` (exists: {p.temp.is_dir()})")
    pr("open", r"C:\windows\system32\pkgprobe.txt", "w", "r", "ca")
    on = [str(q.relative_to(p.root)) for q in p.drive_c.joinpath("windows").glob("*/pkgprobe.txt")]
    row("CreateFileA", "32-bit process creates `C:\\windows\\system32\\pkgprobe.txt`", f"lands in `{', '.join(on)}`")
    p.remove(*[p.root / q for q in on])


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


def write_data():
    DATA_FILE.parent.mkdir(exist_ok=True)
    DATA_FILE.write_text(DATA_HEADER + "\n".join(DATA) + "\n")


def main():
    with harness.Prefix("measure") as p:
        pr = Probe(p)
        for part in (lambda: where_rows(pr, p), lambda: find_rows(pr, p), lambda: delete_rows(pr, p),
                     lambda: reg_rows(pr), lambda: env_rows(pr), lambda: process_rows(pr, p),
                     lambda: cmdline_rows(pr, p), lambda: stdout_rows(pr, p), lambda: msgbox_rows(pr, p),
                     lambda: codepage_rows(pr, p)):
            part()
    write_data()


if __name__ == "__main__":
    main()
