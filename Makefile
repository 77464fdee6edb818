# Front door. `make test` and `make demo` each set up a fresh Debian machine
# (packages, pinned test peers), configure, build and run.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=
# Default ctest timeout for tests that set none (the unit tests): a hung test
# fails instead of eating the CI budget.
TEST_TIMEOUT ?= 300
export CCACHE_BASEDIR := $(CURDIR)

# CI builds each tree once and throws it away: -O1 without debug info compiles
# about twice as fast as RelWithDebInfo and runs the tests just as well.
ifeq ($(CI),true)
BUILD_TYPE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1
# Sanitizer reports still name file and line with line tables only.
ASAN_TYPE_FLAGS ?= -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
endif

PREFIX     ?= /usr/local

.PHONY: all deps peers configure build test unit-test asan fuzz demo bench clean dev install deb format

all: build

deps:
	./scripts/install-deps.sh

peers: deps
	./scripts/setup-peers.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(BUILD_TYPE_FLAGS) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The development variant (adds `cert` and `service-account`).
dev: deps
	cmake -S . -B build-dev -G Ninja -DVX_VERSION=dev
	cmake --build build-dev -j $(JOBS) --target vx

# Stripped vx, manual pages, completion scripts and docs under $(PREFIX);
# DESTDIR=/some/stage puts the tree below that directory instead.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# vx_<version>_<arch>.deb and its debug symbols in $(BUILD)/package/.
deb: build
	cd $(BUILD) && cpack -G DEB
	@ls -1 $(BUILD)/package/*.deb $(BUILD)/package/*.ddeb 2>/dev/null

unit-test: build
	setsid -w ctest --test-dir $(BUILD) -L unit --output-on-failure --no-tests=error -j $(JOBS) --timeout $(TEST_TIMEOUT)

test: build peers
	setsid -w ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) --timeout $(TEST_TIMEOUT)
	$(MAKE) asan
	$(MAKE) fuzz

# Unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVX_SANITIZE=ON -DVX_UNIT_ONLY=ON -DCMAKE_BUILD_TYPE=Debug $(ASAN_TYPE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 setsid -w ctest --test-dir $(ASAN_BUILD) -L unit --output-on-failure --no-tests=error -j $(JOBS) --timeout $(TEST_TIMEOUT)

# Each fuzz target for a short, bounded time.
fuzz: deps
	JOBS=$(JOBS) ./scripts/run-fuzzers.sh $(FUZZ_BUILD)

demo: build peers
	./scripts/demo.sh $(BUILD)

bench: build peers
	./scripts/run-benchmarks.sh $(BUILD)

# Lays the C++ sources out as .clang-format says (the tree_format test checks it).
format:
	git ls-files '*.cpp' '*.h' ':!lib/deps/*' | xargs clang-format-16 -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-dev
