#!/usr/bin/env bash
# Update throughput: Ostrig updating files that total BENCH_TOTAL_MIB (1024)
# from demo-service, against curl fetching the same URLs one after another
# (one curl process, one connection), in the same run, BENCH_RUNS (5) times
# each, alternating which goes first. Prints every run, the medians, the
# ratio of Ostrig's throughput to curl's, Ostrig's peak memory (maximum
# resident set size from /usr/bin/time -v), and the longest stall of Ostrig's
# main loop: the same update through Ostrig's window and session in one
# process (update-stall), whose 5 ms timer reports the longest time beyond its
# period between two ticks. The first file is a signed program image, so the
# signature check of a large file is part of every run. With
# UPDATE_STALL_STACKS=1 the main thread's stack is printed during every stall
# of update-stall, into the file BENCH_STALL_ERR names (kept after the run).
#
# Ostrig's wall time includes what a real update costs besides the transfer:
# start-up, the 600 ms wait before the manifest check, and the flush of each
# file to disk before it is renamed into place (curl flushes nothing). The
# transfer-only figure leaves out the start-up and the wait: it is timed from
# the first file request that demo-service logs to Ostrig's exit. A second
# peer, curl followed by "sync -d" of its files, does the same disk work as
# Ostrig's flushes.
#
# Disk use: the files once, plus one copy being written (removed after each
# run); everything lives in one temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
total_mib=${BENCH_TOTAL_MIB:-1024}
runs=${BENCH_RUNS:-5}
file_count=${BENCH_FILES:-4}
bin=${BENCH_BIN:-build/bin}
[ -x "$bin/Ostrig" ] && [ -x "$bin/demo-service" ] && [ -x "$bin/update-stall" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi
# A desktop session has a message bus; without one the toolkit's accessibility
# bridge spends seconds looking for it, which no user would see.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d "${BENCH_TMPDIR:-${TMPDIR:-/tmp}}/ostrig-bench.XXXXXX")
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

need_mib=$((total_mib * 2 + 64))
avail_mib=$(df -Pm "$work" | awk 'NR==2 {print $4}')
[ "$avail_mib" -ge "$need_mib" ] || { echo "bench: needs ${need_mib} MiB free in $work, has ${avail_mib}" >&2; exit 1; }

mkdir -p "$work/dist"
per_file=$((total_mib / file_count))
urls=()
# The first file: a program image (signed by velora-release, checked by Ostrig)
# padded to size; the others are data files. None is compressible.
image_size=$(stat -c %s "$bin/demo-service")
{ cat "$bin/demo-service"; head -c $((per_file * 1024 * 1024 - image_size)) /dev/urandom; } > "$work/dist/data1.bin"
for i in $(seq 2 "$file_count"); do
  { printf 'D'; head -c $((per_file * 1024 * 1024 - 1)) /dev/urandom; } > "$work/dist/data$i.bin"
done
# A signed release, as a school publishes it: Ostrig checks the release index
# and the size and SHA-256 of every file as it arrives.
"$bin/velora-demo-ca" "$work/ca" >/dev/null
"$bin/velora-release" --input "$work/dist" --cert "$work/ca/demo-signer.pem" --key "$work/ca/demo-signer.key" \
  --output "$work/updates" >/dev/null
rm -rf "$work/dist"
bytes=$(cat "$work"/updates/files/data*.bin | wc -c)

"$bin/demo-service" --port-file "$work/port" --log "$work/requests.log" --update-dir "$work/updates" >/dev/null &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
for i in $(seq 1 "$file_count"); do urls+=("http://127.0.0.1:$port/update/files/data$i.bin"); done
printf '[service]\nupdate_host = 127.0.0.1:%s\nweb_host = ostrig-bench.test\n[system]\nsystem_dir = %s\ntrust_ca_file = %s\n' \
  "$port" "$work/system" "$work/ca/demo-ca.pem" > "$work/deploy.ini"

now() { date +%s.%N; }
calc() { awk "BEGIN {print $*}"; }
peak_kib() { awk -F': *' '/Maximum resident set size/ {print $2}' "$1"; }

run_curl() {
  rm -rf "$work/out"; mkdir -p "$work/out"
  local args=() i=1
  for u in "${urls[@]}"; do args+=(-o "$work/out/data$i.bin" "$u"); i=$((i + 1)); done
  local t0 t1 t2; t0=$(now)
  /usr/bin/time -v -o "$work/curl.time" curl -sf "${args[@]}"
  t1=$(now)
  sync -d "$work"/out/*
  t2=$(now)
  curl_secs+=("$(calc "$t1 - $t0")")
  curl_flush_secs+=("$(calc "$t2 - $t0")")
  rm -rf "$work/out"
}

run_ostrig() {
  rm -rf "$work/app"; mkdir -p "$work/app"; cp "$bin/Ostrig" "$work/app/"
  : > "$work/requests.log"
  local t0 t1 first; t0=$(now)
  ( until grep -q 'GET /update/files/' "$work/requests.log"; do sleep 0.005; done; now > "$work/first-request" ) &
  local watcher=$!
  VELORA_DEPLOY="$work/deploy.ini" VELORA_MESSAGEBOX_LOG="$work/boxes.log" \
    /usr/bin/time -v -o "$work/ostrig.time" "$work/app/Ostrig"
  t1=$(now)
  kill "$watcher" 2>/dev/null || true; wait "$watcher" 2>/dev/null || true
  first=$(cat "$work/first-request" 2>/dev/null || echo "$t0")
  [ ! -s "$work/boxes.log" ] || { echo "bench: Ostrig reported: $(cat "$work/boxes.log")" >&2; exit 1; }
  for i in $(seq 1 "$file_count"); do
    cmp -s "$work/app/data$i.bin" "$work/updates/files/data$i.bin" || { echo "bench: data$i.bin differs" >&2; exit 1; }
  done
  ostrig_secs+=("$(calc "$t1 - $t0")")
  ostrig_transfer_secs+=("$(calc "$t1 - $first")")
  ostrig_peak+=("$(peak_kib "$work/ostrig.time")")
  rm -rf "$work/app" "$work/first-request"
}

run_stall() {
  rm -rf "$work/app"; mkdir -p "$work/app"
  local line
  local err=${BENCH_STALL_ERR:-$work/stall.err}
  line=$(VELORA_DEPLOY="$work/deploy.ini" "$bin/update-stall" "$work/app" 2>>"$err" | tail -1) ||
    { echo "bench: update-stall failed: $(tail -5 "$err")" >&2; exit 1; }
  for i in $(seq 1 "$file_count"); do
    cmp -s "$work/app/data$i.bin" "$work/updates/files/data$i.bin" || { echo "bench: update-stall: data$i.bin differs" >&2; exit 1; }
  done
  ostrig_stall+=("$(sed -n 's/.*max_stall_ms=\([0-9.]*\).*/\1/p' <<<"$line")")
  ostrig_p99+=("$(sed -n 's/.*p99_stall_ms=\([0-9.]*\).*/\1/p' <<<"$line")")
  ostrig_stall_at+=("$(sed -n 's/.*worst_at_s=\([0-9.]*\).*/\1/p' <<<"$line")")
  rm -rf "$work/app"
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mib_s() { printf '%.0f' "$(calc "$bytes / 1048576 / $1")"; }

curl_secs=(); curl_flush_secs=(); ostrig_secs=(); ostrig_transfer_secs=(); ostrig_peak=(); ostrig_stall=(); ostrig_p99=(); ostrig_stall_at=()
echo "bench: $file_count files, $((bytes / 1048576)) MiB in all, $runs runs each"
for r in $(seq 1 "$runs"); do
  if [ $((r % 2)) -eq 1 ]; then run_curl; run_ostrig; else run_ostrig; run_curl; fi
  run_stall
  printf 'run %d: curl %.2f s (with flush %.2f s), Ostrig %.2f s (transfer %.2f s), Ostrig peak %d KiB, longest main-loop stall %s ms at %s s (p99 %s ms)\n' "$r" \
    "${curl_secs[-1]}" "${curl_flush_secs[-1]}" "${ostrig_secs[-1]}" "${ostrig_transfer_secs[-1]}" "${ostrig_peak[-1]}" \
    "${ostrig_stall[-1]}" "${ostrig_stall_at[-1]}" "${ostrig_p99[-1]}"
done

c=$(median "${curl_secs[@]}"); cf=$(median "${curl_flush_secs[@]}"); o=$(median "${ostrig_secs[@]}"); ot=$(median "${ostrig_transfer_secs[@]}")
peak=$(printf '%s\n' "${ostrig_peak[@]}" | sort -n | tail -1)
printf 'median curl:   %.2f s (%s MiB/s); with sync -d of its files %.2f s (%s MiB/s)\n' "$c" "$(mib_s "$c")" "$cf" "$(mib_s "$cf")"
printf 'median Ostrig: %.2f s (%s MiB/s) whole run; %.2f s (%s MiB/s) transfer only\n' "$o" "$(mib_s "$o")" "$ot" "$(mib_s "$ot")"
printf 'ratio Ostrig/curl throughput: %.2f whole run, %.2f transfer only\n' \
  "$(calc "$c / $o")" "$(calc "$c / $ot")"
printf 'ratio Ostrig/(curl + sync) throughput: %.2f whole run, %.2f transfer only (aim: 0.90 or more whole run)\n' \
  "$(calc "$cf / $o")" "$(calc "$cf / $ot")"
printf 'Ostrig main-loop stall: median of the longest %s ms, worst %s ms (aim: under 50 ms)\n' \
  "$(median "${ostrig_stall[@]}")" "$(printf '%s\n' "${ostrig_stall[@]}" | sort -g | tail -1)"
printf 'Ostrig peak memory: %d KiB (%.1f MiB; limit 100 MiB)\n' "$peak" "$(calc "$peak / 1024")"
[ "$peak" -lt $((100 * 1024)) ] || { echo "bench: peak memory above 100 MiB" >&2; exit 1; }
