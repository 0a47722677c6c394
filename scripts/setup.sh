#!/usr/bin/env bash
# Installs what the project needs on Debian 12, only when something is missing.
# Idempotent: on a machine that has everything it only runs dpkg -s.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  time  # /usr/bin/time: the extract benchmark's peak memory of a real run
  zlib1g-dev libbz2-dev libdeflate-dev libcrypto++-dev
  libicu-dev  # the locale collation of index keys
  libsqlite3-dev  # the baseline of the index benchmarks only
)
# The manual pages' check (groff warnings) and reading them with man -l.
packages+=(groff-base man-db)
# The player's platform layer (GTK window, web view, display mode, sound) and its tests.
packages+=(
  libgtk-3-dev libwebkit2gtk-4.1-dev libxrandr-dev x11-xserver-utils
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  xvfb xdotool xauth
)
# Node.js brings npm on some machines (its own package) and not on others (Debian's).
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  # A removed package whose configuration files remain is known to dpkg but not installed.
  if ! status=$(dpkg -s "$package" 2>/dev/null) || [[ $status != *"Status: install ok installed"* ]]; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these Debian packages are missing; run as root or install them: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end packages of the movie control, from the committed lock file.
if [ -f moviehost/web/package-lock.json ]; then
  if [ ! -d moviehost/web/node_modules ] || [ moviehost/web/package-lock.json -nt moviehost/web/node_modules ]; then
    (cd moviehost/web && npm ci --no-audit --no-fund --loglevel=error)
    touch moviehost/web/node_modules
  fi
fi
