#!/usr/bin/env bash
# Fuzzes, with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, every reply
# reader and the link's chunk handling (replies), and profile files (profile).
#   scripts/fuzz.sh [SECONDS] [replies|profile]   default: 300 seconds for each target;
#                                                  new inputs go to build-fuzz/corpus-TARGET
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
targets=("${2:-replies}")
[ -z "${2:-}" ] && targets=(replies profile)
"$root/scripts/install-deps.sh" clang libclang-rt-14-dev
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQUORVANE_FUZZ=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
    >/dev/null
for target in "${targets[@]}"; do
    case "$target" in
        replies) seeds="$root/tests/fuzz/corpus" ;;
        profile) seeds="$root/tests/fuzz/profile-corpus" ;;
        *) echo "fuzz.sh: no target '$target' (replies or profile)" >&2; exit 2 ;;
    esac
    cmake --build "$build" --target "fuzz_$target" -j"$(nproc)"
    corpus="$build/corpus-$target"
    mkdir -p "$corpus"
    cp -n "$seeds"/* "$corpus/"
    ASAN_OPTIONS=detect_leaks=0 "$build/bin/fuzz_$target" -max_total_time="$seconds" \
        -print_final_stats=1 "$corpus"
done
