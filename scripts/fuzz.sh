#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs them on
# their committed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
Usage: scripts/fuzz.sh NAME [SECONDS]      run one target (default 60 seconds)
       scripts/fuzz.sh --all [SECONDS]     run every target at once, one process each
       scripts/fuzz.sh --list              print the target names

Each target starts from fuzz/corpus/NAME/ (the database targets also from the
seed databases in fuzz/corpus/databases/, see scripts/make_fuzz_corpus.sh) and
keeps what it finds in build-fuzz/corpus/NAME/ (not committed). A crash, a
sanitizer report or a failed oracle stops the target and leaves the input in
fuzz/artifacts/NAME/ (not committed; copy a real finding to fuzz/findings/).
--all prints, per target, the executions, the coverage and the outcome, and
exits 1 when any target found something. Logs: build-fuzz/logs/NAME.log.

Environment: MVR_FUZZ_JOBS   processes at once for --all (default: all)
             MVR_FUZZ_RSS_MB memory limit per process (default 2048)
TEXT
}

# The targets that read a whole database file.
database_targets=" database_open_fuzz content_road_fuzz write_road_fuzz repair_fuzz "

targets() { for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done; }

build() {
  CC=clang CXX=clang++ scripts/build.sh build-fuzz -DMVR_BUILD_FUZZ=ON >/dev/null
}

# Runs target $1 for $2 seconds; its output goes to stdout.
run_target() {
  local name=$1 seconds=$2
  local corpora=("build-fuzz/corpus/$name")
  [ -d "fuzz/corpus/$name" ] && corpora+=("fuzz/corpus/$name")
  [[ $database_targets == *" $name "* ]] && corpora+=(fuzz/corpus/databases)
  mkdir -p "build-fuzz/corpus/$name" "fuzz/artifacts/$name"
  "build-fuzz/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb="${MVR_FUZZ_RSS_MB:-2048}" \
    -timeout=30 -print_final_stats=1 -artifact_prefix="fuzz/artifacts/$name/" "${corpora[@]}"
}

# One line per target from its log: executions, coverage, outcome.
summary() {
  local name=$1 status=$2 log=build-fuzz/logs/$1.log
  local runs cov outcome=ok
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  [ "$status" -ne 0 ] && outcome="FINDING (see $log)"
  printf '%-30s %12s runs  %-12s %s\n' "$name" "${runs:-?}" "${cov:-cov: ?}" "$outcome"
}

run_all() {
  local seconds=$1 jobs=${MVR_FUZZ_JOBS:-0} failed=0 name
  mkdir -p build-fuzz/logs
  local names=($(targets))
  [ "$jobs" -le 0 ] && jobs=${#names[@]}
  for name in "${names[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    (run_target "$name" "$seconds" >"build-fuzz/logs/$name.log" 2>&1; echo $? >"build-fuzz/logs/$name.rc") &
  done
  wait
  for name in "${names[@]}"; do
    local rc
    rc=$(cat "build-fuzz/logs/$name.rc")
    summary "$name" "$rc"
    [ "$rc" -ne 0 ] && failed=1
  done
  return $failed
}

case "${1:-}" in
  -h | --help | "") usage; [ -n "${1:-}" ]; exit ;;
  --list) targets; exit 0 ;;
  --all) build; run_all "${2:-60}" ;;
  *) build; run_target "$1" "${2:-60}" ;;
esac
