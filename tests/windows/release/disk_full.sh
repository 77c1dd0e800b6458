#!/usr/bin/env bash
# Unpacks into a target directory on a 1 MiB file system: the write that
# finds no room ends the launcher with its line and status 2, after what it
# wrote is deleted, so that nothing is left on the file system. Skipped (77)
# where no such file system can be mounted.
#   disk_full.sh MOUNT_DIR LAUNCHER.exe WINE_RUN...
set -u
mount_dir=$1 launcher=$2
shift 2
mkdir -p "$mount_dir"
mountpoint -q "$mount_dir" && umount "$mount_dir"
if ! mount -t tmpfs -o size=1m tmpfs "$mount_dir" 2>/dev/null; then
    echo "no small file system can be mounted here; skipped"
    exit 77
fi
trap 'umount "$mount_dir"' EXIT
"$(dirname "$0")/../expect-run" --status 2 --no-stdout \
    --stderr-match "^Error, couldn't unpack file to target path\. \(\[Error [0-9]+\] .+" -- "$@" "$launcher" argument
status=$?
left=$(ls -A "$mount_dir")
if [ -n "$left" ]; then
    echo "left on the small file system:"; ls -laR "$mount_dir"
    exit 1
fi
exit $status
