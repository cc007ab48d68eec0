# Thin wrapper over the CMake presets, so the everyday commands stay short.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Extra cache settings for build/, e.g. CMAKE_ARGS=-DBUILD_SHARED_LIBS=ON.
CMAKE_ARGS ?=
# True when build/ wanted the test suite but CMake found no GoogleTest.
NO_GTEST = grep -qx 'RENVOLA_GTEST_MISSING:INTERNAL=ON' build/CMakeCache.txt

.PHONY: all build test test-distributed sanitize fuzz valgrind lint demo install \
        bench clean deb package-test

all: build

build:
	cmake --preset release $(CMAKE_ARGS) >/dev/null
	@if $(NO_GTEST); then echo "GoogleTest not found: building the programs without the test suite (Debian: libgtest-dev libgmock-dev)"; fi
	cmake --build --preset release -j $(JOBS)

test:
	cmake --preset release $(CMAKE_ARGS) >/dev/null
	@if $(NO_GTEST); then echo "make test needs GoogleTest; on Debian: apt-get install libgtest-dev libgmock-dev" >&2; exit 1; fi
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -j $(JOBS)

# Nodes on two machines sharing one board folder: a GlusterFS volume mounted
# twice on this machine (needs root and /dev/fuse; installs GlusterFS).
test-distributed: build
	bash tests/distributed/run.sh build

sanitize:
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS seconds each, from the seeds in
# fuzz/corpus/; crashes land in fuzz-out/.
FUZZ_SECONDS ?= 10
fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

# Every test binary of a Debug build under valgrind's memcheck.
valgrind:
	bash tests/valgrind.sh

# clang-tidy and cppcheck over the program and library sources.
lint:
	bash tests/lint.sh

demo: build
	bash tests/demo.sh build/renvola demo

# Whole-run patch timings against dd, then the processor cost of a 2-second
# idle delay, then a record lock-read-write cycle on a local file on the
# fast and on the (forced) coherent lock path (needs Google Benchmark).
LOCK_BENCH = build/host_dos_bench
bench: build
	bash tests/bench/patch_bench.sh build/renvola
	build/idle_delay_bench 2000
	@if [ -x $(LOCK_BENCH) ]; then \
	  $(LOCK_BENCH) --benchmark_filter=LockReadWriteCycle; \
	else \
	  echo "SKIP lock-read-write cycle: Google Benchmark (libbenchmark-dev) not found"; \
	fi

install: build
	cmake --install build --prefix $(PREFIX)

# The Debian package of the release build, in build/package/.
deb: build
	cd build && cpack -G DEB

# The installed package from a clean tree: a build without GoogleTest, a
# shared build, the headers and examples/ against both installs.
package-test:
	JOBS=$(JOBS) bash tests/package_test.sh

clean:
	rm -rf build build-sanitize build-fuzz build-valgrind build-lint demo fuzz-out
