# Two entry points that work on a fresh Debian machine:
#   make test  - install dependencies, build everything, run every test
#   make demo  - install dependencies, build, run the demo program
# `make package` builds the Debian package of the four libraries into $(BUILD_DIR)/.
# `make sanitize` builds build-asan/ and build-tsan/ with the sanitizers and runs every test and
# the demo in each (slow; not part of `make test`, but CI runs it after `make test`).
# `make fuzz` builds the libFuzzer targets in build-fuzz/ (clang); `make fuzz-replay` replays their
# seed corpora and fuzzes each briefly (CI); `make fuzz-long` is the long run (docs/fuzzing.md).
# `make console` builds the live console page's program and starts it (it prints the page's address);
# `make test-browser` drives that page in Debian's headless Chromium (CI too).
# `make test-windows` cross-builds the four libraries for 64-bit Windows with mingw-w64 into
# build-windows/ and runs their tests under wine (CI too); `make test-browser-windows` then drives
# the Windows console (console.exe under wine) in the same headless Chromium (CI too).
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps fuzz-deps configure build test demo console test-browser bench sanitize fuzz fuzz-replay fuzz-long test-windows test-browser-windows format clean package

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

# The console's working directory (module folder, eye images, the cloud client's files) and
# arguments, e.g. CONSOLE_ARGS="--port 9000" or CONSOLE_ARGS="--settings ~/corvane.json".
CONSOLE_DIR ?= $(BUILD_DIR)/console-work
CONSOLE_ARGS ?=
console: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target console
	$(BUILD_DIR)/tools/console/console --dir $(CONSOLE_DIR) $(CONSOLE_ARGS)

# Chromium from Debian and the pinned driver from npm (package-lock.json); screenshots of each
# state of the page go to $(BUILD_DIR)/console-browser/screenshots.
test-browser: configure
	./scripts/install-deps.sh browser
	cmake --build $(BUILD_DIR) -j $(JOBS) --target console
	cd tools/console/browser && npm ci --no-audit --no-fund --ignore-scripts
	node tools/console/browser/run_tests.js --console $(BUILD_DIR)/tools/console/console \
		--out $(BUILD_DIR)/console-browser

bench: build
	./scripts/run-benchmarks.sh $(BUILD_DIR)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

sanitize: deps
	JOBS=$(JOBS) ./scripts/run-sanitizers.sh

fuzz-deps: deps
	./scripts/install-deps.sh fuzz

fuzz: fuzz-deps
	JOBS=$(JOBS) ./scripts/run-fuzzers.sh build

fuzz-replay: fuzz-deps
	JOBS=$(JOBS) ./scripts/run-fuzzers.sh replay

# FUZZ_RUNS executions or FUZZ_SECONDS per target, whichever ends first.
FUZZ_RUNS ?= 10000000
FUZZ_SECONDS ?= 3600
fuzz-long: fuzz-deps
	JOBS=$(JOBS) ./scripts/run-fuzzers.sh long $(FUZZ_RUNS) $(FUZZ_SECONDS)

# The Windows build holds Corvane, the emulator, piz and the demo with the other three libraries;
# their dependencies come from scripts/build-windows-deps.sh, built from Debian's sources the first
# time and from a cache outside the clone after that (it prints the prefix that holds them).
# WINDOWS_CORVANE=OFF leaves them out (the other three libraries need nothing beyond mingw-w64).
WINDOWS_CORVANE ?= ON
test-windows:
	./scripts/install-deps.sh windows
	deps=; if [ "$(WINDOWS_CORVANE)" = ON ]; then \
		deps=$$(JOBS=$(JOBS) ./scripts/build-windows-deps.sh) || exit 1; fi; \
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DEYEHOST_BUILD_TESTS=ON \
		-DEYEHOST_BUILD_CLOUD_CLIENT=$(WINDOWS_CORVANE) -DEYEHOST_WINDOWS_DEPS="$$deps" \
		-DEYEHOST_GTEST_SOURCE_DIR=/usr/src/googletest
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)
	JOBS=$(JOBS) ./scripts/run-windows-tests.sh $(WINDOWS_BUILD_DIR)

# The browser tests of `make test-browser` against console.exe of the Windows build, run under wine
# with the prefix and environment of its tests; needs $(WINDOWS_BUILD_DIR) configured by
# `make test-windows` (with WINDOWS_CORVANE=ON). Screenshots go to
# $(WINDOWS_BUILD_DIR)/console-browser/screenshots.
test-browser-windows:
	./scripts/install-deps.sh browser windows
	@test -f $(WINDOWS_BUILD_DIR)/CMakeCache.txt || \
		{ echo "no $(WINDOWS_BUILD_DIR): run make test-windows first" >&2; exit 2; }
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS) --target console
	cd tools/console/browser && npm ci --no-audit --no-fund --ignore-scripts
	./scripts/run-browser-windows.sh $(WINDOWS_BUILD_DIR)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR)
