#!/usr/bin/env bash
# Builds in Release and measures Quorvane: every operation against the line's floor, the
# wait without a reply, responsiveness, idle cost, a flooding module, cold start to the first
# paint against minimal Qt 6 windows (wall clock and instructions), and provisioning
# throughput on 1, 4 and 16 adapters, command line and station window. Prints the tables and writes them to
# build-release/RESULTS.md, or to the committed bench/RESULTS.md with --update. With
# --against REV, also this build beside REV's (built in a worktree of its own): sockets
# waiting for modules and the idle window; without, that section is kept as it was.
#   bench/run.sh [--update] [--against REV] [RUNS]   at least 20 runs of each (default 20)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
update=
against=
while [ $# -gt 0 ]; do
    case "$1" in
        --update) update=1; shift ;;
        --against) against="$2"; shift 2 ;;
        *) break ;;
    esac
done
runs="${1:-20}"
# CuteCom: the serial terminal a user would pick instead of this tool, measured beside it.
"$root/scripts/install-deps.sh" valgrind dbus-daemon libx11-dev cutecom
build="$root/build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
[ -d "$build/bin" ] || echo "Building in Release, the first time: about 10 minutes on 2 cores..."
cmake --build "$build" -j"$(nproc)" | "$root/scripts/progress.sh"

# shellcheck source=../scripts/xvfb.sh
. "$root/scripts/xvfb.sh"
start_xvfb 1024x768x24 || { echo "bench: no X server could be started" >&2; exit 1; }
trap 'kill "$xvfb" 2>/dev/null || true' EXIT

operations="$("$build/bin/bench_operations" "$runs" 2>/dev/null)"
# Under a session bus of its own, as on a desktop: without one every Qt start forks
# dbus-launch and waits for it, a constant no user meets.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
first_paint="$build/bench/libbench_first_paint.so"
programs=("minimal Qt 6 window with one label=$build/bin/bench_minimal_window --label"
          "minimal Qt 6 window=$build/bin/bench_minimal_window"
          "quorvane=$build/bin/quorvane")
start="$(DISPLAY="$display" dbus-run-session -- "$build/bin/bench_start" "$runs" "$first_paint" \
    "${programs[@]}" 2>/dev/null)"

# The peer is no Qt 6 program, so all are timed the same way, to their window on the screen.
peers="$(DISPLAY="$display" dbus-run-session -- "$build/bin/bench_start" "$runs" --mapped \
    "${programs[@]}" "CuteCom $(dpkg-query -W -f='${Version}' cutecom) (Qt 5)=cutecom" 2>/dev/null)"

# Instructions from exec to the first paint, median of 3: the same on any machine.
instructions() {
    local counts=()
    for _ in 1 2 3; do
        counts+=("$(DISPLAY="$display" LD_PRELOAD="$first_paint" dbus-run-session -- \
            valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p')")
    done
    printf '%s\n' "${counts[@]}" | sort -n | sed -n 2p
}
counts=""
reference=""
for program in "${programs[@]}"; do
    read -r -a command <<< "${program#*=}"
    count="$(instructions "${command[@]}")"
    [ -n "$reference" ] || reference="$count"
    counts+="$(awk -v l="${program%%=*}" -v c="$count" -v r="$reference" \
        'BEGIN { printf "| %s | %.1f M | %.2f |\n", l, c / 1e6, c / r }')"$'\n'
done
# 16 modules an adapter: the run's start and its last module weigh little beside a shift.
provisioning="$("$build/bin/bench_provision_throughput" 16 2>/dev/null)"
journal="$("$build/bin/bench_journal_claims" 2>/dev/null)"

if [ -n "$against" ]; then
    rev="$(git -C "$root" rev-parse --short "$against")"
    other="$build/against-$rev"
    [ -d "$other" ] || git -C "$root" worktree add --detach "$other" "$rev" >/dev/null
    cmake -S "$other" -B "$other/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$other/build" --target quorvane quorvane-cli | "$root/scripts/progress.sh"
    beside="$("$build/bin/bench_side_by_side" "$rev=$other/build/bin" "this=$build/bin" 2>/dev/null)"
    side_by_side="$(printf '%s\n' "## Beside $rev" "" \
        "Measured $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/run.sh --against $rev\`, both builds in one run." \
        "quorvane-cli provision on 1, 4 and 16 COM numbers with nothing connected, on the tests'" \
        "PC fixture (32 board UART nodes, udev's folders, no adapter), for 20 s each: look-ups are" \
        "enumerations of the serial devices, counted as the opens of udev's by-path folder, which" \
        "every build lists once per enumeration; CPU time of all the program's threads. Then the" \
        "window with a module found on COM1 and polled, 30 s, five rounds in turn. This machine" \
        "has no hardware counters (perf: instructions not supported): CPU time only." "" \
        "$beside")"
else
    side_by_side="$(awk '/^## Beside /{on=1} on&&/^## /&&!/^## Beside /{on=0} on' \
        "$root/bench/RESULTS.md" 2>/dev/null || true)"
fi

results="$build/RESULTS.md"
[ -z "$update" ] || results="$root/bench/RESULTS.md"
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
    echo "## Cold start under Xvfb, to the first paint"
    echo
    echo "From exec to the first paint of the window, flushed (a preloaded event filter ends each"
    echo "program right after it), and peak resident memory by then; under a session bus, as on a"
    echo "desktop. Min / median / max, each program started once per run, in turn. Ratios are to"
    echo "the first row, the one-label window: the floor for a program that shows text."
    echo
    echo "| program | runs | start ms | start ratio | peak RSS MiB | RSS ratio |"
    echo "|---|---|---|---|---|---|"
    echo "$start"
    echo
    echo "Instructions from exec to the first paint (callgrind, median of 3), the figure that"
    echo "compares across machines:"
    echo
    echo "| program | instructions | ratio |"
    echo "|---|---|---|"
    printf '%s' "$counts"
    echo
    echo "## Against a serial terminal"
    echo
    echo "CuteCom is the graphical serial terminal Debian offers, the tool a user would open to"
    echo "type the module's commands by hand instead. Each program is timed from exec to the"
    echo "moment the X server shows its window (mapped and viewable), in the same run and the"
    echo "same way, since the first-paint hook above reaches Qt 6 programs only; ratios to the"
    echo "one-label window."
    echo
    echo "| program | runs | to window shown ms | ratio | peak RSS MiB | RSS ratio |"
    echo "|---|---|---|---|---|---|"
    echo "$peers"
    echo
    echo "For provisioning there is no fair peer: a shell loop that writes a stored request through"
    echo "a terminal program (picocom, or \`echo > /dev/ttyUSB0\`) neither reads the block back nor"
    echo "claims a NODE ID, so its speed would be that of doing less."
    echo
    echo "## Provisioning throughput"
    echo
    echo "quorvane-cli provision and the station window, each with an SQLite journal, on 1, 4 and 16"
    echo "simulated adapters (paced at 9600 baud), swapped as a bench swaps them: once a module is"
    echo "verified it falls silent on the same port and pseudo-terminal for the swap time (0.5 s, a"
    echo "fixture's lid; 1.5 s, a hand), then a fresh module answers there. The floor of a module is"
    echo "its exchanges (identify, the read that tells whether it is provisioned already, the two"
    echo "writes and the two reads back) plus the swap time. The window's longest stall is the"
    echo "longest its GUI thread took to answer a ping (_NET_WM_PING) asked every 20 ms during the"
    echo "run, under Xvfb."
    echo
    echo '```'
    echo "$provisioning"
    echo '```'
    echo
    echo "## The journal's claims"
    echo
    echo "The median of 200 claims (one transaction each) on an empty journal and on one that"
    echo "holds a long day's record, on SQLite and on a PostgreSQL server the benchmark starts"
    echo "(fsync off); then 16 stations, each its own process, claiming 10,000 NODE IDs at once"
    echo "on one PostgreSQL journal."
    echo
    echo '```'
    echo "$journal"
    echo '```'
    if [ -n "$side_by_side" ]; then
        echo
        echo "$side_by_side"
    fi
} > "$results"
cat "$results"
echo "Written to $results"
