# Helpers of the end-to-end scripts (sourced): counted checks, bounded waits,
# and a clean-up that ends every process started and removes the work folder.
passed=0
failed=0
pids=()
work=$(mktemp -d -t kelvane-e2e.XXXXXX)
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

wait_for() {  # wait_for SECONDS COMMAND...
  local until=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $until ]; do "$@" && return 0; sleep 0.2; done
  return 1
}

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
