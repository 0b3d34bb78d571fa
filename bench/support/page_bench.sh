#!/bin/sh
# Runs a benchmark on the page-test harness (tests/page/harness.mjs) against BUILD's launcher and
# peers program, in a network namespace of its own with loopback up: the harness's site peer
# takes port 8000, and nothing beyond loopback answers.
#
#   page_bench.sh BUILD SCRIPT [ARGUMENT]
set -eu
build=$(cd "$1" && pwd)
export ORVANIX_BIN="$build/orvanix" ORVANIX_SERVER_PEERS="$build/tests/peers/orvanix_server_peers"
exec unshare -n sh -c 'ip link set lo up && ORVANIX_PAGE_NETNS=1 exec node "$0" "$1"' "$2" "${3:-}"
