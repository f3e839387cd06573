#!/usr/bin/env bash
# Builds in Release and measures Quorvane: every operation against the line's floor, the
# wait without a reply, responsiveness, idle cost, a flooding module, and cold start against
# a minimal Qt 6 window and CuteCom, and provisioning throughput on 1, 2 and 4 adapters.
# Prints the tables and writes bench/RESULTS.md.
#   bench/run.sh [RUNS]      at least 20 runs of each measurement (default 20)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-20}"
"$root/scripts/install-deps.sh" cutecom
build="$root/build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

display=""
for number in $(seq 93 120); do
    [ -e "/tmp/.X$number-lock" ] && continue
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do
        DISPLAY=":$number" xdotool getdisplaygeometry >/dev/null 2>&1 && display=":$number" && break
        sleep 0.1
    done
    [ -n "$display" ] && break
    kill "$xvfb" 2>/dev/null || true
done
[ -n "$display" ] || { echo "bench: no X server could be started" >&2; exit 1; }
trap 'kill "$xvfb" 2>/dev/null || true' EXIT

operations="$("$build/bin/bench_operations" "$runs" 2>/dev/null)"
start="$(DISPLAY="$display" "$build/bin/bench_start" "$runs" \
    "minimal Qt 6 window=$build/bin/bench_minimal_window" \
    "minimal Qt 6 window with one label=$build/bin/bench_minimal_window --label" \
    "quorvane=$build/bin/quorvane" \
    "CuteCom (Qt 5)=cutecom" 2>/dev/null)"
provisioning="$("$build/bin/bench_provision_throughput" 8 2>/dev/null)"

results="$root/bench/RESULTS.md"
{
    echo "# Benchmark results"
    echo
    echo "Written by \`bench/run.sh $runs\` on $(date -u '+%Y-%m-%d %H:%M UTC'); do not edit by hand."
    echo
    echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"
    echo "$(free -g | awk '/Mem:/ {print $2}') GiB, Linux $(uname -r), Qt $(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null)."
    echo
    echo "## Operations against the protocol floor"
    echo
    echo "The simulated module (its own process) paces bytes at 9600 baud and answers at once. The floor"
    echo "of one exchange is request and reply bytes at 10 bit times each plus the 100 ms quiet time"
    echo "that ends a chunk; an operation's floor is the sum over its exchanges. OPEN also opens the port"
    echo "and sleeps its designed 10 ms. Window rows with a message are timed until the message shows."
    echo
    echo "$operations"
    echo
    echo "## Cold start under Xvfb"
    echo
    echo "From exec to the first window mapped (MapNotify), and peak resident memory 0.5 s after; min /"
    echo "median / max, each program started once per run, in turn. Ratios are to the first row."
    echo
    echo "| program | runs | start ms | start ratio | peak RSS MiB | RSS ratio |"
    echo "|---|---|---|---|---|---|"
    echo "$start"
    echo
    echo "## Provisioning throughput"
    echo
    echo "quorvane-cli provision with a journal on 1, 2 and 4 simulated adapters (paced at 9600 baud),"
    echo "each swapping in a new module 110 ms after the previous one's last answer, that is once it"
    echo "is verified. The floor is one module's exchanges: identify, the read that recognises a"
    echo "module just written, the two writes and the two reads back."
    echo
    echo '```'
    echo "$provisioning"
    echo '```'
} > "$results"
cat "$results"
