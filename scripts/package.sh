#!/usr/bin/env bash
# Makes the Debian package of a client installation (cmake/Package.cmake says
# what it holds): a Release build of the installed targets alone, packed by
# CPack (dpkg-shlibdeps names the libraries), then checked by lintian.
#   bash scripts/package.sh [build folder]     # default: build-package/
# JOBS (default: the processors) bounds the build's parallel jobs. Prints the
# package's path on its last line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="${1:-$root/build-package}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target updater payment
rm -rf "$build/package"
(cd "$build" && cpack -B "$build/package" >/dev/null)
deb="$(ls "$build"/package/*.deb)"
lintian --allow-root --fail-on error "$deb"
echo "$deb"
