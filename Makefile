# The entry points: `make demo` and `make test` do all set-up themselves.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps build demo test install sanitize fuzz bench clean

deps:
	tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	tools/demo.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD)

# Release build of its own, then the whole-job benchmark (settings: README).
bench:
	tools/install-deps.sh sox ffmpeg parallel time libbenchmark-dev
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCLIPCORPUS_BENCH=ON \
	  -DCLIPCORPUS_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	bench/run_bench.sh build-bench

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz build-bench demo
