#!/usr/bin/env bash
# Installs what is missing, builds, and plays the demo courseware: on the
# current display, or without one under a private Xvfb (screenshot in
# build/demo.png, trace printed).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build
exec scripts/demo.sh build
