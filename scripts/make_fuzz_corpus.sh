#!/usr/bin/env bash
# Regenerates the committed seeds that the engine's write road produces:
#   fuzz/corpus/databases/             seed database files (plain and encrypted,
#                                      records over several pages, shared-page and
#                                      large BLOB values, ZLIB/BZIP/PPM BLOB values,
#                                      indexed_*: a table with record indexes)
#   fuzz/corpus/metadata_stream_fuzz/  table metadata and state streams
#   fuzz/corpus/compressed_blob_stream_fuzz/ppm_*, bzip_block_size_1
# Builds build-fuzz/ (clang) first and runs build-fuzz/fuzz/make_corpus.
# Files hold time stamps and random bytes (password checks), so each run gives
# new bytes; commit the result only when the seeds themselves changed.
# Usage: scripts/make_fuzz_corpus.sh [--help]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DMVR_BUILD_FUZZ=ON >/dev/null
# indexed_tables.mvr was written with the index tests' tree builder and is
# kept (the indexed_* files the engine writes itself).
find fuzz/corpus/databases -name '*.mvr' ! -name 'indexed_tables.mvr' -delete 2>/dev/null || true
mkdir -p fuzz/corpus/databases fuzz/corpus/metadata_stream_fuzz fuzz/corpus/compressed_blob_stream_fuzz
build-fuzz/fuzz/make_corpus fuzz/corpus
ls -l fuzz/corpus/databases
