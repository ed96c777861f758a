#!/usr/bin/env bash
# The README's demo: installs what it needs, builds pkgmend.exe and the
# helper programs, then repairs a fresh Wine machine carrying the old 2.1
# package and shows the machine before and after, and the log.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh

build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
echo "demo: building the Windows targets"
# Several builds may run at once on this machine: one at a time.
if ! flock /tmp/pkgmend-build.lock sh -c 'cmake --preset windows >/dev/null && cmake --build --preset windows' \
        >"$build_log" 2>&1 </dev/null; then
    cat "$build_log"
    echo "demo: the build failed" >&2
    exit 1
fi

/usr/bin/python3 e2e/demo.py </dev/null
