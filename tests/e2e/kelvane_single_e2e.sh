#!/usr/bin/env bash
# One browser per user: a second start of the built Kelvane raises the running
# one, opens its command line's address there in a new tab and ends; one
# process and one window remain.
# Usage: kelvane_single_e2e.sh BIN_DIR   (needs a display and a session bus)
set -euo pipefail
bin=$(cd "$1" && pwd)
source "$(dirname "$0")/lib.sh"

start_demo_service

write_deploy_ini

start_kelvane first.log
first=$kelvane
check "the first start shows its window" wait_for 30 xdotool search --onlyvisible --pid "$first"

second_url="http://127.0.0.1:$port/second-start"
set +e
(cd "$work/run" && VELORA_DEPLOY="$work/deploy.ini" timeout 20 "$bin/Kelvane" "$second_url") >"$work/second.log" 2>&1
code=$?
set -e
check "the second start ends at once and well" test "$code" -eq 0
check "the running browser opened the second start's address" wait_for 20 grep -q "GET /second-start" "$work/requests.log"
# The browsers of this test: those running in its folder (other tests may run the same program file).
browsers_here() {
  local pid
  for pid in $(pgrep -f "^$bin/Kelvane"); do
    [ "$(readlink "/proc/$pid/cwd")" = "$work/run" ] && echo "$pid"
  done
  return 0
}
check "one browser process" test "$(browsers_here | wc -l)" -eq 1
windows=$(xdotool search --onlyvisible --pid "$first" 2>/dev/null | wc -l)
check "one visible window" test "$windows" -eq 1

kill -TERM "$first"
check "ends on a termination request" wait_for 10 bash -c "! kill -0 $first 2>/dev/null"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
