#!/usr/bin/env bash
# The update folder needs nothing but a static web server: a release of the
# current programs (a newer version, signed with a throw-away CA) served by
# Debian's nginx on a free port of 127.0.0.1, with a configuration written
# in the README (its site text, taken from there), and Ostrig updating an
# installation of the current build from it; then the older release served
# again changes nothing, and velora-release --verify judges the folder.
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
mkdir -p "$work/dist" "$work/app" "$work/nginx" "$work/tls"
# The host's TLS files, where the README's site expects them (here self-signed).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=update.school.example" \
  -keyout "$work/tls/privkey.pem" -out "$work/tls/fullchain.pem" 2>/dev/null
for program in Kelvane Ostrig; do
  cp "$bin/$program" "$work/dist/$program"
  python3 "$src/scripts/set-version-note.py" "$work/dist/$program" "$newer"
  cp "$bin/$program" "$work/app/$program"  # the installation of the current build
done

# nginx in the foreground as one process of this user, everything under $work.
start_nginx() {
  port=$(free_port)
  tls_port=$(free_port)
  "$bin/velora-release" --input "$work/dist" --cert "$work/ca/demo-signer.pem" --key "$work/ca/demo-signer.key" \
    --output "$work/site" --base-url "http://127.0.0.1:$port/update/files" >/dev/null
  # The site exactly as the README gives it; only its paths, ports and certificate change.
  awk '/^<!-- nginx-site/ { site = 1; next } site && /^```$/ { if (open) exit; open = 1; next } open' "$src/README.md" |
    sed -e "s|listen 80;|listen 127.0.0.1:$port;|" -e "s|listen 443 ssl;|listen 127.0.0.1:$tls_port ssl;|" \
        -e "s|/etc/letsencrypt/live/update.school.example/|$work/tls/|" -e "s|/srv/velora/|$work/site/|" \
        >"$work/nginx/site.conf"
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
  include $work/nginx/site.conf;
}
CONF
  grep -q 'listen 127.0.0.1' "$work/nginx/site.conf" || return 1
  nginx -t -q -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" || return 1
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

subject=$(openssl x509 -in "$work/ca/demo-signer.pem" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
cat >"$work/deploy.ini" <<INI
[service]
web_host = 127.0.0.1:$port
update_host = 127.0.0.1:$port
[system]
trust_ca_file = $work/ca/demo-ca.pem
system_dir = $work/system
signer_subject = $subject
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
check "nginx served the release index" grep -q '"GET /update/Kelvane/index.sig HTTP/1.1" 200' "$work/nginx/access.log"
check "the TLS port serves the files" curl -skf -o /dev/null "https://127.0.0.1:$tls_port/update/files/Kelvane"
check "--verify passes the published folder" "$bin/velora-release" --verify "$work/site" --ca "$work/ca/demo-ca.pem" \
  --subject "$subject"

# The older release (a lower serial) served again: nothing changes, and the browser is started.
cp -r "$work/site" "$work/newer-site"
"$bin/velora-release" --input "$work/dist" --cert "$work/ca/demo-signer.pem" --key "$work/ca/demo-signer.key" \
  --output "$work/site" --base-url "http://127.0.0.1:$port/update/files" --serial 1 >/dev/null
cp "$work/app/Kelvane" "$work/Kelvane.updated"
set +e
VELORA_DEPLOY="$work/deploy.ini" VELORA_MESSAGEBOX_LOG="$work/boxes.log" timeout 120 "$work/app/Ostrig"
code=$?
set -e
check "Ostrig ends after refusing the older index" test "$code" -eq 0
check "the refusal names the release index" grep -q '发布索引' "$work/boxes.log"
check "the browser is unchanged" cmp -s "$work/app/Kelvane" "$work/Kelvane.updated"

# A tampered upload: --verify names the changed file.
echo tampered >>"$work/newer-site/files/Kelvane"
set +e
verdicts=$("$bin/velora-release" --verify "$work/newer-site" --ca "$work/ca/demo-ca.pem")
code=$?
set -e
check "--verify fails a tampered folder" test "$code" -ne 0
check "--verify names the changed file" grep -q '^FAIL  Kelvane' <<<"$verdicts"

report_checks
