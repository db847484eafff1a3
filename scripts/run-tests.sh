#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh test
npm ci --prefix tests/browser --no-audit --no-fund
cmake -S . -B build-test -DVORNALT_WERROR=ON
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

# Again under AddressSanitizer (with leak detection) and UndefinedBehaviorSanitizer:
# the unit tests and the bridge binary they start. The browser, package, Windows and arm64 tests
# only repeat the plain build's results; the fuzz targets carry their own sanitizers, and
# clang-tidy reads the same sources whatever the build.
# Warnings are enforced by the plain build; under the sanitizers g++ 12 raises false
# maybe-uninitialized warnings in std::variant, so this build does not make them errors.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -DVORNALT_WERROR=OFF \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" \
    -LE 'browser|package|windows|arm64|fuzz|release|lint'
