#!/usr/bin/env bash
# The launcher's own page in the desktop host (WebKitGTK) on a virtual display with its own
# session bus, in namespaces of its own (in-own-session.sh) with the site on loopback (site_peer.mjs): the
# main page's start-up calls are answered in their order, the side panel's too, and the test build's page-script
# hook (desktop-probe.js) reports the page booted with the site's address in its footer, the
# panel docked at x + w + 5 beside the main window and the toast window at the work area's
# bottom right, which xwininfo confirms, the toast window never asking for the focus; then the
# stats page shows the storage rows measured from the game folder. Screenshots of the display
# and of the main window on the stats page go to ARTEFACTS. Any missing tool fails the test.
#
#   desktop_page.sh LAUNCHER ARTEFACTS
set -euo pipefail

launcher=$1
artefacts=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ "${3:-}" != --in-session ]; then
  for tool in xwininfo xprop import node; do
    command -v "$tool" >/dev/null || { echo "desktop page: $tool is missing" >&2; exit 1; }
  done
  exec "$here/../smoke/in-own-session.sh" 1920x1080x24 "$0" "$launcher" "$artefacts" --in-session
fi

test_name="desktop page"
. "$here/../smoke/launcher_session.sh"

# The account site on loopback, as the Chromium tests have it.
. "$here/desktop_site_session.sh"
# 1.5 MiB of server downloads for the stats page's cache row.
mkdir -p "$game/cstrike_downloads/maps"
head -c 1572864 /dev/zero > "$game/cstrike_downloads/maps/de_probe.bsp"
start_launcher "$here/desktop-probe.js"

# The main page's start-up, the preset step first, answered in its order (the server browser's
# own read of the preferences runs alongside, so the preferences are only looked for).
main_order=(set_window_corners preset_state prepare_preset_appearance bootstrap_preset prepare_installation
            read_client machine_ip watch_game_files client_identity)
for call in read_preferences "${main_order[@]}" measure_storage; do
  expect_answer "$call" main
done
answered=$(sed -n 's/^orvanix: answered \([^ ]*\) for main$/\1/p' "$folder/stderr")
last=0
for call in "${main_order[@]}"; do
  line=$(grep -nx -m1 -- "$call" <<<"$answered" | cut -d: -f1)
  [ "$line" -gt "$last" ] || fail "$call answered out of order: $(tr '\n' ' ' <<<"$answered")"
  last=$line
done
expect_answer read_preferences side
expect_answer read_client side

json=$(page_script_answer)

# Each check prints nothing when it holds, else what it saw.
problems=$(node - "$json" <<'NODE'
const r = JSON.parse(process.argv[2]);
const problems = [];
const expect = (what, seen, wanted) => {
  if (JSON.stringify(seen) !== JSON.stringify(wanted)) problems.push(`${what}: ${JSON.stringify(seen)}, wanted ${JSON.stringify(wanted)}`);
};
expect('boot', r.booted, 'ready');
expect('address from the site', r.ip, '198.51.100.23');
expect('panel position', [r.side.x, r.side.y], [r.main.x + r.main.width + Math.round(5 * r.scale), r.main.y]);
expect('panel size', [r.side.width, r.side.height], [Math.max(r.side.width, 320), r.main.height]);
const area = r.monitor.workArea;
const size = [Math.round(360 * r.scale), Math.round(118 * r.scale)];
const margin = Math.round(16 * r.scale);
expect('toast', [r.toast.x, r.toast.y, r.toast.width, r.toast.height],
  [area.position.x + area.size.width - size[0] - margin, area.position.y + area.size.height - size[1] - margin, ...size]);
expect('stats page', [r.stats.shown, r.stats.rows[0]], [true, ['Кэш серверов', '1.5 МБ']]);
console.log(problems.join('\n'));
console.log(`XWIN side ${r.side.width}x${r.side.height}+${r.side.x}+${r.side.y} toast ${r.toast.width}x${r.toast.height}+${r.toast.x}+${r.toast.y} main ${r.main.width}x${r.main.height}+${r.main.x}+${r.main.y}`);
NODE
)
[ -z "$(grep -v "^XWIN" <<<"$problems")" ] || fail "$problems; windows: $(xwininfo -root -tree | grep -i orvanix)"
read -r _ _ side_geometry _ toast_geometry _ main_geometry <<<"$(grep '^XWIN' <<<"$problems")"
tree=$(xwininfo -root -tree)
grep -q "\"Конфигурация\": (\"orvanix\" \"Orvanix\")  $side_geometry" <<<"$tree" ||
  fail "no side panel at $side_geometry: $(grep -i orvanix <<<"$tree")"
toast_window=$(grep "\"Orvanix\": (\"orvanix\" \"Orvanix\")  $toast_geometry" <<<"$tree" | awk '{ print $1 }')
[ -n "$toast_window" ] || fail "no toast window at $toast_geometry: $(grep -i orvanix <<<"$tree")"
# The toast shows while the player types elsewhere: the window never asks for the focus.
xprop -id "$toast_window" WM_HINTS | grep -q "Client accepts input or input focus: False" ||
  fail "the toast window takes the focus: $(xprop -id "$toast_window" WM_HINTS)"

mkdir -p "$artefacts"
import -window root "$artefacts/desktop-page.png" || fail "no screenshot"
import -window root -crop "$main_geometry" "$artefacts/desktop-stats.png" || fail "no screenshot of the stats page"
stop_launcher
echo "desktop page: passed"
