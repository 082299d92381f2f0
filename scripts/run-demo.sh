#!/usr/bin/env bash
# The main job: sets up, builds, and shows both programs as a school uses them.
#  1. A release of the current programs as the next version (velora-release,
#     signed with a throw-away demo CA) is served by demo-service.
#  2. The Debian package of this build is unpacked into a temporary root and
#     `velora --update` runs from it with a temporary HOME.
#  3. Ostrig lists the newer files, updates the user's copy and starts
#     Kelvane, which opens the welcome page.
# With no display it runs under its own Xvfb, saves a screenshot of each stage
# (build/demo-1-updater.png, build/demo-2-browser.png, and build/demo-3-teacher-lock.png
# once the teacher has locked the pupil) and prints what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --demo
# The programs, the demo's tools and the package's files; no tests, no
# benchmarks, no fuzz targets (the test run turns them on again in build/).
bash scripts/build.sh -DBUILD_TESTING=OFF
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
source scripts/common.sh
bin=build/bin
newer=$(next_version "$version")
deb="build/package/velora_${version}_amd64.deb"
echo "demo: building the package $deb"
(cd build && cpack -G DEB -B package >package.log 2>&1) || { cat build/package.log; exit 1; }

work=$(mktemp -d -t velora-demo.XXXXXX)
cleanup() {
  stop_pids_under "$work" || true  # everything started from the demo's folders
  [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# 1. The release, served slowly enough to watch the progress bar.
build/bin/velora-demo-ca "$work/ca" >/dev/null
mkdir -p "$work/dist"
for program in Kelvane Ostrig; do
  # Released as the package ships them: stripped, with the version note kept.
  strip -o "$work/dist/$program" "build/bin/$program"
  python3 scripts/set-version-note.py "$work/dist/$program" "$newer"
done
build/bin/velora-release --input "$work/dist" --cert "$work/ca/demo-signer.pem" --key "$work/ca/demo-signer.key" \
  --output "$work/updates" >/dev/null
# The pupil's account, the parent's password and the pupil id the school's pages carry.
account=20240001
parent_password=jiazhang123
start_demo_service --update-dir "$work/updates" --throttle 128 --account "$account:$parent_password" --pupil "$account"
echo "demo: release $newer of Kelvane and Ostrig served by demo-service on 127.0.0.1:$port"

# 2. The installation: the package unpacked, the school's settings in its deploy.ini.
root="$work/root"
dpkg-deb -x "$deb" "$root"
demo_service_ini "system_dir = $work/system" "trust_ca_file = $work/ca/demo-ca.pem" \
  "signer_subject = $(openssl x509 -in "$work/ca/demo-signer.pem" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')" \
  >"$root/etc/velora/deploy.ini"
export HOME="$work/home"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME VELORA_DEPLOY
copy="$HOME/.local/share/velora"
echo "demo: package $version unpacked into $root; HOME=$HOME"

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  wait_for 10 xdpyinfo >/dev/null 2>&1
fi
shot() {  # shot FILE WHAT
  if [ "$headless" = 1 ]; then
    import -window root "build/$1" && echo "demo: screenshot of $2 saved to build/$1"
  fi
}

# 3. velora --update: Ostrig on the user's copy, then Kelvane.
"$root/usr/bin/velora" --update &
updater_title="Velora锁屏浏览器升级程序"
welcome_title="Kelvane 在线学校 - 登录"
if wait_for 60 xdotool search --name "^$updater_title\$" >/dev/null; then
  echo "demo: velora made the user's copy $copy (Kelvane $version) and started its Ostrig"
else
  echo "demo: Ostrig did not show its window" >&2
fi
if wait_for 60 grep -qs "^GET /update/files/" "$work/requests.log"; then
  sleep 1  # the list is filled and the first file under way
  shot demo-1-updater.png "Ostrig's list of newer files"
fi
if wait_for 180 xdotool search --name "^$welcome_title\$" >/dev/null; then
  sleep 2  # let the page paint
  shot demo-2-browser.png "Kelvane on the welcome page"
  if cmp -s "$copy/Kelvane" "$work/updates/files/Kelvane"; then
    echo "demo: Ostrig updated the user's copy to $newer and started its Kelvane: window \"$welcome_title\""
  fi
  dpkg-deb -e "$deb" "$work/control"
  (cd "$root" && grep -v ' etc/' "$work/control/md5sums" | md5sum --quiet -c - >/dev/null 2>&1) &&
    echo "demo: the package's own programs in $root/usr/lib/velora are untouched"
else
  echo "demo: Kelvane did not show the welcome page" >&2
fi
echo "demo: parent lock: press 锁屏 and enter account $account with parent password $parent_password;"
echo "demo:   the button then reads 解锁 and the close button refuses (press it again with the same pair to unlock)"
echo "demo: teacher lock: open http://127.0.0.1:$port/teacher.html in any browser and lock pupil $account;"
echo "demo:   within a few seconds the lock button hides and 退出 refuses; unlock there to bring it back"
if [ "$headless" = 1 ]; then
  # Headless, the teacher locks the pupil, so the last screenshot shows the lock button hidden.
  curl -s -o /dev/null -d "uid=$account&do=lock" "http://127.0.0.1:$port/teacher.html" &&
    echo "demo: the teacher locked pupil $account on http://127.0.0.1:$port/teacher.html"
  sleep "${DEMO_LOCK_SECONDS:-8}"
  shot demo-3-teacher-lock.png "Kelvane under the teacher lock"
fi
echo "demo: requests seen by demo-service:"; sed 's/^/  /' "$work/requests.log"

if [ "$headless" = 0 ]; then
  echo "demo: close Kelvane to end the demo"
  while [ -n "$(pids_under "$work")" ]; do sleep 1; done
fi
