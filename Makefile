# Entry points: make (release build), make test, make demo, make bench.
MAKEFLAGS += --no-print-directory
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: all release asan test unit deps demo bench clean

all: release

release:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

asan:
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDICOM_SANITIZE=ON -DDICOM_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)

deps:
	@tools/install-deps.sh

# Every test: unit, process-level and real-peer tests on the release build,
# then the unit tests again under AddressSanitizer and UBSan.
test: deps release asan
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure --timeout 300
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest -L unit -j$(JOBS) --output-on-failure --timeout 300

# Quick run: unit tests of the release build only.
unit: release
	cd $(BUILD) && ctest -L unit -j$(JOBS) --output-on-failure

demo: deps release
	@tools/demo.sh $(BUILD)/dicom

# Install and package: the tool, its dictionary and man page, the library's
# headers, static libraries and CMake package configuration, under $(PREFIX);
# the Debian package holds the same files under /usr, in $(BUILD)/package.
PREFIX ?= /usr/local
.PHONY: install package

install: release
	@cmake --install $(BUILD) --prefix $(PREFIX)

package: release
	@cd $(BUILD) && cpack -G DEB

bench: deps release
	@bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
