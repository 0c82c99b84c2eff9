# Thin wrapper over CMake; see README.md.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build run test deps bench docs install package test-arm clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Local mode: the sysop is the caller. Builds the door alone (its picture is put beside it
# when the build is configured), not the tests and benchmarks, and runs it in bin/.
run: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target vantorama
	cd $(BUILD)/bin && ./vantorama

deps:
	@tools/install-deps.sh

# Configures again after deps, so test tools installed just now are found.
test: deps
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

bench: deps build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

# The kit's API reference, from its headers (needs Debian's doxygen).
docs: $(BUILD)/CMakeCache.txt
	@command -v doxygen >/dev/null || { echo "make docs needs doxygen: sudo apt-get install doxygen" >&2; exit 1; }
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) --target docs

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Debian packages from the install rules: vantorama (the door) and libdoorkit-dev (the kit),
# in $(BUILD)/packages, checked by lintian where it is installed.
package: build
	rm -rf $(BUILD)/packages
	cd $(BUILD) && cpack -G DEB
	@if command -v lintian >/dev/null; then lintian --fail-on error $(BUILD)/packages/*.deb; \
	else echo "lintian is not installed: the packages are not checked"; fi

# The door built for 64-bit and 32-bit ARM and tested under qemu-user; see tools/test-arm.sh.
test-arm: deps build
	JOBS=$(JOBS) BUILD=$(BUILD) tools/test-arm.sh

clean:
	rm -rf $(BUILD)
