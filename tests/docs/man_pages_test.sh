#!/usr/bin/env bash
# Checks the manual pages: groff formats them without a single warning, and
# they cannot fall behind the programs: every subcommand that `mvrdb --help`
# lists is a section of mvrdb.1, every option a subcommand's --help names is
# in mvrdb.1, and every option and variable of `Project2 --help` is in
# Project2.1. The README's cheat-sheet has a row for every subcommand too.
#   man_pages_test.sh MAN_DIR MVRDB [PROJECT2]
set -uo pipefail
man_dir=$1
mvrdb=$2
project2=${3:-}
readme=$(dirname "$0")/../../README.md
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The page's text with roff's escaped hyphens as plain ones.
page_text() { sed 's/\\-/-/g' "$1"; }

# The long options (and PROJECT2_ variables) a help text names.
help_words() { grep -oE -- '--[a-z][a-z-]*|PROJECT2_[A-Z_]+' | sort -u; }

for page in "$man_dir"/*.1; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [ $? -ne 0 ] || [ -n "$warnings" ]; then
    fail "$(basename "$page"): groff warns: $warnings"
  fi
done

mvrdb_page=$(page_text "$man_dir/mvrdb.1")
commands=$("$mvrdb" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "mvrdb --help lists no commands"
for command in $commands; do
  grep -qx "\.SS $command" <<<"$mvrdb_page" || fail "mvrdb.1 has no section for '$command'"
  grep -qF -- "| \`$command\` |" "$readme" || fail "README.md has no cheat-sheet row for '$command'"
  for word in $("$mvrdb" "$command" --help | help_words); do
    [ "$word" = --help ] && continue
    grep -qF -- "$word" <<<"$mvrdb_page" || fail "mvrdb.1 does not name '$word' of '$command'"
  done
done

if [ -n "$project2" ]; then
  project2_page=$(page_text "$man_dir/Project2.1")
  for word in $("$project2" --help | help_words); do
    grep -qF -- "$word" <<<"$project2_page" || fail "Project2.1 does not name '$word'"
  done
fi

[ "$failures" -eq 0 ] && echo "man pages: ok"
exit $((failures > 0))
