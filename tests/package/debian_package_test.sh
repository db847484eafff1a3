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

# Exactly the binary, the five manifests and the documents, nothing under /usr/local.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort)
expected_files=$(
  {
    echo /usr/bin/vornalt-bridge
    for dir in $chromium_dirs $firefox_dir; do echo "$dir/$manifest"; done
    echo "$package_documents"
    echo /usr/share/lintian/overrides/vornalt-bridge
  } | sort
)
expect_equal "files in the package" "$files" "$expected_files"

# The manifests are no conffiles: they go with the package (checked below).
step dpkg-deb -e "$deb" "$scratch/control"
[ ! -e "$scratch/control/conffiles" ] || fail "conffiles: $(cat "$scratch/control/conffiles")"
expect_equal "control members" "$(cd "$scratch/control" && ls)" "control
md5sums"

# Lintian finds nothing wrong; the package's own overrides say why /etc/opt.
lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $lintian_out"
echo "$lintian_out" | grep -q '^[EW]:' && fail "lintian: $lintian_out"

root=$scratch/root
step dpkg -x "$deb" "$root"
[ -x "$root/usr/bin/vornalt-bridge" ] || fail "/usr/bin/vornalt-bridge is not executable"
# libcrypto is loaded at run time, so the declared dependency is the only one there is.
if readelf -d "$root/usr/bin/vornalt-bridge" | grep -q 'NEEDED.*libcrypto'; then
  fail "the program links libcrypto"
fi
expect_equal "--version" "$("$root/usr/bin/vornalt-bridge" --version)" "vornalt-bridge 0.1.7"
check_manifests "$root" /usr/bin/vornalt-bridge
check_documents "$root"

# Installed and removed with dpkg in a root of its own (the machine's system stays
# as it is): every file of the package, manifests included, goes with dpkg -r.
dpkg_root=$scratch/dpkg-root
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
: >"$dpkg_root/var/lib/dpkg/status"
: >"$dpkg_root/var/lib/dpkg/available"
# Its dependencies are the machine's, which this root does not know.
dpkg_in_root() {
  step dpkg --root="$dpkg_root" --force-depends --force-not-root "$@"
}
dpkg_in_root -i "$deb"
for dir in $chromium_dirs $firefox_dir; do
  [ -f "$dpkg_root$dir/$manifest" ] || fail "dpkg -i did not install $dir/$manifest"
done
dpkg_in_root -r vornalt-bridge
left=$(cd "$dpkg_root" && find etc usr -type f 2>/dev/null | sort)
expect_equal "files left after dpkg -r" "$left" ""

# A plain install writes the binary under its prefix, the manifests under
# DESTDIR only, and names the binary by its installed path.
staged=$scratch/staged
DESTDIR=$staged step "$CMAKE" --install "$build" --prefix /opt/vornalt
[ -x "$staged/opt/vornalt/bin/vornalt-bridge" ] || fail "no binary under the prefix"
check_manifests "$staged" /opt/vornalt/bin/vornalt-bridge

echo "debian package: all checks passed"
