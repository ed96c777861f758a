#!/usr/bin/python3
"""The figures of tools/bench.sh, printed side by side in one table.

1. the size of pkgmend.exe and the DLLs it imports;
2. a full run under Wine with nothing for its two children to do, against a
   launcher of the same two command lines that imports the same DLLs as
   pkgmend.exe (its floor), against the bare launcher (kernel32 and msvcrt
   only) and against a .cmd script of the same steps;
3. DeleteDirectory on trees of 1,000 to 100,000 files and a deep one: under Wine against
   `cmd /c rmdir /s /q`, in the host build against `rm -rf`;
4. the CPU time pkgmend.exe uses while it waits for a child;
5. the peak memory of a full run in the host build.

Wine figures come from one prefix of the e2e harness, timed from the Windows
side by wtime.exe. Nothing here asserts a figure: each is printed beside its
target, and the exit code only says whether the benchmark could run."""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "e2e"))
import harness  # noqa: E402

CODE = "{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
IS_ENTRY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\InstallShield_" + CODE
IS_FOLDER = r"C:\Program Files (x86)\InstallShield Installation Information" + "\\" + CODE
PROGRAM_KEY = r"HKLM\SOFTWARE\Talvery Electronics\pkgmend"
SETUP = "TALVERY-USB3-Host-Driver-21x-setup.exe"
BENCH = r"C:\bench"
# DLLs that come with every Windows: nothing to ship beside the tool.
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "user32.dll", "shlwapi.dll", "msvcrt.dll", "ntdll.dll",
               "gdi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll", "version.dll", "msi.dll"}
# The launcher linked to import what pkgmend.exe imports (bench/CMakeLists.txt).
FLOOR_LAUNCHER = "launcher_dlls.exe"
# The trees DeleteDirectory is timed on under Wine, by their files; see make_tree.
TREES = {
    "1000": ("wide", 2, 10),     # 1,000 files in 110 folders
    "10000": ("wide", 3, 10),    # 10,000 files in 1,110 folders
    "100000": ("wide", 3, 100),  # 100,000 files in 1,110 folders
    "deep": ("deep", 75, 2),     # 75 folders in a chain, 150 files
}
PHASE_TREE = "10000"  # also removed by a whole removal phase
# The goals: the image's size, and DeleteDirectory's time against rmdir's.
SIZE_LIMIT_KIB = 30
DELETE_RATIO = 0.10


def median(values):
    return statistics.median(values) if values else float("nan")


def note(text):
    print(f"  ... {text}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- 1. size

def imports_of(exe, objdump):
    text = subprocess.run([objdump, "-p", str(exe)], capture_output=True, text=True, check=True).stdout
    return re.findall(r"DLL Name: (\S+)", text)


def image_facts(a):
    dlls = imports_of(a.exe, a.objdump)
    return {"bytes": a.exe.stat().st_size, "dlls": dlls,
            "foreign_dlls": [d for d in dlls if d.lower() not in SYSTEM_DLLS],
            "bare_launcher_dlls": imports_of(a.helpers / "launcher.exe", a.objdump),
            "floor_launcher_dlls": imports_of(a.floor_launcher, a.objdump)}


# ---------------------------------------------------------------- Wine side

def wtime(prefix, commands, rounds=1, prep=None):
    """Runs wtime.exe; returns {command index: [ms, ...]} and the exit codes."""
    args = [BENCH + r"\wtime.exe"] + (["-prep", prep] if prep else []) + [str(rounds)] + list(commands)
    r = prefix.run(args, timeout=1800)
    times, codes = {}, {}
    for m in re.finditer(rb"run round=(\d+) cmd=(\d+) ms=([\d.]+) exit=(\d+)", r.stdout):
        i = int(m.group(2))
        times.setdefault(i, []).append(float(m.group(3)))
        codes.setdefault(i, set()).add(int(m.group(4)))
    if r.code != 0 or len(times) != len(commands):
        raise harness.HarnessError(f"wtime failed: {r}")
    return times, codes


def install_bench_folder(prefix, a):
    folder = prefix.drive_c / "bench"
    folder.mkdir(exist_ok=True)
    for src in (a.exe, a.helpers / "launcher.exe", a.wtime, a.deltree):
        shutil.copy(src, folder)
    shutil.copy(a.floor_launcher, folder / FLOOR_LAUNCHER)
    if a.deltree_ref:
        shutil.copy(a.deltree_ref, folder / "deltree_ref.exe")
    shutil.copy(a.helpers / "setup_standin.exe", folder / SETUP)
    # The state a full run starts from: the old version known only through
    # the InstallShield entry, and that setup's information folder.
    (folder / "prep.cmd").write_bytes((
        "@echo off\r\n"
        f'reg add "{IS_ENTRY}" /v DisplayVersion /d 2.1.0.0 /f /reg:32 >nul\r\n'
        f'if not exist "{IS_FOLDER}" mkdir "{IS_FOLDER}"\r\n'
        f'echo setup log> "{IS_FOLDER}\\setup.ilg"\r\n').encode())
    return folder


def commands_of_a_run(prefix, folder):
    """The two command lines and the mask of one full run, from its own log."""
    prefix.run(["cmd", "/c", BENCH + r"\prep.cmd"])
    prefix.run([BENCH + r"\pkgmend.exe", "-enable_logging"])
    log = (prefix.temp / "pkgmend.log").read_bytes().decode("cp1252")
    commands = re.findall(r"^Execute command - \[(.*)\]\r$", log, re.M)
    mask = re.search(r"^CurrentConfig=0x([0-9A-F]+)\r$", log, re.M)
    if len(commands) != 2 or "ERROR: command failed (err=1605)" not in log or mask is None:
        raise harness.HarnessError("the calibration run did not go as expected:\n" + log)
    return commands, int(mask.group(1), 16)


def script_of_a_run(commands, mask):
    """The same steps as a .cmd script: the fewest a script gets away with."""
    return ("@echo off\r\n"
            f'reg query "{IS_ENTRY}" /v DisplayVersion /reg:32 >nul 2>&1\r\n'
            # Not "|| goto": Wine's cmd takes that jump after a success too.
            "if errorlevel 1 goto install\r\n"
            f'reg add "{PROGRAM_KEY}" /v CurrentConfig /t REG_DWORD /d {mask} /f /reg:32 >nul\r\n'
            f'start "" /wait {commands[0]}\r\n'
            f'reg delete "{IS_ENTRY}" /f /reg:32 >nul\r\n'
            f'rmdir /s /q "%ProgramFiles%\\InstallShield Installation Information\\{CODE}"\r\n'
            ":install\r\n"
            f'start "" /wait {commands[1]}\r\n').encode("cp1252")


def check_variant(prefix, folder, command, removes):
    """One untimed run: did it do the work? Returns a problem or None."""
    record = folder / (SETUP + ".record.txt")
    record.unlink(missing_ok=True)
    prefix.run(["cmd", "/c", BENCH + r"\prep.cmd"])
    prefix.run(command)
    problems = []
    if not record.exists() or 'NO_UTILITY=1' not in record.read_text(errors="replace"):
        problems.append("setup not started with its switches")
    if removes and prefix.reg_key_exists(IS_ENTRY):
        problems.append("InstallShield entry left")
    if removes and prefix.unix_path(IS_FOLDER).exists():
        problems.append("folder left")
    return "; ".join(problems) or None


def full_run(prefix, folder, rounds):
    commands, mask = commands_of_a_run(prefix, folder)
    (folder / "steps.cmd").write_bytes(script_of_a_run(commands, mask))
    # (name, command line, what a run must leave behind: "removed", "started" or None)
    floor = BENCH + "\\" + FLOOR_LAUNCHER
    variants = [
        ("pkgmend.exe", BENCH + r"\pkgmend.exe", "removed"),
        ("floor launcher", subprocess.list2cmdline([floor, *commands]), "started"),
        ("bare launcher", subprocess.list2cmdline([BENCH + r"\launcher.exe", *commands]), "started"),
        (".cmd script", rf"cmd /c {BENCH}\steps.cmd", "removed"),
        ("pkgmend.exe -enable_logging", BENCH + r"\pkgmend.exe -enable_logging", "removed"),
        # Start-up and exit alone: both options together run no phase.
        ("pkgmend.exe, no phase", BENCH + r"\pkgmend.exe -install_only -uninstall_only", None),
        ("floor launcher, no program", floor, None),
        ("bare launcher, no program", BENCH + r"\launcher.exe", None),
    ]
    problems = {name: check_variant(prefix, folder, cmd, check == "removed") if check else None
                for name, cmd, check in variants}
    # One more round than asked for: the first only warms the session up.
    times, codes = wtime(prefix, [cmd for _, cmd, _ in variants], rounds + 1, rf"cmd /c {BENCH}\prep.cmd")
    return {"commands": commands, "mask": mask,
            "variants": {name: {"command": cmd, "ms": times[i][1:], "median_ms": median(times[i][1:]),
                                "exit_codes": sorted(codes[i]), "problem": problems[name]}
                         for i, (name, cmd, _) in enumerate(variants)}}


def make_tree(root, shape):
    """A tree of TREES: ("wide", levels, files per leaf) is 10 folders on each
    of the levels with the files in the last; ("deep", levels, files per
    folder) is one chain of folders with the files in each."""
    kind, levels, per_folder = shape
    content = b"pkgmend benchmark file, 64 bytes of text to give it some size..\n"
    if kind == "deep":
        folders = [root / Path(*["d"] * depth) for depth in range(1, levels + 1)]
    else:
        folders = [root]
        for _ in range(levels):
            folders = [f / f"d{i}" for f in folders for i in range(10)]
    # Short names in the deep tree, whose last paths come close to 260 characters.
    name = "f{}" if kind == "deep" else "file{}.dat"
    for folder in folders:
        folder.mkdir(parents=True, exist_ok=True)
        for f in range(per_folder):
            (folder / name.format(f)).write_bytes(content)


def tree_entries(shape):
    kind, levels, per_folder = shape
    if kind == "deep":
        return levels * (1 + per_folder)
    return sum(10 ** n for n in range(1, levels + 1)) + 10 ** levels * per_folder


MINE, RMDIR, REF = "DeleteDirectory (deltree.exe)", "cmd /c rmdir /s /q", "DeleteDirectory, reference build"


def deltree_candidates(with_ref):
    """(name, command line, prep) of the programs that delete IS_FOLDER."""
    found = [(MINE, f'{BENCH}\\deltree.exe "{IS_FOLDER}"', None), (RMDIR, f'cmd /c rmdir /s /q "{IS_FOLDER}"', None)]
    if with_ref:
        # Another build of DeleteDirectory, in the same rounds: a change is
        # judged against the same moments of the machine.
        found.append((REF, f'{BENCH}\\deltree_ref.exe "{IS_FOLDER}"', None))
    return found


def in_turn(variants, r):
    """Round r's order: turn about, so that no candidate always follows the same one."""
    return variants[r % len(variants):] + variants[:r % len(variants)]


def wine_empty_folder(prefix, rounds, with_ref):
    """Each candidate on an empty folder: what its program costs to start,
    look and end, apart from the tree. A figure to read beside the trees',
    not a target."""
    path = prefix.unix_path(IS_FOLDER)
    variants = deltree_candidates(with_ref)
    found = {name: {"ms": []} for name, _, _ in variants}
    for r in range(rounds):
        for name, cmd, _ in in_turn(variants, r):
            prefix.remove(path)
            path.mkdir(parents=True)
            times, _ = wtime(prefix, [cmd], 1)
            found[name]["ms"].append(times[0][0])
    for v in found.values():
        v["median_ms"] = median(v["ms"])
    return found


def wine_deltree(prefix, folder, rounds, with_ref, trees):
    path = prefix.unix_path(IS_FOLDER)
    result = {}
    for label in trees:
        shape = TREES[label]
        variants = deltree_candidates(with_ref)
        if label == PHASE_TREE:
            variants.append(("pkgmend.exe -uninstall_only", BENCH + r"\pkgmend.exe -uninstall_only",
                             rf"cmd /c {BENCH}\prep.cmd"))
        runs = max(1, rounds // 3) if tree_entries(shape) > 50000 else rounds
        note(f"  tree {label} ({tree_entries(shape):,} entries): {runs} rounds of {len(variants)} candidates")
        tree = {name: {"command": cmd, "ms": [], "problem": None} for name, cmd, _ in variants}
        for r in range(runs):
            for name, cmd, prep in in_turn(variants, r):
                prefix.remove(path)
                make_tree(path, shape)
                times, _ = wtime(prefix, [cmd], 1, prep)
                tree[name]["ms"].append(times[0][0])
                if path.exists():
                    tree[name]["problem"] = "tree left behind"
        for v in tree.values():
            v["median_ms"] = median(v["ms"])
        result[label] = {"entries": tree_entries(shape), "rounds": runs, "variants": tree}
    return result


def _processes(prefix):
    """{pid: command line} of the Windows processes of this prefix."""
    found = {}
    mark = f"WINEPREFIX={prefix.root}".encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if mark not in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"):
                continue
            found[int(pid)] = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
    return found


def _cpu(pid):
    """(ns on a CPU, context switches) summed over the threads of a process."""
    ns = switches = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        ns += int((task / "schedstat").read_text().split()[0])
        for line in (task / "status").read_text().splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
    return ns, switches


def _modules(pid):
    """Names of the DLLs mapped into a process (Wine's Unix parts left out)."""
    names = set()
    for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
        name = os.path.basename(line.split()[-1]).lower() if len(line.split()) > 5 else ""
        if name.endswith(".dll"):
            names.add(name)
    return sorted(names)


def cpu_while_waiting(prefix, folder, wait_ms=4000, window_s=2.5):
    """CPU time and wake-ups of the waiting parent over a window in the middle
    of a child that waits wait_ms; the child, which polls every 20 ms, is
    measured alongside to show what polling looks like. Also the DLLs the
    parent has loaded by then."""
    mode = folder / (SETUP + ".mode")
    mode.write_bytes(f"wait never.flag\r\nwait_max {wait_ms}\r\n".encode())
    result = {}
    try:
        for name, args in (("pkgmend.exe", [BENCH + r"\pkgmend.exe", "-install_only"]),
                           ("bare launcher", [BENCH + r"\launcher.exe", f'"{BENCH}\\{SETUP}"'])):
            parent_cmd = args[0]
            running = prefix.start(args)
            parent = child = None
            deadline = time.monotonic() + 20
            while (parent is None or child is None) and time.monotonic() < deadline:
                for pid, cmdline in _processes(prefix).items():
                    if cmdline.startswith(parent_cmd):
                        parent = pid
                    elif SETUP in cmdline and parent is not None:
                        child = pid
                time.sleep(0.02)
            if parent is None or child is None:
                running.wait()
                raise harness.HarnessError(f"could not find the processes of {name}")
            time.sleep(0.5)
            dlls = _modules(parent)
            p0, c0, t0 = _cpu(parent), _cpu(child), time.monotonic()
            time.sleep(window_s)
            p1, c1, t1 = _cpu(parent), _cpu(child), time.monotonic()
            alive = Path(f"/proc/{child}").exists()
            running.wait()
            result[name] = {"window_s": t1 - t0, "cpu_ms": (p1[0] - p0[0]) / 1e6, "wakeups": p1[1] - p0[1],
                            "child_cpu_ms": (c1[0] - c0[0]) / 1e6, "child_wakeups": c1[1] - c0[1],
                            "child_alive_throughout": alive, "modules": dlls}
    finally:
        mode.unlink()
    return result


# ---------------------------------------------------------------- host side

def host_values(cmd):
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line and " " not in line)


def host_memory(a):
    full = host_values([str(a.host_bench), "fullrun"])
    idle = host_values([str(a.host_bench), "idle"])
    return {"fullrun": {k: int(v) for k, v in full.items()}, "idle": {k: int(v) for k, v in idle.items()}}


def host_deltree(a):
    trees = {}
    for label, scratch, rounds in (("tmpfs", a.scratch_memory, a.host_rounds),
                                   ("disk", a.scratch_disk, a.host_disk_rounds)):
        scratch.mkdir(parents=True, exist_ok=True)
        try:
            v = host_values([str(a.host_bench), "deltree", str(a.files), str(rounds), str(scratch)])
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        trees[label] = {k: float(v[k]) for k in ("sim_median_ms", "rm_median_ms", "sim_min_ms", "rm_min_ms")}
        trees[label]["rounds"] = rounds
    return trees


# ---------------------------------------------------------------- table

def fmt_ms(ms):
    return f"{ms:,.0f} ms" if ms >= 100 else f"{ms:.1f} ms"


def spread(values):
    return f"{min(values):,.0f}-{max(values):,.0f}" if values else ""


def verdict(value, limit):
    return "met" if value <= limit else "MISSED"


def table(res):
    rows = []  # (item, figure, compared with, ratio, target, verdict)
    notes, warnings = [], []
    size = res["size"]
    kib = size["bytes"] / 1024
    rows.append(("1 size", f"pkgmend.exe {size['bytes']:,} B ({kib:.1f} KiB)", f"limit {SIZE_LIMIT_KIB} KiB",
                 f"{kib / SIZE_LIMIT_KIB:.2f}", f"<= {SIZE_LIMIT_KIB} KiB", verdict(kib, SIZE_LIMIT_KIB)))
    foreign = size["foreign_dlls"]
    rows.append(("", f"imports {len(size['dlls'])} DLLs, " + ("all Windows' own" if not foreign else
                 "not Windows': " + ", ".join(foreign)), "DLLs to ship: " + str(len(foreign)), "",
                 "Windows' only", "met" if not foreign else "MISSED"))
    notes.append("imports: " + ", ".join(size["dlls"]))
    notes.append("floor launcher imports: " + ", ".join(size["floor_launcher_dlls"]) +
                 "; bare launcher: " + ", ".join(size["bare_launcher_dlls"]))
    if sorted(d.lower() for d in size["floor_launcher_dlls"]) != sorted(d.lower() for d in size["dlls"]):
        warnings.append("WARNING: the floor launcher does not import what pkgmend.exe imports "
                        "(was it linked against another pkgmend.exe?)")

    def timed(name, v):
        return f"{name}: {fmt_ms(v['median_ms'])} ({spread(v['ms'])})"

    def ratio_of(v, base):
        return v["median_ms"] / base["median_ms"]

    if "full_run" in res:
        fr = res["full_run"]["variants"]
        start = fr["pkgmend.exe, no phase"]
        for i, base in enumerate(("floor launcher, no program", "bare launcher, no program")):
            rows.append(("2 start-up" if i == 0 else "", timed("pkgmend.exe, no phase", start) if i == 0 else "",
                         timed(base, fr[base]), f"{ratio_of(start, fr[base]):.2f}", "", ""))
        # The target is judged against the floor, the same launcher loading the
        # same DLLs; the bare launcher's line shows what those DLLs cost.
        floor, bare = fr["floor launcher"], fr["bare launcher"]
        for name, base, judged in (("pkgmend.exe", "floor launcher", True),
                                   ("", "bare launcher", False),
                                   (".cmd script", "floor launcher", False),
                                   ("pkgmend.exe -enable_logging", "floor launcher", False)):
            ratio = ratio_of(fr[name or "pkgmend.exe"], fr[base])
            rows.append(("2 full run" if judged else "", timed(name, fr[name]) if name else "",
                         timed(base, fr[base]), f"{ratio:.2f}", "<= 1.10" if judged else "",
                         verdict(ratio, 1.10) if judged else ""))
        rows.append(("", "  floor against bare launcher", "", f"{ratio_of(floor, bare):.2f}", "", ""))
        warnings += [f"WARNING: full_run / {name}: {v['problem']}" for name, v in fr.items() if v["problem"]]

    if "wine_deltree" in res:
        first = True
        for label, tree in res["wine_deltree"].items():
            dt = tree["variants"]
            ref = dt[RMDIR]
            mine = dt[MINE]
            ratio = ratio_of(mine, ref)
            rows.append(("3 delete, Wine" if first else "", f"tree {label}: {tree['entries']:,} entries, "
                         f"{tree['rounds']} rounds", "", "", "", ""))
            rows.append(("", "  " + timed(MINE, mine), timed(RMDIR, ref),
                         f"{ratio:.3f}", f"<= {DELETE_RATIO:.2f}", verdict(ratio, DELETE_RATIO)))
            first = False
            empty = res.get("wine_empty_folder")
            if empty:
                # The same two less what each program costs on an empty
                # folder: the deletion's own time, without either start.
                def less_empty(name):
                    start = empty[name]["median_ms"]
                    return dt[name]["median_ms"] - start, f"less an empty folder's run ({fmt_ms(start)})"
                (mine_net, mine_text), (ref_net, ref_text) = less_empty(MINE), less_empty(RMDIR)
                rows.append(("", f"  {mine_text}: {fmt_ms(mine_net)}", f"{ref_text}: {fmt_ms(ref_net)}",
                             f"{mine_net / ref_net:.3f}", "", ""))
            if REF in dt:
                other = dt[REF]
                rows.append(("", "", timed(REF, other),
                             f"{ratio_of(mine, other):.2f}", "", ""))
            if "pkgmend.exe -uninstall_only" in dt:
                phase = dt["pkgmend.exe -uninstall_only"]
                rows.append(("", "  " + timed("pkgmend.exe -uninstall_only", phase), timed(RMDIR, ref),
                             f"{ratio_of(phase, ref):.3f}", "", ""))
            notes.append(f"tree {label}: DeleteDirectory {mine['median_ms'] * 1000 / tree['entries']:,.0f} us per entry, "
                         f"rmdir {ref['median_ms'] * 1000 / tree['entries']:,.0f} us per entry")
            warnings += [f"WARNING: wine_deltree / {label} / {name}: {v['problem']}"
                         for name, v in dt.items() if v["problem"]]
    if "deltree" in res.get("host", {}):
        host = res["host"]["deltree"]
        for label in ("disk", "tmpfs"):
            h = host[label]
            ratio = h["sim_median_ms"] / h["rm_median_ms"]
            rows.append(("3 delete, host" if label == "disk" else "",
                         f"DeleteDirectory, simulated: {fmt_ms(h['sim_median_ms'])} (min {fmt_ms(h['sim_min_ms'])})",
                         f"rm -rf on {label} {fmt_ms(h['rm_median_ms'])} (min {fmt_ms(h['rm_min_ms'])})",
                         f"{ratio:.2f}", "<= 1.3", verdict(ratio, 1.3)))

    if "cpu_wait" in res:
        cpu = res["cpu_wait"]
        p, l = cpu["pkgmend.exe"], cpu["bare launcher"]
        rows.append(("4 CPU waiting", f"pkgmend.exe {p['cpu_ms']:.2f} ms CPU, {p['wakeups']} wake-ups",
                     f"bare launcher {l['cpu_ms']:.2f} ms, {l['wakeups']} wake-ups", "", "close to 0",
                     "met" if p["cpu_ms"] < 1 and p["wakeups"] <= 2 else "MISSED"))
        rows.append(("", f"  in {p['window_s']:.1f} s of a child's wait", f"polling child {p['child_cpu_ms']:.1f} ms, "
                     f"{p['child_wakeups']} wake-ups", "", "", ""))
        notes.append("loaded under Wine during a run: " + ", ".join(m[:-4] for m in p["modules"]))
        if not p["child_alive_throughout"] or not l["child_alive_throughout"]:
            warnings.append("WARNING: cpu_wait: the child ended inside the window")

    if "fullrun" in res.get("host", {}):
        full, idle = res["host"]["fullrun"], res["host"]["idle"]
        rows.append(("5 memory, host", f"full run: peak RSS {full['maxrss_kb']:,} KiB",
                     f"no run: {idle['maxrss_kb']:,} KiB", f"+{full['maxrss_kb'] - idle['maxrss_kb']} KiB", "", ""))
        rows.append(("", f"  heap peak {full['heap_peak_bytes']:,} B, stack {full['stack_bytes']:,} B",
                     "", "", "", ""))

    head = ("item", "figure: median (min-max)", "compared with", "ratio", "target", "")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(6)]
    line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
    return "\n".join([line(head), line(tuple("-" * w for w in widths))] + [line(r) for r in rows] + [""] +
                     notes + warnings)


# "size" alone measures nothing beyond the size lines, which every table has.
PARTS = ("size", "run", "delete", "cpu", "memory")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", type=Path, required=True)
    ap.add_argument("--helpers", type=Path, required=True)
    ap.add_argument("--wtime", type=Path, required=True)
    ap.add_argument("--deltree", type=Path, required=True)
    ap.add_argument("--deltree-ref", type=Path,
                    help="another deltree.exe (say, of the commit before a change) to time in the same rounds")
    ap.add_argument("--host-bench", type=Path, required=True)
    ap.add_argument("--floor-launcher", type=Path, required=True,
                    help="the launcher linked to import the DLLs pkgmend.exe imports")
    ap.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    ap.add_argument("--rounds", type=int, default=11, help="full runs of each candidate (default 11)")
    ap.add_argument("--tree-rounds", type=int, default=3, help="tree deletions under Wine (default 3)")
    ap.add_argument("--host-rounds", type=int, default=7, help="host tree deletions against tmpfs (default 7)")
    ap.add_argument("--host-disk-rounds", type=int, default=3, help="host tree deletions against the disk (default 3)")
    ap.add_argument("--trees", type=lambda v: v.split(","), default=list(TREES),
                    help="trees of the Wine deletion, comma-separated: " + ", ".join(TREES) +
                    " (default: all; the 100,000 one gets a third of the rounds)")
    ap.add_argument("--files", type=int, default=10000, help="files in the host tree (default 10000)")
    ap.add_argument("--scratch-memory", type=Path, default=Path(f"/dev/shm/pkgmend-bench-{os.getpid()}"))
    ap.add_argument("--scratch-disk", type=Path, required=True)
    ap.add_argument("--json", type=Path)
    ap.add_argument("--only", type=lambda v: v.split(","), default=list(PARTS),
                    help="comma-separated parts to measure: " + ", ".join(PARTS) + " (default: all; size always)")
    a = ap.parse_args()
    unknown = set(a.only) - set(PARTS)
    if unknown:
        ap.error("unknown part: " + ", ".join(sorted(unknown)))
    if set(a.trees) - set(TREES):
        ap.error("unknown tree: " + ", ".join(sorted(set(a.trees) - set(TREES))))

    started = time.monotonic()
    res = {"size": image_facts(a), "host": {}}
    if "memory" in a.only:
        note("host build: memory of a full run")
        res["host"].update(host_memory(a))
    if "delete" in a.only:
        note("host build: DeleteDirectory against rm -rf")
        res["host"]["deltree"] = host_deltree(a)
    if {"run", "delete", "cpu"} & set(a.only):
        note("Wine prefix")
        prefix = harness.Prefix("bench")
        try:
            folder = install_bench_folder(prefix, a)
            if "run" in a.only:
                note(f"full runs: {a.rounds} rounds of 8 candidates")
                res["full_run"] = full_run(prefix, folder, a.rounds)
            if "delete" in a.only:
                note("tree deletions")
                res["wine_deltree"] = wine_deltree(prefix, folder, a.tree_rounds, a.deltree_ref is not None, a.trees)
                res["wine_empty_folder"] = wine_empty_folder(prefix, a.tree_rounds, a.deltree_ref is not None)
            if "cpu" in a.only:
                note("CPU time while waiting")
                res["cpu_wait"] = cpu_while_waiting(prefix, folder)
        finally:
            prefix.close()

    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    res["machine"] = {"date": datetime.datetime.now().isoformat(timespec="seconds"), "wine": wine,
                      "cpus": os.cpu_count(), "kernel": platform.release(), "load": os.getloadavg(),
                      "bench_seconds": round(time.monotonic() - started)}
    if a.json:
        a.json.write_text(json.dumps(res, indent=1))
    m = res["machine"]
    medians = ([f"{a.rounds} full runs"] if "run" in a.only else []) + \
        ([f"{a.tree_rounds} Wine deletions, {a.host_disk_rounds} and {a.host_rounds} host deletions (disk, tmpfs)"]
         if "delete" in a.only else [])
    print(f"pkgmend benchmark, {m['date']}, {wine}, {m['cpus']} CPUs, load {m['load'][0]:.1f}, "
          f"{m['bench_seconds']} s" + ("; medians of " + ", ".join(medians) if medians else "") +
          ("" if set(a.only) == set(PARTS) else "; only " + ", ".join(a.only)))
    print(table(res))
    return 0


if __name__ == "__main__":
    sys.exit(main())
