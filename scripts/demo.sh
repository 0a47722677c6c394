#!/usr/bin/env bash
# Builds the demo courseware beside the built player and plays it.
#   scripts/demo.sh [BUILD_DIR]   (default build/)
# The demo folder BUILD_DIR/demo holds ya.rar (the demo movie packed with a
# fresh random password), soundyan/ and soundzi/ with generated sounds, the
# second movie, and Project2.conf (owner-only) with the password.
# On a display the demo plays there. Without one it plays under a private
# Xvfb, runs to the movie's own "Doexit", saves BUILD_DIR/demo.png and prints
# the trace.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bin
demo=$build/demo

rm -rf "$demo"
mkdir -p "$demo/soundyan" "$demo/soundzi"
umask 077
password=$(LC_ALL=C tr -dc 'a-z0-9' </dev/urandom | head -c 13 || true)
"$bin/swfdemo" main "$demo/main.swf" --compressed
"$bin/swfdemo" second "$demo/soundyan/演示视频教程.swf"
DEMO_PASSWORD=$password "$bin/mvrdb" pack "$demo/ya.rar" "$demo/main.swf" --force --password-env DEMO_PASSWORD >/dev/null
rm -f "$demo/main.swf"
printf 'ContentPassword=%s\n' "$password" >"$demo/Project2.conf"
chmod 600 "$demo/Project2.conf"
"$bin/swfdemo" wav "$demo/soundyan/cat.wav" 440 0.8
"$bin/swfdemo" wav "$demo/soundyan/dog.wav" 660 0.8
"$bin/swfdemo" wav "$demo/soundzi/ba.wav" 550 0.8
unset password

if [ -n "${DISPLAY:-}" ] && [ "${PROJECT2_DEMO_PRIVATE_X:-0}" != 1 ]; then
  exec "$bin/Project2" --content-dir "$demo" --trace
fi

# A private X server with a 1024 x 768 mode to switch to.
exec 3< <(Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1280x1024x24 2>/dev/null)
xvfb_pid=$!
read -r -t 20 display_number <&3 || { echo "demo: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display_number
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
xrandr --newmode 1024x768_demo 63.50 1024 1072 1176 1328 768 771 775 798 -hsync +vsync >/dev/null 2>&1 || true
xrandr --addmode screen 1024x768_demo >/dev/null 2>&1 || true
export PROJECT2_AUDIO_SINK=${PROJECT2_AUDIO_SINK:-fakesink sync=true}
trace=$build/demo-trace.txt
"$bin/Project2" --content-dir "$demo" --trace 2>"$trace" &
player_pid=$!
sleep 2
"$bin/p2shot" "$build/demo.png" 1024 768 || echo "demo: no screenshot" >&2
status=0
for _ in $(seq 1 600); do
  kill -0 "$player_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$player_pid" 2>/dev/null; then
  echo "demo: the player did not quit within a minute" >&2
  kill "$player_pid" 2>/dev/null || true
  status=1
fi
wait "$player_pid" || status=$?
grep -v -e '^ALSA lib' -e '^AL lib' -e 'D-Bus' -e '^$' -e '^\*\*' "$trace" || true
echo "demo: screenshot in $build/demo.png"
exit "$status"
