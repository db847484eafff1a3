#!/usr/bin/env bash
# Builds a static libcrypto for 64-bit Windows from Debian's own OpenSSL source
# package, with the mingw-w64 cross compiler, into a cache shared by every checkout.
# Debian ships no mingw build of OpenSSL, and the build takes minutes, so it is
# done once per OpenSSL source version and recipe, and reused.
#
# The build is reproducible: OpenSSL writes its compiler flags and a build date
# into its version information (OpenSSL_version), so the flags are fixed here
# (nothing is taken from the caller's CC, CFLAGS and the like), the date is the
# source package's own (its changelog), and paths inside the source tree are
# relative. The same source and recipe give the same bytes in any folder, at any
# time, for any user.
#
# Usage: scripts/build-openssl-mingw.sh            prints the cache entry's prefix
#                                                   (include/, lib/libcrypto.a) last
#        scripts/build-openssl-mingw.sh --into DIR  builds afresh into DIR, leaving
#                                                   the cache alone (to compare with it)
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

# The recipe: run in the unpacked source tree, leaves libcrypto.a there. Its text
# is part of the cache key, so a changed recipe never reuses an old entry.
build_libcrypto() {
  local epoch jobs
  epoch=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
  jobs=$(nproc)
  ((jobs <= 2)) || jobs=2
  local clean_env=(env -i PATH=/usr/bin:/bin LC_ALL=C TZ=UTC SOURCE_DATE_EPOCH="$epoch")
  "${clean_env[@]}" ./Configure mingw64 no-shared no-tests --cross-compile-prefix=x86_64-w64-mingw32-
  "${clean_env[@]}" make -s -j"$jobs" build_generated
  "${clean_env[@]}" make -s -j"$jobs" ARFLAGS=qcD libcrypto.a
}
recipe=$(declare -f build_libcrypto | sha256sum | cut -c1-12)

into=""
if [[ "${1:-}" == "--into" ]]; then
  [[ -n "${2:-}" ]] || { echo "usage: $0 [--into DIR]" >&2; exit 2; }
  into=$2
fi

version=$(source_version)
if [[ -z "$version" ]]; then
  if [[ ! -f "$sources_file" ]]; then
    echo "adding a deb-src entry for $suite" >&2
    as_root tee "$sources_file" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
  as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
  version=$(source_version)
fi
[[ -n "$version" ]] || { echo "no openssl source package for $suite" >&2; exit 1; }

prefix=${into:-"$cache_root/openssl-${version//[:~]/_}-mingw64-$recipe"}
if [[ -z "$into" && -f "$prefix/lib/libcrypto.a" ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "building libcrypto $version for mingw64 (takes a few minutes)" >&2
(
  cd "$work"
  apt-get source -qq "openssl=$version" >&2
  cd openssl-*/
  build_libcrypto >&2
  # Assembled beside the cache entry and moved in whole, so that an interrupted
  # run never leaves a half entry that a later run would take for complete.
  mkdir -p "$work/out/lib" "$work/out/include"
  cp libcrypto.a "$work/out/lib/"
  cp -r include/openssl "$work/out/include/"
)
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
mv "$work/out" "$prefix"
echo "$prefix"
