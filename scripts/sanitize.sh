#!/usr/bin/env bash
# Builds into build-asan/ with AddressSanitizer and UBSan and runs the whole
# suite there (extra arguments go to ctest, e.g. -LE slow).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-asan -DMARROWTIDE_SANITIZE=address >/dev/null
cmake --build build-asan -j"$(nproc)"
cd build-asan
ctest --output-on-failure -j"$(nproc)" "$@"
