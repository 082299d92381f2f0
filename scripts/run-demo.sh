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

# The pupil's account, the parent's password and the pupil id the school's pages carry.
account=20240001
parent_password=jiazhang123
build/bin/demo-service --port 0 --port-file "$work/port" --log "$work/requests.log" \
  --update-dir "$work/updates" --account "$account:$parent_password" --pupil "$account" &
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
echo "demo: parent lock: press 锁屏 and enter account $account with parent password $parent_password;"
echo "demo:   the button then reads 解锁 and the close button refuses (press it again with the same pair to unlock)"
echo "demo: teacher lock: open http://127.0.0.1:$port/teacher.html in any browser and lock pupil $account;"
echo "demo:   within a few seconds the lock button hides and 退出 refuses; unlock there to bring it back"

if [ "$headless" = 1 ]; then
  # Headless, the teacher locks the pupil half-way, so the screenshot shows the lock button hidden.
  sleep $(( ${DEMO_SECONDS:-20} / 2 ))
  curl -s -o /dev/null -d "uid=$account&do=lock" "http://127.0.0.1:$port/teacher.html" &&
    echo "demo: the teacher locked pupil $account on http://127.0.0.1:$port/teacher.html"
  sleep $(( ${DEMO_SECONDS:-20} - ${DEMO_SECONDS:-20} / 2 ))
  import -window root build/demo-screenshot.png
  echo "demo: screenshot saved to build/demo-screenshot.png"
  echo "demo: window title: $(xdotool search --name 'Kelvane|Velora' getwindowname 2>/dev/null | head -1)"
  echo "demo: requests seen by demo-service:"; sed 's/^/  /' "$work/requests.log"
else
  wait "$kelvane_pid" || true
fi
