#!/usr/bin/env bash
# Builds the release artifacts into one folder, with a SHA256SUMS file:
#   vornalt-bridge, vornalt-bridge.debug          Linux program and its debug information
#   vornalt-bridge_<version>_<arch>.deb           Debian package
#   vornalt-bridge-<version>-1.<arch>.rpm         RPM package
#   linux-arm64/vornalt-bridge, linux-arm64/vornalt-bridge.debug
#                                                 the same for 64-bit ARM (arm64), cross-built
#   vornalt-bridge_<version>_arm64.deb            its Debian package
#   vornalt-bridge-<version>-1.aarch64.rpm        its RPM package
#   vornalt-bridge.exe, vornalt-bridge.exe.debug  Windows program and its debug information
#   vornalt-bridge-<version>-x64.msi              Windows installer
#   ARTIFACT.spdx.json                            the software bill of materials (SPDX 2.3)
#                                                 of each program, package and installer
#
# Every artifact is the same bytes whoever builds it from the same commit, in
# whatever folder, at whatever time, under whatever umask: all time stamps come
# from SOURCE_DATE_EPOCH (the last commit's date unless set), no build path, host
# name or user name is embedded, and every file list is sorted.
#
# Usage: scripts/build-release.sh OUT_DIR [STEP...]
#   STEP: linux deb rpm linux-arm64 deb-arm64 rpm-arm64 windows msi (all of them when
#   none is given, in that order)
# Environment: SOURCE_DATE_EPOCH; VORNALT_CHROME_EXTENSION_IDS and
# VORNALT_FIREFOX_EXTENSION_IDS (;-lists) of the extensions the packages register
# the program with (the MSI needs at least one); VORNALT_CARD_ORIGINS, any (the
# default) or service: which pages the programs let read the card and have it sign
# (see README, Security model); VORNALT_RELEASE_WORK, a folder for the build trees (default: a fresh
# temporary one, removed at the end); JOBS (default 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: $0 OUT_DIR [linux|deb|rpm|linux-arm64|deb-arm64|rpm-arm64|windows|msi ...]" >&2
  exit 2
}
(($# >= 1)) || usage
mkdir -p "$1"
out=$(cd "$1" && pwd)
shift
steps=("$@")
((${#steps[@]})) || steps=(linux deb rpm linux-arm64 deb-arm64 rpm-arm64 windows msi)

if [[ " ${steps[*]} " == *" msi "* && -z "${VORNALT_CHROME_EXTENSION_IDS:-}${VORNALT_FIREFOX_EXTENSION_IDS:-}" ]]; then
  echo "the MSI registers the program with extensions: set VORNALT_CHROME_EXTENSION_IDS" \
    "and/or VORNALT_FIREFOX_EXTENSION_IDS, or name the steps without msi" >&2
  exit 2
fi

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    { echo "not a git checkout: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
if [[ -n $(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null) ]]; then
  echo "warning: uncommitted changes: these artifacts are not those of commit" \
    "$(git -C "$root" rev-parse --short HEAD)" >&2
fi

# A compiler cache would hand back objects made elsewhere: every object is compiled here.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
export CCACHE_DISABLE=1

jobs=${JOBS:-2}
if [[ -n "${VORNALT_RELEASE_WORK:-}" ]]; then
  work=$VORNALT_RELEASE_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

release_options=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DVORNALT_BUILD_TESTS=OFF
  -DVORNALT_WERROR=ON
  -DVORNALT_REPRODUCIBLE=ON
  -DVORNALT_SPLIT_DEBUG=ON
  "-DVORNALT_CARD_ORIGINS=${VORNALT_CARD_ORIGINS:-any}"
)

# A Linux build tree in $work/NAME, configured once for the program and both packages;
# further arguments (the arm64 toolchain file) go to its configuration.
linux_tree_in() {
  local tree=$work/$1
  shift
  if [[ ! -f "$tree/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$tree" "${release_options[@]}" "$@" \
      "-DVORNALT_CHROME_EXTENSION_IDS=${VORNALT_CHROME_EXTENSION_IDS:-}" \
      "-DVORNALT_FIREFOX_EXTENSION_IDS=${VORNALT_FIREFOX_EXTENSION_IDS:-}" >&2
  fi
  cmake --build "$tree" -j"$jobs" --target vornalt-bridge >&2
  echo "$tree"
}

linux_tree() {
  linux_tree_in linux
}

# The arm64 build tree: Debian's cross compiler and the arm64 OpenSSL of multiarch
# (scripts/install-deps.sh test sets both up).
linux_arm64_tree() {
  linux_tree_in linux-arm64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
}

# sbom ARTIFACT KIND TREE [PROGRAM]: writes ARTIFACT.spdx.json, what the artifact made
# in TREE links and loads (see scripts/write-sbom.py).
sbom() {
  python3 "$root/scripts/write-sbom.py" "$@"
}

# package TREE GENERATOR FILES: makes the package with cpack in TREE and copies the
# FILES it made (a pattern) to the output, each with its bill of materials. Packagers
# copy the modes of the files they make into the package (the .deb's members, for
# one): they run under the usual umask, whatever the caller's.
package() {
  local tree=$1 generator=$2 files=$3 file
  rm -f "$tree"/*."${generator,,}"
  (cd "$tree" && umask 022 && cpack -G "$generator" >&2)
  # shellcheck disable=SC2086 # the pattern is meant to expand
  for file in "$tree"/$files; do
    cp "$file" "$out/"
    sbom "$out/$(basename "$file")" "${generator,,}" "$tree"
  done
}

step_linux() {
  local tree
  tree=$(linux_tree)
  cp "$tree/vornalt-bridge" "$tree/vornalt-bridge.debug" "$out/"
  sbom "$out/vornalt-bridge" program "$tree"
}

step_deb() {
  local tree
  tree=$(linux_tree)
  package "$tree" DEB 'vornalt-bridge_*.deb'
}

step_rpm() {
  local tree
  tree=$(linux_tree)
  package "$tree" RPM 'vornalt-bridge-*.rpm'
}

# In a folder of its own: the program names its debug file, which keeps its name.
step_linux_arm64() {
  local tree
  tree=$(linux_arm64_tree)
  mkdir -p "$out/linux-arm64"
  cp "$tree/vornalt-bridge" "$tree/vornalt-bridge.debug" "$out/linux-arm64/"
  sbom "$out/linux-arm64/vornalt-bridge" program "$tree"
}

step_deb_arm64() {
  local tree
  tree=$(linux_arm64_tree)
  package "$tree" DEB 'vornalt-bridge_*_arm64.deb'
}

step_rpm_arm64() {
  local tree
  tree=$(linux_arm64_tree)
  package "$tree" RPM 'vornalt-bridge-*.aarch64.rpm'
}

step_windows() {
  local tree=$work/windows openssl_prefix
  openssl_prefix=$("$root/scripts/build-openssl-mingw.sh" | tail -n 1)
  cmake -S "$root" -B "$tree" "${release_options[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DVORNALT_MINGW_OPENSSL="$openssl_prefix" >&2
  cmake --build "$tree" -j"$jobs" --target vornalt-bridge >&2
  cp "$tree/vornalt-bridge.exe" "$tree/vornalt-bridge.exe.debug" "$out/"
  python3 "$root/scripts/prepare-pe-for-signing.py" "$out/vornalt-bridge.exe"
  sbom "$out/vornalt-bridge.exe" program "$tree"
}

# The installer registers the program with the browsers whose extension ids it is given.
step_msi() {
  # The program's build tree names what it links, for the installer's bill of materials.
  [[ -f "$out/vornalt-bridge.exe" && -f "$work/windows/CMakeCache.txt" ]] || step_windows
  local id_args=() ids id
  IFS=';' read -ra ids <<<"${VORNALT_CHROME_EXTENSION_IDS:-}"
  for id in "${ids[@]}"; do id_args+=(--extension-id "$id"); done
  IFS=';' read -ra ids <<<"${VORNALT_FIREFOX_EXTENSION_IDS:-}"
  for id in "${ids[@]}"; do id_args+=(--firefox-id "$id"); done
  local version
  version=$(sed -n 's/^project(vornalt-bridge VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  (umask 022 && "$root/scripts/build-msi.sh" --exe "$out/vornalt-bridge.exe" "${id_args[@]}" \
    --output "$out/vornalt-bridge-$version-x64.msi" >&2)
  sbom "$out/vornalt-bridge-$version-x64.msi" msi "$work/windows" "$out/vornalt-bridge.exe"
}

for step in "${steps[@]}"; do
  case "$step" in
    linux | deb | rpm | windows | msi) "step_$step" ;;
    linux-arm64 | deb-arm64 | rpm-arm64) "step_${step//-/_}" ;;
    *) usage ;;
  esac
done

# Every artifact in the folder and its subfolders, in byte order of the paths.
(
  cd "$out"
  find . -type f ! -path ./SHA256SUMS -printf '%P\n' | sort | xargs -r -d '\n' sha256sum -- >SHA256SUMS
)
echo "release artifacts in $out:" >&2
cat "$out/SHA256SUMS" >&2
