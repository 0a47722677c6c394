#!/usr/bin/env bash
# The demo end to end: scripts/demo.sh under a private X server must exit 0
# and print the trace of the whole run, in order.
set -uo pipefail
source_dir=$1
build_dir=$2
output=$(PROJECT2_DEMO_PRIVATE_X=1 bash "$source_dir/scripts/demo.sh" "$build_dir" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 0 ]; then
  echo "demo_test: the demo exited with $status" >&2
  exit 1
fi
expected=(
  'display 1024x768 changed'
  'movie memory '
  'fscommand "fayin" "cat"'
  "sound play \"$(cd "$build_dir" && pwd)/demo/soundyan/cat.wav\""
  'fscommand "soundzi" "b"'
  'fscommand "stopsound" ""'
  'fscommand "FAYIN" "ignored"'
  'fscommand "showfilm" ""'
  'movie load '
  'fscommand "fayin" "dog"'
  'fscommand "Doexit" ""'
  'display 1280x1024 changed'
  'quit'
)
rest=$output
for line in "${expected[@]}"; do
  case $rest in
    *"$line"*) rest=${rest#*"$line"} ;;
    *) echo "demo_test: missing, or out of order: $line" >&2; exit 1 ;;
  esac
done
[ -s "$build_dir/demo.png" ] || { echo "demo_test: no screenshot" >&2; exit 1; }
echo "demo_test: passed"
