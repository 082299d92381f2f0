#!/usr/bin/env bash
# Download throughput: a 1 GiB file (BENCH_MIB) over loopback from
# demo-service, saved by Kelvane's real window and engine (download-bench)
# against curl writing the same URL to disk, and against a bare WebKitGTK
# context downloading it (bare-download: the engine's own ceiling, since the
# engine's network process writes the file), in the same run, BENCH_RUNS (5)
# times each, alternating which goes first. Kelvane's time runs from the
# request to the file in place under its final name (the partial file moved);
# its window's main loop is watched by a 5 ms timer throughout, and the
# longest stall (time beyond the 5 ms period between two ticks) is reported
# with the moment it began. Prints every run, the medians, the ratio of
# Kelvane's throughput to curl's and to the bare engine's, and where the
# processor time goes: the engine's network process, the user-interface
# process (Kelvane's beside the bare engine's: the difference is the window,
# the bar and our handler) and the page's web process; and Kelvane's peak
# memory.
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
  # The stacks taken during stalls (DOWNLOAD_STALL_STACKS=1) go to standard error.
  [ -z "${DOWNLOAD_STALL_STACKS:-}" ] || cat "$work/kelvane.err" >&2 2>/dev/null || true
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
# The value of `name=` in a line of key=value pairs.
field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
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
  bare_secs+=("$(field seconds "$line")")
  bare_ui+=("$(field ui_cpu_s "$line")")
  bare_net+=("$(field net_cpu_s "$line")")
  rm -f "$work/out/bare.bin"
}

run_kelvane() {
  rm -f "$work/out/big.bin"
  local line
  line=$(cd "$work" && VELORA_DEPLOY="$work/deploy.ini" "$OLDPWD/$bin/download-bench" "$url" "$work/out/big.bin" 2>>"$work/kelvane.err" | tail -1)
  cmp -s "$work/out/big.bin" "$work/updates/files/big.bin" || { echo "bench: Kelvane's file differs: $line" >&2; exit 1; }
  kelvane_secs+=("$(field seconds "$line")")
  kelvane_stall+=("$(field max_stall_ms "$line")")
  kelvane_stall_at+=("$(field max_stall_at_ms "$line")")
  kelvane_stall_busy+=("$(field max_stall_busy_ms "$line")")
  kelvane_stall_waiting+=("$(field max_stall_waiting_ms "$line")")
  kelvane_busy+=("$(field max_busy_ms "$line")")
  kelvane_busy_at+=("$(field max_busy_at_ms "$line")")
  kelvane_entry+=("$(field entry_ms "$line")")
  kelvane_end+=("$(field engine_end_ms "$line")")
  kelvane_p99+=("$(field p99_stall_ms "$line")")
  kelvane_cpu+=("$(field ui_cpu_s "$line")")
  kelvane_net+=("$(field net_cpu_s "$line")")
  kelvane_web+=("$(field web_cpu_s "$line")")
  kelvane_rss+=("$(field ui_peak_mib "$line")")
  kelvane_net_rss+=("$(field net_peak_mib "$line")")
  rm -f "$work/out/big.bin"
}

curl_secs=(); bare_secs=(); bare_ui=(); bare_net=(); kelvane_secs=(); kelvane_stall=(); kelvane_stall_at=()
kelvane_entry=(); kelvane_end=(); kelvane_p99=(); kelvane_cpu=(); kelvane_net=(); kelvane_web=(); kelvane_rss=()
kelvane_net_rss=(); kelvane_stall_busy=(); kelvane_stall_waiting=(); kelvane_busy=(); kelvane_busy_at=()
echo "bench: one file of $mib MiB, $runs runs each; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq 1 "$runs"); do
  if [ $((r % 2)) -eq 1 ]; then run_curl; run_bare; run_kelvane; else run_kelvane; run_bare; run_curl; fi
  printf 'run %d: curl %.2f s, bare engine %.2f s, Kelvane %.2f s\n' "$r" "${curl_secs[-1]}" "${bare_secs[-1]}" \
    "${kelvane_secs[-1]}"
  printf '  Kelvane: entry at %s ms, engine end at %s ms; longest main-loop stall %s ms at %s ms' "${kelvane_entry[-1]}" \
    "${kelvane_end[-1]}" "${kelvane_stall[-1]}" "${kelvane_stall_at[-1]}"
  printf ' (%s ms working, %s ms waiting for a processor, %s ms blocked); p99 %s ms;' "${kelvane_stall_busy[-1]}" \
    "${kelvane_stall_waiting[-1]}" \
    "$(calc "((b = ${kelvane_stall[-1]} - ${kelvane_stall_busy[-1]} - ${kelvane_stall_waiting[-1]}) > 0 ? b : 0)")" \
    "${kelvane_p99[-1]}"
  printf ' longest work %s ms at %s ms\n' "${kelvane_busy[-1]}" "${kelvane_busy_at[-1]}"
done
c=$(median "${curl_secs[@]}"); b=$(median "${bare_secs[@]}"); k=$(median "${kelvane_secs[@]}")
s=$(median "${kelvane_stall[@]}"); worst=$(printf '%s\n' "${kelvane_stall[@]}" | sort -g | tail -1)
printf 'median curl:    %.2f s (%s MiB/s)\n' "$c" "$(mib_s "$c")"
printf 'median bare engine: %.2f s (%s MiB/s)\n' "$b" "$(mib_s "$b")"
printf 'median Kelvane: %.2f s (%s MiB/s)\n' "$k" "$(mib_s "$k")"
printf 'ratio Kelvane/curl throughput: %.2f (aim: 0.80 or more)\n' "$(calc "$c / $k")"
printf 'ratio bare engine/curl throughput: %.2f; Kelvane/bare engine: %.2f\n' "$(calc "$c / $b")" "$(calc "$b / $k")"
printf 'Kelvane main-loop stall: median of the longest %s ms, worst %s ms\n' "$s" "$worst"
printf 'Kelvane main-loop work: median of the longest piece %s ms, worst %s ms (aim: none over 50 ms)\n' \
  "$(median "${kelvane_busy[@]}")" "$(printf '%s\n' "${kelvane_busy[@]}" | sort -g | tail -1)"
echo "processor time, medians (network process / user-interface process / page's web process):"
printf '  bare engine: %s s / %s s\n' "$(median "${bare_net[@]}")" "$(median "${bare_ui[@]}")"
printf '  Kelvane:     %s s / %s s / %s s\n' "$(median "${kelvane_net[@]}")" "$(median "${kelvane_cpu[@]}")" \
  "$(median "${kelvane_web[@]}")"
printf '  ours (Kelvane user interface beyond the bare engine): %.2f s\n' \
  "$(calc "$(median "${kelvane_cpu[@]}") - $(median "${bare_ui[@]}")")"
printf 'Kelvane peak memory: user interface %s MiB, network process %s MiB (medians)\n' \
  "$(median "${kelvane_rss[@]}")" "$(median "${kelvane_net_rss[@]}")"
