#!/usr/bin/env bash
# scripts/run.sh decides whether to start the virtual mount: whenever no
# --device is given and no serial device is present, whatever other options
# are given (before, "--sites FILE" alone skipped it). Run on a copy of the
# script beside stand-ins for the build and the two programs, which say how
# they were started.
set -euo pipefail
source_dir=$1
if compgen -G '/dev/ttyUSB*' >/dev/null || compgen -G '/dev/ttyACM*' >/dev/null; then
  echo "a serial device is present: the virtual mount is never started here"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/build/src" "$work/build/sim"
cp "$source_dir/scripts/run.sh" "$work/scripts/run.sh"
printf '#!/bin/sh\nexit 0\n' > "$work/scripts/build.sh"
printf '#!/bin/sh\necho "marrowtide $*"\n[ -z "${SHOW_DIR:-}" ] || echo "in $PWD"\n' > "$work/build/src/marrowtide"
# The stand-in mount makes its link and waits to be ended, as the real one does.
cat > "$work/build/sim/marrowtide-sim" <<'SIM'
#!/bin/sh
echo "sim started"
[ "$1" = "--link" ] && touch "$2"
exec sleep 30
SIM
chmod +x "$work/scripts/"*.sh "$work/build/src/marrowtide" "$work/build/sim/marrowtide-sim"
export XDG_RUNTIME_DIR="$work"
link="$work/marrowtide-sim-$(id -u)"

failed=0
check() {
  local expected=$1
  shift
  local out
  out=$(timeout 20 "$work/scripts/run.sh" "$@" 2>&1)
  rm -f "$link"
  if [ "$out" != "$expected" ]; then
    echo "FAIL: run.sh $*"
    echo "  expected: $(echo "$expected" | tr '\n' '|')"
    echo "  got:      $(echo "$out" | tr '\n' '|')"
    failed=1
  else
    echo "ok: run.sh $*"
  fi
}
with_sim() {
  printf 'sim started\nVirtual mount on COM1 (%s)\nmarrowtide --device 1=%s%s' "$link" "$link" "${1:+ $1}"
}
check "$(with_sim)"
check "$(with_sim "--sites /tmp/club.dat")" --sites /tmp/club.dat
check "$(with_sim "--share 2 --sites x")" --share 2 --sites x
check "marrowtide --device 1=/dev/ttyUSB0" --device 1=/dev/ttyUSB0
check "marrowtide --sites x --device=2=/dev/ttyUSB1" --sites x --device=2=/dev/ttyUSB1
# A relative site file is the one beside the user, not one in the tree the
# script builds in.
mkdir -p "$work/observer"
(cd "$work/observer" && SHOW_DIR=1 check "$(with_sim "--sites club.dat")
in $work/observer" --sites club.dat; exit $failed) || failed=1
(cd "$work/observer" && SHOW_DIR=1 check "marrowtide --device 1=../s0.tty --sites club.dat
in $work/observer" --device 1=../s0.tty --sites club.dat; exit $failed) || failed=1
exit $failed
