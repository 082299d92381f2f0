# Shell helpers shared by the demo and the end-to-end tests (sourced, not run).

# The windows' titles are Chinese, and xdotool turns a title into the locale's
# character set before it compares: in a shell without a UTF-8 locale (a fresh
# Debian machine sets none) no window is ever found by its title.
case "$(locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

# wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds; false when time runs out.
wait_for() {
  local until=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $until ]; do "$@" && return 0; sleep 0.2; done
  return 1
}

# pids_under DIR: the processes whose program file lies under DIR, i.e. the
# ones started from a folder this script made (found by id, never by name).
pids_under() {
  local exe pid
  for exe in /proc/[0-9]*/exe; do
    pid=${exe#/proc/}; pid=${pid%/exe}
    case "$(readlink "$exe" 2>/dev/null)" in "$1"/*) echo "$pid" ;; esac
  done
}

# stop_pids_under DIR: ends those processes, waiting up to 5 s before killing.
stop_pids_under() {
  local pids
  pids=$(pids_under "$1")
  [ -z "$pids" ] && return 0
  kill $pids 2>/dev/null || true
  wait_for 5 test -z "$(pids_under "$1")" && return 0
  pids=$(pids_under "$1")
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}

# free_port: a port of 127.0.0.1 that was free a moment ago.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# next_version A.B.C.D: the version with its last part one higher.
next_version() { echo "$1" | awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3, $4 + 1 }'; }

# start_demo_service [SWITCH...]: starts $bin/demo-service on a free port of
# 127.0.0.1 (its port file and request log in $work, the switches passed on)
# and waits for it to listen; sets $port and $service_pid. False when it did
# not start within 10 s.
start_demo_service() {
  "$bin/demo-service" --port 0 --port-file "$work/port" --log "$work/requests.log" "$@" >/dev/null &
  service_pid=$!
  if ! wait_for 10 test -s "$work/port"; then
    echo "demo-service did not start" >&2
    return 1
  fi
  port=$(cat "$work/port")
}

# demo_service_ini [LINE...]: the settings of a program that uses the
# demo-service at 127.0.0.1:$port for all its hosts, with LINEs (such as
# "system_dir = ...") in its [system] section; written to standard output.
demo_service_ini() {
  printf '[service]\nweb_host = 127.0.0.1:%s\nmobile_host = 127.0.0.1:%s\nupdate_host = 127.0.0.1:%s\n[system]\n' \
    "$port" "$port" "$port"
  [ $# -eq 0 ] || printf '%s\n' "$@"
}
