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
       scripts/fuzz.sh --replay                 run every committed corpus and finding once
                                                (no mutation); exits 1 on any failure
       scripts/fuzz.sh --coverage NAME [REGEX]  edges covered per source file by the
                                                target's corpora (files matching REGEX,
                                                default engine/)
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
database_targets=" database_open_fuzz content_road_fuzz write_road_fuzz repair_fuzz indexed_write_fuzz "

targets() { for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done; }

build() {
  CC=clang CXX=clang++ scripts/build.sh build-fuzz -DMVR_BUILD_FUZZ=ON >/dev/null
}

# The corpus folders of target $1, the one new inputs go to first.
corpora_of() {
  local name=$1
  echo "build-fuzz/corpus/$name"
  [ -d "fuzz/corpus/$name" ] && echo "fuzz/corpus/$name"
  [[ $database_targets == *" $name "* ]] && echo fuzz/corpus/databases
  true
}

# Runs target $1 for $2 seconds; its output goes to stdout.
run_target() {
  local name=$1 seconds=$2
  mkdir -p "build-fuzz/corpus/$name" "fuzz/artifacts/$name"
  local corpora
  mapfile -t corpora < <(corpora_of "$name")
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

# Every target over its committed inputs, once each: the seeds, and the
# findings that a mend has made pass.
replay() {
  local name failed=0 inputs
  for name in $(targets); do
    inputs=()
    [ -d "fuzz/corpus/$name" ] && inputs+=("fuzz/corpus/$name")
    [[ $database_targets == *" $name "* ]] && inputs+=(fuzz/corpus/databases)
    [ -d "fuzz/findings/$name" ] && inputs+=("fuzz/findings/$name")
    [ ${#inputs[@]} -eq 0 ] && continue
    mkdir -p "fuzz/artifacts/$name"
    if "build-fuzz/fuzz/$name" -runs=0 -artifact_prefix="fuzz/artifacts/$name/" "${inputs[@]}" \
      >"build-fuzz/logs/$name.replay.log" 2>&1; then
      echo "$name: ok"
    else
      echo "$name: FAILED, see build-fuzz/logs/$name.replay.log; its end:"
      grep -v '^    #' "build-fuzz/logs/$name.replay.log" | tail -n 15
      failed=1
    fi
  done
  return $failed
}

# Runs every input of the corpora once and sums libFuzzer's covered and total
# edges of each function per source file.
coverage() {
  local name=$1 pattern=${2:-engine/}
  mkdir -p "build-fuzz/corpus/$name"
  local corpora
  mapfile -t corpora < <(corpora_of "$name")
  "build-fuzz/fuzz/$name" -runs=0 -print_coverage=1 "${corpora[@]}" 2>&1 |
    awk -v pattern="$pattern" -v root="$PWD" '
      /_FUNC: hits:/ {
        split($5, edges, "/"); file = $NF; sub(/:[0-9]+$/, "", file)
        sub(/.*\.\.\//, "", file)
        if (index(file, root "/") == 1) file = substr(file, length(root) + 2)
        if (file ~ pattern) { covered[file] += edges[1]; total[file] += edges[2] }
      }
      END { for (f in total) printf "%-55s %6d / %-6d edges\n", f, covered[f], total[f] }' | sort
}

case "${1:-}" in
  -h | --help | "") usage; [ -n "${1:-}" ]; exit ;;
  --list) targets; exit 0 ;;
  --all) build; run_all "${2:-60}" "${3:-0}" ;;
  --replay) build; mkdir -p build-fuzz/logs; replay ;;
  --coverage) build; coverage "${2:?usage: scripts/fuzz.sh --coverage NAME [REGEX]}" "${3:-}" ;;
  *) build; run_target "$1" "${2:-60}" ;;
esac
