#!/bin/sh
# Runs one page test file in a network namespace of its own, loopback up: its site peer takes
# port 8000 as the launcher's site rule wants, files run side by side without meeting there,
# and nothing beyond loopback can answer. Its process list is its own too: the stand-in game it
# starts is the only cstrike.exe the launcher under test can see. --kill-child takes the whole
# namespace down when ctest kills a test at its time-out.
#
#   in-netns.sh TEST-FILE
set -eu
exec unshare -n --pid --kill-child --mount-proc sh -c 'ip link set lo up && ORVANIX_PAGE_NETNS=1 exec node --test "$0"' "$1"
