#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs
# each for a given time, two at a time at the lowest priority. Each target
# starts from its checked-in seeds and from what earlier runs found
# (build-fuzz/corpus/<target>). Prints executions, coverage and findings per
# target; exits non-zero when any target found a crash, leak or time-out
# (the inputs are kept in build-fuzz/findings/<target>/).
#
#   bash bench/fuzz.sh [--seconds S] [--runs N] [--jobs J] [--build-only] [target ...]
#
# Defaults: 600 seconds or 10 million executions, whichever comes first; 2 jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600 runs=10000000 jobs=2 build_only=0 targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build-only) build_only=1; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/*/; do [ -d "$dir/seeds" ] && targets+=("$(basename "$dir")"); done
fi

out=build-fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
command -v ninja >/dev/null && [ ! -f "$out/Makefile" ] && generator=(-G Ninja)
# Line tables only, as scripts/build.sh: enough for the stacks of findings.
CC=clang CXX=clang++ cmake -S . -B "$out" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DVELORA_FUZZ=ON -DVELORA_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
nice cmake --build "$out" --target velora_fuzz --parallel "$(nproc)"
[ "$build_only" = 0 ] || exit 0

run_target() {
  local name=$1
  local corpus="$out/corpus/$name" findings="$out/findings/$name/" log="$out/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  local options=()
  [ -f "fuzz/$name/options" ] && read -r -a options < "fuzz/$name/options"
  local status=0
  nice -n 19 "$out/fuzz/fuzz_$name" "${options[@]}" -max_total_time="$seconds" -runs="$runs" -timeout=25 \
    -print_final_stats=1 -artifact_prefix="$findings" "$corpus" "fuzz/$name/seeds" >"$log" 2>&1 || status=$?
  echo "$status" > "$log.status"
}

running=0
for name in "${targets[@]}"; do
  [ -x "$out/fuzz/fuzz_$name" ] || { echo "fuzz: no target $name" >&2; exit 2; }
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

failed=0
printf '%-16s %12s %8s %8s %8s %8s  %s\n' target executions seconds cov ft corpus findings
for name in "${targets[@]}"; do
  log="$out/logs/$name.log"
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  status_line=$(grep -E '^#[0-9]+' "$log" | grep 'cov:' | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$status_line")
  found=$(find "$out/findings/$name" -type f | wc -l)
  status=$(cat "$log.status")
  verdict=none
  if [ "$status" != 0 ] || [ "$found" != 0 ]; then
    verdict="exit $status, $found input(s) in $out/findings/$name"
    failed=1
  fi
  printf '%-16s %12s %8s %8s %8s %8s  %s\n' "$name" "${executions:-?}" "${time:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$verdict"
done
if [ "$failed" = 1 ]; then
  echo "fuzz: findings; see the logs in $out/logs/" >&2
  for name in "${targets[@]}"; do
    [ "$(cat "$out/logs/$name.log.status")" = 0 ] || grep -E -A25 'ERROR|property does not hold|Assertion|runtime error' "$out/logs/$name.log" | head -60 >&2
  done
fi
exit "$failed"
