# The entry points: `make demo` and `make test` do all set-up themselves.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: help deps configure build demo test install uninstall package sanitize tsan fuzz bench bench-compare clean
.DEFAULT_GOAL := help

# A bare `make` prints this: the targets, one line each.
help:
	@echo "make demo           build the program, run it on a small sample folder, show the corpus"
	@echo "make test           build everything and run every test"
	@echo "make build          build the program and the tests in $(BUILD)/"
	@echo "make install        build the program, then install it and its man page (sudo make install)"
	@echo "make uninstall      remove what make install installed, and the folders it made (sudo make uninstall)"
	@echo "make package        a Debian package in build-package/"
	@echo "make bench          the whole-job benchmark against sox, ffmpeg and a bare loop"
	@echo "make bench-compare  this tree's speed against another commit's (BASE=<commit>)"
	@echo "make sanitize       every test under AddressSanitizer and UndefinedBehaviorSanitizer"
	@echo "make tsan           the threaded tests under ThreadSanitizer"
	@echo "make fuzz           the clip fuzz target FUZZ_SECONDS ($(FUZZ_SECONDS)), each other FUZZ_OTHER_SECONDS ($(FUZZ_OTHER_SECONDS))"
	@echo "make libcxx-test    every test built with clang and libc++, and the POSIX-only check"
	@echo "make windows        clipcorpus.exe (CLIPCORPUS_WINDOWS_PREFIX=<static libraries>)"
	@echo "make windows-test   every test Windows can run, cross-built, under wine (clipcorpus.exe end to end too)"
	@echo "make windows-dist   the Windows download, a zip"
	@echo "make clean          remove every build folder"
	@echo "make help           this list"

deps:
	@tools/install-deps.sh

# Run as root in another user's tree (sudo make demo), the build runs as
# the tree's owner, so that $(BUILD)/ stays theirs. A $(BUILD)/ the builder
# cannot write stops make first (tools/as-owner.sh), while it reads this
# file: a failed recipe would add make's own error line.
AS_OWNER := $(if $(filter-out 0,$(shell stat -c %u .)),$(if $(filter 0,$(shell id -u)),tools/as-owner.sh run))
AS_OWNER_NOTE = make: building as $(shell stat -c %U .), who owns this tree, not as root
ifneq ($(filter configure build demo test,$(MAKECMDGOALS)),)
BUILD_PROBLEM := $(shell tools/as-owner.sh check $(BUILD) "make $(MAKECMDGOALS)")
$(if $(BUILD_PROBLEM),$(error $(BUILD_PROBLEM)))
endif
configure: deps
	@$(if $(AS_OWNER),echo "$(AS_OWNER_NOTE)",true)
	$(AS_OWNER) cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	$(AS_OWNER) cmake --build $(BUILD) -j $(JOBS)

# Only the program and the sample maker; the corpus stays in $(BUILD)/demo.
demo: configure
	$(AS_OWNER) cmake --build $(BUILD) -j $(JOBS) --target clipcorpus make_sample
	$(AS_OWNER) tools/demo.sh $(BUILD)

# The man page check among the tests needs man and mandoc; the real
# recordings test converts those of five Debian sound packages.
test: build
	@tools/install-deps.sh --for "the man page test" man-db mandoc groff-base
	@tools/install-deps.sh --for "the real recordings the tests convert" asterisk-core-sounds-en-wav \
	  asterisk-moh-opsound-wav alsa-utils hydrogen-drumkits sound-theme-freedesktop
	$(AS_OWNER) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	  --output-junit $(abspath $(BUILD))/test-results.xml
	tools/show-skips.sh $(BUILD)/test-results.xml

# The program, its man page and changelog under CMAKE_INSTALL_PREFIX
# (/usr/local), built up to date first; under sudo the build runs as the
# tree's owner (tools/install.sh).
install:
	@JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" DESTDIR="$(DESTDIR)" tools/install.sh $(BUILD)

# The files of $(BUILD)/install_manifest.txt under DESTDIR, and the folders
# the install made once they are empty; with no manifest, the files the
# install rules name. Only the removal runs as root (tools/uninstall.sh).
uninstall:
	@JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" DESTDIR="$(DESTDIR)" tools/uninstall.sh $(BUILD)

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
	  -R 'ConversionQueue|FlushAhead|^Run\.|^Fault\.' --output-junit $(abspath build-tsan)/test-results.xml
	tools/show-skips.sh build-tsan/test-results.xml

# The libFuzzer targets (clang 14) in build-fuzz/, linked on libsndfile and
# libsoxr built with the sanitizers from Debian's sources (README: Robustness);
# FUZZ_LIBRARIES=system links the system's instead, for a quick run. The clip
# target runs FUZZ_SECONDS, the others FUZZ_OTHER_SECONDS, each with
# FUZZ_JOBS jobs (default JOBS, at most the CPUs the run may use).
FUZZ_SECONDS ?= 60
FUZZ_OTHER_SECONDS ?= 30
FUZZ_JOBS ?=
FUZZ_LIBRARIES ?= instrumented
fuzz:
	@tools/install-deps.sh --for "the fuzzers" clang-14 libclang-rt-14-dev llvm-14 binutils dpkg-dev
	JOBS=$(JOBS) FUZZ_JOBS=$(FUZZ_JOBS) tools/run-fuzzers.sh $(if $(filter system,$(FUZZ_LIBRARIES)),--system-libraries) \
	  $(FUZZ_SECONDS) $(FUZZ_OTHER_SECONDS) build-fuzz

# Removes the build folders that exist and says which; one it cannot remove
# gets one line and fails the clean (tools/clean.sh).
CLEAN_FOLDERS = $(BUILD) build-sanitize build-tsan build-fuzz build-bench build-bench-compare \
  build-package build-windows build-windows-tests build-libcxx
clean:
	@status=0; tools/clean.sh $(CLEAN_FOLDERS) $(wildcard clipcorpus-*-windows-x86_64.zip) || status=$$?; \
	  git worktree prune 2>/dev/null || true; exit $$status

# Windows, cross-built with mingw-w64 (README: Windows).
.PHONY: windows windows-test windows-dist
WINDOWS_BUILD ?= build-windows
WINDOWS_DEPS = g++-mingw-w64-x86-64-posix dpkg-dev
# The libraries' prefix: one's own, or the one built from Debian's sources.
WINDOWS_PREFIX = $(if $(CLIPCORPUS_WINDOWS_PREFIX),$(abspath $(CLIPCORPUS_WINDOWS_PREFIX)),$(abspath $(WINDOWS_BUILD))/libraries/prefix)

# The toolchain file counts only when the build folder is first configured;
# given again, CMake warns that it is unused.
WINDOWS_TOOLCHAIN = $(if $(wildcard $(WINDOWS_BUILD)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)

# build-windows/clipcorpus.exe, linked statically against mingw builds of
# libsndfile and libsoxr: those tools/windows-libs.sh builds from Debian's
# source packages, or those in CLIPCORPUS_WINDOWS_PREFIX. It may import
# system DLLs only.
windows:
	@tools/install-deps.sh --for "the Windows build" $(WINDOWS_DEPS)
	@if [ -z "$(CLIPCORPUS_WINDOWS_PREFIX)" ]; then JOBS=$(JOBS) tools/windows-libs.sh $(WINDOWS_BUILD)/libraries; fi
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja $(WINDOWS_TOOLCHAIN) \
	  -DCLIPCORPUS_WINDOWS_PREFIX="$(WINDOWS_PREFIX)" -DCLIPCORPUS_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target clipcorpus
	@tools/windows-imports.sh $(WINDOWS_BUILD)/clipcorpus.exe

# The Windows download, clipcorpus-<version>-windows-x86_64.zip: the .exe
# that make windows builds, its read-me, notices, licences, the libraries'
# Debian source packages and build record, and the program's own source.
windows-dist: windows
	@tools/install-deps.sh --for "the Windows download" zip unzip
	tools/windows-dist.sh $(WINDOWS_BUILD) .

# The program and every test built for Windows on the libraries of make
# windows (in build-windows-tests/), and run under wine.
windows-test:
	@tools/install-deps.sh --for "the Windows tests" $(WINDOWS_DEPS) wine wine64 googletest
	@if [ -z "$(CLIPCORPUS_WINDOWS_PREFIX)" ]; then JOBS=$(JOBS) tools/windows-libs.sh $(WINDOWS_BUILD)/libraries; fi
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" tools/windows-test.sh build-windows-tests "$(WINDOWS_PREFIX)"

# clang 14 with libc++, the compiler and C++ library of macOS and FreeBSD:
# every source, the check that each compiles with what POSIX.1-2008 declares,
# and every test (README: Other POSIX hosts).
.PHONY: libcxx-test
LIBCXX_DEPS = clang-14 libc++-14-dev libc++abi-14-dev googletest jq man-db mandoc groff-base
libcxx-test:
	tools/install-deps.sh $(LIBCXX_DEPS)
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" tools/libcxx-test.sh build-libcxx
