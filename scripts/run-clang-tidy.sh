#!/usr/bin/env bash
# Runs clang-tidy 16 with the checks of .clang-tidy over the program's sources (src/),
# each as the build compiles it (the build's compile_commands.json), in parallel.
# clang-tidy reads them against LLVM's libc++: the <expected> of libstdc++ 12 needs
# concepts that clang 16 does not announce.
#   scripts/run-clang-tidy.sh BUILD_DIR
# Exit 77 (skipped) when clang-tidy 16 is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR}

tidy=$(command -v clang-tidy-16 || true)
runner=$(command -v run-clang-tidy-16 || true)
if [[ -z "$tidy" || -z "$runner" ]]; then
    echo "clang-tidy-16 not found: sources not checked" >&2
    exit 77
fi
"$runner" -quiet -clang-tidy-binary "$tidy" -p "$build" -j "$(nproc)" \
    -extra-arg=-std=c++2b -extra-arg=-stdlib=libc++ "^$root/src/"
