#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs them on
# their committed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
Usage: scripts/fuzz.sh NAME [SECONDS]          run one target (default 60 seconds)
       scripts/fuzz.sh --all [SECONDS [CORES]]  run every target for SECONDS, one process
                                                each, at most CORES at once (default: all)
       scripts/fuzz.sh --list                  print the target names

Each target starts from fuzz/corpus/NAME/ (the database targets also from the
seed databases in fuzz/corpus/databases/, see scripts/make_fuzz_corpus.sh) and
keeps what it finds in build-fuzz/corpus/NAME/ (not committed). A crash, a
sanitizer report or a failed oracle stops the target and leaves the input in
fuzz/artifacts/NAME/ (not committed; copy a real finding to fuzz/findings/).
--all prints, per target, the executions, the coverage and the outcome, and
exits 1 when any target found something. Logs: build-fuzz/logs/NAME.log.

Environment: MVR_FUZZ_RSS_MB     memory limit per process (default 2048)
             MVR_FUZZ_KEEP_GOING=1  go on after a finding (libFuzzer -fork=1
                                 -ignore_crashes=1) and keep every finding; for
                                 targets over code with known open faults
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
  local keep_going=()
  [ "${MVR_FUZZ_KEEP_GOING:-0}" = 1 ] && keep_going=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1)
  "build-fuzz/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb="${MVR_FUZZ_RSS_MB:-2048}" \
    -timeout=30 -print_final_stats=1 "${keep_going[@]}" -artifact_prefix="fuzz/artifacts/$name/" \
    "${corpora[@]}"
}

artifact_count() {
  if [ -d "fuzz/artifacts/$1" ]; then find "fuzz/artifacts/$1" -type f | wc -l; else echo 0; fi
}

# One line per target from its log: executions, coverage, outcome. A target
# found something when it failed or left new files in its artifact folder.
summary() {
  local name=$1 status=$2 new_artifacts=$3 log=build-fuzz/logs/$1.log
  local runs cov outcome=ok
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # Fork mode reports "#RUNS: cov: ..." lines instead of final stats.
  [ -z "$runs" ] && runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  if [ "$status" -ne 0 ] || [ "$new_artifacts" -gt 0 ]; then
    outcome="FINDING: $new_artifacts input(s) in fuzz/artifacts/$name/, see $log"
  fi
  printf '%-28s %11s runs  %-10s %s\n' "$name" "${runs:-?}" "${cov:-cov: ?}" "$outcome"
  [ "$outcome" = ok ]
}

run_all() {
  local seconds=$1 cores=${2:-0} failed=0 name
  mkdir -p build-fuzz/logs
  local names=($(targets))
  [ "$cores" -le 0 ] && cores=${#names[@]}
  local -A before
  for name in "${names[@]}"; do before[$name]=$(artifact_count "$name"); done
  for name in "${names[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
    (
      rc=0
      run_target "$name" "$seconds" >"build-fuzz/logs/$name.log" 2>&1 || rc=$?
      echo "$rc" >"build-fuzz/logs/$name.rc"
    ) &
  done
  wait
  for name in "${names[@]}"; do
    summary "$name" "$(cat "build-fuzz/logs/$name.rc")" $(($(artifact_count "$name") - before[$name])) ||
      failed=1
  done
  return $failed
}

case "${1:-}" in
  -h | --help | "") usage; [ -n "${1:-}" ]; exit ;;
  --list) targets; exit 0 ;;
  --all) build; run_all "${2:-60}" "${3:-0}" ;;
  *) build; run_target "$1" "${2:-60}" ;;
esac
