# Thin wrapper over the CMake presets, so the everyday commands stay short.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Extra cache settings for build/, e.g. CMAKE_ARGS=-DBUILD_SHARED_LIBS=ON.
CMAKE_ARGS ?=
# True when build/ wanted the test suite but CMake found no GoogleTest.
NO_GTEST = grep -qx 'RENVOLA_GTEST_MISSING:INTERNAL=ON' build/CMakeCache.txt

.PHONY: all build test test-distributed sanitize fuzz valgrind lint demo install \
        bench clean deb package-test windows windows-test windows-zip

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

# Whole-run patch timings against dd, the speed table (patch runs, clones
# and node claims against dd-fsync, cp, a safe model and a flock peer), then
# the processor cost of a 2-second idle delay, then a record
# lock-read-write cycle on a local file on the fast and on the (forced)
# coherent lock path (needs Google Benchmark). BENCH_BEFORE=DIR: the build
# in DIR runs beside this one, alternately.
LOCK_BENCH = build/host_dos_bench
BENCH_BEFORE ?=
bench: build
	bash tests/bench/patch_bench.sh build/renvola $(if $(BENCH_BEFORE),$(BENCH_BEFORE)/renvola)
	bash tests/bench/speed_bench.sh build $(BENCH_BEFORE)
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
	rm -rf build-windows build build-sanitize build-fuzz build-valgrind build-lint demo fuzz-out

# The cross build for Windows (mingw-w64) in build-windows/, its test
# programs under wine (next to a Linux build for the shared-file cases) and
# the zip of both programs with the README and the LICENSE.
# Without mingw-w64 or wine the tests are skipped with a message, except
# under CI=true, where that is a failure.
CROSS_CXX = x86_64-w64-mingw32-g++-posix
WINDOWS_READY = { command -v $(CROSS_CXX) && command -v wine; } >/dev/null

windows:
	@command -v $(CROSS_CXX) >/dev/null || { echo "make windows needs $(CROSS_CXX) (Debian: g++-mingw-w64-x86-64-posix googletest)" >&2; exit 1; }
	cmake -S . -B build-windows -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
	cmake --build build-windows -j $(JOBS)

windows-test:
	@if ! $(WINDOWS_READY); then \
	  echo "SKIP: make windows-test needs $(CROSS_CXX) and wine (Debian: g++-mingw-w64-x86-64-posix googletest wine wine64)"; \
	  if [ "$$CI" = true ]; then exit 1; fi; \
	else \
	  $(MAKE) build windows && \
	  RENVOLA_LINUX_BUILD=$(CURDIR)/build ctest --test-dir build-windows \
	    --output-on-failure -j $(JOBS); \
	fi

windows-zip: windows
	rm -rf build-windows/zip build-windows/renvola-windows.zip
	mkdir -p build-windows/zip
	cp build-windows/renvola.exe build-windows/nodeclaim.exe README.md LICENSE \
	  build-windows/zip/
	cd build-windows/zip && zip -q -X ../renvola-windows.zip *
	@echo "build-windows/renvola-windows.zip"
