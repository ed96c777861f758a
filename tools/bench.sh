#!/usr/bin/env bash
# Performance figures of pkgmend, side by side in one table: size and
# imports of pkgmend.exe, a full run under Wine against a launcher loading the
# same DLLs, a bare launcher and a .cmd script, DeleteDirectory against rmdir
# and rm -rf, CPU time while waiting for a child, peak memory of a full run.
# See docs/performance.md. Builds what it needs first; prints figures and
# asserts none of them. Options go to bench/bench.py: --rounds N,
# --tree-rounds N, --trees LIST (1000, 10000, 100000, deep), --host-rounds N,
# --host-disk-rounds N, --exe PATH (another
# pkgmend.exe), --deltree-ref PATH (another deltree.exe, timed in the same
# rounds), --json FILE, --only PARTS (size, run, delete, cpu, memory).
set -euo pipefail
cd "$(dirname "$0")/.."

# Output only when a step fails.
quiet() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

tools/setup.sh
out=build/bench

# The product and the helper programs, exactly as the Wine suite uses them.
quiet flock /tmp/pkgmend-build.lock sh -c 'cmake --preset windows && cmake --build --preset windows'

# The benchmark's own programs (bench/), in build trees of its own: wtime.exe,
# deltree.exe and the floor launcher for Windows, pkgmend_bench for the host
# in release mode.
quiet cmake -S . -B "$out/windows" -G Ninja --toolchain cmake/mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DPKGMEND_BENCH=ON
quiet cmake --build "$out/windows" --target bench_wtime bench_deltree bench_launcher_dlls
quiet cmake -S . -B "$out/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPKGMEND_BENCH=ON
quiet cmake --build "$out/host" --target pkgmend_bench

# A work folder of its own: the template prefix stays there between runs.
export PKGMEND_E2E_WORK=$PWD/$out/wine-work
exec /usr/bin/python3 bench/bench.py \
    --exe build/windows/pkgmend.exe --helpers build/windows/e2e/helpers \
    --wtime "$out/windows/wtime.exe" --deltree "$out/windows/deltree.exe" \
    --floor-launcher "$out/windows/launcher_dlls.exe" \
    --host-bench "$out/host/pkgmend_bench" --scratch-disk "$out/scratch" \
    --json "$out/results.json" "$@"
