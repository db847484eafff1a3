#!/usr/bin/env bash
# Cross-builds the Windows program (vornalt-bridge.exe) and the pieces its tests
# place beside it, with mingw-w64, against the cached static libcrypto. The program
# is stripped as it ships; its debug information is vornalt-bridge.exe.debug.
#
# Usage: scripts/build-windows.sh [BUILD_DIR]   (default: build-win)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build-win}

openssl_prefix=$("$root/scripts/build-openssl-mingw.sh" | tail -n 1)
cmake -S "$root" -B "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DVORNALT_MINGW_OPENSSL="$openssl_prefix" \
  -DVORNALT_WERROR=ON \
  -DVORNALT_SPLIT_DEBUG=ON
jobs=$(nproc)
((jobs <= 2)) || jobs=2
cmake --build "$build_dir" -j"$jobs"
