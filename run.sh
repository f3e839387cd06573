#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quorvane.
#   ./run.sh           the tool, on the machine's serial ports
#   ./run.sh --demo    the tool with a simulated module as COM1 (no hardware needed)
#   ./run.sh ARGS      the tool with these arguments (--help, --version)
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/install-deps.sh" --run
# Built again only when a file changed since the last build began: a later start is at
# once, not after a look over every target's dependencies.
stamp="$root/build/.run-built"
if [ ! -f "$stamp" ] || [ -n "$(find "$root" \( -path "$root/build*" -o -path "$root/.git" \) \
        -prune -o -type f -newer "$stamp" -print -quit)" ]; then
    [ -d "$root/build/bin" ] || echo "Building, the first time: about 2 minutes on 2 cores..."
    mkdir -p "$root/build"
    started="$(mktemp "$root/build/.run-started.XXXXXX")"
    # The programs the README names, with their manual pages and changelog: all that
    # `cmake --install build` installs.
    "$root/scripts/build.sh" quorvane quorvane-cli quorvane-station quorvane-modsim manpages \
        changelog ||
        { rm -f "$started"; exit 1; }
    mv "$started" "$stamp"
fi

if [ "${1:-}" != "--demo" ]; then
    exec "$root/build/bin/quorvane" "$@"
fi

ports="$(mktemp -d)"
simulator=
cleanup() {
    # Every step may fail (the simulator may be gone already); the folder goes regardless.
    if [ -n "$simulator" ]; then
        kill "$simulator" 2>/dev/null || true
        wait "$simulator" 2>/dev/null || true
    fi
    rm -rf "$ports"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$root/build/bin/quorvane-modsim" --dir "$ports" --port 1 --model QRF433 --module-version V1.0 >/dev/null &
simulator=$!
for _ in $(seq 50); do [ -e "$ports/COM1" ] && break; sleep 0.1; done
echo "Simulated module on COM1 ($ports/COM1). Press OPEN."
QUORVANE_PORT_DIR="$ports" "$root/build/bin/quorvane"
