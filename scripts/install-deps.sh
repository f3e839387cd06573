#!/usr/bin/env bash
# Installs, through apt-get, the Debian 12 packages of scripts/dependencies.txt, plus any
# packages named as arguments; does nothing when they are all there. Not root: through sudo.
#   scripts/install-deps.sh                 building, running and testing
#   scripts/install-deps.sh --run           building and running only
#   scripts/install-deps.sh clang ...       and these as well
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

when='build|run|test'
if [ "${1:-}" = "--run" ]; then
    shift
    when='build|run'
fi
mapfile -t packages < <(awk -v when="^($when)\$" \
    '!/^#/ && NF >= 3 && $2 ~ when { for (i = 3; i <= NF; i++) print $i }' \
    "$root/scripts/dependencies.txt" | sort -u)
packages+=("$@")

# One question to dpkg for all of them: a later start must not wait on one per package.
installed="$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)"
missing=()
for package in "${packages[@]}"; do
    grep -qx "$package installed" <<<"$installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
echo "Installing: ${missing[*]}"
if [[ " ${missing[*]} " == *" postgresql-15 "* ]] && [ ! -e /etc/postgresql-common/createcluster.conf ]; then
    # Debian's way to install the server without the cluster it would otherwise create and
    # start at every boot: the tests need only the programs.
    echo "PostgreSQL: the server's programs only, no cluster (/etc/postgresql-common/createcluster.conf)"
    "${as_root[@]}" mkdir -p /etc/postgresql-common
    echo "create_main_cluster = false" | "${as_root[@]}" tee /etc/postgresql-common/createcluster.conf >/dev/null
fi
"${as_root[@]}" apt-get update -qq
# env inside sudo: sudo drops the caller's environment. confold keeps the file above.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-confold \
    "${missing[@]}"
if [[ " ${missing[*]} " == *" postgresql-15 "* ]] && command -v systemctl >/dev/null; then
    # Its service starts nothing without a cluster; not enabled at boot all the same.
    "${as_root[@]}" systemctl disable --quiet postgresql 2>/dev/null || true
fi
