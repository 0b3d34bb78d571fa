# Sourced by the tests that run the desktop host on a virtual display: a scratch folder that
# goes at the end with the launcher ($pid) still running, a failure that shows the launcher's
# stderr ($folder/stderr), waiting for a condition, and waiting for an answer in the test
# builds' answer trace. The sourcing script sets test_name first.

folder=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$folder"
}
trap cleanup EXIT

fail() {
  echo "$test_name: $1" >&2
  echo "--- launcher's stderr:" >&2
  cat "$folder/stderr" >&2 || true
  exit 1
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
