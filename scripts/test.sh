#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
# Most suites spend their time waiting on the virtual mount's real time, not
# on a processor: two at a time per processor keeps them busy. They assert
# only what the program controls, so the load this adds does not turn them red.
ctest --output-on-failure -j"$(( $(nproc) * 2 ))"
