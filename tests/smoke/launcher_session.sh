# Sourced by the tests that run the desktop host on a virtual display: a scratch folder that
# goes at the end with the launcher ($pid) still running, a failure that shows the launcher's
# stderr ($folder/stderr), waiting for a condition, and waiting for an answer in the test
# builds' answer trace. The sourcing script sets test_name first.

folder=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  # The web view's helper processes outlive the launcher by a moment and may still write into
  # the scratch home: try again for a few seconds rather than fail a test that has passed.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$folder" 2>/dev/null && return 0
    sleep 0.5
  done
  rm -rf "$folder" || true
}
trap cleanup EXIT

fail() {
  echo "$test_name: $1" >&2
  echo "--- launcher's stderr:" >&2
  cat "$folder/stderr" >&2 || true
  exit 1
}

# Ends the launcher as the desktop does at log-out; it must leave cleanly.
stop_launcher() {
  kill -TERM "$pid"
  wait "$pid" || fail "SIGTERM ended the launcher with $?"
  pid=
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_until() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# expect_answer COMMAND WINDOW: the host answered that window's call of that command.
expect_answer() {
  wait_until 300 grep -qsx "orvanix: answered $1 for $2" "$folder/stderr" ||
    fail "no answer to $1 from $2"
}
