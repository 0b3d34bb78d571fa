# Sourced, after launcher_session.sh, by the desktop-host tests that run against the loopback
# site: the site peer on port 8000 ($site_pid), a game folder the sandbox accepts whose
# cstrike.exe records each start ($game), the launcher started with the test hooks and a page
# script ($pid), and that script's answer. $site_routes may name route files the peer answers
# first.

node "$here/site_peer.mjs" 8000 ${site_routes:-} &
site_pid=$!
trap 'kill "$site_pid" 2>/dev/null; cleanup' EXIT
site_listens() { (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null; }
wait_until 100 site_listens || fail "the site peer does not listen"

game="$folder/game"
mkdir -p "$game/cstrike" "$folder/data" "$folder/home"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "$(dirname "$0")/launches.txt"\n' > "$game/cstrike.exe"
chmod +x "$game/cstrike.exe"
printf 'name "Player"\nexec userconfig.cfg\n' > "$game/cstrike/config.cfg"
printf 'engine library stand-in\n' > "$game/velmora_engine_mini.dll"

# start_launcher PAGE-SCRIPT
start_launcher() {
  env HOME="$folder/home" XDG_DATA_HOME="$folder/home/data" XDG_CONFIG_HOME="$folder/home/config" \
    XDG_CACHE_HOME="$folder/home/cache" NO_AT_BRIDGE=1 LANG=ru_RU.UTF-8 \
    ORVANIX_ORIGIN=http://localhost:8000 ORVANIX_BUILTIN_ORIGIN=http://localhost:8000 \
    ORVANIX_UPDATE_ORIGIN=http://localhost:8000 \
    ORVANIX_TRACE_ANSWERS=1 ORVANIX_PAGE_SCRIPT="$1" \
    "$launcher" --data-dir="$folder/data" --game="$game" 2>"$folder/stderr" &
  pid=$!
}

# Prints the page script's answer (its JSON); a missing or failed answer fails the test.
page_script_answer() {
  report() { grep -m1 '^orvanix: page script' "$folder/stderr"; }
  wait_until 300 report >/dev/null || fail "the page script did not answer"
  local line
  line=$(report)
  [[ $line == "orvanix: page script: "* ]] || fail "the page script failed: $line"
  echo "${line#orvanix: page script: }"
}
