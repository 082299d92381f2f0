#!/usr/bin/env bash
# The main job: sets up, builds, starts demo-service on 127.0.0.1 and Kelvane
# pointed at it through VELORA_DEPLOY. With no display it runs under Xvfb for
# DEMO_SECONDS (default 20) and saves a screenshot to build/demo-screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

work=$(mktemp -d -t velora-demo.XXXXXX)
cleanup() {
  [ -n "${kelvane_pid:-}" ] && kill "$kelvane_pid" 2>/dev/null || true
  [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build/bin/demo-service --port 0 --port-file "$work/port" --log "$work/requests.log" \
  --update-dir "$work/updates" &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

cat > "$work/deploy.ini" <<INI
[service]
web_host = 127.0.0.1:$port
mobile_host = 127.0.0.1:$port
update_host = 127.0.0.1:$port
[system]
system_dir = $work/system
INI
export VELORA_DEPLOY="$work/deploy.ini"

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

(cd "$work" && exec "$OLDPWD/build/bin/Kelvane") &
kelvane_pid=$!
echo "demo: demo-service on 127.0.0.1:$port, Kelvane running (pid $kelvane_pid)"

if [ "$headless" = 1 ]; then
  sleep "${DEMO_SECONDS:-20}"
  import -window root build/demo-screenshot.png
  echo "demo: screenshot saved to build/demo-screenshot.png"
  # The browser's visible window (GTK also keeps a hidden leader window titled
  # with the program's name): its title is the page's.
  window=$(xdotool search --onlyvisible --pid "$kelvane_pid" 2>/dev/null | head -1)
  echo "demo: window title: $( [ -n "$window" ] && xdotool getwindowname "$window")"
  echo "demo: requests seen by demo-service:"; sed 's/^/  /' "$work/requests.log"
else
  wait "$kelvane_pid" || true
fi
