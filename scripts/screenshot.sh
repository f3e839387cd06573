#!/usr/bin/env bash
# Takes the README's picture: the window on a simulated module as COM1, after OPEN and the
# first poll (2 s), as a user sees it. Needs the programs built (./run.sh or ./test.sh).
#   scripts/screenshot.sh            -> docs/quorvane.png
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" imagemagick
bin="$root/build/bin"
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=xvfb.sh
. "$root/scripts/xvfb.sh"
start_xvfb 1024x768x24 || { echo "no X server could be started" >&2; exit 1; }
pids+=("$xvfb")
export DISPLAY="$display"
openbox >/dev/null 2>&1 & pids+=($!)
"$bin/quorvane-modsim" --dir "$work" --port 1 >/dev/null & pids+=($!)
sleep 0.5
XDG_STATE_HOME="$work" QUORVANE_PORT_DIR="$work" "$bin/quorvane" & pids+=($!)
window=""
for _ in $(seq 50); do
    window="$(xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | head -1)" && [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "the window did not show" >&2; exit 1; }
xdotool windowactivate --sync "$window" key Tab space
sleep 3.5 # found, read, and polled once
import -window "$window" "$root/docs/quorvane.png"
echo "$root/docs/quorvane.png"
