# Two entry points that work on a fresh Debian machine:
#   make test  - install dependencies, build everything, run every test
#   make demo  - install dependencies, build, run the demo program
# `make sanitize` builds build-asan/ and build-tsan/ with the sanitizers and runs every test and
# the demo in each (slow; not part of `make test`).
# `make test-windows` cross-builds the device module, the configuration library and the smoother
# for 64-bit Windows with mingw-w64 into build-windows/ and runs their tests under wine.
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo bench sanitize test-windows format clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DEYEHOST_BUILD_TESTS=ON -DEYEHOST_BUILD_BENCHMARKS=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD_DIR)/tools/demo/demo

bench: build
	./scripts/run-benchmarks.sh $(BUILD_DIR)

sanitize: deps
	JOBS=$(JOBS) ./scripts/run-sanitizers.sh

test-windows:
	./scripts/install-deps.sh windows
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DEYEHOST_BUILD_TESTS=ON \
		-DEYEHOST_BUILD_CLOUD_CLIENT=OFF -DEYEHOST_GTEST_SOURCE_DIR=/usr/src/googletest
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)
	JOBS=$(JOBS) ./scripts/run-windows-tests.sh $(WINDOWS_BUILD_DIR)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR)
