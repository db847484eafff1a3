#!/usr/bin/env bash
# Cross-builds the arm64 program as it ships (hardened, stripped, its debug
# information beside it), its .deb and .rpm with the package tests' extension ids,
# the PIN-pad stand-in module for arm64, and unpacks Debian's arm64 SoftHSM2 for
# the real-token tests under qemu.
#
# SoftHSM2's library package cannot be installed for two architectures at once (it
# is not multi-arch), so scripts/install-deps.sh downloads its arm64 build into a
# cache, and it is unpacked here.
#
# usage: cross_build.sh SOURCE_DIR BUILD_DIR
# Exits 77 when the cross compiler is not installed or that package was not downloaded.
set -euo pipefail
src=$1
build=$2
triplet=aarch64-linux-gnu

if ! command -v "$triplet-g++" >/dev/null; then
  echo "skipped: no $triplet-g++; scripts/install-deps.sh test installs the arm64 cross build"
  exit 77
fi

fail() {
  echo "FAIL: $1" >&2
  exit 1
}
downloads="${XDG_CACHE_HOME:-$HOME/.cache}/vornalt-bridge/arm64-packages"
softhsm_deb=$(compgen -G "$downloads/libsofthsm2_*_arm64.deb" | sort -V | tail -n 1 || true)
if [[ -z $softhsm_deb ]]; then
  echo "skipped: Debian's arm64 SoftHSM2 package is not in $downloads;" \
    "scripts/install-deps.sh test downloads it"
  exit 77
fi
if [[ ! -e /usr/include/$triplet/openssl/configuration.h ]]; then
  fail "OpenSSL's arm64 headers are missing: scripts/install-deps.sh test installs libssl-dev:arm64"
fi

# The ids the x86-64 package tests build with, so that both are checked alike.
scratch=$build
# shellcheck source=tests/package/package_checks.sh
. "$src/tests/package/package_checks.sh"

mkdir -p "$build"
cmake -S "$src" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$triplet.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORNALT_BUILD_TESTS=OFF \
  -DVORNALT_WERROR=ON \
  -DVORNALT_SPLIT_DEBUG=ON \
  "-DVORNALT_CHROME_EXTENSION_IDS=$(echo "$chrome_ids" | tr ' ' ';')" \
  "-DVORNALT_FIREFOX_EXTENSION_IDS=$firefox_id"
jobs=$(nproc)
((jobs <= 2)) || jobs=2
cmake --build "$build" -j"$jobs" --target vornalt-bridge

rm -f "$build"/vornalt-bridge_*.deb "$build"/vornalt-bridge-*.rpm
(cd "$build" && umask 022 && cpack -G DEB && cpack -G RPM)

# What the tests expect of the packages, from the same source as the x86-64 ones'.
{
  echo "chrome_ids=$chrome_ids"
  echo "firefox_id=$firefox_id"
  echo "chromium_dirs=$(echo "$chromium_dirs" | xargs)"
  echo "firefox_dir=$firefox_dir"
  echo "manifest=$manifest"
} >"$build/package-expectations.txt"

mkdir -p "$build/test-pieces"
"$triplet-gcc" -shared -fPIC -O2 -Wall -Wextra -Werror -fvisibility=hidden \
  -I/usr/include/p11-kit-1 "$src/tests/pinpad/pinpad_pkcs11.c" \
  -o "$build/test-pieces/pinpad_pkcs11.so" -ldl

softhsm=$build/test-pieces/softhsm2
rm -rf "$softhsm"
dpkg-deb -x "$softhsm_deb" "$softhsm"
echo "arm64 build: $build/vornalt-bridge and its packages"
