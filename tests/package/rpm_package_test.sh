#!/bin/sh
# Builds the RPM package twice from the configuration the Debian package test
# made (the same ids): both must be the same bytes. Then checks its name, file
# list, scripts, dependencies and the manifests rpm2archive unpacks.
# usage: rpm_package_test.sh BUILD_DIR SCRATCH_DIR   (env: CPACK, PYTHON)
set -eu
build=$1
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/package/package_checks.sh
. "$here/package_checks.sh"

rm -rf "$scratch"
mkdir -p "$scratch"
rm -f "$build"/vornalt-bridge-*.rpm
(cd "$build" && SOURCE_DATE_EPOCH=1765000000 step "$CPACK" -G RPM)

rpm=$build/vornalt-bridge-0.1.7-1.$(uname -m).rpm
[ -f "$rpm" ] || fail "no package $rpm: $(ls "$build"/*.rpm 2>/dev/null)"
# With SOURCE_DATE_EPOCH set, a second build gives the same bytes.
cp "$rpm" "$scratch/first.rpm"
(cd "$build" && SOURCE_DATE_EPOCH=1765000000 step "$CPACK" -G RPM)
cmp -s "$rpm" "$scratch/first.rpm" || fail "two builds of the package differ"
query() {
  rpm -qp --nosignature "$@" "$rpm" 2>/dev/null
}

expect_equal "name version release" "$(query --queryformat '%{NAME} %{VERSION} %{RELEASE}')" \
  "vornalt-bridge 0.1.7 1"
expect_equal "build time" "$(query --queryformat '%{BUILDTIME}')" 1765000000
expect_equal "build host" "$(query --queryformat '%{BUILDHOST}')" reproducible

# The same files as the Debian package (but lintian's overrides): the binary, the
# five manifests and the documents, plus the folders the package made (the
# browsers' own folders and the system's are not ours).
files=$(query -l | sort)
expected_files=$(
  {
    echo /usr/bin/vornalt-bridge
    for dir in $chromium_dirs $firefox_dir; do
      echo "$dir"
      echo "$dir/$manifest"
    done
    echo "$package_documents"
    echo /usr/share/doc/vornalt-bridge
    echo /usr/share/vornalt-bridge
  } | sort
)
expect_equal "files in the package" "$files" "$expected_files"
# The manifests are the package's own files, removed with it, not configuration.
expect_equal "configuration files" "$(query -c)" ""
expect_equal "licence" "$(query --queryformat '%{LICENSE}')" Apache-2.0
expect_equal "licence files" "$(query -L)" /usr/share/doc/vornalt-bridge/copyright

# rpmlint finds no error. An unsigned package is the release key's matter, not
# the package's: it is signed when released, so no-signature is left out here.
rpmlint_out=$(rpmlint "$rpm" 2>&1) || true
errors=$(echo "$rpmlint_out" | grep ': E: ' | grep -v ': E: no-signature$' || true)
[ -z "$errors" ] || fail "rpmlint: $errors"
echo "$rpmlint_out" | grep -q ' packages and 0 specfiles checked' || fail "rpmlint did not run: $rpmlint_out"
expect_equal "scripts" "$(query --scripts)" ""
expect_equal "recommends" "$(query --recommends)" zenity

# Dependencies by library soname, found by rpmbuild: none is a Debian package name.
requires=$(query -R)
case "$requires" in
  *"libcrypto.so.3()(64bit)"*) ;;
  *) fail "Requires lacks libcrypto.so.3()(64bit): $requires" ;;
esac
case "$requires" in
  *libssl3* | *libc6* | *libstdc++6* | *libgcc-s1*) fail "Requires names Debian packages: $requires" ;;
esac

root=$scratch/root
mkdir -p "$root"
rpm2archive - <"$rpm" | tar -xzf - -C "$root" || fail "rpm2archive"
[ -x "$root/usr/bin/vornalt-bridge" ] || fail "/usr/bin/vornalt-bridge is not executable"
# libcrypto is loaded at run time, so the declared dependency is the only one there is.
if readelf -d "$root/usr/bin/vornalt-bridge" | grep -q 'NEEDED.*libcrypto'; then
  fail "the program links libcrypto"
fi
expect_equal "--version" "$("$root/usr/bin/vornalt-bridge" --version)" "vornalt-bridge 0.1.7"
check_manifests "$root" /usr/bin/vornalt-bridge
check_documents "$root"

echo "rpm package: all checks passed"
