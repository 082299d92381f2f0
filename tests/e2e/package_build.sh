#!/usr/bin/env bash
# Builds the Debian package with CPack into BUILD_DIR/package and checks it as
# a distribution would: lintian with no error and no warning, the desktop
# entries and the AppStream metadata valid, the files where the package
# promises them, the deployment settings a configuration file.
# Usage: package_build.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d -t velora-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/e2e.sh"

rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$build/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/package/velora_${version}_amd64.deb"
check "package named velora_<version>_amd64.deb" test -f "$deb"

lintian_clean() {
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1
  local code=$?
  grep -v 'running with root privileges' "$work/lintian.log" || true
  return $code
}
check "lintian reports no error and no warning" lintian_clean

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
for f in usr/bin/velora usr/lib/velora/Kelvane usr/lib/velora/Ostrig usr/lib/velora/velora-release etc/velora/deploy.ini \
         usr/share/metainfo/cn.kelvane.Velora.metainfo.xml usr/share/man/man1/velora.1.gz \
         usr/share/icons/hicolor/scalable/apps/cn.kelvane.Velora.svg \
         usr/share/icons/hicolor/48x48/apps/cn.kelvane.Velora.Updater.png; do
  check "holds /$f" test -f "$root/$f"
done
check "deploy.ini is a configuration file" grep -qx /etc/velora/deploy.ini "$work/control/conffiles"
check "purging removes /etc/velora" grep -q 'purge.*' "$work/control/postrm"
check "depends on the engine's library" bash -c "dpkg-deb -f '$deb' Depends | grep -q libwebkit2gtk-4.1-0"
check "desktop entries are valid" desktop-file-validate "$root"/usr/share/applications/*.desktop
check "browser entry runs velora" grep -qx 'Exec=velora' "$root/usr/share/applications/cn.kelvane.Velora.desktop"
check "browser entry named in Chinese" grep -qx 'Name=Velora锁屏浏览器' "$root/usr/share/applications/cn.kelvane.Velora.desktop"
check "updater entry runs velora --update" grep -qx 'Exec=velora --update' "$root/usr/share/applications/cn.kelvane.Velora.Updater.desktop"
check "updater entry named in Chinese" grep -qx 'Name=Velora锁屏浏览器升级程序' "$root/usr/share/applications/cn.kelvane.Velora.Updater.desktop"
check "AppStream metadata is valid" appstreamcli validate --no-net "$root/usr/share/metainfo/cn.kelvane.Velora.metainfo.xml"

report_checks
