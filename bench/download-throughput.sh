#!/usr/bin/env bash
# Download throughput: a 1 GiB file (BENCH_MIB) over loopback from
# demo-service, saved by Kelvane's real window and engine (download-bench)
# against curl writing the same URL to disk, and against a bare WebKitGTK
# context downloading it (bare-download: the engine's own ceiling, since the
# engine's network process writes the file), in the same run, BENCH_RUNS (5)
# times each, alternating which goes first. Kelvane's time runs from the
# request to the file in place under its final name (the partial file moved);
# its window's main loop is watched by a 5 ms timer throughout, and the
# longest stall (time beyond the 5 ms period between two ticks) is reported.
# Prints every run, the medians and the ratio of Kelvane's throughput to curl's.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${BENCH_MIB:-1024}
runs=${BENCH_RUNS:-5}
bin=${BENCH_BIN:-build/bin}
[ -x "$bin/download-bench" ] && [ -x "$bin/bare-download" ] && [ -x "$bin/demo-service" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi

work=$(mktemp -d "${BENCH_TMPDIR:-${TMPDIR:-/tmp}}/kelvane-dl-bench.XXXXXX")
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

need_mib=$((mib * 3 + 64))
avail_mib=$(df -Pm "$work" | awk 'NR==2 {print $4}')
[ "$avail_mib" -ge "$need_mib" ] || { echo "bench: needs ${need_mib} MiB free in $work, has ${avail_mib}" >&2; exit 1; }

mkdir -p "$work/updates/files" "$work/out"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/updates/files/big.bin"
bytes=$((mib * 1024 * 1024))
"$bin/demo-service" --port-file "$work/port" --update-dir "$work/updates" >/dev/null &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
url="http://127.0.0.1:$port/update/files/big.bin"
printf '[service]\nweb_host = 127.0.0.1:%s\nmobile_host = 127.0.0.1:%s\n' "$port" "$port" > "$work/deploy.ini"

now() { date +%s.%N; }
calc() { awk "BEGIN {print $*}"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mib_s() { printf '%.0f' "$(calc "$bytes / 1048576 / $1")"; }

run_curl() {
  rm -f "$work/out/curl.bin"
  local t0 t1; t0=$(now)
  curl -sf -o "$work/out/curl.bin" "$url"
  t1=$(now)
  curl_secs+=("$(calc "$t1 - $t0")")
  rm -f "$work/out/curl.bin"
}

run_bare() {
  rm -f "$work/out/bare.bin"
  local line
  line=$("$bin/bare-download" "$url" "$work/out/bare.bin" 2>>"$work/bare.err" | tail -1)
  bare_secs+=("$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")")
  rm -f "$work/out/bare.bin"
}

run_kelvane() {
  rm -f "$work/out/big.bin"
  local line
  line=$(cd "$work" && VELORA_DEPLOY="$work/deploy.ini" "$OLDPWD/$bin/download-bench" "$url" "$work/out/big.bin" 2>>"$work/kelvane.err" | tail -1)
  cmp -s "$work/out/big.bin" "$work/updates/files/big.bin" || { echo "bench: Kelvane's file differs: $line" >&2; exit 1; }
  kelvane_secs+=("$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")")
  kelvane_stall+=("$(sed -n 's/.*max_stall_ms=\([0-9.]*\).*/\1/p' <<<"$line")")
  kelvane_p99+=("$(sed -n 's/.*p99_stall_ms=\([0-9.]*\).*/\1/p' <<<"$line")")
  kelvane_cpu+=("$(sed -n 's/.*ui_cpu_s=\([0-9.]*\).*/\1/p' <<<"$line")")
  rm -f "$work/out/big.bin"
}

curl_secs=(); bare_secs=(); kelvane_secs=(); kelvane_stall=(); kelvane_p99=(); kelvane_cpu=()
echo "bench: one file of $mib MiB, $runs runs each"
for r in $(seq 1 "$runs"); do
  if [ $((r % 2)) -eq 1 ]; then run_curl; run_bare; run_kelvane; else run_kelvane; run_bare; run_curl; fi
  printf 'run %d: curl %.2f s, bare engine %.2f s, Kelvane %.2f s (longest main-loop stall %s ms, p99 %s ms)\n' "$r" \
    "${curl_secs[-1]}" "${bare_secs[-1]}" "${kelvane_secs[-1]}" "${kelvane_stall[-1]}" "${kelvane_p99[-1]}"
done
c=$(median "${curl_secs[@]}"); b=$(median "${bare_secs[@]}"); k=$(median "${kelvane_secs[@]}")
s=$(median "${kelvane_stall[@]}"); worst=$(printf '%s\n' "${kelvane_stall[@]}" | sort -g | tail -1)
printf 'median curl:    %.2f s (%s MiB/s)\n' "$c" "$(mib_s "$c")"
printf 'median bare engine: %.2f s (%s MiB/s)\n' "$b" "$(mib_s "$b")"
printf 'median Kelvane: %.2f s (%s MiB/s)\n' "$k" "$(mib_s "$k")"
printf 'ratio Kelvane/curl throughput: %.2f (aim: 0.80 or more)\n' "$(calc "$c / $k")"
printf 'ratio bare engine/curl throughput: %.2f; Kelvane/bare engine: %.2f\n' "$(calc "$c / $b")" "$(calc "$b / $k")"
printf 'Kelvane main-loop stall: median of the longest %s ms, worst %s ms\n' "$s" "$worst"
printf "Kelvane's own process (user interface) CPU during the transfer: median %s s\n" "$(median "${kelvane_cpu[@]}")"
