#!/usr/bin/env bash
# Builds the Belgian eID middleware's PKCS#11 library and its GTK PIN dialogs from the
# source archive named by VORNALT_BEID_MW_SOURCE, once per build tree, for the tests that
# drive the bridge against it.
#
# usage: build-beid-middleware.sh BUILD_TREE
# Installs into BUILD_TREE/beid-middleware/prefix (lib/libbeidpkcs11.so, libexec/beid-askpin)
# and prints that prefix. A finished build of the same archive is reused.
# Exit status 77 (the tests skip) when no archive is named or it is not the pinned one.
set -euo pipefail

# The SHA-256 of the uncompressed tar of the release tagged v5.1.31, as the middleware's
# public repository reproduces it:
#   git archive --format=tar --prefix=eid-mw-5.1.31/ v5.1.31
pinned_tar_sha256=9a62ae3406410b25270aca35e7d33a17926f6e2021c4cb87eab69b3cea3925e9
version=5.1.31
where_to_get_it="make it in a clone of the middleware's public repository \
(https://github.com/Fedict/eid-mw) with \
'git archive --format=tar --prefix=eid-mw-$version/ v$version | xz > eid-mw-$version.tar.xz' \
and name that file in VORNALT_BEID_MW_SOURCE"

skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}

[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_TREE" >&2; exit 2; }
build_tree=$(realpath -m "$1")
work=$build_tree/beid-middleware
prefix=$work/prefix
library=$prefix/lib/libbeidpkcs11.so

source_archive=${VORNALT_BEID_MW_SOURCE:-}
[[ -n $source_archive ]] ||
  skip "VORNALT_BEID_MW_SOURCE names no Belgian eID middleware $version source archive; $where_to_get_it"
[[ -f $source_archive ]] ||
  skip "the Belgian eID middleware source archive $source_archive (VORNALT_BEID_MW_SOURCE) does not exist; $where_to_get_it"

mkdir -p "$work"
# Tests started at once wait here for the one build.
exec 9>"$work/lock"
flock 9

unpack() { # ARCHIVE: the uncompressed tar on stdout, whatever the compression
  case $1 in
    *.xz) xz -dc -- "$1" ;;
    *.gz) gzip -dc -- "$1" ;;
    *) cat -- "$1" ;;
  esac
}

# A finished build remembers the archive it came from (path, size, time) so that a
# rerun does not hash 80 MB again; any change to the archive hashes it anew.
archive_identity=$(stat -L -c '%n %s %Y' -- "$(realpath "$source_archive")")
if [[ -f $work/built-from && -f $library && $(cat "$work/built-from") == "$archive_identity" ]]; then
  echo "$prefix"
  exit 0
fi

actual_sha256=$(unpack "$source_archive" | sha256sum | cut -d' ' -f1)
[[ $actual_sha256 == "$pinned_tar_sha256" ]] ||
  skip "$source_archive is not the Belgian eID middleware $version source: its uncompressed tar's \
SHA-256 is $actual_sha256, not $pinned_tar_sha256; $where_to_get_it"

echo "building the Belgian eID middleware $version into $prefix" >&2
rm -rf "$work/src" "$prefix" "$work/built-from"
mkdir -p "$work/src"
unpack "$source_archive" | tar -x -C "$work/src" --strip-components=1
cd "$work/src"
echo "$version" >.version
log=$work/build.log
# ccache, where there is one, makes a second build tree's build of the same sources quick.
compilers=()
if command -v ccache >/dev/null; then
  compilers=(CC="ccache ${CC:-cc}" CXX="ccache ${CXX:-c++}")
fi
{
  autoreconf -i &&
    ./configure --prefix="$prefix" --disable-pinentry "${compilers[@]}" &&
    make -j"$(nproc)" -C cardcomm/pkcs11/src install
} >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  echo "the Belgian eID middleware did not build; the whole log is $log" >&2
  exit 1
}
[[ -f $library && -x $prefix/libexec/beid-askpin ]] || {
  echo "the middleware's build installed no $library or $prefix/libexec/beid-askpin" >&2
  exit 1
}
echo "$archive_identity" >"$work/built-from"
echo "$prefix"
