#!/usr/bin/env bash
# Builds the Debian package in Release (stripped, hardened) into build-package/, then checks
# it with lintian when that is installed.
#   scripts/package.sh         -> build-package/quorvane_VERSION_ARCH.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# file and dpkg-dev: CPack finds the libraries the programs need with them.
"$root/scripts/install-deps.sh" --run file dpkg-dev
build="$root/build-package"
# Asked before CMake's configure, which makes bin/ itself.
if [ -d "$build/bin" ]; then
    echo "Building in Release: only what changed..."
else
    echo "Building in Release, the first time: about 2 minutes on 2 cores..."
fi
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
# Only what the package holds: CPack builds every default target of this folder.
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" | "$root/scripts/progress.sh"
echo "Packaging..."
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/quorvane_*.deb)"
echo "$deb"
if command -v lintian >/dev/null; then
    lintian --pedantic --info "$deb"
else
    echo "Not checked with lintian, which is not installed (sudo apt install lintian)."
fi
