#!/usr/bin/env bash
# The server browser in the desktop host (WebKitGTK) on a virtual display, in namespaces of its
# own (in-own-session.sh): the loopback master peer sits at the build's built-in master address
# (127.0.0.1:27010), so the first load's master_servers is answered for the main window; the
# page-script hook (desktop-servers-probe.js) opens the favourites tab, whose two servers come
# from a seeded favourites file and are probed at the loopback game servers. A screenshot of the
# display goes to ARTEFACTS. Any missing tool fails the test.
#
#   desktop_servers.sh LAUNCHER PEERS ARTEFACTS
set -euo pipefail

launcher=$1
peers=$2
artefacts=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ "${4:-}" != --in-session ]; then
  for tool in import node; do
    command -v "$tool" >/dev/null || { echo "desktop servers: $tool is missing" >&2; exit 1; }
  done
  exec "$here/../smoke/in-own-session.sh" 1920x1080x24 "$0" "$launcher" "$peers" "$artefacts" --in-session
fi

test_name="desktop servers"
. "$here/../smoke/launcher_session.sh"
. "$here/desktop_site_session.sh"

"$peers" '{"servers": [{"name": "<b>Первый</b>", "map": "de_dust2", "delayMs": 10},
                       {"name": "Второй & \"третий\"", "map": "cs_office", "delayMs": 10},
                       {"name": "Не в избранном"}],
           "masters": [{"list": "servers", "port": 27010}]}' > "$folder/peers.json" &
peers_pid=$!
trap 'kill "$site_pid" "$peers_pid" 2>/dev/null; cleanup' EXIT
wait_until 100 test -s "$folder/peers.json" || fail "the peers program printed nothing"
read -r first second < <(node -e 'const p = JSON.parse(process.argv[1]); console.log(p.servers[0], p.servers[1])' "$(cat "$folder/peers.json")")

mkdir -p "$game/platform/config"
printf '"OrvanixFavorites"\n{\n\t"servers"\n\t{\n\t\t"0"\n\t\t{\n\t\t\t"address"\t"%s"\n\t\t}\n\t\t"1"\n\t\t{\n\t\t\t"address"\t"%s"\n\t\t}\n\t}\n}\n' \
  "$first" "$second" > "$game/platform/config/OrvanixSharedFavorites.vdf"

start_launcher "$here/desktop-servers-probe.js"

expect_answer master_servers main

json=$(page_script_answer)

problems=$(node - "$json" "$first" "$second" <<'NODE'
const [json, first, second] = process.argv.slice(2);
const r = JSON.parse(json);
const problems = [];
if (r.internet !== 3) problems.push(`internet rows: ${r.internet}, wanted 3`);
const seen = JSON.stringify(r.favorites.map((row) => [row.ip, row.name]));
const wanted = JSON.stringify([[first, '<b>Первый</b>'], [second, 'Второй & "третий"']]);
if (seen !== wanted) problems.push(`favourites: ${seen}, wanted ${wanted}`);
if (!r.favorites.every((row) => /^\d+$/.test(row.ping))) problems.push(`pings: ${JSON.stringify(r.favorites)}`);
console.log(problems.join('\n'));
NODE
)
[ -z "$problems" ] || fail "$problems"

mkdir -p "$artefacts"
import -window root "$artefacts/desktop-servers.png" || fail "no screenshot"
stop_launcher
echo "desktop servers: passed"
