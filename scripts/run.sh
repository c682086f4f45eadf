#!/usr/bin/env bash
# Installs what is missing, builds, and starts Marrowtide.
# When no --device is given and no serial device is present, COM1 is mapped
# to a virtual mount started for this run, whatever other options are given.
# Arguments are passed to Marrowtide (for example: --device 1=/dev/ttyUSB0,
# --sites FILE).
set -euo pipefail
# Paths the user gives (--sites FILE, --device N=PATH) are taken from where
# the script was started, not from the source tree it builds in.
caller_dir=$PWD
cd "$(dirname "$0")/.."
scripts/build.sh
app=$PWD/build/src/marrowtide
sim=$PWD/build/sim/marrowtide-sim
cd "$caller_dir"
device_given() {
  for argument in "$@"; do
    case "$argument" in --device|--device=*) return 0 ;; esac
  done
  return 1
}
if ! device_given "$@" && ! compgen -G '/dev/ttyUSB*' >/dev/null && ! compgen -G '/dev/ttyACM*' >/dev/null; then
  link="${XDG_RUNTIME_DIR:-/tmp}/marrowtide-sim-$(id -u)"
  "$sim" --link "$link" &
  simpid=$!
  trap 'kill $simpid 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  echo "Virtual mount on COM1 ($link)"
  "$app" --device "1=$link" "$@"
else
  exec "$app" "$@"
fi
