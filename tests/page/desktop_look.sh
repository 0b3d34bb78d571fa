#!/usr/bin/env bash
# The look kept between runs of the desktop host (WebKitGTK) on a virtual display, in namespaces
# of its own (in-own-session.sh): the first
# run's page applies a theme (desktop-look-probe.js through the test build's page-script hook),
# and the second run, with the same home folder, starts in it, so local storage lasts on the
# program's own scheme. Any missing tool fails the test.
#
#   desktop_look.sh LAUNCHER
set -euo pipefail

launcher=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ "${2:-}" != --in-session ]; then
  command -v node >/dev/null || { echo "desktop look: node is missing" >&2; exit 1; }
  exec "$here/../smoke/in-own-session.sh" 1600x1000x24 "$0" "$launcher" --in-session
fi

test_name="desktop look"
. "$here/../smoke/launcher_session.sh"
mkdir -p "$folder/data" "$folder/home" "$folder/game/cstrike"
# A client the sandbox accepts; it is never started.
printf '#!/bin/sh\n' > "$folder/game/cstrike.exe"
chmod +x "$folder/game/cstrike.exe"
printf 'exec userconfig.cfg\n' > "$folder/game/cstrike/config.cfg"
printf 'engine library stand-in\n' > "$folder/game/velmora_engine_mini.dll"

# One run to its page script's answer, then SIGTERM; prints the answer.
run_once() {
  : > "$folder/stderr"
  env HOME="$folder/home" XDG_DATA_HOME="$folder/home/data" XDG_CONFIG_HOME="$folder/home/config" \
    XDG_CACHE_HOME="$folder/home/cache" NO_AT_BRIDGE=1 LANG=ru_RU.UTF-8 \
    ORVANIX_PAGE_SCRIPT="$here/desktop-look-probe.js" \
    "$launcher" --data-dir="$folder/data" --game="$folder/game" 2>"$folder/stderr" &
  pid=$!
  report() { grep -m1 '^orvanix: page script' "$folder/stderr"; }
  wait_until 300 report >/dev/null || fail "the page script did not answer"
  local line
  line=$(report)
  [[ $line == "orvanix: page script: "* ]] || fail "the page script failed: $line"
  stop_launcher
  echo "${line#orvanix: page script: }"
}

first=$(run_once)
second=$(run_once)
problems=$(node - "$first" "$second" <<'NODE'
const [first, second] = process.argv.slice(2).map((text) => JSON.parse(text));
const problems = [];
const expect = (what, seen, wanted) => {
  if (JSON.stringify(seen) !== JSON.stringify(wanted)) problems.push(`${what}: ${JSON.stringify(seen)}, wanted ${JSON.stringify(wanted)}`);
};
expect('first run', [first.preset, first.stored], ['classic', 'ember']);
expect('second run', [second.preset, second.body.split(' ').includes('ember-theme'), second.dark], ['ember', true, true]);
console.log(problems.join('\n'));
NODE
)
[ -z "$problems" ] || fail "$problems"
echo "desktop look: passed"
