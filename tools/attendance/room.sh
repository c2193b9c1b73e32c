#!/bin/sh
# Runs a command (tests/e2e/stage.sh and the attendance) inside the mount namespace
# `unshare --mount` gave it, with /opt, /run and /tmp of its own: each is a fresh tmpfs where
# everything the machine had there is mounted back in place, so the stage's folders (/opt/kivo,
# /run/kivo-tests), the tunnels' control sockets (/run/wireguard) and the virtual displays' files
# (/tmp/.X*) are made in the namespace, whoever runs it (a user mapped to root cannot write the
# machine's /opt or /run), and go with it.
#   room.sh <empty folder> <keep display sockets: yes|no> <command...>
# The folder (in the build tree) holds the machine's own /opt, /run and /tmp while the command
# runs. The display sockets are the machine's /tmp/.X11-unix, which a person's display needs.
set -eu
keep=$1
displays=$2
shift 2
case "$(cd "$keep" && pwd -P)/" in
  /opt/* | /run/* | /tmp/*)
    echo "room.sh: $keep lies in a folder the namespace replaces; use a build tree elsewhere" >&2
    exit 1
    ;;
esac
mount -t tmpfs -o mode=0755 kivo-room "$keep"

# Everything of <folder> but the given names is mounted back over a fresh tmpfs there.
own() {
  folder=$1
  shift
  original="$keep/${folder#/}"
  mkdir -p "$original"
  mount --rbind "$folder" "$original"
  mode=$(stat -c %a "$original")
  mount -t tmpfs -o "mode=$mode" kivo-room "$folder"
  for entry in "$original"/* "$original"/.[!.]* "$original"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    for left_out in "$@"; do
      case "$name" in $left_out) continue 2 ;; esac
    done
    if [ -L "$entry" ]; then
      cp -P "$entry" "$folder/$name"
    elif [ -d "$entry" ]; then
      mkdir -p "$folder/$name"
      mount --rbind "$entry" "$folder/$name"
    else
      : >"$folder/$name"
      mount --bind "$entry" "$folder/$name"
    fi
  done
}

own /opt kivo
# mount(8) keeps its own records in /run/mount: the namespace's mounts are recorded in its own.
own /run kivo-tests wireguard mount
if [ "$displays" = yes ]; then
  own /tmp '.X[0-9]*-lock'
else
  own /tmp '.X11-unix' '.X[0-9]*-lock'
fi
exec "$@"
