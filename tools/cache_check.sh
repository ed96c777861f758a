#!/usr/bin/env bash
# A Windows build folder first configured before the cross compiler was
# installed must not build an unoptimised pkgmend.exe later:
#   - configured through the preset, it compiles with a fresh folder's flags;
#   - configured without it, it is refused with a message that says why.
# The missing compiler is a PATH that holds cmake and ninja and nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
ln -s "$(command -v cmake)" "$tmp/bin/cmake"
ln -s "$(command -v ninja)" "$tmp/bin/ninja"

fail() {
    echo "cache check: $*" >&2
    exit 1
}
without_compiler() { PATH=$tmp/bin "$@" >"$tmp/without.log" 2>&1 && fail "configured without a compiler: $*" || true; }
# The flags pkgmend's own sources are compiled with, with the folder's name taken out.
flags() {
    python3 -c 'import json, sys
for entry in json.load(open(sys.argv[1] + "/compile_commands.json")):
    if entry["file"].endswith("/app/run.cpp"):
        print(entry["command"].replace(sys.argv[1], "BUILD"))' "$1"
}

# Through the preset, before and after the compiler is there.
without_compiler cmake --preset windows -B "$tmp/preset"
cmake --preset windows -B "$tmp/preset" >"$tmp/preset.log" 2>&1 || { cat "$tmp/preset.log"; fail "preset configure failed"; }
cmake --preset windows -B "$tmp/fresh" >"$tmp/fresh.log" 2>&1 || { cat "$tmp/fresh.log"; fail "fresh configure failed"; }
[ "$(flags "$tmp/preset")" = "$(flags "$tmp/fresh")" ] ||
    fail "a folder first configured without the compiler compiles with other flags than a fresh one:
$(flags "$tmp/preset")
$(flags "$tmp/fresh")"
flags "$tmp/fresh" | grep -Eq -- ' -O[1-3sz]? ' || fail "the preset's build is not optimised: $(flags "$tmp/fresh")"

# Without the preset the cache keeps its empty flags: the configure refuses it.
without_compiler cmake -S . -B "$tmp/bare" -G Ninja --toolchain cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
grep -q '^CMAKE_CXX_FLAGS_RELEASE:STRING=$' "$tmp/bare/CMakeCache.txt" ||
    fail "no longer reproduced: the first configure left Release flags in the cache"
if cmake "$tmp/bare" >"$tmp/bare.log" 2>&1; then fail "a cache with empty Release flags was accepted"; fi
tr -s ' \n' ' ' <"$tmp/bare.log" | grep -q 'without optimisation' || { cat "$tmp/bare.log"; fail "refused without saying why"; }
echo "cache check: a folder configured before the compiler builds optimised or is refused"
