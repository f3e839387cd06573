#!/usr/bin/env bash
# Fuzzes every reply reader and the link's chunk handling with libFuzzer, under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz.sh [SECONDS]      default 300; new inputs go to build-fuzz/corpus
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
"$root/scripts/install-deps.sh"
if ! command -v clang++ >/dev/null || ! dpkg-query -W libclang-rt-14-dev >/dev/null 2>&1; then
    apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQUORVANE_FUZZ=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
    >/dev/null
cmake --build "$build" --target fuzz_replies -j"$(nproc)"
mkdir -p "$build/corpus"
cp -n "$root"/tests/fuzz/corpus/* "$build/corpus/"
ASAN_OPTIONS=detect_leaks=0 "$build/bin/fuzz_replies" -max_total_time="$seconds" -print_final_stats=1 \
    "$build/corpus"
