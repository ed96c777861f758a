#!/usr/bin/env bash
# Installs what building, testing and releasing need on a fresh Debian
# machine. Does nothing when everything is already there; otherwise every
# step that changes the system runs as root, through sudo for another user.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libgtest-dev libgmock-dev python3
    g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
    wine wine64 wine32:i386 wixl
    xvfb xdotool x11-apps imagemagick python3-pefile locales
    libclang-rt-14-dev
    osslsigncode openssl python3-yaml
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    missing=("${packages[@]}")
else
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node and npm for the grammar below: Debian's, unless the machine has its
# own already (an image's node brings its own npm, which Debian's npm
# package conflicts with).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "setup: installing nodejs npm"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nodejs npm
fi

# There is no PowerShell here: the detection test parses deploy/detect.ps1
# with this PowerShell grammar (its WebAssembly build; no install scripts).
ps_grammar="${PKGMEND_PS_GRAMMAR:-$HOME/.cache/pkgmend/ps-grammar}"
if [ ! -f "$ps_grammar/node_modules/tree-sitter-powershell/tree-sitter-powershell.wasm" ] ||
   [ ! -d "$ps_grammar/node_modules/web-tree-sitter" ]; then
    echo "setup: installing the PowerShell grammar into $ps_grammar"
    mkdir -p "$ps_grammar"
    npm install --prefix "$ps_grammar" --no-audit --no-fund --ignore-scripts \
        tree-sitter-powershell@0.26.4 web-tree-sitter@0.25.10
fi
