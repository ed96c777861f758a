#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine (root).
# Does nothing when everything is already there.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libgtest-dev libgmock-dev python3
    g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
    wine wine64 wine32:i386 wixl
    xvfb xdotool x11-apps imagemagick icoutils
    libclang-rt-14-dev
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    missing=("${packages[@]}")
else
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
