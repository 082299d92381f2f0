#!/usr/bin/env bash
# A download as a person makes it, observed from outside: Kelvane starts on a
# welcome page with a download link, served by a plain HTTP server on
# 127.0.0.1; an accessibility client follows the link, saves the file through
# the save dialog and waits for the finished caption on the download bar; the
# file must then be in place with the served bytes, and no partial file left.
# Usage: download_e2e.sh BIN_DIR   (needs a display: run under xvfb-run and dbus-run-session)
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/common.sh"
work=$(mktemp -d -t kelvane-dl-e2e.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/saved" "$work/run"
cat > "$work/site/slogin.html" <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>下载测试</title></head>
<body><a href="/lesson-notes.bin" style="font-size:30px">下载文件</a></body></html>
HTML
head -c 3000000 /dev/urandom > "$work/site/lesson-notes.bin"

/usr/bin/python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/http.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "port" "$work/http.log" && break; sleep 0.1; done
port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/http.log" | head -1)
[ -n "$port" ] || { echo "FAILED: no HTTP server"; exit 1; }

cat > "$work/deploy.ini" <<INI
[service]
web_host = 127.0.0.1:$port
mobile_host = 127.0.0.1:$port
[system]
system_dir = $work/system
INI

/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
# The accessibility bus answers its address once it runs.
wait_for 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 ||
  { echo "FAILED: no accessibility bus"; exit 1; }
(cd "$work/run" && GTK_MODULES=gail:atk-bridge VELORA_DEPLOY="$work/deploy.ini" exec "$bin/Kelvane") >"$work/kelvane.log" 2>&1 &
kelvane=$!
pids+=($kelvane)

status=0
timeout 150 /usr/bin/python3 "$here/download_e2e.py" "$kelvane" "$work/saved/lesson-notes.bin" "lesson-notes.bin" || status=1
if [ $status -eq 0 ]; then
  for _ in $(seq 50); do [ -f "$work/saved/lesson-notes.bin" ] && break; sleep 0.1; done
  cmp -s "$work/saved/lesson-notes.bin" "$work/site/lesson-notes.bin" || { echo "FAILED: saved file differs or is missing"; status=1; }
  [ ! -e "$work/saved/lesson-notes.download" ] || { echo "FAILED: partial file left"; status=1; }
fi
[ $status -eq 0 ] && echo "ok: download through the accessibility tree" || { echo "--- Kelvane log"; tail -20 "$work/kelvane.log"; echo "--- requests"; tail "$work/http.log"; }
exit $status
