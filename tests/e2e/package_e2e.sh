#!/usr/bin/env bash
# The Debian package as a school uses it: unpacked with dpkg-deb -x into a
# temporary root, the launcher run from there with a temporary HOME against
# demo-service, observed from outside (window titles, files on disk, the
# requests demo-service saw, the environment and folder of the started browser).
# Usage: package_e2e.sh BUILD_DIR   (after package_build.sh; needs a display)
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
src=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/package/velora_${version}_amd64.deb"
work=$(mktemp -d -t velora-package-e2e.XXXXXX)
source "$src/tests/support/e2e.sh"
service_pid=
title="Kelvane 在线学校 - 登录"
stop_ours() { stop_pids_under "$work"; }
cleanup() {
  stop_ours || true
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The pid of the browser window showing the welcome page, once it is there.
browser_pid() { xdotool search --name "^$title\$" getwindowpid 2>/dev/null | head -1; }
browser_shown() { [ -n "$(browser_pid)" ]; }
same_file() { cmp -s "$1" "$2"; }
set_version() { python3 "$src/scripts/set-version-note.py" "$1" "$2"; }

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
velora="$root/usr/bin/velora"
export HOME="$work/home"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME VELORA_DEPLOY
copy="$HOME/.local/share/velora"
mkdir -p "$HOME" "$work/dist" "$work/updates"
"$bin/velora-demo-ca" "$work/ca" >/dev/null

start_demo_service --update-dir "$work/updates"
# The school's settings, as an administrator edits the package's configuration file.
demo_service_ini "trust_ca_file = $work/ca/demo-ca.pem" >"$root/etc/velora/deploy.ini"

# 1. velora: the user's copy is made and its browser shows the welcome page.
"$velora" >"$work/velora.log" 2>&1 &
check "velora shows the welcome page" wait_for 60 browser_shown
pid=$(browser_pid)
check "the browser runs from the user's copy" test "$(readlink "/proc/$pid/exe")" = "$copy/Kelvane"
check "the copy holds the packaged programs" same_file "$copy/Ostrig" "$root/usr/lib/velora/Ostrig"
check "the browser reads the package's settings" \
  grep -qzx "VELORA_DEPLOY=$root/etc/velora/deploy.ini" "/proc/$pid/environ"
check "the engine's cache is in the user's cache folder" wait_for 10 test -d "$HOME/.cache/velora/cache"
check "nothing was left beside the copy" test -z "$(ls -A "$HOME/.local/share" | grep -v -e '^velora$' -e '^\.velora\.lock$')"
stop_ours

# 2. velora --update: Ostrig on the copy updates it from demo-service and starts its browser.
newer=$(next_version "$version")
cp "$root/usr/lib/velora/Kelvane" "$work/dist/Kelvane"
set_version "$work/dist/Kelvane" "$newer"
"$bin/velora-release" --input "$work/dist" --cert "$work/ca/demo-signer.pem" --key "$work/ca/demo-signer.key" \
  --output "$work/updates" >/dev/null
: >"$work/requests.log"
"$velora" --update >"$work/update.log" 2>&1 &
updater=$!
check "the updater ends after the update" wait_for 60 bash -c "! kill -0 $updater 2>/dev/null"
check "the updater checked demo-service" grep -qx "GET /update/Kelvane/v.php" "$work/requests.log"
check "the copy's browser was updated" same_file "$copy/Kelvane" "$work/updates/files/Kelvane"
check "the updated browser shows the welcome page" wait_for 60 browser_shown
check "the started browser is the copy's" test "$(readlink "/proc/$(browser_pid)/exe")" = "$copy/Kelvane"
check "the package's programs are unchanged" \
  bash -c "cd '$root' && grep -v ' etc/' '$work/control/md5sums' | md5sum --quiet -c -"
stop_ours

# 3. A newer package refreshes the copy; an older one keeps it.
start_browser() {
  "$velora" >>"$work/velora.log" 2>&1 &
  wait_for 60 browser_shown
  local shown=$?
  stop_ours
  return $shown
}
set_version "$root/usr/lib/velora/Kelvane" "$(next_version "$newer")"
check "the browser starts after a package upgrade" start_browser
check "a newer package refreshes the copy" same_file "$copy/Kelvane" "$root/usr/lib/velora/Kelvane"
cp "$copy/Kelvane" "$work/refreshed"
set_version "$root/usr/lib/velora/Kelvane" "$version"
check "the browser starts after a package downgrade" start_browser
check "an older package keeps the copy" same_file "$copy/Kelvane" "$work/refreshed"

# 4. The updater never runs on the package's own folder.
set +e
XDG_DATA_HOME="$root/etc/velora/deploy.ini/data" "$velora" --update >"$work/refused.log" 2>&1
code=$?
set -e
check "--update without a copy of the user's own is refused" test "$code" -eq 1
check "the refusal says why" grep -q "nothing was started" "$work/refused.log"
check "nothing was started" test -z "$(pids_under "$work")"

report_checks
