#!/usr/bin/env bash
# Every test: host unit tests, the same under ASan+UBSan, short fuzzing runs,
# the Wine suite against the real pkgmend.exe, and the release (reproducible,
# versioned, signed) built from fresh clones of HEAD; also that a build folder
# configured before the compiler was installed cannot build unoptimised.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh

jobs=$(nproc)
for preset in host host-asan windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

tools/cache_check.sh
# The test packages as the workflow's container builds them: its default
# system-call filter refuses setarch -R (checked first, so the check is not
# empty), and two builds still give the same bytes.
if tools/container_filter.py setarch "$(uname -m)" -R true 2>/dev/null; then
    echo "test: the container filter let setarch -R through" >&2; exit 1
fi
tools/container_filter.py /usr/bin/python3 tools/qualify_kit.py --check-packages
ctest --preset host
ctest --preset host-asan
if [ -x tools/fuzz.sh ]; then tools/fuzz.sh --smoke; fi
ctest --preset windows
/usr/bin/python3 tools/release_check.py
