#!/bin/sh
# The stage of the whole attendance: runs a program (the test, or anything that drives the stage)
# in namespaces of its own, and nothing it starts or writes stays on the machine afterwards.
#   sh tests/e2e/stage.sh <program> [<argument>...]
# It enters the namespaces itself (as root, or as a user who then is root inside them), also when
# called inside other ones. Its exit status is the program's.
#
# - A process namespace with this script as its first process: when the script ends, or when the
#   unshare that started it is killed (a time-out's SIGKILL), the kernel ends every process of
#   the stage. SIGINT or SIGTERM to the script ends the program (SIGTERM, then 5 s) first.
# - A network namespace: loopback up. It is the service's network, where the local services and
#   the tunnels' hub run; the test joins the editions' networks to it (networks.sh). Nothing
#   reaches the machine's network.
# - A mount namespace with folders of its own: /opt/kivo, where the test mounts its temporary
#   Windows root for the editions to find at its fixed place; /sys/bus, where it links its USB
#   devices; and fresh /run and /tmp, where everything the machine had is mounted back in place
#   except what the stage's programs write: the temporary roots (/run/kivo-tests), wireguard-go's
#   control sockets (/run/wireguard: a socket a killed run left there would refuse every later
#   tunnel of that name), the network namespaces' handles (/run/netns), and the virtual displays'
#   sockets and locks (/tmp/.X11-unix, /tmp/.X<n>-lock; the machine's sockets stay when
#   KIVO_E2E_DISPLAY names a display of the machine to show the editions on).
#   Also a fresh /var/lib/kivo-usb, where an edition elevated for a desktop user keeps that user's
#   own folder (the build's KIVO_USER_DATA_ROOT, below it): the stage's desktop users (stage.cpp)
#   are the stage's alone, and so are their files.
#
# Everything it reads of the machine's folders may be another user's: /tmp is everyone's. Names
# go to mount and cp after "--", other users' links stay out (re-created as root's, they would be
# followed where the kernel refuses to follow that user's own), and an entry that turns into
# something else while it is mounted back is taken off again.
set -eu

# The namespaces a process is in, one word each ("mnt:[4026531841]").
namespaces() {
  for kind in mnt net pid; do
    printf '%s ' "$(readlink "/proc/self/ns/$kind")"
  done
}

# Inside only where this script itself entered: it is the first process there, and it left the
# namespaces it started in (their names in KIVO_STAGE_LEFT, set before it entered). Being the
# first process alone proves nothing: a caller in a process namespace of its own and nothing
# else would have the stage cover its folders and set up its loopback.
inside() {
  [ "$$" = 1 ] && [ -n "${KIVO_STAGE_LEFT:-}" ] || return 1
  for now in $(namespaces); do
    case " $KIVO_STAGE_LEFT " in *" $now "*) return 1 ;; esac
  done
}

if ! inside; then
  [ "$(id -u)" = 0 ] && user= || user=--map-root-user
  KIVO_STAGE_LEFT=$(namespaces)
  export KIVO_STAGE_LEFT
  # The first process gets SIGTERM when unshare goes, and ends the rest as it ends itself.
  exec unshare $user --net --mount --pid --fork --kill-child=TERM --mount-proc sh "$0" "$@"
fi
# A stage the program starts enters namespaces of its own again.
unset KIVO_STAGE_LEFT

test_pid=
finish() {
  [ -n "$test_pid" ] && kill -TERM "$test_pid" 2>/dev/null
  sleep 5
  exit 143
}
trap finish TERM INT

# An entry of the folder being covered (the working directory), mounted back at the same name on
# the tmpfs, where an empty one stands ready. Taken off again when what got mounted is not the
# entry looked at (another user swapped in a link meanwhile): the mount would have followed it.
mount_back() {
  name=$1
  seen=$(stat -c %d:%i -- "$name" 2>/dev/null) || return 1
  # "./": a name is never read as an option or as a LABEL=, UUID= source.
  mount --no-canonicalize "$2" -- "./$name" "$folder/$name" 2>/dev/null || return 1
  [ "$(stat -c %d:%i -- "$folder/$name")" = "$seen" ] && return 0
  umount --lazy -- "$folder/$name"
  return 1
}

# A fresh tmpfs over the folder, holding everything the folder had (mounted back in place) but
# the entries the patterns name and other users' links. The machine's entries are reached through
# the covered folder, this shell's working directory while the tmpfs goes on top of it.
own() {
  folder=$1
  shift
  cd "$folder"
  mount -t tmpfs -o "mode=$(stat -c %a .)" kivo-stage "$folder"
  for name in * .[!.]* ..?*; do
    [ -e "$name" ] || [ -L "$name" ] || continue
    # mount keeps its own records there once the tmpfs is on (/run/mount).
    [ -e "$folder/$name" ] && continue
    for left_out in "$@"; do
      case "$name" in $left_out) continue 2 ;; esac
    done
    # An entry that went meanwhile (a compiler's temporary file, say) is left out.
    if [ -L "$name" ]; then
      # Root's own (in a user namespace: the user's own) alone; in a folder only root writes, or
      # sticky as /tmp, nobody else can swap it.
      [ "$(stat -c %u -- "$name" 2>/dev/null)" = "$(id -u)" ] || continue
      cp -P -- "./$name" "$folder/$name" 2>/dev/null || true
    elif [ -d "$name" ]; then
      mkdir -- "$folder/$name"
      mount_back "$name" --rbind || rmdir -- "$folder/$name"
    else
      : >"$folder/$name"
      mount_back "$name" --bind || rm -f -- "$folder/$name"
    fi
  done
  cd /
}

here=$(pwd)
ip link set lo up
own /run kivo-tests wireguard netns
mkdir -p /run/kivo-tests
if [ -n "${KIVO_E2E_DISPLAY:-}" ]; then
  own /tmp '.X[0-9]*-lock'
else
  own /tmp .X11-unix '.X[0-9]*-lock'
fi
own /opt kivo
mkdir /opt/kivo
# A machine without the folder gets none: /var/lib is covered instead, and the folder made there.
user_data=/var/lib/kivo-usb
if [ ! -d "$user_data" ]; then
  own "$(dirname "$user_data")" "$(basename "$user_data")"
  mkdir "$user_data"
fi
mount -t tmpfs -o mode=0755 kivo-stage-users "$user_data"
mount -t tmpfs -o mode=0755 kivo-e2e-bus /sys/bus

cd "$here"
"$@" &
test_pid=$!
status=0
wait "$test_pid" || status=$?
test_pid=
# Whatever the program left running goes now (the kernel would end it with this process anyway).
kill -KILL -1 2>/dev/null || true
exit "$status"
