#!/usr/bin/env bash
# Configures and builds Quorvane into build/ (programs in build/bin/).
#   scripts/build.sh                everything: programs, tests, benchmarks
#   scripts/build.sh TARGET ...     only these targets (and what they need)
set -euo pipefail # pipefail: a failed build fails, whatever shows its progress
root="$(cd "$(dirname "$0")/.." && pwd)"
# Ninja: one count of steps for the whole build, so its progress only moves forward. A
# folder configured before keeps the generator it was made with.
generator=()
[ -f "$root/build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$root/build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$root/build" -j"$(nproc)" "${targets[@]}" | "$root/scripts/progress.sh"
