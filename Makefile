# Front door. `make test` and `make demo` each set up a fresh Debian machine
# (packages, pinned test peers), configure, build and run.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: all deps peers configure build test unit-test asan fuzz demo bench clean dev

all: build

deps:
	./scripts/install-deps.sh

peers: deps
	./scripts/setup-peers.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The development variant (adds `cert` and `service-account`).
dev: deps
	cmake -S . -B build-dev -G Ninja -DVX_VERSION=dev
	cmake --build build-dev -j $(JOBS) --target vx

unit-test: build
	ctest --test-dir $(BUILD) -L unit --output-on-failure -j $(JOBS)

test: build peers
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900
	$(MAKE) asan
	$(MAKE) fuzz

# Unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVX_SANITIZE=ON -DVX_UNIT_ONLY=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(ASAN_BUILD) -L unit --output-on-failure -j $(JOBS)

# Each fuzz target for a short, bounded time.
fuzz: deps
	./scripts/run-fuzzers.sh $(FUZZ_BUILD)

demo: build peers
	./scripts/demo.sh $(BUILD)

bench: build peers
	./scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-dev
