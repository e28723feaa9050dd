#!/usr/bin/env bash
# The second volumes of the Windows tests under Wine, as drive letters of the
# Wine prefix ($WINEPREFIX, else ~/.wine) on other Linux file systems than
# the prefix's drive C:
#   T:  a tmpfs of its own (a folder under /dev/shm where mounting is not
#       allowed): the download or the launcher on another volume;
#   U:  a 1 MiB tmpfs of its own: a volume that fills up (mounting needed).
# Wine reports each as a volume of its own and refuses a rename across them
# (ERROR_NOT_SAME_DEVICE), so MoveFileExW copies, as on a real second disk.
#
#   wine_volumes.sh up     maps both drives (after removing any left over)
#   wine_volumes.sh down   unmaps them and removes their folders
#
# Where a drive cannot be had, `up` still succeeds and writes the reason to
# $WINEPREFIX/tarvik-test-volumes.txt ("t: reason" lines); the tests that
# need the drive read it and skip with that reason. A drive of these tests
# holds the file .tarvik-test-drive at its root: a letter the prefix maps
# elsewhere is never used.
set -uo pipefail

prefix=${WINEPREFIX:-$HOME/.wine}
devices="$prefix/dosdevices"
reasons="$prefix/tarvik-test-volumes.txt"
small_size=$((1 << 20))

device_of() { stat -c %d "$1" 2>/dev/null; }

# Removes what `up` made behind one drive letter, and nothing else: only a
# link to a folder of this script's own naming is followed.
unmap() {
    local link="$devices/$1" target
    [[ -L $link ]] || return 0
    target=$(readlink "$link")
    case "$target" in
    /dev/shm/tarvik-wine-volume-* | /tmp/tarvik-wine-volume-*)
        rm -f "$link"
        if mountpoint -q "$target"; then umount -l "$target"; fi
        rm -rf --one-file-system "$target"
        ;;
    esac
}

# Mounts a tmpfs of `size` bytes on a new folder and prints the folder.
mount_tmpfs() {
    local size=$1 point
    point=$(mktemp -d /tmp/tarvik-wine-volume-XXXXXX) || return 1
    if ! mount -t tmpfs -o "size=$size,mode=0755,nosuid,nodev" tmpfs "$point" 2>/dev/null; then
        rmdir "$point"
        return 1
    fi
    echo "$point"
}

map() {
    local letter=$1 folder=$2 problem=""
    if [[ $(device_of "$folder") == $(device_of "$devices/c:/") ]]; then
        problem="$folder lies on the file system of drive C:"
    elif [[ -e $devices/$letter || -L $devices/$letter ]]; then
        problem="the prefix maps ${letter^^} to $(readlink "$devices/$letter") already"
    elif ! : >"$folder/.tarvik-test-drive" || ! ln -s "$folder" "$devices/$letter"; then
        problem="cannot map ${letter^^} to $folder"
    fi
    if [[ -n $problem ]]; then
        echo "${letter%:}: $problem" >>"$reasons"
        if mountpoint -q "$folder"; then umount -l "$folder"; fi
        rm -rf --one-file-system "$folder"
        return
    fi
    echo "drive ${letter^^} -> $folder"
}

case "${1:-}" in
up)
    if [[ ! -d $devices/c: ]]; then
        # The tests then skip, saying the drives are not mapped.
        echo "no Wine prefix at $prefix yet (wineboot -i makes one): no drives mapped"
        exit 0
    fi
    unmap t:
    unmap u:
    rm -f "$reasons"
    # Room for several tests' 16-24 MiB files at once; a tmpfs takes memory
    # only for what is written.
    # The tests that use T: at once hold up to about 100 MiB there.
    needed_mib=160
    if folder=$(mount_tmpfs 1g); then
        map t: "$folder"
    elif [[ ! -d /dev/shm ]]; then
        echo "t: no tmpfs could be mounted and /dev/shm is missing" >>"$reasons"
    elif (($(df -Pm /dev/shm | awk 'NR == 2 { print $4 }') < needed_mib)); then
        echo "t: no tmpfs could be mounted and /dev/shm has less than $needed_mib MiB free" \
            >>"$reasons"
    elif folder=$(mktemp -d /dev/shm/tarvik-wine-volume-XXXXXX); then
        map t: "$folder"
    else
        echo "t: no tmpfs could be mounted and no folder can be made under /dev/shm" >>"$reasons"
    fi
    if folder=$(mount_tmpfs "$small_size"); then
        map u: "$folder"
    else
        echo "u: a volume that fills up needs a small tmpfs (mount -t tmpfs, as root), which" \
            "could not be mounted here" >>"$reasons"
    fi
    [[ -f $reasons ]] && cat "$reasons"
    exit 0
    ;;
down)
    unmap t:
    unmap u:
    rm -f "$reasons"
    exit 0
    ;;
*)
    echo "usage: $0 up|down" >&2
    exit 2
    ;;
esac
