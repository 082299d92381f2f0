#!/usr/bin/env bash
# Runs a test program on an X server of its own (Xvfb on the first free
# display), so that tests running side by side neither cover each other's
# windows nor share the pointer. The server ends with the program.
#   own-display.sh PROGRAM [ARGUMENT...]
set -uo pipefail
fifo=$(mktemp -u "${TMPDIR:-/tmp}/own-display.XXXXXX")
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$fifo"' EXIT
trap 'kill "${program:-}" 2>/dev/null; exit 143' TERM INT
# Xvfb writes its display number once it accepts clients.
read -r -t 30 display <"$fifo" || { echo "own-display: Xvfb did not start" >&2; exit 1; }
rm -f "$fifo"
DISPLAY=":$display" "$@" &
program=$!
wait "$program"
