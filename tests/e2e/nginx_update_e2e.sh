#!/usr/bin/env bash
# The update folder needs nothing but a static web server: a release of the
# current programs (a newer version, signed with a throw-away CA) served by
# Debian's nginx on a free port of 127.0.0.1, with a configuration written
# here, and Ostrig updating an installation of the current build from it.
# Usage: nginx_update_e2e.sh BUILD_DIR   (needs a display)
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
src=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
work=$(mktemp -d -t velora-nginx.XXXXXX)
source "$src/tests/support/e2e.sh"
newer=$(next_version "$version")
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  stop_pids_under "$work" || true  # what Ostrig started from the installation
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The release: the current programs as version $newer.
"$bin/velora-demo-ca" "$work/ca" >/dev/null
mkdir -p "$work/dist" "$work/app" "$work/nginx"
for program in Kelvane Ostrig; do
  cp "$bin/$program" "$work/dist/$program"
  python3 "$src/scripts/set-version-note.py" "$work/dist/$program" "$newer"
  cp "$bin/$program" "$work/app/$program"  # the installation of the current build
done

# nginx in the foreground as one process of this user, everything under $work.
start_nginx() {
  port=$(free_port)
  "$bin/velora-release" --input "$work/dist" --cert "$work/ca/demo-signer.pem" --key "$work/ca/demo-signer.key" \
    --output "$work/site" --base-url "http://127.0.0.1:$port/update/files" >/dev/null
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    location = /update/Kelvane/v.php {
      alias $work/site/v.php;
      types {}
      default_type text/plain;
    }
    location /update/files/ {
      alias $work/site/files/;
      types {}
      default_type application/octet-stream;
    }
  }
}
CONF
  nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  wait_for 10 curl -sf -o /dev/null "http://127.0.0.1:$port/update/Kelvane/v.php"
}
for attempt in 1 2 3; do  # another program may take the port between the look and the bind
  start_nginx && break
  kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=
done
check "nginx serves the release" test -n "$nginx_pid"

headers=$(curl -s -D - -o "$work/manifest" "http://127.0.0.1:$port/update/Kelvane/v.php")
check "the manifest is served as text" grep -qi '^Content-Type: text/plain' <<<"$headers"
check "the manifest is served as it is, not run" cmp -s "$work/manifest" "$work/site/v.php"
check "the manifest lists the newer browser" grep -q "^Kelvane|$newer|http://127.0.0.1:$port/update/files/Kelvane" "$work/manifest"

cat >"$work/deploy.ini" <<INI
[service]
web_host = 127.0.0.1:$port
update_host = 127.0.0.1:$port
[system]
trust_ca_file = $work/ca/demo-ca.pem
signer_subject = $(openssl x509 -in "$work/ca/demo-signer.pem" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
INI
set +e
VELORA_DEPLOY="$work/deploy.ini" VELORA_MESSAGEBOX_LOG="$work/boxes.log" timeout 120 "$work/app/Ostrig"
code=$?
set -e
check "Ostrig ends after the update" test "$code" -eq 0
check "no warning was shown" test ! -s "$work/boxes.log"
check "the browser was updated" cmp -s "$work/app/Kelvane" "$work/site/files/Kelvane"
check "the updater was updated" cmp -s "$work/app/Ostrig" "$work/site/files/Ostrig"
check "the browser stays executable" test -x "$work/app/Kelvane"
check "nginx served the manifest" grep -q '"GET /update/Kelvane/v.php HTTP/1.1" 200' "$work/nginx/access.log"
check "nginx served the browser" grep -q '"GET /update/files/Kelvane HTTP/1.1" 200' "$work/nginx/access.log"

report_checks
