#!/usr/bin/env bash
# Sets up, builds and runs every test headless; CI runs exactly this. Four
# legs, each timed:
#   plain     unit tests, GUI tests with the real engine under Xvfb, and
#             end-to-end tests of the built programs (build/)
#   sanitize  the same suite built with AddressSanitizer, UndefinedBehavior-
#             Sanitizer and LeakSanitizer (build-asan/); any report fails it
#   fuzz      every fuzz target briefly from its seeds (clang, libFuzzer; build-fuzz/)
#   release   the programs we ship (browser, updater, launcher, release
#             command) in the Release build type with warnings as errors, so
#             that optimiser-only warnings are caught here rather than in a
#             packager's build (build-release/)
#
#   bash scripts/run-tests.sh [--leg plain|sanitize|fuzz|release]... [ctest arguments]
#
# Without --leg the legs of VELORA_TEST_LEGS run (default: all four, in the
# order plain, sanitize, fuzz, release). ctest arguments apply to plain and
# sanitize. Tests run side by side, VELORA_TEST_JOBS at a time (default: twice
# the cores, as most of them wait on servers, time-outs and windows); those
# that need the machine or the shared display to themselves say so in their
# properties (RUN_SERIAL, PROCESSORS), and window tests run on X servers of
# their own (tests/support/own-display.sh).
#
# Once the first leg's build is done, the builds of the later legs go on in
# the background at the lowest processor and disk priority, one after another
# in the order the legs need them: they use the time the tests leave idle and
# take almost none from them. A leg waits for its own build; each build
# folder has a lock, so two builds never run in one folder.
set -euo pipefail
cd "$(dirname "$0")/.."

legs=() ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --leg) legs+=("$2"); shift 2 ;;
    *) ctest_args+=("$1"); shift ;;
  esac
done
[ ${#legs[@]} -gt 0 ] || read -r -a legs <<<"${VELORA_TEST_LEGS:-plain sanitize fuzz release}"

bash scripts/setup.sh

# One private X server, D-Bus session and temporary directory per leg; all
# end with it (the engine's helper processes may write into a test's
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

# Each leg's build, by the leg's name; the folder it builds is build_dir's.
build_dir() {
  case "$1" in
    plain) echo build ;;
    sanitize) echo build-asan ;;
    fuzz) echo build-fuzz ;;
    release) echo build-release ;;
  esac
}
build_plain() { bash scripts/build.sh -DVELORA_BENCH=ON; }
build_sanitize() {
  # The build runs the instrumented test programs to list their tests.
  source scripts/sanitizer-env.sh
  # The benchmarks are built (and kept building) by the plain leg; this leg
  # builds only what its tests run.
  VELORA_BUILD_DIR=build-asan bash scripts/build.sh -DVELORA_SANITIZE=ON -DVELORA_BENCH=OFF
}
build_fuzz() { bash bench/fuzz.sh --build-only; }
build_release() {
  VELORA_BUILD_DIR=build-release VELORA_BUILD_TARGETS="Kelvane Ostrig velora velora-release" \
    bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
}

# build_locked LEG: the leg's build, once its folder's lock is free (that is,
# once a background build of it has ended); a failed background build is
# built again here, in the foreground, where its errors show.
build_locked() {
  local dir
  dir=$(build_dir "$1")
  mkdir -p "$dir"
  (flock 9 && "build_$1") 9>"$dir/.build-lock"
}

# build_later_legs LEG...: the builds of these legs in the background. The
# locks are taken here, before the background job starts, so that a leg that
# comes early still finds its build's lock taken; the job gives each back when
# that build ends. Its output goes to the folder's background-build.log.
build_later_legs() {
  local leg dir fd fds=()
  for leg in "$@"; do
    dir=$(build_dir "$leg")
    mkdir -p "$dir"
    exec {fd}>"$dir/.build-lock"
    flock "$fd"
    fds+=("$fd")
  done
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    ionice -c 3 -p "$BASHPID"
    local i=0 held
    for leg in "$@"; do
      dir=$(build_dir "$leg")
      # The build's own processes do not hold the locks: only this job does.
      (for held in "${fds[@]}"; do eval "exec $held>&-"; done
       "build_$leg") >"$dir/background-build.log" 2>&1 || true
      eval "exec ${fds[$i]}>&-"
      i=$((i + 1))
    done
  ) &
  for fd in "${fds[@]}"; do eval "exec $fd>&-"; done
}

leg_plain() {
  build_locked plain
  [ ${#later_legs[@]} -eq 0 ] || build_later_legs "${later_legs[@]}"
  run_suite build
}

leg_sanitize() {
  source scripts/sanitizer-env.sh
  build_locked sanitize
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
  build_locked fuzz
  bash bench/fuzz.sh --seconds "${VELORA_FUZZ_SECONDS:-10}"
}

leg_release() {
  build_locked release
}

# The legs after the first one whose builds can start early.
later_legs=()
for leg in "${legs[@]:1}"; do later_legs+=("$leg"); done
[ "${legs[0]}" = plain ] || later_legs=()
# Earlier runs' background logs and sanitizer reports say nothing about this one.
for leg in "${later_legs[@]}"; do rm -f "$(build_dir "$leg")/background-build.log"; done
case " ${legs[*]} " in *" sanitize "*) rm -rf build-asan/sanitizer-reports ;; esac

summary=()
failed=0
for leg in "${legs[@]}"; do
  start=$SECONDS
  status=0
  ( "leg_$leg" ) || status=$?
  summary+=("$(printf '%-9s %s  %4d s' "$leg" "$([ "$status" = 0 ] && echo passed || echo FAILED)" $((SECONDS - start)))")
  [ "$status" = 0 ] || failed=1
done
wait
printf 'run-tests: %s\n' "${summary[@]}"
exit "$failed"
