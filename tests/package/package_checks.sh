# Shared by the package tests (sourced): the ids the packages are built with,
# where their manifests go, and the checks. Needs $here, $scratch and $PYTHON.
# shellcheck shell=sh
# shellcheck disable=SC2154 # $here and $scratch are the calling test's
chrome_ids="jjcniljfajlnhghccanhdajdplnccaad abcdefghijklmnopabcdefghijklmnop"
firefox_id="bridge@vornalt.app"
chromium_dirs="/etc/chromium/native-messaging-hosts /etc/opt/chrome/native-messaging-hosts
  /etc/opt/edge/native-messaging-hosts /etc/opt/brave.com/brave/native-messaging-hosts"
firefox_dir=/usr/lib/mozilla/native-messaging-hosts
manifest=com.vornalt.bridge.json

fail() {
  echo "FAIL: $1" >&2
  exit 1
}

# Runs a step quietly, showing its output only when it fails.
step() {
  if ! "$@" >"$scratch/step.log" 2>&1; then
    cat "$scratch/step.log" >&2
    fail "$*"
  fi
}

expect_equal() {
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}

check_manifests() { # ROOT BINARY_PATH
  for dir in $chromium_dirs; do
    # shellcheck disable=SC2086 # the ids are words
    "$PYTHON" "$here/check_manifest.py" "$1$dir/$manifest" "$2" chromium $chrome_ids || fail "$dir"
  done
  "$PYTHON" "$here/check_manifest.py" "$1$firefox_dir/$manifest" "$2" firefox "$firefox_id" || fail "$firefox_dir"
}
