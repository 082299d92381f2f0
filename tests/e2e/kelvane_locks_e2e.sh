#!/usr/bin/env bash
# The two locks end to end: Kelvane against demo-service, used through the
# accessibility tree as a person would (kelvane_locks_atspi.py), then checked
# from outside: what the service was asked, what is on disk, and that a
# termination request ends a locked browser at once.
# Usage: kelvane_locks_e2e.sh BIN_DIR   (needs a display: run under xvfb-run)
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- bash "$0" "$@"; fi
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/lib.sh"

account=20240001
password='jz-Secret 7'
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
start_demo_service --account "$account:$password" --pupil "$account"

write_deploy_ini

start_kelvane kelvane.log GTK_MODULES=gail:atk-bridge

if timeout 150 /usr/bin/python3 "$here/kelvane_locks_atspi.py" "http://127.0.0.1:$port" "$account" "$password" \
  "$account"; then
  check "used through the accessibility tree" true
else
  check "used through the accessibility tree" false
fi

check "the parent check was asked for the account" \
  grep -q "^GET /plogin.html?user=$account&passwd=" "$work/requests.log"
check "the teacher lock was asked for the pupil" grep -qx "GET /i/slock.html?uid=$account" "$work/requests.log"
check "the account is remembered" grep -q "^LockUser=$account" "$work/system/zuzOvuzodaz.ini"
check "the password is in no file of the run" bash -c "! grep -rqF '$password' '$work/run' '$work/system' '$work/kelvane.log'"
check "still running after the refusals" kill -0 "$kelvane"

kill -TERM "$kelvane"
check "a termination request ends the locked browser" wait_for 10 bash -c "! kill -0 $kelvane 2>/dev/null"

[ "$failed" -eq 0 ] || { echo "Kelvane's output:"; tail -n 40 "$work/kelvane.log"; }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
