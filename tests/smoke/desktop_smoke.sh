#!/usr/bin/env bash
# The desktop host on a virtual display with its own session bus, in namespaces of its own
# (in-own-session.sh). The launcher: the window
# "main" opens at its configured size, the page's first bridge call is answered, and both
# "tray-quit" (clicked through the tray menu's D-Bus interface, which is there even without a
# tray host) and SIGTERM end the process with exit code 0, a start-up that fails with 1. The probe launcher (the test pages,
# whose script tells each step it got through): suppress_window_border answers null, a page
# creates a window whose page gets the key and the bridge, events travel between the windows,
# closing "side" destroys it while closing "main" only hides it, and a navigation away from the
# program's pages is refused. Any missing tool fails the test.
#
#   desktop_smoke.sh LAUNCHER PROBE-LAUNCHER
set -euo pipefail

launcher=$1
probe=$2
if [ "${3:-}" != "--in-session" ]; then
  for tool in gdbus xwininfo; do
    command -v "$tool" >/dev/null || { echo "desktop smoke: $tool is missing" >&2; exit 1; }
  done
  exec "$(dirname "$0")/in-own-session.sh" 1280x1024x24 "$0" "$launcher" "$probe" --in-session
fi

test_name="desktop smoke"
. "$(dirname "$0")/launcher_session.sh"

# Ended: no such process, or one that only waits to be reaped.
is_gone() {
  local state
  state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}

# launch PROGRAM [NAME=VALUE...]: the program in the scratch home, in the background.
launch() {
  rm -f "$folder/stderr"
  # The build's test hook: one stderr line per answered call.
  env HOME="$folder/home" XDG_DATA_HOME="$folder/home/data" XDG_CONFIG_HOME="$folder/home/config" \
    XDG_CACHE_HOME="$folder/home/cache" NO_AT_BRIDGE=1 ORVANIX_TRACE_ANSWERS=1 "${@:2}" \
    "$1" 2>"$folder/stderr" &
  pid=$!
}

# start_launcher PROGRAM FIRST-CALL: FIRST-CALL is a call its main page makes at start.
start_launcher() {
  launch "$1"
  expect_answer "$2" main
}

# exit_code_after WHAT [CODE]: the launcher ends with CODE (0 unless given).
exit_code_after() {
  wait_until 150 is_gone || fail "the launcher did not end after $1"
  local code=0
  wait "$pid" || code=$?
  pid=
  [ "$code" -eq "${2:-0}" ] || fail "$1 ended the launcher with $code"
}

menu_call() {
  gdbus call --session --dest "$1" --object-path /org/ayatana/NotificationItem/com_orvanix_desktop/Menu \
    --method "com.canonical.dbusmenu.$2" "${@:3}"
}

# The session bus name that exports the tray menu.
menu_owner() {
  local names
  names=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':1\.[0-9]*'" | tr -d "'")
  for name in $names; do
    menu_call "$name" GetLayout 0 'int32 -1' '@as []' >/dev/null 2>&1 && { echo "$name"; return 0; }
  done
  return 1
}

start_launcher "$launcher" read_preferences
xwininfo -root -tree | grep -q '"Orvanix": ("orvanix" "Orvanix")  1280x760' ||
  fail "no window Orvanix of 1280x760: $(xwininfo -root -tree | grep -i orvanix)"
owner=
find_owner() { owner=$(menu_owner); }
wait_until 100 find_owner || fail "the tray menu is not on the session bus"
quit_id=$(menu_call "$owner" GetLayout 0 'int32 -1' '@as []' | grep -o "<([0-9]*, {'label': <'Выход'>}" | grep -o "[0-9]*" | head -1)
[ -n "$quit_id" ] || fail "the tray menu has no item Выход"
# The launcher may end before the menu library answers the click: the exit is what counts.
if ! refusal=$(menu_call "$owner" Event "$quit_id" clicked '<"">' 0 2>&1 >/dev/null); then
  case $refusal in *NoReply*) ;; *) fail "the tray menu refused the click: $refusal" ;; esac
fi
exit_code_after "tray-quit"

start_launcher "$launcher" read_preferences
kill -TERM "$pid"
exit_code_after "SIGTERM"

# The page loads while the store opens: a start-up that fails still ends the launcher with
# exit code 1 and its sentence, and no command runs without the store.
launch "$launcher" ORVANIX_DATA="$folder/sandbox-data"
exit_code_after "a failed start-up" 1
grep -qx "Failed to setup app: Песочница задаёт сразу папку данных и папку игры" "$folder/stderr" ||
  fail "a failed start-up did not say why"

start_launcher "$probe" core_status
for step in "core_status side" "probe_border_suppressed main" "probe_side_created main" "probe_event_reached_main main" \
            "probe_side_destroyed main" "probe_main_hidden main" "probe_navigation_refused main"; do
  expect_answer $step
done
kill -TERM "$pid"
exit_code_after "SIGTERM"
echo "desktop smoke: passed"
