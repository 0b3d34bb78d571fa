#!/bin/sh
# The server browser's figures (browser_bench.mjs) in a network namespace of its own, loopback
# up, against BUILD's launcher and peers program.
#
#   browser_bench.sh BUILD [RUNS]
set -eu
build=$(cd "$1" && pwd)
export ORVANIX_BIN="$build/orvanix" ORVANIX_SERVER_PEERS="$build/tests/peers/orvanix_server_peers"
exec unshare -n sh -c 'ip link set lo up && ORVANIX_PAGE_NETNS=1 exec node "$0" "$1"' \
  "$(dirname "$0")/browser_bench.mjs" "${2:-9}"
