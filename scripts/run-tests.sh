#!/usr/bin/env bash
# Sets up, builds and runs every test headless; CI runs exactly this. Three
# legs, each timed:
#   plain     unit tests, GUI tests with the real engine under Xvfb, and
#             end-to-end tests of the built programs (build/)
#   sanitize  the same suite built with AddressSanitizer, UndefinedBehavior-
#             Sanitizer and LeakSanitizer (build-asan/); any report fails it
#   fuzz      every fuzz target briefly from its seeds (clang, libFuzzer; build-fuzz/)
#
#   bash scripts/run-tests.sh [--leg plain|sanitize|fuzz]... [ctest arguments]
#
# Without --leg the legs of VELORA_TEST_LEGS run (default: all three, in the
# order plain, fuzz, sanitize). ctest arguments apply to plain and sanitize.
# Tests run side by side, VELORA_TEST_JOBS at a time (default: twice the
# cores, as most of them wait on servers, time-outs and windows); those that
# need the machine or the shared display to themselves say so in their
# properties (RUN_SERIAL, PROCESSORS), and window tests run on X servers of
# their own (tests/support/own-display.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

legs=() ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --leg) legs+=("$2"); shift 2 ;;
    *) ctest_args+=("$1"); shift ;;
  esac
done
[ ${#legs[@]} -gt 0 ] || read -r -a legs <<<"${VELORA_TEST_LEGS:-plain fuzz sanitize}"

bash scripts/setup.sh

# One private X server, D-Bus session and temporary directory per leg; all
# three end with it (the engine's helper processes may write into a test's
# temporary folder after the test has removed it).
run_suite() {
  local scratch status=0
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/velora-tests.XXXXXX")
  (cd "$1" && env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$scratch" \
    xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    dbus-run-session -- ctest --output-on-failure --timeout 600 -j "${VELORA_TEST_JOBS:-$(($(nproc) * 2))}" \
    "${ctest_args[@]}") || status=$?
  rm -rf "$scratch"
  return "$status"
}

leg_plain() {
  bash scripts/build.sh -DVELORA_BENCH=ON
  run_suite build
}

leg_sanitize() {
  rm -rf build-asan/sanitizer-reports
  source scripts/sanitizer-env.sh
  # The benchmarks are built (and kept building) by the plain leg; this leg
  # builds only what its tests run.
  VELORA_BUILD_DIR=build-asan bash scripts/build.sh -DVELORA_SANITIZE=ON -DVELORA_BENCH=OFF
  local status=0
  run_suite build-asan || status=$?
  if [ -n "$(ls -A "$VELORA_SANITIZER_REPORTS")" ]; then
    echo "sanitize: reports in $VELORA_SANITIZER_REPORTS:" >&2
    for report in "$VELORA_SANITIZER_REPORTS"/*; do echo "== $report" >&2; head -80 "$report" >&2; done
    status=1
  fi
  return "$status"
}

leg_fuzz() {
  bash bench/fuzz.sh --seconds "${VELORA_FUZZ_SECONDS:-10}"
}

summary=()
failed=0
for leg in "${legs[@]}"; do
  start=$SECONDS
  status=0
  ( "leg_$leg" ) || status=$?
  summary+=("$(printf '%-9s %s  %4d s' "$leg" "$([ "$status" = 0 ] && echo passed || echo FAILED)" $((SECONDS - start)))")
  [ "$status" = 0 ] || failed=1
done
printf 'run-tests: %s\n' "${summary[@]}"
exit "$failed"
