#!/usr/bin/env bash
# Builds into build-asan/ with AddressSanitizer and UBSan and runs the whole
# suite there (extra arguments go to ctest, e.g. -LE slow).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
generator=()
[ -f build-asan/CMakeCache.txt ] || generator=(-G Ninja)
# The suites' own code with line tables, so that a report names its lines.
cmake -S . -B build-asan "${generator[@]}" -DMARROWTIDE_SANITIZE=address "-DMARROWTIDE_TEST_FLAGS=-O1;-g1" >/dev/null
cmake --build build-asan -j"$(nproc)"
cd build-asan
ctest --output-on-failure -j"$(nproc)" "$@"
