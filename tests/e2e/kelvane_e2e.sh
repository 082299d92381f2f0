#!/usr/bin/env bash
# Starts the built Kelvane against demo-service as a person would and checks,
# from outside, the window title, the requests demo-service saw, the engine's
# cache folder under the current directory, and that unusable deployment
# settings stop the program with an error naming the file and key.
# Usage: kelvane_e2e.sh BIN_DIR   (needs a display: run under xvfb-run)
set -euo pipefail
bin=$(cd "$1" && pwd)
source "$(dirname "$0")/lib.sh"

start_demo_service

write_deploy_ini

start_kelvane kelvane.log

title="Kelvane 在线学校 - 登录"
check "window titled with the welcome page" wait_for 30 xdotool search --name "^$title\$"
check "demo-service saw the welcome page request" grep -qx "GET /slogin.html" "$work/requests.log"
check "engine cache under the current directory" test -d "$work/run/cache"
check "no cache beside the program" test ! -e "$bin/cache"
windows=$(xdotool search --onlyvisible --pid "$kelvane" 2>/dev/null | wc -l)
check "one visible window" test "$windows" -eq 1
# A screenshot only where the caller asks for one (tests write nowhere else).
if [ -n "${KELVANE_E2E_SCREENSHOT:-}" ]; then import -window root "$KELVANE_E2E_SCREENSHOT" 2>/dev/null || true; fi

kill -TERM "$kelvane"
check "ends on a termination request" wait_for 10 bash -c "! kill -0 $kelvane 2>/dev/null"

# Unusable settings: an error box naming the file and key, and no window.
cat > "$work/bad.ini" <<INI
[service]
web_host = not a host
INI
set +e
VELORA_DEPLOY="$work/bad.ini" VELORA_MESSAGEBOX_LOG="$work/boxes.log" timeout 20 "$bin/Kelvane" >/dev/null 2>&1
code=$?
set -e
check "bad settings stop the program" test "$code" -eq 1
check "error names the file and key" grep -q "$work/bad.ini.*\[service\] web_host" "$work/boxes.log"
check "error box captioned with the title" grep -q "^Velora锁屏浏览器	" "$work/boxes.log"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
