#!/bin/sh
# Runs a command as if DEVROOT were the machine's /dev: the serial devices it sees are the
# links the test puts in DEVROOT/serial/by-id and by-path, as udev puts them for a USB
# adapter. Only inside a mount namespace of its own, so that nothing changes outside:
#   unshare --mount --propagation private tests/with-serial-devices.sh DEVROOT COMMAND...
# DEVROOT stays the test's to change while the command runs: a link removed there is an
# adapter unplugged.
set -eu
root=$1
shift
# What any program needs of /dev, and the pseudo-terminals the simulated modules serve.
for node in null zero random urandom tty ptmx; do
    [ -e "$root/$node" ] || : >"$root/$node"
    mount --bind "/dev/$node" "$root/$node"
done
mkdir -p "$root/pts"
mount --bind /dev/pts "$root/pts"
mount --rbind "$root" /dev
exec "$@"
