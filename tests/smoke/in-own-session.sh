#!/bin/sh
# Runs a desktop-host test on a virtual display with its own session bus, inside network,
# process and mount namespaces of its own: the stand-in game it starts is the only cstrike.exe
# its launcher can see, only loopback answers, and the X sockets' folder is a fresh one. An X
# server in a process namespace cannot see another namespace's server as alive, so it may take
# that server's display number; with a socket folder of its own (and the abstract socket in its
# own network namespace) neither can remove the other's socket. /tmp itself stays the machine's:
# the checkout and the build may live there.
#
#   in-own-session.sh SCREEN COMMAND [ARGUMENT…]    (SCREEN as Xvfb's -screen 0 takes it)
set -eu
for tool in unshare ip mount xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "in-own-session: $tool is missing" >&2; exit 1; }
done
# --kill-child: a test stopped from outside (ctest's time-out) takes its namespace with it.
# xvfb-run must not be the namespace's first process: the X server tells its parent it is
# ready only when that parent's process id is above 1, and xvfb-run would wait for ever.
exec unshare -n --pid --kill-child --mount-proc sh -c '
  mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 own-x11 /tmp/.X11-unix &&
  ip link set lo up &&
  screen=$1 && shift && xvfb-run -a -s "-screen 0 $screen" dbus-run-session -- "$@"' \
  in-own-session "$@"
