# The entry points: `make demo` and `make test` do all set-up themselves.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build demo test install package sanitize tsan fuzz bench bench-compare clean

deps:
	@tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and the sample maker; the corpus stays in $(BUILD)/demo.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target clipcorpus make_sample
	tools/demo.sh $(BUILD)

# The man page check among the tests needs man and mandoc.
test: build
	@tools/install-deps.sh --for "the man page test" man-db mandoc groff-base
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	  --output-junit $(abspath $(BUILD))/test-results.xml
	tools/show-skips.sh $(BUILD)/test-results.xml

# The program and its man page under CMAKE_INSTALL_PREFIX (/usr/local): run
# it as `sudo make install` after a build as yourself, so that the build
# folder stays yours (it builds the program first when nothing is built).
install:
	@if [ ! -x $(BUILD)/clipcorpus ]; then $(MAKE) --no-print-directory configure && \
	  cmake --build $(BUILD) -j $(JOBS) --target clipcorpus; fi
	@prefix=$$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' $(BUILD)/CMakeCache.txt); \
	if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" -ne 0 ] && ! [ -w "$$prefix/bin" ]; then \
	  echo "make install: $$prefix/bin is not writable by $$(id -un): run sudo make install" >&2; \
	  exit 1; fi
	cmake --install $(BUILD)

# A Debian package of its own Release build: build-package/clipcorpus_<version>_<arch>.deb,
# compiled with the flags dpkg-buildpackage would use (dpkg-buildflags, all hardening).
package:
	@tools/install-deps.sh --for "the Debian package" dpkg-dev file
	eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)" && \
	cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCLIPCORPUS_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$$CPPFLAGS $$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$$LDFLAGS" $(CMAKE_FLAGS)
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB

# Release build of its own, then the whole-job benchmark (settings: README).
bench:
	tools/install-deps.sh sox ffmpeg parallel time libbenchmark-dev
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCLIPCORPUS_BENCH=ON \
	  -DCLIPCORPUS_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	bench/run_bench.sh build-bench

# The working tree's Release build against BASE's, built once per commit in
# build-bench-compare/ (default BASE and settings: README, Benchmark).
BASE ?=
bench-compare:
	tools/install-deps.sh sox time libbenchmark-dev
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCLIPCORPUS_BENCH=ON \
	  -DCLIPCORPUS_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" bench/compare.sh build-bench $(BASE)

# An AddressSanitizer + UndefinedBehaviorSanitizer build of its own, and the
# whole test suite under it; any report fails.
sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCLIPCORPUS_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS) \
	  --output-junit $(abspath build-sanitize)/test-results.xml
	tools/show-skips.sh build-sanitize/test-results.xml

# A ThreadSanitizer build of its own, and the tests that run several
# threads under it: the conversion queue, the flushes and the whole program.
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j $(JOBS) \
	  -R 'ConversionQueue|FlushAhead|^Run\.|^Fault\.'

# The libFuzzer targets (clang 14), each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@tools/install-deps.sh clang-14 libclang-rt-14-dev
	JOBS=$(JOBS) tools/run-fuzzers.sh $(FUZZ_SECONDS) build-fuzz

# Removes the build folders that exist and says which.
CLEAN_FOLDERS = $(BUILD) build-sanitize build-tsan build-fuzz build-bench build-bench-compare \
  build-package build-windows build-windows-tests build-libcxx
clean:
	@for folder in $(CLEAN_FOLDERS) clipcorpus-*-windows-x86_64.zip; do \
	  if [ -e "$$folder" ]; then rm -rf "$$folder" && echo "removed $$folder"; fi; done
	@git worktree prune 2>/dev/null || true

# Windows, cross-built with mingw-w64 (README: Windows).
.PHONY: windows windows-test windows-dist
WINDOWS_BUILD ?= build-windows
WINDOWS_DEPS = g++-mingw-w64-x86-64-posix

# build-windows/clipcorpus.exe, linked statically against the mingw builds of
# libsndfile and libsoxr in CLIPCORPUS_WINDOWS_PREFIX; it may import system DLLs only.
windows:
	@tools/install-deps.sh --for "the Windows build" $(WINDOWS_DEPS)
	@test -n "$(CLIPCORPUS_WINDOWS_PREFIX)" || { echo "make windows needs" \
	  "CLIPCORPUS_WINDOWS_PREFIX=<folder with static mingw builds of libsndfile and libsoxr>"; exit 2; }
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCLIPCORPUS_WINDOWS_PREFIX="$(CLIPCORPUS_WINDOWS_PREFIX)" -DCLIPCORPUS_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target clipcorpus
	@dlls=$$(x86_64-w64-mingw32-objdump -p $(WINDOWS_BUILD)/clipcorpus.exe | awk '/DLL Name/ {print $$3}'); \
	echo "clipcorpus.exe imports:" $$dlls; \
	for dll in $$dlls; do \
	  case $$(echo "$$dll" | tr A-Z a-z) in kernel32.dll|msvcrt.dll|shell32.dll) ;; \
	    *) echo "clipcorpus.exe imports $$dll, which Windows does not ship"; exit 1 ;; esac; \
	done

# The Windows download, clipcorpus-<version>-windows-x86_64.zip: the .exe
# that make windows builds, its read-me, notices, licences and source.
windows-dist: windows
	@tools/install-deps.sh --for "the Windows download" zip unzip
	tools/windows-dist.sh $(WINDOWS_BUILD) .

# Every source compiled for Windows, and the tests that need neither audio
# library run under wine (no prefix needed).
windows-test:
	@tools/install-deps.sh --for "the Windows tests" $(WINDOWS_DEPS) wine wine64 googletest
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" tools/windows-test.sh build-windows-tests

# clang 14 with libc++, the compiler and C++ library of macOS and FreeBSD:
# every source, the check that each compiles with what POSIX.1-2008 declares,
# and every test (README: Other POSIX hosts).
.PHONY: libcxx-test
LIBCXX_DEPS = clang-14 libc++-14-dev libc++abi-14-dev googletest jq man-db mandoc groff-base
libcxx-test:
	tools/install-deps.sh $(LIBCXX_DEPS)
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" tools/libcxx-test.sh build-libcxx
