#!/bin/sh
# wine_private.sh <prefix> <command> [<argument>...]
#
# Runs <command> (Wine, its server, or a program that starts them) for the
# Wine prefix <prefix>, in a world of its own: WINEPREFIX names the prefix,
# and /run is a private empty one but for /run/user/<uid>, which is the
# prefix's runtime folder <prefix>.run.
#
# Debian's Wine 8 puts its server's socket under /run/user/<uid> when that
# folder exists and under TMPDIR otherwise; it reads no variable that says
# where. On a shared machine that folder appears and vanishes as others log
# in and out, and a client that looks in the other place than its server
# starts a second server in the prefix. In a mount namespace of its own every
# process of the prefix finds the one folder, and nothing of the machine's
# /run/user is read or written. The socket's path stays short, as a Unix
# socket's must, wherever the build tree is.
set -eu
if [ "$#" -lt 2 ]; then
    echo "usage: $0 <prefix> <command> [<argument>...]" >&2
    exit 2
fi
case $1 in
/*) ;;
*)
    echo "$0: the Wine prefix must be an absolute path, not '$1'" >&2
    exit 2
    ;;
esac

mkdir -p "$1.run"
chmod 0700 "$1.run"
# Only root may make a mount namespace without a user namespace. unshare's
# mounts are private: nothing done in it reaches the machine's /run.
if [ "$(id -u)" -eq 0 ]; then
    namespace=--mount
else
    namespace="--map-root-user --mount"
fi
# shellcheck disable=SC2016,SC2086
exec unshare $namespace -- /bin/sh -c '
    set -eu
    prefix=$1
    shift
    user=/run/user/$(id -u)
    if ! mount -t tmpfs -o nosuid,nodev,mode=0755 qdv-wine-run /run || ! mkdir -p "$user" ||
        ! mount --bind "$prefix.run" "$user"; then
        echo "wine_private.sh: cannot give Wine a private /run in a mount namespace of its own" >&2
        exit 125
    fi
    export WINEPREFIX="$prefix" WINEDEBUG=-all
    exec "$@"' wine_private.sh "$@"
