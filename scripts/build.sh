#!/usr/bin/env bash
# Configures and builds into ./build (extra arguments go to cmake's configure step).
set -euo pipefail
cd "$(dirname "$0")/.."
"$(dirname "$0")/deps.sh"
# Ninja for a new build folder (it starts a suite's compile without waiting
# for the libraries to link); an existing folder keeps its generator.
generator=()
[ -f build/CMakeCache.txt ] || generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" "$@" >/dev/null
cmake --build build -j"$(nproc)"
