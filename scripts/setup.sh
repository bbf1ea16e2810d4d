#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libisal-dev libssl-dev openssl libcurl4-openssl-dev libpugixml-dev libsqlite3-dev sqlite3
  qt6-base-dev libgl-dev fonts-dejavu-core
  libcpp-httplib-dev tinyproxy faketime
  libomniorb4-dev omniidl
  rsync strace binutils curl aria2 python3 gcovr
  dpkg-dev file lintian desktop-file-utils man-db jq
  xvfb openbox xdotool x11-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
