# Thin wrapper over the CMake presets, so the everyday commands stay short.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Extra cache settings for build/, e.g. CMAKE_ARGS=-DBUILD_SHARED_LIBS=ON.
CMAKE_ARGS ?=
# True when build/ wanted the test suite but CMake found no GoogleTest.
NO_GTEST = grep -qx 'RENVOLA_GTEST_MISSING:INTERNAL=ON' build/CMakeCache.txt

.PHONY: all build test test-distributed sanitize fuzz valgrind lint demo install \
        uninstall docs recipes bench clean deb package-test windows windows-test windows-zip \
        windows-zip-test windows-sdk-zip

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

# Nodes on machines sharing one board folder: a GlusterFS volume mounted
# twice on this machine, then a replica-3 volume mounted three times while
# its bricks and machines fail (needs root and /dev/fuse; installs
# GlusterFS, nftables and iproute2). JOURNALS=DIR keeps each case's record
# journal and data file in DIR: JOURNALS=tests/distributed/journals records
# those that make test checks the journal model on.
JOURNALS ?=
test-distributed: build
	$(if $(JOURNALS),RENVOLA_JOURNALS=$(abspath $(JOURNALS))) bash tests/distributed/run.sh build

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
	bash tests/support/valgrind.sh

# clang-tidy and cppcheck over the program and library sources.
lint:
	bash tests/rules/lint.sh

demo: build
	bash tests/e2e/demo.sh build/renvola demo

# Whole-run patch timings against dd, how long nodeclaim waits for a held
# node file (about a minute), the speed table (patch runs, clones and node
# claims against dd-fsync, cp, the safe model that is the floor, a model of
# the run on one folder handle, and a flock peer), then the
# processor cost of a 2-second idle delay, then a record lock-read-write
# cycle on a local file on the fast and on the (forced) coherent lock path
# (needs Google Benchmark). BENCH_BEFORE=DIR: the build in DIR runs beside
# this one, alternately.
LOCK_BENCH = build/host_dos_bench
BENCH_BEFORE ?=
bench: build
	bash tests/bench/patch_bench.sh build/renvola $(if $(BENCH_BEFORE),$(BENCH_BEFORE)/renvola)
	python3 tests/bench/nodeclaim_wait.py build/nodeclaim
	bash tests/bench/speed_bench.sh build $(BENCH_BEFORE)
	build/idle_delay_bench 2000
	@if [ -x $(LOCK_BENCH) ]; then \
	  $(LOCK_BENCH) --benchmark_filter=LockReadWriteCycle; \
	else \
	  echo "SKIP lock-read-write cycle: Google Benchmark (libbenchmark-dev) not found"; \
	fi

# Where an install goes: DESTDIR (if any) and PREFIX made absolute, so that
# a relative or slash-ended PREFIX names the same folder as its plain form.
INSTALL_DEST = $(if $(DESTDIR),$(abspath $(DESTDIR)))
INSTALL_WHERE = -DDESTDIR='$(INSTALL_DEST)' -DPREFIX='$(abspath $(PREFIX))' \
  -DMANIFEST='$(CURDIR)/build/install_manifest.txt'

# Installs under PREFIX and keeps the record of what it put there inside
# PREFIX (share/renvola/installed-files.txt), for make uninstall.
install: build
	DESTDIR='$(INSTALL_DEST)' cmake --install build --prefix '$(abspath $(PREFIX))'
	cmake $(INSTALL_WHERE) -P cmake/install_record.cmake

# Removes what make install put under PREFIX (with the same DESTDIR), by
# the record kept there, and the folders that leaves empty; needs no build/.
uninstall:
	cmake $(INSTALL_WHERE) -P cmake/uninstall.cmake

# The Debian packages renvola, librenvola2 and librenvola-dev, in
# build-deb/package/: a shared build of their own (the static library
# beside it) for the prefix /usr (multiarch libdir) with Debian's
# hardening flags (dpkg-buildflags, hardening=+all: PIE, RELRO, BIND_NOW,
# FORTIFY), stripped by CPack; cmake/deb_library.sh finishes the library's
# package (ldconfig trigger, symbols). Needs dpkg-dev, file and gzip.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb:
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON -DRENVOLA_DEBIAN_PACKAGE=ON \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" >/dev/null
	cmake --build build-deb -j $(JOBS)
	rm -rf build-deb/package
	cd build-deb && cpack -G DEB
	sh cmake/deb_library.sh build-deb/package $(CURDIR)

# The HTML reference of the installed headers in build/docs/html/, by
# doxygen over the same header list that cmake/package.cmake installs;
# any undocumented name or doxygen warning fails it.
docs:
	cmake --preset release $(CMAKE_ARGS) >/dev/null
	@grep -q '^RENVOLA_DOXYGEN:FILEPATH=.*doxygen$$' build/CMakeCache.txt || \
	  { echo "make docs needs doxygen (Debian: doxygen)" >&2; exit 1; }
	cmake --build --preset release --target docs

# Every single-machine shell recipe of README.md, docs/ and the manual pages
# run as written (tests/rules/recipes_test.py says how; root for the apt-get lines
# and the systemd unit's user), after make deb for the package lines.
recipes: build
	python3 tests/rules/recipes_test.py build

# The installed package from a clean tree: a build without GoogleTest, a
# shared build, the headers and examples/ against both installs.
package-test:
	JOBS=$(JOBS) bash tests/packaging/package_test.sh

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
	  $(MAKE) build windows-sdk-zip && \
	  RENVOLA_LINUX_BUILD=$(CURDIR)/build RENVOLA_WINDOWS_SDK=$(CURDIR)/$(SDK_ZIP) \
	    ctest --test-dir build-windows --output-on-failure -j $(JOBS); \
	fi

windows-zip: windows
	sh cmake/windows_zip.sh build-windows x86_64-w64-mingw32-strip

# The zip checked on the Linux side (names, line ends, stripping), then the
# cmd lines of README-windows.txt run as written under wine.
# Without wine the cmd lines are skipped (status 77), except under CI=true.
windows-zip-test: windows-zip windows-sdk-zip
	@python3 tests/windows/zip_test.py build-windows || \
	  { rc=$$?; [ $$rc -eq 77 ] && [ "$$CI" != true ] || exit $$rc; }

# The add-on SDK for Windows (cmake/windows_sdk_zip.sh): the public
# headers, the static library built by mingw-w64 with its CMake package, the
# toolchain file, the guide and examples/, with a note that it serves
# mingw-w64 only and names the compiler. make windows-test builds the face
# example from it and runs it under wine beside a Linux nodeclaim.
SDK_ZIP = build-windows/renvola-sdk-$(shell sed -n 's/^project.renvola VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)-windows-x64.zip
windows-sdk-zip: windows
	sh cmake/windows_sdk_zip.sh build-windows $(CROSS_CXX)
