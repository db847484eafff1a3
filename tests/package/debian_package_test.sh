#!/bin/sh
# Builds the Debian package from a scratch configuration with extension ids,
# unpacks it with dpkg -x and checks the control fields, the binary and the
# manifests; then checks that a plain install follows its prefix.
# usage: debian_package_test.sh SOURCE_DIR SCRATCH_DIR   (env: CMAKE, CPACK, PYTHON)
set -eu
src=$1
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/package/package_checks.sh
. "$here/package_checks.sh"

rm -rf "$scratch"
mkdir -p "$scratch"
build=$scratch/build
step "$CMAKE" -S "$src" -B "$build" -DVORNALT_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
  "-DVORNALT_CHROME_EXTENSION_IDS=$(echo "$chrome_ids" | tr ' ' ';')" \
  "-DVORNALT_FIREFOX_EXTENSION_IDS=$firefox_id"
step "$CMAKE" --build "$build" -j2 --target vornalt-bridge
(cd "$build" && step "$CPACK" -G DEB)

deb=$build/vornalt-bridge_0.1.7_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no package $deb"

expect_equal Package "$(dpkg-deb -f "$deb" Package)" vornalt-bridge
expect_equal Version "$(dpkg-deb -f "$deb" Version)" 0.1.7
expect_equal Recommends "$(dpkg-deb -f "$deb" Recommends)" zenity
case "$(dpkg-deb -f "$deb" Depends)" in
  *libssl3*) ;;
  *) fail "Depends lacks libssl3: $(dpkg-deb -f "$deb" Depends)" ;;
esac

# Exactly the binary and the five manifests, nothing under /usr/local.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort)
expected_files=$(
  {
    echo /usr/bin/vornalt-bridge
    for dir in $chromium_dirs $firefox_dir; do echo "$dir/$manifest"; done
  } | sort
)
expect_equal "files in the package" "$files" "$expected_files"

# dpkg keeps an administrator's edits of the /etc manifests.
step dpkg-deb -e "$deb" "$scratch/control"
expect_equal conffiles "$(cat "$scratch/control/conffiles")" \
  "$(for dir in $chromium_dirs; do echo "$dir/$manifest"; done)"

root=$scratch/root
step dpkg -x "$deb" "$root"
[ -x "$root/usr/bin/vornalt-bridge" ] || fail "/usr/bin/vornalt-bridge is not executable"
# libcrypto is loaded at run time, so the declared dependency is the only one there is.
if readelf -d "$root/usr/bin/vornalt-bridge" | grep -q 'NEEDED.*libcrypto'; then
  fail "the program links libcrypto"
fi
expect_equal "--version" "$("$root/usr/bin/vornalt-bridge" --version)" "vornalt-bridge 0.1.7"
check_manifests "$root" /usr/bin/vornalt-bridge

# A plain install writes the binary under its prefix, the manifests under
# DESTDIR only, and names the binary by its installed path.
staged=$scratch/staged
DESTDIR=$staged step "$CMAKE" --install "$build" --prefix /opt/vornalt
[ -x "$staged/opt/vornalt/bin/vornalt-bridge" ] || fail "no binary under the prefix"
check_manifests "$staged" /opt/vornalt/bin/vornalt-bridge

echo "debian package: all checks passed"
