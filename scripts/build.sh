#!/usr/bin/env bash
# Configures and builds everything into build/ (the programs land in build/bin/),
# tests included, or into the folder VELORA_BUILD_DIR names; arguments go to
# cmake (-DBUILD_TESTING=OFF: the programs only). With
# VELORA_BUILD_TARGETS (names separated by blanks) only those targets and what
# they need are built.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${VELORA_BUILD_DIR:-build}
generator=()
command -v ninja >/dev/null && [ ! -f "$dir/Makefile" ] && generator=(-G Ninja)
# A compiler cache, when the machine has one, speeds up rebuilds in several checkouts.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Line tables only (-g1): stacks of sanitizer reports, crashes and gdb name
# files and lines, and the compiler spends about a quarter less time than on
# full debug information, which only an interactive debugging session needs
# (give -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" for one).
debug_flags="-O2 -g1 -DNDEBUG"
cmake -S . -B "$dir" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORA_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$debug_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$debug_flags" \
  -DBUILD_TESTING=ON "$@" >/dev/null
targets=()
[ -z "${VELORA_BUILD_TARGETS:-}" ] || read -r -a targets <<<"--target $VELORA_BUILD_TARGETS"
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
