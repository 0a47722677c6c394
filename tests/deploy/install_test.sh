#!/usr/bin/env bash
# The installed programs and engine, from a temporary DESTDIR with prefix /usr:
# mvrdb runs and packs a course, a client program builds against the engine
# with find_package and reads the movie back, the installed Project2 plays the
# course under a private X server to its first movie command, and a Project2
# copied away from its player files says where it looked for them.
#   install_test.sh SOURCE_DIR BUILD_DIR [SANITIZE]
# SANITIZE ON: the build is instrumented, so the client program is as well.
set -euo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
sanitize=${3:-OFF}
client_flags=()
if [ "$sanitize" = ON ]; then
  client_flags=(-DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined")
fi
# Waits stretch threefold in a sanitized run, as the other GUI tests' do.
polls=600
[ "${MVR_SANITIZED_RUN:-0}" = 1 ] && polls=1800
work=$(mktemp -d)
xvfb_pid=
player_pid=
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

dest=$work/root
for component in runtime devel; do
  DESTDIR=$dest cmake --install "$build_dir" --prefix /usr --component "$component" >/dev/null
done
bin=$dest/usr/bin
[ -f "$dest/usr/share/project2/player/ruffle/ruffle.js" ] || fail "no player files installed"

# mvrdb: version, and a pack / extract round trip.
"$bin/mvrdb" --version | grep -qx 'mvrdb [0-9.]*' || fail "mvrdb --version"
course=$work/course
mkdir -p "$course/soundyan" "$course/soundzi"
"$build_dir/bin/swfdemo" main "$work/main.swf" --compressed
export P2_INSTALL_TEST_PASSWORD=abc123def4567
"$bin/mvrdb" pack "$course/ya.rar" "$work/main.swf" --password-env P2_INSTALL_TEST_PASSWORD >/dev/null
"$bin/mvrdb" extract "$course/ya.rar" baby flash -o "$work/extracted.swf" \
  --password-env P2_INSTALL_TEST_PASSWORD >/dev/null
cmp -s "$work/main.swf" "$work/extracted.swf" || fail "mvrdb extract gave other bytes"

# A client program against the installed engine.
cmake -S "$source_dir/tests/deploy/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$dest/usr" \
  -DEXAMPLE_SOURCE="$source_dir/examples/read_movie.cpp" "${client_flags[@]}" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "the client project does not configure"; }
cmake --build "$work/consumer" -j "${MVR_JOBS:-2}" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "the client project does not build"; }
MVR_CONTENT_PASSWORD=$P2_INSTALL_TEST_PASSWORD "$work/consumer/read_movie" "$course/ya.rar" "$work/read.swf"
cmp -s "$work/main.swf" "$work/read.swf" || fail "read_movie gave other bytes"

# The installed player under a private X server.
exec 3< <(exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1280x1024x24 2>/dev/null)
xvfb_pid=$!
read -r -t 30 display_number <&3 || fail "Xvfb did not start"
export DISPLAY=:$display_number
export PROJECT2_AUDIO_SINK="fakesink sync=true"
export PROJECT2_CONTENT_PASSWORD=$P2_INSTALL_TEST_PASSWORD
unset PROJECT2_PLAYER_DIR

# Waits until FILE holds TEXT (up to a minute, more when sanitized) while the player still runs.
wait_for() {
  for _ in $(seq 1 "$polls"); do
    grep -qF -- "$2" "$1" && return 0
    kill -0 "$player_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
stop_player() {
  kill "$player_pid" 2>/dev/null || true
  wait "$player_pid" 2>/dev/null || true
  player_pid=
}

"$bin/Project2" --content-dir "$course" --trace 2>"$work/trace.txt" &
player_pid=$!
wait_for "$work/trace.txt" 'fscommand "' || { cat "$work/trace.txt"; fail "the installed player sent no movie command"; }
stop_player
grep -q '^error' "$work/trace.txt" && { cat "$work/trace.txt"; fail "the installed player reported an error"; }

# A copy beside the course, away from its player files: the error names the places looked in.
cp "$bin/Project2" "$course/Project2"
"$course/Project2" --trace 2>"$work/copied.txt" &
player_pid=$!
wait_for "$work/copied.txt" "looked in '$work/share/project2/player'" ||
  { cat "$work/copied.txt"; fail "the copied player did not name where it looked"; }
kill -0 "$player_pid" 2>/dev/null || fail "the copied player did not stay open after the error"
stop_player
echo "install_test: passed"
