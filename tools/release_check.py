#!/usr/bin/python3
"""tools/release.sh, run in fresh clones of this repository's HEAD:

- Reproducible: two clones in different folders give the same pkgmend.exe,
  zips and SHA256SUMS, the zip holds the kit the README lists, dated from
  the commit, and the qualification kit's zip holds its program, the same
  pkgmend.exe, every journey folder's files, the test packages and the
  stand-in.
- Versioned: a clone whose project() line says another version releases that
  version in VERSIONINFO and the zip's name, with the manifest still 1.0.0.0.
- Signed: with a throwaway certificate made here, osslsigncode verify accepts
  the exe and every program and package of the kit against it, the password reaches no command line and leaves no file
  behind, and the signed exe passes the image and resource checks and a
  journey of the Wine suite (helpers from PKGMEND_HELPERS, default
  build/windows/e2e/helpers); a time stamp comes from a time-stamp server
  on the loopback address, made here with openssl ts.
- The qualification kit's workflow (.github/workflows/qualify.yml), which
  cannot run here: it parses as YAML, builds on Linux in Debian 12 and runs
  the kit on Windows, with exactly the commands docs/qualify.md gives.

    /usr/bin/python3 tools/release_check.py [-v]

Ends with "N passed, N failed" on its own line; exit code 1 on any failure."""

import json
import os
import re
import hashlib
import http.server
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
KIT = ["pkgmend.exe", "detect.cmd", "detect.ps1", "deployment.md", "security.md", "BUILDINFO"]
QUALIFY_KIT = ["pkgmend-qualify.exe", "pkgmend.exe", "make-sandbox.cmd", "sandbox-logon.cmd",
               "drop-pending-deletes.cmd", "qualify.md",
               "helpers/setup_standin.exe",
               "packages/old20.msi", "packages/old21.msi", "packages/new.msi"]
# What --sign signs in the kit besides its pkgmend.exe.
SIGNED_IN_KIT = ["pkgmend-qualify.exe", "helpers/setup_standin.exe", "packages/old20.msi", "packages/old21.msi",
                 "packages/new.msi"]
KIT_SOURCES = {"detect.cmd": "deploy/detect.cmd", "detect.ps1": "deploy/detect.ps1", "deployment.md": "docs/deployment.md",
               "security.md": "docs/security.md"}


def run(args, cwd=None, env=None, check=True):
    r = subprocess.run([str(a) for a in args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if check and r.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} ended with {r.returncode}:\n"
                             + r.stdout.decode(errors="replace"))
    return r


class Clone:
    """A fresh clone of this repository's HEAD at `path`."""

    def __init__(self, path):
        self.path = Path(path)
        self.path.parent.mkdir(parents=True, exist_ok=True)
        run(["git", "clone", "-q", "--no-hardlinks", ROOT, self.path])
        self.commit = run(["git", "rev-parse", "HEAD"], cwd=self.path).stdout.decode().strip()

    def commit_time(self):
        return int(run(["git", "log", "-1", "--format=%ct"], cwd=self.path).stdout)

    def release(self, *args, env=None, check=True):
        return run([self.path / "tools/release.sh", *args], cwd=self.path, env=env, check=check)

    def zip_path(self, qualify=False):
        zips = [z for z in sorted((self.path / "dist").glob("pkgmend-*.zip"))
                if z.name.endswith("-qualify.zip") == qualify]
        assert len(zips) == 1, zips
        return zips[0]

    def member(self, name, qualify=False):
        with zipfile.ZipFile(self.zip_path(qualify)) as z:
            return z.read(name)


def pe_time_stamp(image):
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    return struct.unpack_from("<I", image, pe + 8)[0]


def readme_kit(readme):
    """The files of the README's table under "What to deploy"."""
    text = readme.read_text()
    table = text[text.index("**What to deploy.**"):].split("\n\n")[1]
    return re.findall(r"^\| `([^`]+)` \|", table, re.M)


def manifest(image):
    """The application manifest (resource type 24, id 1) of a PE image."""
    import pefile  # python3-pefile
    pe = pefile.PE(data=image)
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []:
        if kind.id == 24:
            for entry in kind.directory.entries:
                if entry.id == 1:
                    data = entry.directory.entries[0].data.struct
                    return pe.get_data(data.OffsetToData, data.Size)
    return b""


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class ReleaseCase(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="pkgmend-release-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)


class Reproducible(ReleaseCase):
    def test_two_clones_in_different_folders_give_the_same_bytes(self):
        a = Clone(self.tmp / "a" / "pkgmend")
        b = Clone(self.tmp / "elsewhere" / "deeper" / "checkout")
        for clone in (a, b):
            clone.release()
        for rel in ("build/release/build/pkgmend.exe", "dist/SHA256SUMS"):
            self.assertEqual(sha256((a.path / rel).read_bytes()), sha256((b.path / rel).read_bytes()),
                             f"{rel} differs")
        for qualify in (False, True):
            self.assertEqual(a.zip_path(qualify).name, b.zip_path(qualify).name)
            self.assertEqual(sha256(a.zip_path(qualify).read_bytes()), sha256(b.zip_path(qualify).read_bytes()),
                             f"the zips {a.zip_path(qualify).name} differ")

        zip_bytes = a.zip_path().read_bytes()
        self.assertEqual((a.path / "dist/SHA256SUMS").read_text(),
                         f"{sha256(zip_bytes)}  {a.zip_path().name}\n"
                         f"{sha256(a.zip_path(True).read_bytes())}  {a.zip_path(True).name}\n")
        when = time.gmtime(a.commit_time())
        with zipfile.ZipFile(a.zip_path()) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos], KIT)
            self.assertEqual(sorted(KIT), sorted(readme_kit(a.path / "README.md")), "the README's table of the zip")
            for i in infos:
                self.assertEqual(i.extra, b"", i.filename)
                # zip dates count in two-second steps
                self.assertEqual(i.date_time, (*when[:5], when[5] // 2 * 2), i.filename)
            for name, source in KIT_SOURCES.items():
                # detect.cmd keeps its CR LF line ends
                self.assertEqual(z.read(name), (a.path / source).read_bytes(), name)
            exe = z.read("pkgmend.exe")
        self.assertEqual(exe, (a.path / "build/release/build/pkgmend.exe").read_bytes())
        self.assertEqual(pe_time_stamp(exe), a.commit_time(), "PE time stamp is not the commit's time")

        self.check_qualify_zip(a, exe, when)

        info = a.member("BUILDINFO").decode("ascii").split("\r\n")
        version = re.search(r"pkgmend-(.+)\.zip$", a.zip_path().name).group(1)
        self.assertEqual(info[0], f"pkgmend {version}")
        self.assertIn(f"source commit: {a.commit}", info[1])
        self.assertIn("signature: none (unsigned)", info)
        self.assertIn(f"pkgmend.exe sha256: {sha256(exe)}", info)
        for package in ("g++-mingw-w64-i686-win32 ", "binutils-mingw-w64-i686 ", "mingw-w64-i686-dev ",
                        "cmake ", "ninja-build "):
            self.assertTrue(any(line.startswith("  " + package) for line in info), (package, info))


    def check_qualify_zip(self, clone, exe, when):
        journeys = sorted(p.relative_to(clone.path).as_posix() for p in (clone.path / "journeys").rglob("*")
                          if p.is_file())
        with zipfile.ZipFile(clone.zip_path(True)) as z:
            names = [i.filename for i in z.infolist()]
            self.assertEqual(names, QUALIFY_KIT + journeys)
            for i in z.infolist():
                self.assertEqual((i.extra, i.external_attr), (b"", 0x20), i.filename)
                self.assertEqual(i.date_time, (*when[:5], when[5] // 2 * 2), i.filename)
            self.assertEqual(z.read("pkgmend.exe"), exe, "the kit's pkgmend.exe is not the release's")
            for name in journeys + ["make-sandbox.cmd", "sandbox-logon.cmd", "drop-pending-deletes.cmd"]:
                source = clone.path / (name if name.startswith("journeys/") else "qualify/" + name)
                self.assertEqual(z.read(name), source.read_bytes(), name)
            self.assertEqual(z.read("qualify.md"), (clone.path / "docs/qualify.md").read_bytes())
            for name in ("make-sandbox.cmd", "sandbox-logon.cmd", "drop-pending-deletes.cmd"):
                self.assertEqual(z.read(name).count(b"\r\n"), z.read(name).count(b"\n"), name)
            for name in names:
                if name.endswith(".exe"):
                    # 32-bit Windows images, needing no DLL beyond Windows' own
                    image = z.read(name)
                    (pe,) = struct.unpack_from("<I", image, 0x3C)
                    self.assertEqual((image[pe:pe + 4], struct.unpack_from("<H", image, pe + 4)[0]),
                                     (b"PE\0\0", 0x14C), name)
                if name.endswith(".msi"):
                    self.assertEqual(z.read(name)[:8], bytes.fromhex("d0cf11e0a1b11ae1"), name)
            # The kit and the stand-in run with the caller's token: no installer
            # detection of a "...-setup.exe", no UAC virtualisation.
            for name in ("pkgmend-qualify.exe", "helpers/setup_standin.exe"):
                levels = re.findall(rb'requestedExecutionLevel level="(\w+)"', manifest(z.read(name)))
                self.assertEqual(levels, [b"asInvoker"], name)


class Versioned(ReleaseCase):
    def test_another_version_is_one_line(self):
        clone = Clone(self.tmp / "pkgmend")
        cmake = clone.path / "CMakeLists.txt"
        text, n = re.subn(r"^project\(pkgmend VERSION [0-9.]+ ", "project(pkgmend VERSION 2.3.40.50000 ",
                          cmake.read_text(), flags=re.M)
        self.assertEqual(n, 1)
        cmake.write_text(text)
        run(["git", "-c", "user.name=release check", "-c", "user.email=check@invalid", "commit", "-q", "-a",
             "-m", "Version 2.3.40.50000"], cwd=clone.path)
        clone.release()
        self.assertEqual(clone.zip_path().name, "pkgmend-2.3.40.50000.zip")
        self.assertEqual(clone.zip_path(True).name, "pkgmend-2.3.40.50000-qualify.zip")
        self.assertEqual(clone.member("BUILDINFO").split(b"\r\n")[0], b"pkgmend 2.3.40.50000")
        exe = self.tmp / "pkgmend.exe"
        exe.write_bytes(clone.member("pkgmend.exe"))
        # The clone's resource checks read the clone's version; the manifest
        # check still wants 1.0.0.0.
        run_suite(clone, exe, ["test_resources"])


class Signed(ReleaseCase):
    PASSWORD = "a throwaway's \"pass\" $word"

    def setUp(self):
        super().setUp()
        keys = self.tmp / "keys"
        keys.mkdir(mode=0o700)
        self.cert = keys / "cert.pem"
        self.p12 = keys / "signer.p12"
        self.password_file = keys / "password"
        self.password_file.write_text(self.PASSWORD + "\n")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keys / "key.pem",
             "-out", self.cert, "-days", "2", "-subj", "/CN=pkgmend release check",
             "-addext", "extendedKeyUsage=codeSigning"])
        run(["openssl", "pkcs12", "-export", "-inkey", keys / "key.pem", "-in", self.cert, "-out", self.p12,
             "-passout", f"file:{self.password_file}"])
        # osslsigncode as release.sh finds it on PATH, recording each call.
        self.calls = self.tmp / "calls.jsonl"
        bin_dir = self.tmp / "bin"
        bin_dir.mkdir()
        wrapper = bin_dir / "osslsigncode"
        wrapper.write_text(f"""#!/usr/bin/python3
import json, os, sys
args = sys.argv[1:]
record = {{"args": args, "env": sorted(k for k in os.environ if k.startswith("PKGMEND_SIGN"))}}
if "-readpass" in args:
    path = args[args.index("-readpass") + 1]
    record["readpass"] = path
    record["mode"] = os.stat(path).st_mode & 0o777
    record["folder_mode"] = os.stat(os.path.dirname(os.path.abspath(path))).st_mode & 0o777
with open({str(self.calls)!r}, "a") as f:
    f.write(json.dumps(record) + "\\n")
os.execv({shutil.which("osslsigncode")!r}, ["osslsigncode", *args])
""")
        wrapper.chmod(0o755)
        self.env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")
        for name in ("PKGMEND_SIGN_PASSWORD", "PKGMEND_SIGN_PASSWORD_FILE"):
            self.env.pop(name, None)
        self.clone = Clone(self.tmp / "pkgmend")

    def recorded_calls(self):
        if not self.calls.exists():
            return []
        calls = [json.loads(line) for line in self.calls.read_text().splitlines()]
        self.calls.unlink()
        return calls

    def signed_exe(self):
        exe = self.tmp / "signed" / "pkgmend.exe"
        exe.parent.mkdir(exist_ok=True)
        exe.write_bytes(self.clone.member("pkgmend.exe"))
        return exe

    def test_signed_release_verifies_and_runs(self):
        env = dict(self.env, PKGMEND_SIGN_PASSWORD=self.PASSWORD)
        self.clone.release("--sign", self.p12, env=env)
        calls = self.recorded_calls()
        sign = [c for c in calls if c["args"][0] == "sign"]
        self.assertEqual(len(sign), len(SIGNED_IN_KIT) + 1, calls)
        for call in calls:
            self.assertFalse(any(self.PASSWORD in a or "pass\"" in a for a in call["args"]), call)
            self.assertNotIn("-pass", call["args"])
            self.assertEqual(call["env"], [], "the password is still in osslsigncode's environment")
        # Written for osslsigncode alone, and gone afterwards.
        self.assertEqual((sign[0]["mode"], sign[0]["folder_mode"]), (0o600, 0o700), sign[0])
        self.assertFalse(os.path.exists(sign[0]["readpass"]), "the password file was left behind")

        exe = self.signed_exe()
        r = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", exe])
        self.assertIn(b"Signature verification: ok", r.stdout)
        # Every program and package of the kit, its pkgmend.exe the same bytes.
        self.assertEqual(self.clone.member("pkgmend.exe", qualify=True), exe.read_bytes())
        for name in SIGNED_IN_KIT:
            with self.subTest(name=name):
                member = self.tmp / "signed" / Path(name).name
                member.write_bytes(self.clone.member(name, qualify=True))
                r = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", member], check=False)
                self.assertIn(b"Signature verification: ok", r.stdout, r.stdout.decode(errors="replace"))
        info = self.clone.member("BUILDINFO").decode("ascii")
        self.assertIn("signature: Authenticode, SHA-256, signer /CN=pkgmend release check, time stamp none", info)
        self.assertIn(f"pkgmend.exe sha256: {sha256(exe.read_bytes())}", info)
        unsigned = self.clone.path / "build/release/build/pkgmend.exe"
        self.assertIn(f"pkgmend.exe before signing sha256: {sha256(unsigned.read_bytes())}", info)

        run_suite(self.clone, exe, ["test_resources", "test_journeys.Journey_full_run_21"])

    def test_password_from_a_file(self):
        env = dict(self.env, PKGMEND_SIGN_PASSWORD_FILE=str(self.password_file))
        self.clone.release("--sign", self.p12, env=env)
        signs = [c for c in self.recorded_calls() if c["args"][0] == "sign"]
        self.assertEqual({c["readpass"] for c in signs}, {str(self.password_file)})
        run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", self.signed_exe()])

    def test_time_stamp_from_a_server(self):
        url, tsa_cert = self.start_time_stamp_server()
        env = dict(self.env, PKGMEND_SIGN_PASSWORD_FILE=str(self.password_file))
        self.clone.release("--sign", self.p12, "--timestamp", url, env=env)
        r = run(["osslsigncode", "verify", "-CAfile", self.cert, "-TSA-CAfile", tsa_cert, "-in", self.signed_exe()])
        self.assertIn(b"Timestamp Server Signature verification: ok", r.stdout)
        self.assertIn(f"time stamp {url}", self.clone.member("BUILDINFO").decode("ascii"))

    def start_time_stamp_server(self):
        """An RFC 3161 server on 127.0.0.1 answering with openssl ts -reply;
        returns its URL and its certificate."""
        folder = self.tmp / "tsa"
        folder.mkdir()
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder / "tsa.key",
             "-out", folder / "tsa.pem", "-days", "2", "-subj", "/CN=pkgmend release check time stamps",
             "-addext", "extendedKeyUsage=critical,timeStamping"])
        (folder / "serial").write_text("01\n")
        config = folder / "tsa.cnf"
        config.write_text(f"""[ tsa ]
default_tsa = tsa1
[ tsa1 ]
serial = {folder}/serial
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha1
ess_cert_id_alg = sha256
""")
        lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                with lock:
                    (folder / "query").write_bytes(query)
                    r = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                        folder / "query", "-out", folder / "reply"], capture_output=True)
                    body = (folder / "reply").read_bytes() if r.returncode == 0 else b""
                self.send_response(200 if body else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            self.env.pop(name, None)
        return f"http://127.0.0.1:{server.server_address[1]}/", folder / "tsa.pem"

    def test_no_release_without_the_right_password(self):
        cases = [
            # environment, exit code, text in the output
            ({}, 2, b"PKGMEND_SIGN_PASSWORD"),
            ({"PKGMEND_SIGN_PASSWORD": "wrong"}, 1, b"signing failed"),
        ]
        for extra, code, text in cases:
            with self.subTest(env=extra):
                r = self.clone.release("--sign", self.p12, env=dict(self.env, **extra), check=False)
                self.assertEqual(r.returncode, code, r.stdout.decode(errors="replace"))
                self.assertIn(text, r.stdout)
                self.assertFalse((self.clone.path / "dist").exists(), "a kit was left in dist/")
                self.recorded_calls()


class QualifyWorkflow(unittest.TestCase):
    def guide_commands(self):
        """The indented command lines of the guide's hosted-runner section."""
        text = (ROOT / "docs/qualify.md").read_text()
        section = text.split("\n## On a hosted Windows CI runner\n", 1)[1].split("\n## ", 1)[0]
        return [line[4:] for line in section.split("\n") if line.startswith("    ")]

    def test_parses_and_names_the_guides_commands(self):
        import yaml  # python3-yaml
        flow = yaml.safe_load((ROOT / ".github/workflows/qualify.yml").read_text())
        # YAML 1.1 reads the key "on" as true.
        self.assertIn("workflow_dispatch", flow.get("on", flow.get(True)))
        build, qualify = flow["jobs"]["build"], flow["jobs"]["qualify"]
        self.assertEqual(build["container"], "debian:12")
        self.assertEqual(qualify["needs"], "build")
        self.assertIn("'[\"windows-latest\"]'", qualify["strategy"]["matrix"]["runner"])
        self.assertEqual(qualify["runs-on"], "${{ matrix.runner }}")
        commands = [line.strip() for job in (build, qualify) for step in job["steps"] if "run" in step
                    for line in step["run"].split("\n") if line.strip()]
        self.assertEqual(commands, self.guide_commands())
        uploads = {step["with"]["path"]: step for job in (build, qualify) for step in job["steps"]
                   if step.get("uses", "").startswith("actions/upload-artifact@")}
        report = "qualify-report.xml\nqualify-report-msi-logs/\n"
        self.assertEqual(set(uploads), {"dist/pkgmend-*-qualify.zip", report})
        self.assertEqual(uploads[report].get("if"), "always()", "a failed run keeps its report")
        # Published as test results, also when a journey failed, by an action pinned to a release.
        (publish,) = [step for step in qualify["steps"] if step.get("uses", "").startswith("dorny/test-reporter@")]
        self.assertRegex(publish["uses"], r"@v\d+\.\d+\.\d+$")
        self.assertEqual((publish.get("if"), publish["with"]["path"], publish["with"]["reporter"]),
                         ("always()", "qualify-report.xml", "java-junit"))
        self.assertEqual(qualify["permissions"]["checks"], "write")
        (run,) = [step for step in qualify["steps"] if "run" in step]
        self.assertEqual(run["shell"], "cmd")


def run_suite(clone, exe, names):
    """The clone's Wine suite (selected names) against `exe`."""
    helpers = Path(os.environ.get("PKGMEND_HELPERS") or ROOT / "build/windows/e2e/helpers")
    if not (helpers / "setup_standin.exe").exists():
        raise AssertionError(f"no e2e helpers in {helpers}: build the windows preset first")
    env = dict(os.environ, PKGMEND_EXE=str(exe), PKGMEND_HELPERS=str(helpers))
    # The main tree's work folder keeps its Wine template between runs.
    env.setdefault("PKGMEND_E2E_WORK", str(ROOT / "build/windows/e2e-work"))
    run(["/usr/bin/python3", clone.path / "e2e/run.py", *names], env=env)


def main():
    verbosity = 2 if "-v" in sys.argv[1:] else 1
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=verbosity).run(suite)
    # A test with failing subtests counts once.
    failed = len({test.id() for test, _ in result.failures + result.errors})
    print(f"release: {result.testsRun - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
