#!/usr/bin/env bash
# cpack -G DEB: the programs' package holds the programs and the player files
# and depends on runtime packages only (never a -dev package); the engine's
# package holds the headers and the CMake package.
#   package_test.sh BUILD_DIR
set -euo pipefail
build_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
runtime=$(ls "$work"/out/project2_*.deb 2>/dev/null | head -1)
devel=$(ls "$work"/out/project2-dev_*.deb 2>/dev/null | head -1)
[ -n "$runtime" ] || fail "no project2 package"
[ -n "$devel" ] || fail "no project2-dev package"

depends=$(dpkg-deb -f "$runtime" Depends)
echo "Depends: $depends"
for package in libgtk-3-0 libwebkit2gtk-4.1-0 libgstreamer1.0-0 gstreamer1.0-plugins-base \
  gstreamer1.0-plugins-good libcrypto++8 zlib1g libbz2-1.0 libdeflate0 libxrandr2; do
  case ", $depends," in
    *", $package"[,\ ]*) ;;
    *) fail "Depends lacks $package" ;;
  esac
done
case $depends in *-dev*) fail "Depends names a -dev package" ;; esac

contents=$(dpkg-deb -c "$runtime")
for path in ./usr/bin/Project2 ./usr/bin/mvrdb ./usr/share/project2/player/player.html \
  ./usr/share/project2/player/ruffle/ruffle.js; do
  grep -qF " $path" <<<"$contents" || fail "the package lacks $path"
done
grep -qF ./usr/lib/cmake/MVREngine/MVREngineConfig.cmake <<<"$(dpkg-deb -c "$devel")" ||
  fail "project2-dev lacks the CMake package"
echo "package_test: passed"
