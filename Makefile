# The entry points: `make demo` and `make test` do all set-up themselves.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps build demo test install package sanitize tsan fuzz bench clean

deps:
	tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	tools/demo.sh $(BUILD)

# The man page check among the tests needs man and mandoc.
test: build
	tools/install-deps.sh man-db mandoc groff-base
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD)

# A Debian package of its own Release build: build-package/clipcorpus_<version>_<arch>.deb.
package:
	tools/install-deps.sh dpkg-dev file
	cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCLIPCORPUS_TESTS=OFF \
	  $(CMAKE_FLAGS)
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB

# Release build of its own, then the whole-job benchmark (settings: README).
bench:
	tools/install-deps.sh sox ffmpeg parallel time libbenchmark-dev
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCLIPCORPUS_BENCH=ON \
	  -DCLIPCORPUS_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	bench/run_bench.sh build-bench

# An AddressSanitizer + UndefinedBehaviorSanitizer build of its own, and the
# whole test suite under it; any report fails.
sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCLIPCORPUS_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# A ThreadSanitizer build of its own, and the tests that run several
# conversion threads under it: the queue itself and the whole program.
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j $(JOBS) \
	  -R 'ConversionQueue|^Run\.|^Fault\.'

# The libFuzzer targets (clang 14), each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	tools/install-deps.sh clang-14 libclang-rt-14-dev
	JOBS=$(JOBS) tools/run-fuzzers.sh $(FUZZ_SECONDS) build-fuzz

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz build-bench build-package demo
