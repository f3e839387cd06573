#!/usr/bin/env bash
# Builds the Debian package in Release (stripped, hardened) into build-package/, then checks
# it with lintian when that is installed.
#   scripts/package.sh         -> build-package/quorvane_VERSION_ARCH.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" --run
build="$root/build-package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target quorvane quorvane-cli quorvane-modsim manpages changelog
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/quorvane_*.deb)"
echo "$deb"
if command -v lintian >/dev/null; then
    lintian --pedantic --info "$deb"
fi
