#!/usr/bin/env bash
# Builds a static libcrypto for 64-bit Windows from Debian's own OpenSSL source
# package, with the mingw-w64 cross compiler, into a cache shared by every checkout.
# Debian ships no mingw build of OpenSSL, and the build takes minutes, so it is
# done once per OpenSSL source version and reused.
#
# Usage: scripts/build-openssl-mingw.sh
# Prints the prefix (holding include/ and lib/libcrypto.a) on its last line.
set -euo pipefail

suite=bookworm
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/vornalt-bridge"
sources_file=/etc/apt/sources.list.d/vornalt-bridge-openssl-source.sources

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# The openssl source version that the suite itself carries (not its security
# updates, whose source files the mirror may lack); empty while apt knows none.
source_version() {
  apt-cache madison openssl 2>/dev/null |
    awk -F'|' -v suite="$suite" '$3 ~ (" " suite "/main Sources$") { gsub(/ /, "", $2); print $2; exit }'
}

version=$(source_version)
if [[ -z "$version" ]]; then
  if [[ ! -f "$sources_file" ]]; then
    echo "adding a deb-src entry for $suite" >&2
    as_root tee "$sources_file" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
  version=$(source_version)
fi
[[ -n "$version" ]] || { echo "no openssl source package for $suite" >&2; exit 1; }

prefix="$cache_root/openssl-${version//[:~]/_}-mingw64"
if [[ -f "$prefix/lib/libcrypto.a" ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "building libcrypto $version for mingw64 (takes a few minutes)" >&2
(
  cd "$work"
  apt-get source -qq "openssl/$suite" >&2
  cd openssl-*/
  ./Configure mingw64 no-shared no-tests --cross-compile-prefix=x86_64-w64-mingw32- >&2
  jobs=$(nproc)
  ((jobs <= 2)) || jobs=2
  make -s -j"$jobs" build_generated >&2
  make -s -j"$jobs" libcrypto.a >&2
  # Assembled beside the cache entry and moved in whole, so that an interrupted
  # run never leaves a half entry that a later run would take for complete.
  mkdir -p "$work/out/lib" "$work/out/include"
  cp libcrypto.a "$work/out/lib/"
  cp -r include/openssl "$work/out/include/"
)
rm -rf "$prefix"
mv "$work/out" "$prefix"
echo "$prefix"
