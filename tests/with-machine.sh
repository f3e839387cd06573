#!/bin/sh
# Runs a command as if ROOT were the machine: ROOT/dev its /dev, and where the test made
# them, ROOT/sys its /sys and ROOT/run/udev udev's database. Only inside a mount namespace
# of its own, so that nothing changes outside:
#   unshare --mount --propagation private tests/with-machine.sh ROOT COMMAND...
# ROOT/nodes says what each device node reaches, a line "ttyUSB0 /dev/pts/3" each. ROOT
# stays the test's to change while the command runs: a link removed there is an adapter
# unplugged.
set -eu
root=$1
shift
dev=$root/dev
# What any program needs of /dev, and the pseudo-terminals the simulated modules serve.
for node in null zero random urandom tty ptmx; do
    [ -e "$dev/$node" ] || : >"$dev/$node"
    mount --bind "/dev/$node" "$dev/$node"
done
mkdir -p "$dev/pts"
mount --bind /dev/pts "$dev/pts"
if [ -f "$root/nodes" ]; then
    while read -r name target; do
        [ -n "$name" ] || continue
        [ -e "$dev/$name" ] || : >"$dev/$name"
        mount --bind "$target" "$dev/$name"
    done <"$root/nodes"
fi
mount --rbind "$dev" /dev
if [ -d "$root/sys" ]; then
    mount --rbind "$root/sys" /sys
    # udev's library takes only a sysfs mount for /sys unless told otherwise.
    export SYSTEMD_DEVICE_VERIFY_SYSFS=0
fi
if [ -d "$root/run/udev" ]; then
    if [ -d /run/udev ]; then
        mount --bind "$root/run/udev" /run/udev
    else
        mount --rbind "$root/run" /run
    fi
fi
exec "$@"
