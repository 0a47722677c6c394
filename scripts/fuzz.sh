#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs one of them
# on its committed corpus for a while (default 60 seconds).
# Usage: scripts/fuzz.sh NAME [SECONDS]     e.g. scripts/fuzz.sh memory_stream_fuzz 30
# New inputs go to build-fuzz/corpus/NAME/, crashes to fuzz/artifacts/ (not committed).
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/fuzz.sh NAME [SECONDS]}
seconds=${2:-60}
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DMVR_BUILD_FUZZ=ON
mkdir -p "build-fuzz/corpus/$name" "fuzz/corpus/$name" fuzz/artifacts
exec "build-fuzz/fuzz/$name" -max_total_time="$seconds" -artifact_prefix=fuzz/artifacts/ \
  "build-fuzz/corpus/$name" "fuzz/corpus/$name"
