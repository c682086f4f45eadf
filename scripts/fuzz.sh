#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -DMARROWTIDE_FUZZ=ON, in build-fuzz/)
# and runs each for a chosen time, one after the other, then prints per
# target the executions, the coverage and what was found.
#
#   scripts/fuzz.sh [-t SECONDS] [--tolerate TEXT] [--merge] [TARGET...]
#
#   -t SECONDS       time per target (default 300)
#   --tolerate TEXT  findings containing TEXT are counted, not fatal (for a
#                    fault that is already known)
#   --merge          add the new inputs that reach new coverage to the
#                    checked-in corpus fuzz/corpus/TARGET
#   TARGET           replies, builders, reader (default: all three)
#
# New inputs go to build-fuzz/fuzz-work/TARGET; inputs that broke an oracle
# or crashed go to build-fuzz/fuzz-findings/TARGET. Put a finding into
# fuzz/corpus/TARGET (named regress-...) once it is mended, so the replay
# test tst_fuzzcorpus keeps it mended.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=300
tolerate=""
merge=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds="$2"; shift 2 ;;
    --tolerate) tolerate="$2"; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=(replies builders reader clients)

scripts/deps.sh --fuzz

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARROWTIDE_FUZZ=ON -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]/#/fuzz_}"

# A smaller quarantine than the default keeps the memory of a long run low.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=64}"
export MARROWTIDE_FUZZ_TOLERATE="$tolerate"
export XDG_CONFIG_HOME="$PWD/build-fuzz/fuzz-config"

summary=()
for t in "${targets[@]}"; do
  work="build-fuzz/fuzz-work/$t"
  findings="build-fuzz/fuzz-findings/$t"
  log="build-fuzz/fuzz-$t.log"
  mkdir -p "$work" "$findings" "$XDG_CONFIG_HOME"
  echo "== $t: $seconds s"
  before=$(find "$findings" -type f | wc -l)
  "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || true
  after=$(find "$findings" -type f | wc -l)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  last_line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 edges, \2 features, \3 inputs/p' <<<"${done_line:-$last_line}")
  tolerated=$(grep -E '^TOLERATED' "$log" | tail -1 || true)
  line="$t: ${execs:-?} executions, coverage ${cov:-?}, new findings $((after - before))"
  [ -n "$tolerated" ] && line="$line, $tolerated"
  grep -qE 'FINDING|ERROR: (Address|Undefined|libFuzzer)|runtime error' "$log" &&
    line="$line (see $log)"
  summary+=("$line")
  echo "$line"
  if [ "$merge" = 1 ]; then
    # Nothing tolerated here: merging runs each input in a child that
    # restarts after a crash, so inputs that find a fault stay out.
    MARROWTIDE_FUZZ_TOLERATE="" "build-fuzz/fuzz/fuzz_$t" -merge=1 "fuzz/corpus/$t" "$work" >>"$log" 2>&1 || true
  fi
done
echo
echo "== summary"
printf '%s\n' "${summary[@]}"
