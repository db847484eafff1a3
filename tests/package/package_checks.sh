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
# What both packages install beside the program and the manifests.
# shellcheck disable=SC2034 # used by the tests that source this
package_documents="/usr/share/doc/vornalt-bridge/changelog.gz
/usr/share/doc/vornalt-bridge/copyright
/usr/share/man/man1/vornalt-bridge.1.gz
/usr/share/vornalt-bridge/register-host"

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

# The documents as unpacked under ROOT: compressed without name or time, the
# copyright machine-readable, the registration tool working from where it lies.
check_documents() { # ROOT
  for gz in "$1/usr/share/man/man1/vornalt-bridge.1.gz" "$1/usr/share/doc/vornalt-bridge/changelog.gz"; do
    # A gzip header names no file (flag byte 0) and carries no time (bytes 4-7 zero).
    header=$(od -An -tx1 -N8 "$gz" | tr -d ' ')
    expect_equal "gzip header of $gz" "$(echo "$header" | cut -c7-16)" 0000000000
  done
  # Every switch and environment variable the program knows is documented.
  page=$(gzip -dc "$1/usr/share/man/man1/vornalt-bridge.1.gz")
  for word in '\-\-help' '\-h' '\-\-version' '\-V' '\-\-self\-test' '\-\-mock' '\-\-diagnose' \
    VORNALT_BRIDGE_MOCK VORNALT_BEID_LIB VORNALT_BRIDGE_MOCK_CONFIRM 'EXIT STATUS' \
    /etc/opt/chrome/native '/usr/lib/mozilla/native'; do
    case "$page" in *"$word"*) ;; *) fail "the manual page lacks $word" ;; esac
  done
  gzip -dc "$1/usr/share/doc/vornalt-bridge/changelog.gz" | head -n 1 | grep -q '^vornalt-bridge (0\.1\.7) ' ||
    fail "the changelog does not start with 0.1.7"
  copyright=$1/usr/share/doc/vornalt-bridge/copyright
  head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright is not machine-readable"
  for licence in 'License: Apache-2.0' 'License: Expat' 'License: GPL-3+ with GCC-runtime-library-exception-3.1'; do
    grep -qx "$licence" "$copyright" || fail "the copyright lacks $licence"
  done
  tool=$1/usr/share/vornalt-bridge/register-host
  [ -x "$tool" ] || fail "register-host is not executable"
  # shellcheck disable=SC2046,SC2086 # the ids are words
  "$tool" --print-manifest chromium --binary /usr/bin/vornalt-bridge \
    $(for id in $chrome_ids; do printf -- '--extension-id %s ' "$id"; done) >"$scratch/printed.json" ||
    fail "the installed register-host cannot print a manifest"
  # shellcheck disable=SC2086 # the ids are words
  "$PYTHON" "$here/check_manifest.py" "$scratch/printed.json" /usr/bin/vornalt-bridge chromium $chrome_ids ||
    fail "the installed register-host prints a wrong manifest"
}
