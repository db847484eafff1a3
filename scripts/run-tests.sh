#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Debian's own PATH, for everything below: the tests must pass with the system's tools
# alone, not with a second Python, a Node.js of a version manager or a user's own tools.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# A build directory configured earlier under another PATH would keep the interpreters it
# found then: look for them again.
refind_tools=(-U '_Python3_*' -U 'Python3_*' -U NODE_EXECUTABLE)

scripts/install-deps.sh test
npm ci --prefix tests/browser --no-audit --no-fund
cmake -S . -B build-test -DVORNALT_WERROR=ON "${refind_tools[@]}"
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

# Again under AddressSanitizer (with leak detection) and UndefinedBehaviorSanitizer, and
# with libstdc++'s assertions, so that a read of an empty optional or past the end of a
# vector or span fails the test that does it: the unit tests and the bridge binary they
# start. The browser, package, Windows and arm64 tests and the HPKE opener's own test
# only repeat the plain build's results; the fuzz targets carry their own sanitizers, and
# clang-tidy reads the same sources whatever the build. The eID middleware tests (beid)
# drive the same request paths as the plain build, through a middleware and dialogs that
# are not built with the sanitizers, and would build the middleware a second time.
# Warnings are enforced by the plain build; under the sanitizers g++ 12 raises false
# maybe-uninitialized warnings in std::variant, so this build does not make them errors.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
sanitize+=" -D_GLIBCXX_ASSERTIONS"
cmake -S . -B build-asan -DVORNALT_WERROR=OFF "${refind_tools[@]}" \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" \
    -LE 'browser|package|windows|arm64|fuzz|release|lint|node|beid'
