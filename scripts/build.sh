#!/usr/bin/env bash
# Configures and builds everything into build/ (the programs land in build/bin/).
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
command -v ninja >/dev/null && [ ! -f build/Makefile ] && generator=(-G Ninja)
# A compiler cache, when the machine has one, speeds up rebuilds in several checkouts.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORA_WERROR=ON "$@" >/dev/null
cmake --build build --parallel "$(nproc)"
