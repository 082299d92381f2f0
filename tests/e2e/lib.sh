# Helpers of the browser's end-to-end scripts (sourced): the shared shell
# helpers (counted checks, bounded waits, demo-service started), a clean-up
# that ends every process started and removes the work folder, and the
# browser started the way every script needs it.
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e.sh"
pids=()
work=$(mktemp -d -t kelvane-e2e.XXXXXX)
service_pid=
cleanup() {
  stop_pids_under "$work" || true
  for pid in "${pids[@]}" $service_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

write_deploy_ini() {  # the browser's settings: the school service at 127.0.0.1:$port
  demo_service_ini "system_dir = $work/system" >"$work/deploy.ini"
}

start_kelvane() {  # start_kelvane LOG [VAR=VALUE...]: the built Kelvane in $work/run; sets $kelvane
  mkdir -p "$work/run"
  (cd "$work/run" && exec env VELORA_DEPLOY="$work/deploy.ini" "${@:2}" "$bin/Kelvane") >"$work/$1" 2>&1 &
  kelvane=$!
  pids+=($kelvane)
}
