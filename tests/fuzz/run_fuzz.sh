#!/usr/bin/env bash
# Builds the fuzz targets with clang (once per build folder) and, given a target,
# runs it for a bounded time over a scratch corpus seeded from corpus/<target>.
#   run_fuzz.sh <build-dir> [<target> <seconds>]
# Exit 77 (skipped) when clang 16 is not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
target="${2:-}"
seconds="${3:-30}"

cxx="$(command -v clang++-16 || true)"
if [[ -z "$cxx" ]]; then
    echo "clang++-16 not found: fuzz targets not built" >&2
    exit 77
fi

if [[ -z "$target" ]]; then
    cmake -S "$here/standalone" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_BUILD_TYPE=None >/dev/null
    cmake --build "$build" -j2
    exit 0
fi

work="$build/corpus-work/$target"
mkdir -p "$work" "$build/artifacts"
dict=()
[[ -f "$here/$target.dict" ]] && dict=(-dict="$here/$target.dict")
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# New inputs go to the scratch folder; the committed seeds are only read.
"$build/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "${dict[@]}" "$work" "$here/corpus/$target"
