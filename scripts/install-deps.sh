#!/usr/bin/env bash
# Installs, through apt-get, the Debian 12 packages that building, running and testing
# Quorvane need, plus any packages named as arguments; does nothing when they are all there.
# Not root: through sudo.
#   scripts/install-deps.sh                 building, running and testing
#   scripts/install-deps.sh --run           building and running only
#   scripts/install-deps.sh clang ...       and these as well
set -euo pipefail

packages=(
    build-essential cmake help2man
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
    qt6-qpa-plugins
    libqt6sql6-sqlite libqt6sql6-psql  # the provisioning journal: SQLite, PostgreSQL
    libqrencode-dev                    # the station's labels: their QR codes
    fonts-dejavu-core fonts-liberation2
)
testing=(xvfb xauth x11-utils x11-apps xdotool libx11-dev
    # Orca speaking the window: the screen reader, its speech, a window manager, a session bus
    orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng openbox at-spi2-core dbus-daemon
    # the station's tiles read as assistive technology reads them
    python3-pyatspi
    # the PostgreSQL server's programs: the journal's tests start servers of their own
    postgresql-15
    # the station's labels read back: PDF to image and text, and a QR decoder
    poppler-utils zbar-tools)
if [ "${1:-}" = "--run" ]; then
    shift
else
    packages+=("${testing[@]}")
fi
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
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
