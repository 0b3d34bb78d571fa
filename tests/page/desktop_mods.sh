#!/usr/bin/env bash
# The mods page in the desktop host (WebKitGTK) on a virtual display, in namespaces of its own
# (in-own-session.sh) with the site on loopback answering a small catalog (fixtures/catalog.json): the
# page-script hook (desktop-mods-probe.js) opens the mods page and selects the item whose title
# is markup, which shows as text while its description's markup runs nothing. A screenshot of the
# display goes to ARTEFACTS. Any missing tool fails the test.
#
#   desktop_mods.sh LAUNCHER ARTEFACTS
set -euo pipefail

launcher=$1
artefacts=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ "${3:-}" != --in-session ]; then
  for tool in import node; do
    command -v "$tool" >/dev/null || { echo "desktop mods: $tool is missing" >&2; exit 1; }
  done
  exec "$here/../smoke/in-own-session.sh" 1920x1080x24 "$0" "$launcher" "$artefacts" --in-session
fi

test_name="desktop mods"
. "$here/../smoke/launcher_session.sh"
site_routes="$here/fixtures/catalog.json"
. "$here/desktop_site_session.sh"
start_launcher "$here/desktop-mods-probe.js"

expect_answer installed_mods main

json=$(page_script_answer)

problems=$(node - "$json" <<'NODE'
const r = JSON.parse(process.argv[2]);
const problems = [];
const expect = (what, seen, wanted) => {
  if (JSON.stringify(seen) !== JSON.stringify(wanted)) problems.push(`${what}: ${JSON.stringify(seen)}, wanted ${JSON.stringify(wanted)}`);
};
expect('cards', r.cards, ['AK Neon', '<b>Спецназ</b>', 'Меню']);
expect('categories', r.categories, ['Оружие', 'Звуки']);
expect('pager', r.pager, ['1', '2', '3', '4', '5', '12']);
expect('detail', [r.detail, r.description], ['<b>Спецназ</b>', 'Модель & звук']);
expect('sentinel', r.sentinel, null);
console.log(problems.join('\n'));
NODE
)
[ -z "$problems" ] || fail "$problems"

mkdir -p "$artefacts"
import -window root "$artefacts/desktop-mods.png" || fail "no screenshot"
stop_launcher
echo "desktop mods: passed"
