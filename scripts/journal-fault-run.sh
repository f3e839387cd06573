#!/usr/bin/env bash
# A production line under faults, as a factory would meet them: two stations with two
# adapters each on one PostgreSQL journal (a server of its own, on loopback), modules
# swapped every 3 s, while the server crashes and restarts, stops answering for 20 s,
# has its stations' sessions terminated, and has its claim lock held by another session for
# 10 s, and while one station is killed with SIGKILL and started again. Then it counts, from
# what reached the simulated modules and what the journal says:
#   modules written, distinct NODE IDs, IDs written twice, verified modules the journal does
#   not record as verified, claims without a result, and stations that did not end on
#   SIGTERM (each needed kill -9); then PASS or FAIL, with its exit status.
# Usage: scripts/journal-fault-run.sh [SECONDS_BETWEEN_FAULTS]   (default 15; about 2 minutes)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bin"
pgbin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)"
gap="${1:-15}"
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    pkill -f "quorvane-modsim --dir $work" 2>/dev/null || true
    [ -n "${server:-}" ] && { pkill -CONT -P "$server" 2>/dev/null || true; kill -CONT "$server" 2>/dev/null || true; }
    "$pgbin/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
as_pg=()
[ "$(id -u)" -eq 0 ] && { chown -R nobody "$work"; as_pg=(setpriv --reuid=nobody --regid=nogroup --clear-groups); }

port=$((20000 + RANDOM % 20000))
"${as_pg[@]}" "$pgbin/initdb" -D "$work/data" -U quorvane --auth=trust -E UTF8 --locale=C --no-sync >/dev/null
start_server() {
    "${as_pg[@]}" "$pgbin/postgres" -D "$work/data" -p "$port" -c listen_addresses=127.0.0.1 \
        -c unix_socket_directories="$work" -c fsync=off >"$work/server.log" 2>&1 &
    server=$!
    until "$pgbin/pg_isready" -q -h 127.0.0.1 -p "$port"; do sleep 0.2; done
}
start_server
"$pgbin/psql" -q -h 127.0.0.1 -p "$port" -U quorvane -d postgres -c "CREATE DATABASE line"
journal="postgresql://quorvane@127.0.0.1:$port/line"
psql_line() { "$pgbin/psql" -q -h 127.0.0.1 -p "$port" -U quorvane -d line "$@"; }

# One adapter: a module after another on COMn of a station's port folder, each logging what
# it received.
adapter() { # FOLDER N
    local n=0
    while :; do
        n=$((n + 1))
        "$bin/quorvane-modsim" --dir "$1" --port "$2" --log >>"$1/COM$2.log" 2>/dev/null &
        local sim=$!
        sleep 3 # written and read back; some are pulled sooner as the faults hold stations up
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    done
}
for station in 1 2; do
    mkdir -p "$work/s$station"
    for n in 1 2; do adapter "$work/s$station" "$n" & pids+=($!); done
done
sleep 1
QUORVANE_PORT_DIR="$work/s1" "$bin/quorvane-cli" --port COM1 read --json --show-key >"$work/profile.json"

start_station() { # N [FIRST_NODE_ID]
    local first=()
    [ -n "${2:-}" ] && first=(--node-id "$2")
    QUORVANE_PORT_DIR="$work/s$1" "$bin/quorvane-cli" --port COM1 --port COM2 provision \
        "$work/profile.json" --journal "$journal" --station "s$1" "${first[@]}" \
        >>"$work/s$1.out" 2>>"$work/s$1.err" &
    station_pid[$1]=$!
}
declare -A station_pid
start_station 1 0100
sleep 2
start_station 2

echo "fault: the server crashes (immediate shutdown) and restarts"; sleep "$gap"
kill -QUIT "$server"; wait "$server" 2>/dev/null || true; sleep 3; start_server
echo "fault: the server stops answering for 20 s"; sleep "$gap"
pkill -STOP -P "$server"; kill -STOP "$server"; sleep 20; pkill -CONT -P "$server"; kill -CONT "$server"
echo "fault: the stations' sessions are terminated"; sleep "$gap"
psql_line -c "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'line' AND pid <> pg_backend_pid()" >/dev/null
echo "fault: another session holds the claim lock for 10 s"; sleep "$gap"
psql_line -c "SELECT pg_advisory_lock(1364610634), pg_sleep(10)" >/dev/null
echo "fault: station 2 is killed (SIGKILL) and started again"; sleep "$gap"
# Reaped here, so that the shell's own "Killed" line does not read as a failure.
{ kill -KILL "${station_pid[2]}"; wait "${station_pid[2]}"; } 2>/dev/null || true
echo "  (station 2 killed on purpose; its claims in hand may stay without a result)"
sleep 1; start_station 2
sleep "$gap"

needed_kill=0
for station in 1 2; do
    kill -TERM "${station_pid[$station]}" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "${station_pid[$station]}" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "${station_pid[$station]}" 2>/dev/null; then
        needed_kill=$((needed_kill + 1))
        { kill -KILL "${station_pid[$station]}"; wait "${station_pid[$station]}"; } 2>/dev/null || true
    fi
done
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
sleep 2

# NODE IDs written: bytes 15 and 16 of each write request (AA FA 03, then the block).
set +o pipefail # a count of nothing is 0, not a failure
cat "$work"/s*/COM*.log | awk '$2 == "AA" && $3 == "FA" && $4 == "03" { print $17 $18 }' | sort >"$work/written"
"$bin/quorvane-cli" journal "$journal" --json >"$work/journal.jsonl" || true
grep '"result":"verified"' "$work/journal.jsonl" | grep -o '"nodeId":"[0-9A-F]*"' | cut -d'"' -f4 | sort -u >"$work/recorded"
cat "$work"/s*.out | grep '"result":"verified"' | grep -o '"nodeId":"[0-9A-F]*"' | cut -d'"' -f4 | sort -u >"$work/printed"
written=$(wc -l <"$work/written")
distinct=$(sort -u "$work/written" | wc -l)
twice=$(uniq -d "$work/written" | wc -l)
unrecorded=$(comm -23 "$work/printed" "$work/recorded" | wc -l)
echo "modules written: $written; distinct NODE IDs: $distinct; IDs written twice: $twice;" \
     "verified but not recorded: $unrecorded; stations that needed kill -9: $needed_kill"
claims=$(grep -c nodeId "$work/journal.jsonl" || true)
# A claim is accounted for by its result (verified, failed, or unused for a module that
# left); only the station killed on purpose may leave one per port without.
open_claims=$(grep nodeId "$work/journal.jsonl" | grep -c '"result":""' || true)
echo "verified in the journal: $(wc -l <"$work/recorded"); claims: $claims; claims without a result: $open_claims"
echo "what the stations said:"; sort "$work"/s*.err | uniq -c | sort -rn | head -20

verdict=PASS
check() { # WHAT OK
    if [ "$2" = yes ]; then echo "  ok    $1"; else echo "  FAIL  $1"; verdict=FAIL; fi
}
echo "checked:"
check "no NODE ID written twice ($twice)" "$([ "$twice" -eq 0 ] && echo yes)"
check "no verified module unrecorded ($unrecorded)" "$([ "$unrecorded" -eq 0 ] && echo yes)"
check "claims accounted for ($open_claims without a result, at most 2 from the killed station)" \
    "$([ "$open_claims" -le 2 ] && echo yes)"
check "modules were written at all ($written)" "$([ "$written" -gt 0 ] && echo yes)"
check "every station ended on SIGTERM ($needed_kill needed kill -9)" "$([ "$needed_kill" -eq 0 ] && echo yes)"
echo "$verdict"
[ "$verdict" = PASS ]
