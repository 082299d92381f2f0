# Helpers of the browser's end-to-end scripts (sourced): the shared shell
# helpers (counted checks, bounded waits), a clean-up that ends every process
# started and removes the work folder, and the school service and browser
# started the way every script needs them.
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e.sh"
pids=()
work=$(mktemp -d -t kelvane-e2e.XXXXXX)
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_demo_service() {  # start_demo_service [SWITCH...]: sets $port
  "$bin/demo-service" --port 0 --port-file "$work/port" --log "$work/requests.log" "$@" >/dev/null &
  pids+=($!)
  wait_for 10 test -s "$work/port"
  port=$(cat "$work/port")
}

write_deploy_ini() {  # the browser's settings: the school service at 127.0.0.1:$port
  cat > "$work/deploy.ini" <<INI
[service]
web_host = 127.0.0.1:$port
mobile_host = 127.0.0.1:$port
[system]
system_dir = $work/system
INI
}

start_kelvane() {  # start_kelvane LOG [VAR=VALUE...]: the built Kelvane in $work/run; sets $kelvane
  mkdir -p "$work/run"
  (cd "$work/run" && exec env VELORA_DEPLOY="$work/deploy.ini" "${@:2}" "$bin/Kelvane") >"$work/$1" 2>&1 &
  kelvane=$!
  pids+=($kelvane)
}
