#!/usr/bin/env bash
# Runs built test programs that need no other file (default: the serial ones) as an unprivileged user. As root it
# runs them as the user "quorvane-test", made when missing; as any other user, as that
# user. The programs are copied to a folder that user can read.
#   scripts/test-unprivileged.sh [TEST ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tests=("$@")
[ ${#tests[@]} -eq 0 ] && tests=(tst_comm tst_kvcomm)
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    id quorvane-test >/dev/null 2>&1 || useradd --system --no-create-home quorvane-test
    as_user=(runuser -u quorvane-test --)
fi
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
chmod 755 "$folder"
for test in "${tests[@]}"; do
    cp "$root/build/bin/$test" "$folder/"
done
failed=0
for test in "${tests[@]}"; do
    echo "== $test as $( [ ${#as_user[@]} -gt 0 ] && echo quorvane-test || id -un )"
    if ! (cd "$folder" && env QT_QPA_PLATFORM=offscreen HOME="$folder" \
            "${as_user[@]}" "$folder/$test"); then
        failed=1
    fi
done
exit $failed
