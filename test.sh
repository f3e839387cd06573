#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; then lists what was
# skipped, and why (CTest counts a suite that skipped a function as passed).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$root/build"
status=0
ctest --output-on-failure --timeout 600 || status=$?
skipped="$(grep -h '^SKIP' Testing/Temporary/LastTest.log 2>/dev/null | sort -u || true)"
if [ -n "$skipped" ]; then
    echo "Skipped test functions:"
    echo "$skipped"
fi
exit "$status"
