#!/usr/bin/env bash
# Builds the release of the checked-out commit:
#   dist/pkgmend-<version>.zip           pkgmend.exe, detect.cmd, detect.ps1, deployment.md, security.md, BUILDINFO
#   dist/pkgmend-<version>-qualify.zip   the qualification kit (docs/qualify.md): pkgmend-qualify.exe,
#                                        the same pkgmend.exe, the journey folders, the test packages,
#                                        the setup stand-in, make-sandbox.cmd, qualify.md
#   dist/SHA256SUMS
#
#   tools/release.sh [--sign FILE.p12 [--timestamp URL]]
#
# The commit is exported (git archive) and built in build/release, so
# uncommitted changes never reach a release and the same commit gives the same
# unsigned bytes in any folder: the PE time stamp and the zip's dates are the
# commit's time.
#
# --sign signs every program and package of both zips with Authenticode
# (osslsigncode, SHA-256): pkgmend.exe, and in the kit pkgmend-qualify.exe,
# the setup stand-in and the three .msi packages (Smart App Control blocks
# unsigned ones on client Windows). The
# certificate's password is never taken from the command line: set
# PKGMEND_SIGN_PASSWORD_FILE to a file that holds it, or PKGMEND_SIGN_PASSWORD
# to the password itself. --timestamp adds an RFC 3161 time stamp from URL.
set -euo pipefail
umask 022
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
    echo "usage: tools/release.sh [--sign FILE.p12 [--timestamp URL]]" >&2
    exit 2
}

sign_p12=""
timestamp_url=""
while [ $# -gt 0 ]; do
    case "$1" in
        --sign) [ $# -ge 2 ] || usage; sign_p12=$2; shift 2 ;;
        --timestamp) [ $# -ge 2 ] || usage; timestamp_url=$2; shift 2 ;;
        *) usage ;;
    esac
done
[ -z "$timestamp_url" ] || [ -n "$sign_p12" ] || { echo "release: --timestamp needs --sign" >&2; exit 2; }
case "$timestamp_url" in
    ""|http://*|https://*) ;;
    *) echo "release: the time-stamp server must be an http:// or https:// URL" >&2; exit 2 ;;
esac

# The password goes to osslsigncode as a file (-readpass), never as an
# argument: arguments are visible to every user of the machine. A password
# given in the environment is written to a file only this user can read, in a
# folder removed on every exit, and taken out of the environment of the build.
private=""
trap '[ -z "$private" ] || rm -rf "$private"' EXIT
pass_file=""
if [ -n "$sign_p12" ]; then
    [ -f "$sign_p12" ] && [ -r "$sign_p12" ] || { echo "release: cannot read $sign_p12" >&2; exit 2; }
    sign_p12=$(realpath "$sign_p12")
    if [ -n "${PKGMEND_SIGN_PASSWORD_FILE:-}" ] && [ -n "${PKGMEND_SIGN_PASSWORD+set}" ]; then
        echo "release: set PKGMEND_SIGN_PASSWORD_FILE or PKGMEND_SIGN_PASSWORD, not both" >&2
        exit 2
    elif [ -n "${PKGMEND_SIGN_PASSWORD_FILE:-}" ]; then
        pass_file=$PKGMEND_SIGN_PASSWORD_FILE
        [ -f "$pass_file" ] && [ -r "$pass_file" ] || { echo "release: cannot read PKGMEND_SIGN_PASSWORD_FILE" >&2; exit 2; }
    elif [ -n "${PKGMEND_SIGN_PASSWORD+set}" ]; then
        private=$(umask 077 && mktemp -d)
        pass_file=$private/password
        (umask 077 && printf '%s' "$PKGMEND_SIGN_PASSWORD" >"$pass_file")
    else
        echo "release: --sign needs the certificate's password in PKGMEND_SIGN_PASSWORD_FILE (a file) or PKGMEND_SIGN_PASSWORD" >&2
        exit 2
    fi
    unset PKGMEND_SIGN_PASSWORD PKGMEND_SIGN_PASSWORD_FILE
fi

# A failed release leaves no kit behind that could be taken for it.
rm -rf "$root/dist"

tools/setup.sh

commit=$(git rev-parse --verify HEAD)
epoch=$(git log -1 --format=%ct "$commit")
if [ -n "$(git status --porcelain)" ]; then
    echo "release: the working tree has changes that are not committed; they are not in this release of $commit" >&2
fi

work=$root/build/release
rm -rf "$work"
mkdir -p "$work/src" "$work/kit"
git archive --format=tar "$commit" | tar -x -C "$work/src"

export SOURCE_DATE_EPOCH=$epoch
export LC_ALL=C TZ=UTC
echo "release: building $commit"
(cd "$work/src" && cmake --preset windows -B "$work/build" >"$work/configure.log" 2>&1) \
    || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target pkgmend pkgmend_qualify e2e_setup_standin
version=$(sed -n 's/^#define PKGMEND_VERSION_TEXT "\(.*\)"$/\1/p' "$work/build/generated/version.h")
[ -n "$version" ] || { echo "release: no version in the build's version.h" >&2; exit 1; }

built=$work/build/pkgmend.exe
kit=$work/kit
# sign IN OUT: one Authenticode signature (a program or a Windows Installer package).
sign() {
    osslsigncode "${sign_args[@]}" -in "$1" -out "$2" >"$work/sign.log" 2>&1 \
        || { cat "$work/sign.log"; echo "release: signing failed: $(basename "$1")" >&2; exit 1; }
}
if [ -n "$sign_p12" ]; then
    sign_args=(sign -pkcs12 "$sign_p12" -readpass "$pass_file" -h sha256 -n pkgmend)
    [ -z "$timestamp_url" ] || sign_args+=(-ts "$timestamp_url")
    sign "$built" "$kit/pkgmend.exe"
    # The signer as the signature names it, for BUILDINFO (this check needs no
    # trusted root, so its verdict is not used).
    signer=$(osslsigncode verify -in "$kit/pkgmend.exe" 2>/dev/null \
             | sed -n 's/^[[:space:]]*Subject: //p' | head -n 1 || true)
    signature="Authenticode, SHA-256, signer ${signer:-unknown}, time stamp ${timestamp_url:-none}"
else
    cp "$built" "$kit/pkgmend.exe"
    signature="none (unsigned)"
fi
cp "$work/src/deploy/detect.cmd" "$kit/detect.cmd"
cp "$work/src/deploy/detect.ps1" "$kit/detect.ps1"
cp "$work/src/docs/deployment.md" "$kit/deployment.md"
cp "$work/src/docs/security.md" "$kit/security.md"

# The Debian package of each program and library that went into the kit
# (dpkg may know a file by its name before /usr was merged).
package_of() {
    local path
    path=$(readlink -f "$1")
    { dpkg-query -S "$path" 2>/dev/null || dpkg-query -S "${path#/usr}" 2>/dev/null \
        || echo "$path (not from a Debian package): $path"; } | head -n 1 | sed 's/: .*//'
}
toolchain_files=(
    "$(command -v i686-w64-mingw32-g++)"
    "$(i686-w64-mingw32-g++ -print-prog-name=cc1plus)"
    "$(i686-w64-mingw32-g++ -print-libgcc-file-name)"
    "$(i686-w64-mingw32-g++ -print-file-name=crt2.o)"
    "$(command -v i686-w64-mingw32-ld)"
    "$(command -v i686-w64-mingw32-windres)"
    "$(command -v cmake)"
    "$(command -v ninja)"
    "$(command -v wixl)"
    /usr/bin/python3
    # the zlib that Python's zipfile deflates with, as the process loads it
    "$(/usr/bin/python3 -c 'import zlib; print(next((l.split()[-1] for l in open("/proc/self/maps") if "/libz.so" in l), ""))')"
)
[ -z "$sign_p12" ] || toolchain_files+=("$(command -v osslsigncode)")
packages=$(for f in "${toolchain_files[@]}"; do [ -z "$f" ] || package_of "$f"; done | sort -u)

{
    echo "pkgmend $version"
    echo "source commit: $commit ($(git log -1 --format=%cI "$commit"))"
    echo "signature: $signature"
    echo "pkgmend.exe sha256: $(sha256sum "$kit/pkgmend.exe" | cut -d' ' -f1)"
    [ -z "$sign_p12" ] || echo "pkgmend.exe before signing sha256: $(sha256sum "$built" | cut -d' ' -f1)"
    echo "built on Debian $(cat /etc/debian_version) with:"
    while read -r p; do
        case "$p" in
            /*) echo "  $p" ;;
            *) echo "  $p $(dpkg-query -W -f='${Version}' "$p")" ;;
        esac
    done <<<"$packages"
    echo "zip written by Python's zipfile"
} | sed 's/$/\r/' >"$kit/BUILDINFO"

# The qualification kit, with the same (signed) pkgmend.exe; its test
# packages are built here from the exported sources.
qualify=$work/qualify
mapfile -t qualify_files < <(/usr/bin/python3 "$work/src/tools/qualify_kit.py" "$qualify" --source "$work/src" \
    --pkgmend "$kit/pkgmend.exe" --qualify "$work/build/pkgmend-qualify.exe" --helpers "$work/build/e2e/helpers")
[ ${#qualify_files[@]} -gt 0 ] || { echo "release: the qualification kit could not be laid out" >&2; exit 1; }
if [ -n "$sign_p12" ]; then
    # The kit's pkgmend.exe is the signed one already.
    for f in pkgmend-qualify.exe helpers/setup_standin.exe packages/old20.msi packages/old21.msi packages/new.msi; do
        sign "$qualify/$f" "$qualify/$f.signed"
        mv "$qualify/$f.signed" "$qualify/$f"
    done
fi

mkdir -p "$root/dist"
zip=pkgmend-$version.zip
qualify_zip=pkgmend-$version-qualify.zip
# Fixed order, the commit's time as every entry's date, fixed attributes, no
# extra fields: the same files give the same bytes.
write_zip() {
    /usr/bin/python3 - "$@" <<'EOF'
import sys, time, zipfile
from pathlib import Path

out, epoch, kit, *names = sys.argv[1:]
date = time.gmtime(max(int(epoch), 315532800))[:6]  # a zip date starts in 1980
with zipfile.ZipFile(out, "w") as z:
    for name in names:
        info = zipfile.ZipInfo(name, date)
        info.create_system = 0  # MS-DOS attributes: a plain file
        info.external_attr = 0x20
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, (Path(kit) / name).read_bytes(), compresslevel=9)
EOF
}
write_zip "$root/dist/$zip" "$epoch" "$kit" pkgmend.exe detect.cmd detect.ps1 deployment.md security.md BUILDINFO
write_zip "$root/dist/$qualify_zip" "$epoch" "$qualify" "${qualify_files[@]}"
(cd "$root/dist" && sha256sum "$zip" "$qualify_zip" >SHA256SUMS)
echo "release: dist/$zip, dist/$qualify_zip, signature: $signature"
