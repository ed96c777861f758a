"""Scenario helpers for the upgrade journey under Wine: the test packages,
an old installation with chosen features and driver parameters, the
InstallShield leftovers, the tool folder with the setup stand-in, what a
person would check on the machine afterwards, and the log a run should
write.

Typical use (a harness.Prefix `p`):

    reset_machine(p)
    old = OldPackage(version="2.1", utility=False, disable_ss_link_pm=1)
    install_old(p, old)
    make_installshield_leftovers(p, old.display_version)
    tool = place_tool(p)
    result = run_tool(p, tool, "-enable_logging")
    state = machine_state(p)          # state.new_properties, state.current_config, ...
    lines = read_log(p)               # compare with full_run_log(...)

Windows paths are as the 32-bit tool sees them; registry reads use the
32-bit view where the tool's keys live."""

import contextlib
import dataclasses
import fcntl
import hashlib
import os
import shutil
import subprocess
from pathlib import Path

import harness

# ---------------------------------------------------------------- names

OLD_CODE = "{9D07C3E5-4A1B-4F62-B8E0-3C5D71A2F9B4}"
NEW_CODE = "{6F2B9D41-3C7E-4A58-B0D3-E41A5C8F2B70}"

UNINSTALL = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
INSTALLSHIELD_ENTRY = UNINSTALL + "\\InstallShield_" + OLD_CODE
INSTALLER_ENTRY = UNINSTALL + "\\" + OLD_CODE
NEW_ENTRY = UNINSTALL + "\\" + NEW_CODE

MAKER_KEY = r"SOFTWARE\Talvery Electronics"
PROGRAM_KEY = MAKER_KEY + r"\pkgmend"
NEW_DRIVER_KEY = MAKER_KEY + r"\NewDriver"
HUB_PARAMETERS = r"SYSTEM\CurrentControlSet\Services\hcx3hub\Parameters"
CONTROLLER_PARAMETERS = r"SYSTEM\CurrentControlSet\Services\hcx3xhc\Parameters"
HUB_VALUES = ("SSLinkTimeoutMode", "PMUtlEnable", "SelectiveSuspendMode")
CONTROLLER_VALUES = ("DisableSSLinkPM",)

PROGRAM_FILES = r"C:\Program Files (x86)"
MAKER_FOLDER = PROGRAM_FILES + r"\Talvery Electronics"
APP_FOLDER = MAKER_FOLDER + r"\Portavia\Application"
COMPANIONS = ("hcx3utl.exe", "hcx3mon.exe")
NEW_FOLDER = MAKER_FOLDER + r"\USB3 Host Driver"
INFO_PARENT = PROGRAM_FILES + r"\InstallShield Installation Information"
INFO_FOLDER = INFO_PARENT + "\\" + OLD_CODE

# The properties the new setup can be given, in the order the tool adds them.
PROPERTIES = ("NO_UTILITY", "NO_MONITOR", "U1U2_DISABLE", "U1U2_UTL_DISABLE", "SET_SELSUS_MODE1")

# A deployment share: blanks in the path, so the setup's path must be quoted.
TOOL_FOLDER = r"C:\Deploy\Talvery USB3 Driver"
SETUP_NAME = "TALVERY-USB3-Host-Driver-21-setup.exe"
SIGNAL_NAME = "release-setup.txt"

# What the old InstallShield setup left in its information folder (files,
# "/" for a subfolder).
LEFTOVER_FILES = ("data1.hdr", "setup.exe", "setup.ini", "Disk1/layout.bin", "Disk1/setup.inx")


def hklm(key):
    """The harness's form of a key under HKEY_LOCAL_MACHINE."""
    return "HKLM\\" + key


# ---------------------------------------------------------------- packages

@dataclasses.dataclass(frozen=True)
class Packages:
    """Unix paths of the built MSI files."""
    old20: Path
    old21: Path
    new: Path

    def old(self, version):
        return {"2.0": self.old20, "2.1": self.old21}[version]


@contextlib.contextmanager
def _work_lock(name):
    # Test classes run in parallel processes that share the work folder.
    with open(harness.work_dir() / f"{name}.lock", "w") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


def build_packages():
    """Builds the three MSIs with wixl from e2e/packages into the work
    folder, once per version of the sources (safe with parallel workers)."""
    src = harness.E2E_DIR / "packages"
    sources = [src / "old_driver.wxs", src / "new_driver.wxs"]
    tag = hashlib.sha256(b"".join(p.read_bytes() for p in sources)).hexdigest()[:10]
    out = harness.work_dir() / "packages" / tag
    pkgs = Packages(out / "old20.msi", out / "old21.msi", out / "new.msi")
    with _work_lock("packages"):
        if not pkgs.new.exists():
            tmp = out.with_name(f"{tag}.{os.getpid()}.tmp")
            shutil.rmtree(tmp, ignore_errors=True)
            tmp.mkdir(parents=True)
            for args in (["-o", tmp / "old21.msi", src / "old_driver.wxs"],
                         ["-D", "Version=2.0.0.0", "-o", tmp / "old20.msi", src / "old_driver.wxs"],
                         ["-o", tmp / "new.msi", src / "new_driver.wxs"]):
                r = subprocess.run(["wixl", *map(str, args)], cwd=src, capture_output=True)
                if r.returncode != 0:
                    raise harness.HarnessError(f"wixl {args} failed: {r.stderr.decode(errors='replace')}")
            shutil.rmtree(out, ignore_errors=True)
            tmp.rename(out)
    return pkgs


# ---------------------------------------------------------------- old package

@dataclasses.dataclass(frozen=True)
class OldPackage:
    """An old installation: its version, which companion programs it has,
    and the four driver parameters (the package's defaults are 1, 1, 1, 0,
    which together with both programs record nothing)."""
    version: str = "2.1"                # "2.0" or "2.1"
    utility: bool = True
    monitor: bool = True
    ss_link_timeout_mode: int = 1
    pm_utl_enable: int = 1
    selective_suspend_mode: int = 1
    disable_ss_link_pm: int = 0

    @property
    def display_version(self):
        return f"{self.version}.0.0"

    def parameters(self):
        """{value name: number} as the package writes them."""
        return {"SSLinkTimeoutMode": self.ss_link_timeout_mode, "PMUtlEnable": self.pm_utl_enable,
                "SelectiveSuspendMode": self.selective_suspend_mode, "DisableSSLinkPM": self.disable_ss_link_pm}


def msiexec(prefix, *args, timeout=120):
    """Runs the prefix's (32-bit) msiexec; Result with the full exit code."""
    return prefix.run(["msiexec", *args], timeout=timeout)


def install_old(prefix, old, packages=None):
    """Installs the old package silently with old's features and parameters;
    raises HarnessError when Windows Installer does not end with 0."""
    packages = packages or build_packages()
    features = ["Driver"] + [f for f, on in (("Utility", old.utility), ("Monitor", old.monitor)) if on]
    props = {"SSLINKTIMEOUTMODE": old.ss_link_timeout_mode, "PMUTLENABLE": old.pm_utl_enable,
             "SELECTIVESUSPENDMODE": old.selective_suspend_mode, "DISABLESSLINKPM": old.disable_ss_link_pm}
    r = msiexec(prefix, "/i", prefix.win_path(packages.old(old.version)), "/qn",
                "ADDLOCAL=" + ",".join(features), *(f"{k}={v}" for k, v in props.items()))
    if r.code != 0:
        raise harness.HarnessError(f"installing the old package {old} failed\n{r}")
    return r


def make_installshield_leftovers(prefix, display_version="2.1.0.0"):
    """What the old InstallShield setup leaves beside the Windows Installer
    product: its uninstall entry (32-bit view) and its information folder
    with LEFTOVER_FILES."""
    setup = INFO_FOLDER + r"\setup.exe"
    prefix.reg_import(
        f"[{harness.reg_key(hklm(INSTALLSHIELD_ENTRY))}]\r\n"
        f'"DisplayName"="Talvery USB 3.0 Host Controller Driver"\r\n'
        f'"DisplayVersion"="{display_version}"\r\n'
        f'"Publisher"="Talvery Electronics"\r\n'
        f'"UninstallString"="{harness.reg_str(chr(34) + setup + chr(34) + " -runfromtemp -removeonly")}"\r\n'
        f'"LogFile"="{harness.reg_str(INFO_FOLDER + chr(92) + "setup.ilg")}"\r\n')
    folder = prefix.unix_path(INFO_FOLDER)
    for rel in LEFTOVER_FILES:
        path = folder / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(f"leftover {rel}\r\n".encode())


# ---------------------------------------------------------------- tool folder

@dataclasses.dataclass
class Tool:
    """The tool folder: pkgmend.exe beside the setup stand-in (or not)."""
    prefix: object
    folder: str                 # Windows path
    setup_name: str = None      # None: no setup program in the folder

    @property
    def exe(self):
        return self.folder + r"\pkgmend.exe"

    def unix(self, name=""):
        return self.prefix.unix_path(self.folder + ("\\" + name if name else ""))

    @property
    def signal_file(self):
        """The file a stand-in in wait mode waits for (Windows path)."""
        return self.folder + "\\" + SIGNAL_NAME

    def set_setup_mode(self, mode="install"):
        """"install": run msiexec /i new.msi with the /v properties and end
        with its code; "wait": the same after signal_file appears (until
        then the stand-in keeps running); "exit N": end with N, install
        nothing."""
        lines = {"install": ["msi new.msi"], "wait": [f"wait {self.signal_file}", "msi new.msi"]}.get(mode, [mode])
        self.unix(self.setup_name + ".mode").write_text("\r\n".join(lines) + "\r\n")

    def release_setup(self):
        """Lets a stand-in in wait mode go on."""
        self.unix(SIGNAL_NAME).write_text("go\r\n")

    def setup_calls(self):
        """One dict per start of the stand-in, oldest first, with the keys
        "module", "cmdline" and (in the msi modes) "msiexec"."""
        if not self.setup_name:
            return []
        path = self.unix(self.setup_name + ".record.txt")
        if not path.exists():
            return []
        text = path.read_bytes().decode("utf-8")
        return [dict(field.split("=", 1) for field in line.split("\t")) for line in text.split("\r\n") if line]

    def wait_for_setup_start(self, running, count=1, timeout=60):
        """Waits while `running` (the run that starts it) runs until the
        stand-in has been started `count` times in all (it records each
        start before waiting for anything)."""
        running.until(lambda: len(self.setup_calls()) >= count, f"{count} start(s) of the setup stand-in", timeout)


def place_tool(prefix, folder=TOOL_FOLDER, setup_name=SETUP_NAME, mode="install", packages=None):
    """Copies pkgmend.exe into `folder` and, unless setup_name is None, the
    setup stand-in under that name with new.msi beside it, in `mode` (see
    Tool.set_setup_mode).  Returns the Tool."""
    tool = Tool(prefix, folder, setup_name)
    target = tool.unix()
    target.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(harness.product_exe(), target / "pkgmend.exe")
    if setup_name:
        shutil.copyfile(harness.helper("setup_standin"), target / setup_name)
        shutil.copyfile((packages or build_packages()).new, target / "new.msi")
        tool.set_setup_mode(mode)
    return tool


# ---------------------------------------------------------------- msiexec stand-in

MSIEXEC_SIGNAL_NAME = "release-msiexec.txt"


class MsiexecStandin:
    r"""The msiexec stand-in (e2e/helpers/msiexec_standin.cpp) in place of
    the prefix's 32-bit msiexec.exe, the one the tool starts as
    C:\windows\system32\msiexec.  C:\windows is hard-linked from the
    template prefix, so the real file is only renamed aside and the
    stand-in is a new file; restore() puts the real one back the same way.
    While the stand-in is in place, msiexec() and reset_machine() reach it
    too: restore first."""

    def __init__(self, prefix, signal_folder=TOOL_FOLDER):
        self.exe = prefix.system32 / "msiexec.exe"
        self._aside = prefix.system32 / "msiexec.exe.pkgmend-aside"
        # A file nothing writes: "wait " + signal_file waits until the stand-in is ended.
        self.signal_file = signal_folder + "\\" + MSIEXEC_SIGNAL_NAME
        self._mode = self.exe.with_name("msiexec.exe.mode")
        self._record = self.exe.with_name("msiexec.exe.record.txt")
        os.rename(self.exe, self._aside)
        shutil.copyfile(harness.helper("msiexec_standin"), self.exe)

    def set_mode(self, *directives):
        """The directives the next start follows (see the helper's source),
        e.g. set_mode("remove " + OLD_CODE, "wait " + signal_file)."""
        self._mode.write_text("".join(d + "\r\n" for d in directives))

    def record(self):
        """The record's lines: "cmdline=..." per start, each directive, and
        "ok" or "failed N" after it."""
        if not self._record.exists():
            return []
        return self._record.read_bytes().decode("utf-8").split("\r\n")[:-1]

    def wait_for_record(self, line, running, timeout=60):
        """Waits while `running` (the run that starts it) runs until the
        record holds this line (e.g. the directive a stand-in has begun)."""
        try:
            running.until(lambda: line in self.record(), f"the msiexec stand-in to record {line!r}", timeout)
        except harness.HarnessError as e:
            raise harness.HarnessError(f"{e}\nrecord:\n" + "\n".join(self.record())) from None

    def restore(self):
        """The real msiexec.exe back in its place (no-op when it is)."""
        if self._aside.exists():
            self.exe.unlink(missing_ok=True)
            os.rename(self._aside, self.exe)
        self._mode.unlink(missing_ok=True)
        self._record.unlink(missing_ok=True)


# ---------------------------------------------------------------- mutexes

def hold_mutex(prefix, how, name, tag=""):
    """Starts the hold_mutex helper (`how`: "own", "abandon", "free" or
    "open", see its source) on the mutex `name` and waits until it holds it
    as asked; returns a function that lets it go and gives its Result.  A
    second holder at the same time needs a `tag` of its own."""
    release, ready = prefix.drive_c / f"release-mutex{tag}.txt", prefix.drive_c / f"mutex-ready{tag}.txt"
    prefix.remove(release, ready)
    holder = prefix.start([harness.helper("hold_mutex"), how, name, prefix.win_path(release), prefix.win_path(ready)])
    holder.until(ready.exists, f"hold_mutex to hold {name} ({how})")

    def let_go():
        release.touch()
        return holder.wait()
    return let_go


# ---------------------------------------------------------------- runs

def log_path(prefix):
    """Unix path of the log a run with -enable_logging writes."""
    return prefix.temp / "pkgmend.log"


def run_tool(prefix, tool, *options, timeout=120):
    """Runs pkgmend.exe from the tool folder with these options (a fresh
    log: an old one is deleted first); Result with the full exit code."""
    log_path(prefix).unlink(missing_ok=True)
    return prefix.run([tool.exe, *options], timeout=timeout)


def start_tool(prefix, tool, *options, timeout=120):
    """Starts pkgmend.exe without waiting (harness.Running)."""
    log_path(prefix).unlink(missing_ok=True)
    return prefix.start([tool.exe, *options], timeout=timeout)


def read_log(prefix):
    """The log's lines without their endings; None when there is no log.
    Raises AssertionError when a line does not end in CR LF or holds a
    stray CR or LF."""
    path = log_path(prefix)
    if not path.exists():
        return None
    data = path.read_bytes()
    parts = data.split(b"\r\n")
    if parts[-1] != b"":
        raise AssertionError(f"the log does not end with CR LF: {data[-80:]!r}")
    lines = parts[:-1]
    for line in lines:
        if b"\r" in line or b"\n" in line:
            raise AssertionError(f"stray line break in a log line: {line!r}")
    return [line.decode("cp1252") for line in lines]


# ---------------------------------------------------------------- the machine

@dataclasses.dataclass
class MachineState:
    """What a person checks after a run.  Versions are "DisplayVersion"
    texts, None for an absent entry; parameters are {name: number or None}
    or None for an absent key; folders list their files (relative, "/"
    separated) or are None when absent."""
    old_product: str               # Windows Installer uninstall entry of the old code
    installshield_entry: str       # its InstallShield uninstall entry ("" = key without version)
    leftover_folder: list          # files of the InstallShield information folder
    companions: dict               # {"hcx3utl.exe": present, "hcx3mon.exe": present}
    hub_parameters: dict
    controller_parameters: dict
    new_product: str               # uninstall entry of the new code
    new_properties: dict           # {property: text} recorded by the new package, or None
    new_files: list                # files of the new package's folder
    current_config: int            # CurrentConfig, None when absent
    program_key: bool              # the tool's key exists
    removal_step: int = None       # the journal beside CurrentConfig (RemovalStep), None when absent

    def describe(self):
        """Plain text lines for a terminal or a failure message."""
        def version(v):
            return "not registered" if v is None else f"registered, DisplayVersion {v or '(none)'}"

        def params(d):
            return "key absent" if d is None else ", ".join(f"{k}={'-' if v is None else v}" for k, v in d.items())

        def files(f):
            return "absent" if f is None else (", ".join(f) if f else "empty")

        props = ("key absent" if self.new_properties is None else
                 ", ".join(f'{k}="{v}"' for k, v in self.new_properties.items()))
        config = "absent" if self.current_config is None else f"0x{self.current_config:X}"
        step = "absent" if self.removal_step is None else str(self.removal_step)
        return [
            f"old package (Windows Installer)  {version(self.old_product)}",
            f"old package (InstallShield)      {version(self.installshield_entry)}",
            f"InstallShield information folder {files(self.leftover_folder)}",
            "companion programs               " + ", ".join(
                f"{n} {'present' if on else 'missing'}" for n, on in self.companions.items()),
            f"hub driver parameters            {params(self.hub_parameters)}",
            f"controller driver parameters     {params(self.controller_parameters)}",
            f"new package                      {version(self.new_product)}",
            f"new package's properties         {props}",
            f"new package's files              {files(self.new_files)}",
            f"CurrentConfig                    {config}"
            + ("" if self.program_key or self.current_config is not None else " (pkgmend key absent)"),
            f"RemovalStep                      {step}",
        ]


def _folder_files(prefix, win):
    root = prefix.unix_path(win)
    if not root.is_dir():
        return None
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


def _values(tree, key):
    if tree is None:
        return None
    want = harness.reg_key(hklm(key)).lower()
    return next((v for k, v in tree.items() if k.lower() == want), None)


def _numbers(values, names):
    if values is None:
        return None
    by_name = {n.lower(): v for n, v in values.items()}
    return {n: (by_name[n.lower()].value if n.lower() in by_name else None) for n in names}


def _display_version(values):
    if values is None:
        return None
    v = next((v for n, v in values.items() if n.lower() == "displayversion"), None)
    return "" if v is None else v.value


def machine_state(prefix):
    """Reads the machine as a person would check it (four registry exports,
    the rest from disk)."""
    uninstall = prefix.reg_export(hklm(UNINSTALL)) or {}
    maker = prefix.reg_export(hklm(MAKER_KEY))
    hub = _values(prefix.reg_export(hklm(HUB_PARAMETERS)), HUB_PARAMETERS)
    controller = _values(prefix.reg_export(hklm(CONTROLLER_PARAMETERS)), CONTROLLER_PARAMETERS)
    new_values = _values(maker, NEW_DRIVER_KEY)
    program = _values(maker, PROGRAM_KEY)
    config = next((v for n, v in (program or {}).items() if n.lower() == "currentconfig"), None)
    step = next((v for n, v in (program or {}).items() if n.lower() == "removalstep"), None)
    app = prefix.unix_path(APP_FOLDER)
    return MachineState(
        old_product=_display_version(_values(uninstall, INSTALLER_ENTRY)),
        installshield_entry=_display_version(_values(uninstall, INSTALLSHIELD_ENTRY)),
        leftover_folder=_folder_files(prefix, INFO_FOLDER),
        companions={n: (app / n).is_file() for n in COMPANIONS},
        hub_parameters=_numbers(hub, HUB_VALUES),
        controller_parameters=_numbers(controller, CONTROLLER_VALUES),
        new_product=_display_version(_values(uninstall, NEW_ENTRY)),
        new_properties=None if new_values is None else {
            p: (new_values[p].value if p in new_values else None) for p in PROPERTIES},
        new_files=_folder_files(prefix, NEW_FOLDER),
        current_config=None if config is None else config.value,
        program_key=program is not None,
        removal_step=None if step is None else step.value,
    )


def repaired_state(mask):
    """The machine after a successful repair that recorded `mask`: no old
    package, no leftovers, the new package installed with exactly the
    properties the mask asks for (and without the programs it leaves out),
    CurrentConfig kept, 0 included, and the journal back at 0 (no removal
    under way)."""
    asked = switches(mask)
    files = ["driver.txt"] + [name for name, prop in (("hcx3mon.exe", "NO_MONITOR"), ("hcx3utl.exe", "NO_UTILITY"))
                              if prop not in asked]
    return MachineState(
        old_product=None, installshield_entry=None, leftover_folder=None,
        companions={n: False for n in COMPANIONS}, hub_parameters=None, controller_parameters=None,
        new_product="3.0.0.0", new_properties={p: "1" if p in asked else "" for p in PROPERTIES},
        new_files=files, current_config=mask, program_key=True, removal_step=0)


def removed_state(mask):
    """The machine after the removal phase alone (-uninstall_only, or a
    run ended before its setup finished): like repaired_state(mask) but
    without the new package."""
    return dataclasses.replace(repaired_state(mask), new_product=None, new_properties=None, new_files=None)


def reset_machine(prefix):
    """Takes both packages, the leftovers, the maker's keys, the folder that
    holds TOOL_FOLDER and the log off the machine, so the next journey
    starts clean."""
    for code in (OLD_CODE, NEW_CODE):
        r = msiexec(prefix, "/x", code, "/qn")
        if r.code not in (0, 1605):      # 1605: not installed
            raise harness.HarnessError(f"removing {code} failed\n{r}")
    prefix.reset(reg_keys=[hklm(INSTALLSHIELD_ENTRY), hklm(MAKER_KEY),
                           hklm(r"SYSTEM\CurrentControlSet\Services\hcx3hub"),
                           hklm(r"SYSTEM\CurrentControlSet\Services\hcx3xhc")],
                 paths=[INFO_PARENT, MAKER_FOLDER, TOOL_FOLDER.rsplit("\\", 1)[0], log_path(prefix)])


# ---------------------------------------------------------------- expected log
#
# The lines a run with -enable_logging writes, phase by phase, as the
# product's messages define them.  A situation that the journey format
# holds (packages, files, registry, runs) is a folder in journeys/ instead;
# these builders stay for what a folder cannot say: a run killed at a step
# (test_interrupted), a held file or mutex, a busy Windows Installer,
# msiexec's or the setup's exit code chosen through a stand-in
# (test_retry_rules, test_both_or_neither, test_actions), a command line as
# long as the tool folder allows, and checks of a part of a log
# (test_installed_state).  test_journeys.BuildersAgreeWithFolders holds
# them to the folders' lines.

# A log line holds at most this many characters before its CR LF; a longer
# one is cut there.
LOG_LINE_TEXT_MAX = 253


def as_logged(lines):
    """Expected lines as the log holds them: each cut to LOG_LINE_TEXT_MAX."""
    return [line[:LOG_LINE_TEXT_MAX] for line in lines]


def _enter(name):
    return [f"-->{{{name}}}"]


def _exit(name):
    return [f"<--{{{name}}}"]


def _traced(name, body):
    return _enter(name) + body + _exit(name)


# Windows Installer's "removed, but a restart is needed" (or "started").
RESTART_CODES = (3010, 1641)


def exec_log(command, exit_code=0):
    """ExecCmd of one command line ending with exit_code."""
    if exit_code == 0:
        end = ["Command completed successfully"]
    elif exit_code in RESTART_CODES:
        end = [f"Command completed, a restart is needed to finish it (err={exit_code})"]
    else:
        end = [f"ERROR: command failed (err={exit_code})"]
    return _traced("ExecCmd", [f"Execute command - [{command}]"] + end)


def _version_lookup(key, version):
    body = [f"Open registry key - [{key}]"]
    if version is None:
        body.append(f"ERROR: RegOpenKeyEx failed ({key}, err=2)")
    lookup = _traced("GetDisplayVersion", body)
    if version is not None:
        lookup += [f"[{i}] {part} --> {int(part)}" for i, part in enumerate(version.split("."))]
    return _traced("GetVersionInfo", lookup)


def version_check_log(installshield=None, installer=None):
    """CheckDriverVersion with these DisplayVersion texts (four numeric
    components, or None for an absent entry)."""
    body = _version_lookup(INSTALLSHIELD_ENTRY, installshield)
    if installshield is not None:
        body.append(f"OldVersion={installshield}")
    body += _version_lookup(INSTALLER_ENTRY, installer)
    if installer is not None:
        body.append(f"NewVersion={installer}")
    return _traced("CheckDriverVersion", body)


def snapshot_log(old, mask):
    """GetCurrentConfig on a machine with `old` installed, recording mask."""
    body = []
    for name, present, label in (("hcx3utl.exe", old.utility, "Utility"), ("hcx3mon.exe", old.monitor, "Monitor")):
        body.append(f"Open file - [{APP_FOLDER}\\{name}]")
        body.append(f"{label} program {'installed' if present else 'not installed'}")
    body += [f"{name}={value}" for name, value in old.parameters().items()]
    body.append(f"CurrentConfig=0x{mask:X}")
    return _traced("GetCurrentConfig", body)


def delete_directory_log(folder, files):
    """DeleteDirectory of a folder holding `files` (relative, "/" for
    subfolders; None: the folder is missing), in the order Wine lists a
    folder: case-insensitively sorted."""
    if files is None:
        return _traced("DeleteDirectory", ["ERROR: FindFirstData failed (err=3)"])
    entries = {}
    for rel in files:
        head, _, rest = rel.partition("/")
        entries.setdefault(head, []).append(rest) if rest else entries.setdefault(head, None)
    body = []
    for name in sorted(entries, key=str.lower):
        path = f"{folder}\\{name}"
        body.append(f"DeleteDirectory - {path}")
        if entries[name] is not None:
            body += delete_directory_log(path, entries[name])
    return _traced("DeleteDirectory", body)


REMOVAL_COMMAND = rf"C:\windows\system32\msiexec /x {OLD_CODE} /qn /norestart"

NOT_REMOVED = "ERROR: the old package is not removed, its uninstall entry and folder stay (err={})"


def journal_log(step):
    """The journal's line as it is written, before the step it names."""
    return [f"RemovalStep={step}"]


RESTART_WAITS = "The old package is removed; the setup starts in the run after the restart"
SETUP_WAITS_FOR_RESTART = "The removal's deletes wait for a restart: the setup starts in the run after it"
OLD_PACKAGE_INSTALLED = "ERROR: the old package is still installed, its removal must run first, nothing installed"
ENTRY_STAYS = "ERROR: the uninstall entry is still there, the next run goes on with it"
ENTRY_LEFT = "An earlier run removed the old package; its uninstall entry is left"


def removal_log(msiexec_exit=0, leftover_files=LEFTOVER_FILES, orphan=False, deletes_pending=False):
    """The journal at 1, UninstallOldDriver, then (msiexec done, restart
    needed, or the product unknown to it: with `orphan` its entry is still
    there and goes) the journal at 2, DeleteOldRegistryKey, at 3,
    DeleteOldDirectory and back at 0 once the folder is gone; when a restart
    is owed (3010, 1641, or 1605 with `deletes_pending`) the steps are 6 and
    7 and the end 4. Any other exit code leaves entry and folder alone."""
    log = journal_log(1) + _traced("UninstallOldDriver", exec_log(REMOVAL_COMMAND, msiexec_exit))
    if msiexec_exit not in (0, 1605) + RESTART_CODES:
        return log + [NOT_REMOVED.format(msiexec_exit)]
    restart = msiexec_exit in RESTART_CODES
    if restart:
        log.append(RESTART_WAITS)
    owed = 4 if restart or (msiexec_exit == 1605 and deletes_pending) else 0
    if orphan:
        log.append(f"Delete registry key - [{INSTALLER_ENTRY}]")
    log += journal_log(2 | owed) + _traced("DeleteOldRegistryKey", [f"Delete registry key - [{INSTALLSHIELD_ENTRY}]"])
    log += journal_log(3 | owed) + _traced("DeleteOldDirectory", [f"Delete directory - [{INFO_FOLDER}]"]
                                           + delete_directory_log(INFO_FOLDER, leftover_files))
    return log + journal_log(owed)


def kept_snapshot_log(mask, step=1):
    """GetCurrentConfig keeping the stored mask: the journal says a removal
    of ours began (at `step`)."""
    return _traced("GetCurrentConfig",
                   [f"CurrentConfig=0x{mask:X} kept: an earlier run began the removal (RemovalStep={step})"])


def leftovers_log(files=LEFTOVER_FILES, journal=True):
    """The clean-up of the information folder an interrupted removal left
    (holding `files`), on a run that finds no old version; with a journal
    it is back at 0 afterwards (an earlier version's removal left none)."""
    return (["Leftovers of an earlier removal found"]
            + _traced("DeleteOldDirectory", [f"Delete directory - [{INFO_FOLDER}]"]
                      + delete_directory_log(INFO_FOLDER, files))
            + (journal_log(0) if journal else []))


NO_SETUP_TO_START = "ERROR: no setup program to start beside this program, nothing removed (err={})"
COMMAND_TOO_LONG = "ERROR: the setup's command line with the recorded choices is too long, nothing removed (err=206)"
NOT_A_PROGRAM = "ERROR: the setup is not a program this Windows can start, nothing removed (err=193)"
INSTALLER_BUSY_WAIT = "Windows Installer is busy with another installation, waiting up to {} s"
INSTALLER_BUSY = ("ERROR: Windows Installer is still busy with another installation, the rest is left to the "
                  "next run (err=1618)")
INSTALLER_BUSY_STDOUT = (b"pkgmend: Windows Installer is busy with another installation; this run leaves the rest "
                         b"to the next one\r\n")


SWITCH_LINES = {
    "NO_UTILITY": "No utility",
    "NO_MONITOR": "No monitor",
    "U1U2_DISABLE": "Disable U1/U2",
    "U1U2_UTL_DISABLE": "Disable utility U1/U2 checkbox",
    "SET_SELSUS_MODE1": "Disable selective suspend",
}


def switches(mask):
    """The installer properties a snapshot mask asks for, in order."""
    return [p for i, p in enumerate(PROPERTIES) if mask & (1 << i)]


def setup_command(tool, mask):
    """The command line the tool builds for its setup program."""
    return f'"{tool.folder}\\{tool.setup_name}"' + "".join(f' /v"{p}=1"' for p in switches(mask))


def installation_log(tool, stored_mask, setup_exit=0):
    """InstallNewDriver with CurrentConfig = stored_mask (None: no snapshot;
    the key holds the run's start record) from `tool`'s folder;
    tool.setup_name None: no setup there."""
    if stored_mask is None:
        body = ["ERROR: RegQueryValueEx failed (CurrentConfig, err=2)"]
    else:
        body = [f"CurrentConfig=0x{stored_mask:X}"]
    body += [f"ModuleFileName=[{tool.exe}]", f"ModuleFileDirectory=[{tool.folder}]"]
    if tool.setup_name is None:
        body.append("ERROR: FindFirstFile failed (err=2)")
    else:
        mask = stored_mask or 0
        body.append(f"File - attrib=0x20, name={tool.setup_name}")
        body += [f'{SWITCH_LINES[p]} ==> add /v"{p}=1"' for p in switches(mask)]
        body += exec_log(setup_command(tool, mask), setup_exit)
    return _traced("InstallNewDriver", body)


def full_run_log(tool, old, mask, installshield=True):
    """A run without phase options on a machine with `old` installed
    (installshield: with its leftovers), recording `mask`; the removal and
    the setup succeed."""
    v = old.display_version
    return (version_check_log(v if installshield else None, v) + snapshot_log(old, mask) + removal_log()
            + installation_log(tool, mask))
