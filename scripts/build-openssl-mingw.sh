#!/usr/bin/env bash
# Builds a static libcrypto for 64-bit Windows with the mingw-w64 cross compiler,
# from the newest OpenSSL 3.0 source that Debian 12 carries (its security updates
# first), into a cache shared by every checkout. Debian ships no mingw build of
# OpenSSL, and the build takes minutes, so it is done once per source and recipe,
# and reused.
#
# Where the source comes from, newest version first:
#   1. Debian's source package, fetched and checked by apt-get source (the archive's
#      signed index holds its hashes).
#   2. Where the mirror lacks the package's own files (it may carry a security
#      update's upstream tarball but not its .dsc), the upstream tarball and its
#      signature: both must have the hashes of the archive's signed index, and the
#      signature is checked (gpgv) against the upstream signing key that Debian's
#      own openssl packaging carries (debian/upstream/signing-key.asc, from the newest
#      source package the mirror has whole). A bad, expired or revoked signature
#      refuses it; one by a key that packaging lacks (upstream moved to a newer key)
#      leaves the signed index as the check, and the signer is named in SOURCE.
#      Debian's patches are not applied then.
#   A version that passes neither is passed over, with a warning, for the next one.
#
# The build is reproducible: OpenSSL writes its compiler flags and a build date
# into its version information (OpenSSL_version), so the flags are fixed here
# (nothing is taken from the caller's CC, CFLAGS and the like), the date is the
# source's own (the Debian changelog, or the tarball's newest file), and paths
# inside the source tree are relative. The same source and recipe give the same
# bytes in any folder, at any time, for any user.
#
# The entry holds include/, lib/libcrypto.a and SOURCE, which says what was built
# (the release's software bill of materials reads it).
#
# Usage: scripts/build-openssl-mingw.sh            prints the cache entry's prefix last
#        scripts/build-openssl-mingw.sh --into DIR  builds afresh into DIR, leaving
#                                                   the cache alone (to compare with it)
set -euo pipefail

suites=(bookworm-security bookworm)
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/vornalt-bridge"
sources_file=/etc/apt/sources.list.d/vornalt-bridge-openssl-source.sources
apt_helper=/usr/lib/apt/apt-helper

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}
warn() {
  echo "build-openssl-mingw: $*" >&2
}

# The deb-src entries apt needs to know the source packages of both suites.
wanted_sources() {
  cat <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
}

# The 3.0 source versions of openssl that the suites carry, newest first.
source_versions() {
  local versions=() line version i j
  while IFS='|' read -r _ version line; do
    version=${version// /}
    for suite in "${suites[@]}"; do
      if [[ $line == *" $suite/main Sources" && $version == 3.0.* ]]; then versions+=("$version"); fi
    done
  done < <(apt-cache madison openssl 2>/dev/null)
  # Sorted by dpkg's own order (a handful of versions).
  for ((i = 0; i < ${#versions[@]}; i++)); do
    for ((j = i + 1; j < ${#versions[@]}; j++)); do
      if dpkg --compare-versions "${versions[j]}" gt "${versions[i]}"; then
        line=${versions[i]} versions[i]=${versions[j]} versions[j]=$line
      fi
    done
  done
  ((${#versions[@]} == 0)) || printf '%s\n' "${versions[@]}" | uniq
}

# The recipe: run in the unpacked source tree with the source's own date, leaves
# libcrypto.a there. Its text is part of the cache key, so a changed recipe never
# reuses an old entry.
build_libcrypto() { # EPOCH
  local epoch=$1 jobs
  jobs=$(nproc)
  ((jobs <= 2)) || jobs=2
  local clean_env=(env -i PATH=/usr/bin:/bin LC_ALL=C TZ=UTC SOURCE_DATE_EPOCH="$epoch")
  "${clean_env[@]}" ./Configure mingw64 no-shared no-tests --cross-compile-prefix=x86_64-w64-mingw32-
  "${clean_env[@]}" make -s -j"$jobs" build_generated
  "${clean_env[@]}" make -s -j"$jobs" ARFLAGS=qcD libcrypto.a
}
recipe=$(declare -f build_libcrypto | sha256sum | cut -c1-12)

# The URI and hash apt's signed index gives for one file of a source package:
# prints "URI SHA256:HASH", or nothing.
source_file_uri() { # VERSION SUFFIX
  # Asked once per version and run: apt takes seconds to read its lists.
  local uris=$work/uris-${1//[:~]/_}
  [[ -f $uris ]] || apt-get source -qq --print-uris "openssl=$1" >"$uris" 2>/dev/null || true
  awk -v suffix="$2" '$2 ~ ("[.]" suffix "$") { gsub(/\047/, "", $1); print $1, $4 }' "$uris"
}

# Downloads one file of a source package, checked against the signed index's hash.
fetch_source_file() { # VERSION SUFFIX DEST
  local uri_hash
  uri_hash=$(source_file_uri "$1" "$2")
  [[ -n $uri_hash ]] || return 1
  # shellcheck disable=SC2086 # URI and hash are two words
  "$apt_helper" download-file ${uri_hash%% *} "$3" "${uri_hash#* }" >/dev/null 2>&1
}

# Tries Debian's source package of VERSION in the current folder: unpacks it as
# openssl-*/ and prints the date of its changelog entry.
unpack_debian_source() { # VERSION
  # The small .dsc first: the mirror may carry the tarball and not the package.
  fetch_source_file "$1" dsc probe.dsc || return 1
  apt-get source -qq "openssl=$1" >/dev/null 2>&1 || return 1
  dpkg-parsechangelog -l openssl-*/debian/changelog -S Timestamp
}

# The upstream signing key Debian's packaging carries, dearmored into a keyring
# for gpgv, from the newest source package whose packaging the mirror has.
fetch_signing_keyring() { # KEYRING: prints the version it came from
  local version
  for version in "${versions[@]}"; do
    rm -rf packaging && mkdir packaging
    fetch_source_file "$version" debian.tar.xz packaging/debian.tar.xz || continue
    tar -xJf packaging/debian.tar.xz -C packaging debian/upstream/signing-key.asc 2>/dev/null || continue
    mkdir -p -m 700 gnupg
    gpg --homedir gnupg --batch --quiet --dearmor <packaging/debian/upstream/signing-key.asc >"$1"
    echo "$version"
    return 0
  done
  return 1
}

# Tries the upstream tarball of VERSION in the current folder: unpacks it as
# openssl-*/ and prints the date of its newest file. Every refusal says why.
unpack_upstream_source() { # VERSION
  local upstream=${1%-*} key_version
  upstream=${upstream#*:}
  local tarball=openssl_$upstream.orig.tar.gz
  # A refusal holds as long as the index offers the same files: it is kept, so that
  # later runs neither fetch the tarball again nor keep quiet about it.
  local refusal candidate
  refusal=$cache_root/openssl-$upstream-refused-$(
    {
      source_file_uri "$1" orig.tar.gz
      source_file_uri "$1" orig.tar.gz.asc
      for candidate in "${versions[@]}"; do source_file_uri "$candidate" debian.tar.xz; done
    } | sha256sum | cut -c1-12
  )
  if [[ -f $refusal ]]; then
    sed 's/^/build-openssl-mingw: /' "$refusal" >&2
    return 1
  fi
  fetch_source_file "$1" orig.tar.gz "$tarball" ||
    { warn "openssl $1: the mirror has neither the source package nor $tarball"; return 1; }
  fetch_source_file "$1" orig.tar.gz.asc "$tarball.asc" ||
    { warn "openssl $1: the mirror has no $tarball.asc"; return 1; }
  key_version=$(fetch_signing_keyring keyring.gpg) ||
    { warn "openssl $1: no Debian openssl packaging on the mirror carries the upstream key"; return 1; }
  local checked signer
  if gpgv --homedir gnupg --status-fd 3 --keyring ./keyring.gpg "$tarball.asc" "$tarball" \
    >gpgv.log 2>&1 3>gpgv.status; then
    checked="signature checked against debian/upstream/signing-key.asc of openssl $key_version"
  elif signer=$(awk '$2 == "NO_PUBKEY" { print $3; exit }' gpgv.status) && [[ -n $signer ]] &&
    ! grep -qE '^\[GNUPG:\] (BADSIG|EXPSIG|EXPKEYSIG|REVKEYSIG) ' gpgv.status; then
    # OpenSSL signs its releases with a key newer than the one the packaging the mirror
    # has whole carries. The tarball and its signature have the hashes of Debian's signed
    # security index, as every package this machine installs has: that check stands, and
    # the signer is named rather than trusted.
    checked="hashes checked against Debian's signed source index; signed by key $signer,"
    checked+=" which the upstream key of Debian's openssl $key_version packaging is not"
    warn "openssl $1: $tarball is signed by key $signer, not the key of Debian's openssl" \
      "$key_version packaging; used on the strength of Debian's signed index alone"
  else
    {
      echo "openssl $1: $tarball does not verify against the upstream key of Debian's openssl" \
        "$key_version packaging; not used:"
      sed 's/^/  /' gpgv.log
    } >"$refusal"
    sed 's/^/build-openssl-mingw: /' "$refusal" >&2
    return 1
  fi
  tar -xzf "$tarball"
  echo "upstream tarball $tarball, $checked" >origin
  find openssl-*/ -type f -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1
}

# apt-get waits for dpkg's lock, not for the lists' lock another update holds.
update_lists() {
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    as_root apt-get -o DPkg::Lock::Timeout=600 update -qq && return 0
    warn "apt-get update failed (try $try of 10); again in 30 s"
    sleep 30
  done
  return 1
}

into=""
if [[ "${1:-}" == "--into" ]]; then
  [[ -n "${2:-}" ]] || { echo "usage: $0 [--into DIR]" >&2; exit 2; }
  into=$2
fi

# apt learns of the entries' sources at its next update, which may be another's.
suites_known() {
  local suite listed
  listed=$(apt-cache madison openssl 2>/dev/null)
  for suite in "${suites[@]}"; do
    [[ $listed == *" $suite/main Sources"* ]] || return 1
  done
}
if [[ "$(cat "$sources_file" 2>/dev/null)" != "$(wanted_sources)" ]]; then
  warn "adding deb-src entries for ${suites[*]} ($sources_file)"
  wanted_sources | as_root tee "$sources_file" >/dev/null
  update_lists
elif ! suites_known; then
  update_lists
fi
mapfile -t versions < <(source_versions)
((${#versions[@]})) || { warn "apt knows no openssl 3.0 source in ${suites[*]}"; exit 1; }

# A cache entry per source: Debian's package (by its version) or the upstream tarball.
entry_of() { # VERSION debian|upstream
  local upstream=${1%-*}
  if [[ $2 == debian ]]; then
    echo "$cache_root/openssl-${1//[:~]/_}-mingw64-$recipe"
  else
    echo "$cache_root/openssl-${upstream#*:}-upstream-mingw64-$recipe"
  fi
}
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Newest first: a version's cache entry, else its build; an older version only
# when the newer could not be obtained and checked.
for version in "${versions[@]}"; do
  if [[ -z "$into" ]]; then
    for kind in debian upstream; do
      if [[ -f "$(entry_of "$version" "$kind")/lib/libcrypto.a" ]]; then
        entry_of "$version" "$kind"
        exit 0
      fi
    done
  fi
  rm -rf "${work:?}/src" && mkdir "$work/src"
  cd "$work/src"
  if epoch=$(unpack_debian_source "$version"); then
    kind=debian
    echo "Debian source package openssl $version (apt-get source)" >origin
  elif epoch=$(unpack_upstream_source "$version"); then
    kind=upstream
  else
    continue
  fi
  prefix=${into:-$(entry_of "$version" "$kind")}
  warn "building libcrypto for mingw64 from the $(cat origin) (takes a few minutes)"
  (
    cd openssl-*/
    build_libcrypto "$epoch" >&2
    # Assembled beside the cache entry and moved in whole, so that an interrupted
    # run never leaves a half entry that a later run would take for complete.
    mkdir -p "$work/out/lib" "$work/out/include"
    cp libcrypto.a "$work/out/lib/"
    cp -r include/openssl "$work/out/include/"
  )
  # shellcheck disable=SC1090,SC1091 # MAJOR=3, MINOR=0, PATCH=22 and the like
  upstream_version=$(. "$(ls -d "$work"/src/openssl-*/)VERSION.dat" && echo "$MAJOR.$MINOR.$PATCH")
  cat >"$work/out/SOURCE" <<EOF
name=OpenSSL
version=$upstream_version
debian_version=$(if [[ $kind == debian ]]; then echo "$version"; fi)
origin=$(cat origin)
date=$epoch
EOF
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  mv "$work/out" "$prefix"
  echo "$prefix"
  exit 0
done
warn "no openssl source could be obtained and checked: ${versions[*]}"
exit 1
