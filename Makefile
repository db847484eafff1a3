# The two commands a fresh Debian 12 machine needs:
#   make run    installs what is missing, builds, and runs the self-test (mock backend)
#   make test   installs what is missing, builds with warnings as errors, runs every test
# and, not part of the tests:
#   make bench  builds optimised and prints the benchmark table (scripts/run-bench.sh)
.PHONY: run test build bench

JOBS ?= $(shell nproc)

run:
	scripts/install-deps.sh run
	cmake -S . -B build -DVORNALT_BUILD_TESTS=OFF
	cmake --build build -j$(JOBS) --target vornalt-bridge
	./build/vornalt-bridge --self-test

test:
	scripts/run-tests.sh

bench:
	scripts/run-bench.sh
