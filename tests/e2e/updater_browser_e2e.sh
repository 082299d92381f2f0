#!/usr/bin/env bash
# The updater and the running browser: while Ostrig runs, its window stays
# above the browser's (which keeps itself above everything else), read from
# the X server's stacking order; at the end the running browser is told
# instead of a second one started, shows so in its hint line, and starts its
# new program file once the pupil closes it.
# Usage: updater_browser_e2e.sh BUILD_DIR [openbox]   (needs a display and a session bus)
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
wm=${2:-}
src=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
source "$src/tests/e2e/lib.sh"

if [ "$wm" = openbox ]; then
  command -v openbox >/dev/null || { echo "openbox is not installed: skipped"; exit 0; }
  openbox --config-file /dev/null >/dev/null 2>&1 &
  pids+=($!)
fi

# An installation of the current build, and a release whose browser is newer.
"$bin/velora-demo-ca" "$work/ca" >/dev/null
mkdir -p "$work/app" "$work/dist" "$work/updates" "$work/run"
cp "$bin/Kelvane" "$bin/Ostrig" "$work/app/"
cp "$bin/Kelvane" "$work/dist/Kelvane"
python3 "$src/scripts/set-version-note.py" "$work/dist/Kelvane" "$(next_version "$version")"
"$bin/velora-release" --input "$work/dist" --cert "$work/ca/demo-signer.pem" --key "$work/ca/demo-signer.key" \
  --output "$work/updates" >/dev/null
# Every update file's last piece waits for "$work/go": the updaters' windows
# stay until the checks on them are done, however fast the build runs.
start_demo_service --update-dir "$work/updates" --hold "$work/go"
demo_service_ini "trust_ca_file = $work/ca/demo-ca.pem" "system_dir = $work/system" >"$work/deploy.ini"
export VELORA_DEPLOY="$work/deploy.ini"
shown() { xdotool search --onlyvisible --pid "$1" >/dev/null 2>&1; }

# The browser says on standard error when a round of its front-keeping has run.
(cd "$work/run" && exec env VELORA_LOG_FRONT_ROUNDS=1 "$work/app/Kelvane") >"$work/kelvane.log" 2>&1 &
kelvane=$!
check "the browser shows its window" wait_for 30 shown "$kelvane"

# Top-level windows from top to bottom: the window manager's list when one
# runs, else the root window's children.
stacking() {
  if [ -n "$wm" ]; then
    xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | tr -d ',' | tr ' ' '\n' | grep '^0x' | tac
  else
    xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ { print $1 }'
  fi
}
# above A B: true when every visible window of process A is above every one of process B.
above() {
  local order top_b=999999 low_a=-1 i=0 id a_ids b_ids
  order=$(stacking)
  a_ids=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | xargs -r printf '0x%x\n')
  b_ids=$(xdotool search --onlyvisible --pid "$2" 2>/dev/null | xargs -r printf '0x%x\n')
  [ -n "$a_ids" ] && [ -n "$b_ids" ] || return 1
  for id in $order; do
    if grep -qix "$id" <<<"$b_ids" && [ "$i" -lt "$top_b" ]; then top_b=$i; fi
    if grep -qix "$id" <<<"$a_ids"; then low_a=$i; fi
    i=$((i + 1))
  done
  [ "$low_a" -ge 0 ] && [ "$top_b" -lt 999999 ] && [ "$low_a" -lt "$top_b" ]
}
updater_above() { above "$ostrig" "$kelvane"; }
browser_above() { above "$kelvane" "$ostrig"; }

# A copy of the updater elsewhere is any program to the browser: it may hold
# the updater's bus name, but the browser keeps itself above it and refuses
# its notice.
mkdir -p "$work/other"
cp "$bin/Ostrig" "$work/other/Ostrig"
(cd "$work/run" && exec "$work/other/Ostrig") >"$work/other.log" 2>&1 &
ostrig=$!
check "another program's window shows" wait_for 30 shown "$ostrig"
# (Under a window manager any program may ask to stay above all others, out of the browser's reach.)
[ -n "$wm" ] || check "the browser stays above another program holding the updater's name" wait_for 10 browser_above
touch "$work/go"
check "that program ends" wait_for 90 bash -c "! kill -0 $ostrig 2>/dev/null"
check "its notice was refused" grep -q "refused the update notice" "$work/other.log"
check "the browser shows no notice for it" \
  bash -c "! timeout 20 /usr/bin/python3 '$src/tests/support/find_label.py' $kelvane '新版本已安装，重新启动浏览器后生效' 2"

rm "$work/go"
(cd "$work/run" && exec "$work/app/Ostrig" "$work/app/Kelvane") >"$work/ostrig.log" 2>&1 &
ostrig=$!
check "the updater shows its window" wait_for 30 shown "$ostrig"
check "the updater's window is above the browser's" wait_for 10 updater_above
# After a few more rounds of the browser's front-keeping the order still holds.
front_rounds() { grep -c "front-keeping round" "$work/kelvane.log" || true; }
rounds_past() { [ "$(front_rounds)" -ge "$1" ]; }
check "the browser's front-keeping goes on" wait_for 20 rounds_past $(($(front_rounds) + 4))
# (A window manager restacks a moment after the round that asked it: the order
# is read once it has caught up.)
check "and stays there while the update runs" wait_for 2 updater_above
touch "$work/go"
check "the update ends" wait_for 90 bash -c "! kill -0 $ostrig 2>/dev/null"
check "the browser was updated" cmp -s "$work/app/Kelvane" "$work/updates/files/Kelvane"
check "the running browser shows that a new version is installed" \
  timeout 40 /usr/bin/python3 "$src/tests/support/find_label.py" "$kelvane" "新版本已安装，重新启动浏览器后生效" 30
check "no second browser was started" test "$(pgrep -f "^$work/app/Kelvane\$")" = "$kelvane"

# The pupil closes the browser: the same process starts the new program file.
point=$(timeout 40 /usr/bin/python3 "$src/tests/support/find_control.py" "$kelvane" "关闭" 30 || true)
check "the close button is found" test -n "$point"
[ -z "$point" ] || xdotool mousemove $point click 1
running_new() { [ "$(readlink "/proc/$kelvane/exe")" = "$work/app/Kelvane" ]; }
check "the browser starts again from its new program file" wait_for 30 running_new
check "and shows its window" wait_for 30 shown "$kelvane"
check "one browser runs" test "$(pgrep -f "^$work/app/Kelvane\$")" = "$kelvane"
report_checks
