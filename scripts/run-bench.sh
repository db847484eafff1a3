#!/usr/bin/env bash
# Builds the benchmarks optimised and prints the table of every figure against its
# baseline and target. Not part of the tests.
#
# Usage: scripts/run-bench.sh [bench_driver options, e.g. --quick or --only 1,2]
# BUILD_DIR (default build-bench) and JOBS (default 2) can be set in the environment.
# Needs softhsm2, opensc (pkcs11-tool) and openssl besides the build dependencies;
# figure 6 (in the browsers, alone: scripts/run-bench.sh --only 6) needs node, chromium
# and firefox-esr, as the browser tests do, and is reported as not measured without them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
jobs=${JOBS:-2}

for tool in softhsm2-util pkcs11-tool openssl; do
    command -v "$tool" >/dev/null || { echo "$tool not found: install softhsm2, opensc and openssl" >&2; exit 1; }
done
# Figure 6 drives Chromium through playwright-core, as the browser test does.
if command -v npm >/dev/null && [ ! -d tests/browser/node_modules/playwright-core ]; then
    npm ci --prefix tests/browser --no-audit --no-fund
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORNALT_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target bench_driver
"$build/bench/bench_driver" "$@" | tee "$build/bench/results.md"
