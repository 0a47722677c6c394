#!/usr/bin/env bash
# Configures and builds into $1 (default build/) with any extra CMake arguments.
# MVR_JOBS sets the parallel jobs (default: all processors). Warnings are errors
# here (developers, test.sh, CI); pass -DMVR_WERROR=OFF to turn that off.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" "${generator[@]}" -DMVR_WERROR=ON "$@" >/dev/null
else
  cmake -S . -B "$build_dir" -DMVR_WERROR=ON "$@" >/dev/null
fi
cmake --build "$build_dir" -j "${MVR_JOBS:-$(nproc)}"
