#!/usr/bin/env bash
# Sets up, builds and runs every test headless: unit tests, GUI tests with the
# real engine under Xvfb, and end-to-end tests of the built programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
cd build
# One private X server and D-Bus session for the whole run; both end with it.
exec env -u DISPLAY -u WAYLAND_DISPLAY \
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- ctest --output-on-failure --timeout 600 "$@"
