#!/usr/bin/env bash
# The README's first steps as a new user meets them on a fresh Debian 12: a minimal root
# (debootstrap's minbase, from this machine's apt sources) with only sudo, git and
# ca-certificates added, a user who may use sudo, and a clone of this checkout's commit. As
# that user it runs `./run.sh --demo` until the window shows under Xvfb, then closes it;
# starts it a second time the same way; and builds the package with `scripts/package.sh`.
# A package the build or the programs need and scripts/dependencies.txt does not name fails
# here, which a machine that was used before cannot show. Runs as root; prints each step's
# time; leaves nothing mounted (its mounts live in a namespace of their own).
#   scripts/fresh-root-check.sh [FOLDER]      the root is made in FOLDER (default: a new one in /tmp)
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "fresh-root-check: run as root" >&2; exit 2; }
folder="${1:-$(mktemp -d /tmp/fresh-root.XXXXXX)}"
mkdir -p "$folder"
fresh="$folder/root"
user=newcomer

if [ -z "${FRESH_ROOT_INSIDE:-}" ]; then
    missing=()
    for tool in debootstrap Xvfb xdotool unshare; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            debootstrap xvfb xdotool util-linux >/dev/null
    fi
    # The mounts below vanish with this namespace, however the check ends.
    exec env FRESH_ROOT_INSIDE=1 unshare --mount --propagation private "$0" "$folder"
fi

started=$SECONDS
step() { echo "== $* ($((SECONDS - started)) s)"; }
mirror="$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null ||
          true)"
[ -n "$mirror" ] || mirror="$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list)"

step "a minimal Debian 12 root from $mirror"
debootstrap --variant=minbase bookworm "$fresh" "$mirror" >"$folder/debootstrap.log" 2>&1 ||
    { tail -20 "$folder/debootstrap.log"; exit 1; }
# This machine's apt sources, as its users have them.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    rm -f "$fresh/etc/apt/sources.list"
    cp /etc/apt/sources.list.d/debian.sources "$fresh/etc/apt/sources.list.d/"
fi
cp /etc/resolv.conf /etc/hosts /etc/hostname "$fresh/etc/" 2>/dev/null || true
mount -t proc proc "$fresh/proc"
mount --rbind /dev "$fresh/dev"
mkdir -p "$fresh/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$fresh/tmp/.X11-unix"
inside() { chroot "$fresh" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
as_user() {
    chroot "$fresh" /usr/bin/sudo -u "$user" -H /usr/bin/env DISPLAY="$display" \
        PATH=/usr/local/bin:/usr/bin:/bin bash -c "cd ~/quorvane && $*"
}

step "sudo, git and ca-certificates, a user with sudo, a clone of $(git -C "$source_dir" rev-parse --short HEAD)"
inside apt-get update -qq
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    sudo git ca-certificates >/dev/null
inside useradd --create-home --shell /bin/bash "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$fresh/etc/sudoers.d/$user"
git clone -q --no-hardlinks "$source_dir" "$fresh/home/$user/quorvane"
git -C "$fresh/home/$user/quorvane" checkout -q "$(git -C "$source_dir" rev-parse HEAD)"
inside chown -R "$user:$user" "/home/$user/quorvane"

# An X server of the check's own, its socket reached from the root through the bind above.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "$!")
read -r xvfb <&3
read -r number <&3
display=":$number"
trap 'kill "$xvfb" 2>/dev/null || true' EXIT

# ./run.sh --demo until Quorvane's window shows; then it is closed as a user would end it.
demo() { # WHAT
    local from=$SECONDS
    as_user ./run.sh --demo >"$folder/demo-$1.log" 2>&1 &
    local run=$!
    if ! DISPLAY="$display" timeout 1800 xdotool search --sync --onlyvisible --name '^Quorvane$' \
            >/dev/null 2>&1; then
        echo "the window never showed:"; tail -30 "$folder/demo-$1.log"
        return 1
    fi
    echo "   window shown after $((SECONDS - from)) s"
    pkill -TERM -f "/home/$user/quorvane/build/bin/quorvane$" || true
    wait "$run" || true
}
step "./run.sh --demo, the first time: installs, builds, shows the window"
demo first
step "./run.sh --demo again: nothing to build"
demo second
step "the README's station line, Start pressed by --start, on a simulated module"
line="$(grep -o '`quorvane-station [^`]*`' "$source_dir/README.md" | head -1 | tr -d '`')"
cat >"$fresh/home/$user/station-line.sh" <<EOF
export PATH="\$HOME/quorvane/build/bin:\$PATH"
cd "\$(mktemp -d)" && export QUORVANE_PORT_DIR="\$PWD"
quorvane-modsim --dir . --port 1 >/dev/null & sim=\$!
until [ -e COM1 ]; do sleep 0.1; done
quorvane-cli --port COM1 read --json --show-key > profile.json
$line --start 2>/dev/null & station=\$!
for _ in \$(seq 600); do [ -s labels/NODE-0100.pdf ] && break; sleep 0.1; done
kill -TERM \$station; wait \$station; echo "station ended: \$?"
kill \$sim; echo "label: \$(head -c 5 labels/NODE-0100.pdf)"
EOF
as_user bash ../station-line.sh | tee "$folder/station-line.log"
grep -qx "label: %PDF-" "$folder/station-line.log" || { echo "no label made"; exit 1; }
step "scripts/package.sh"
as_user scripts/package.sh >"$folder/package.log" 2>&1 ||
    { tail -30 "$folder/package.log"; exit 1; }
ls "$fresh/home/$user/quorvane/build-package/"quorvane_*.deb
step "done: the README's commands work on a fresh Debian 12"
