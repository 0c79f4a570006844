# Entry points: make (release build), make test, make demo, make bench.
MAKEFLAGS += --no-print-directory
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: all configure release asan test unit deps demo bench clean fuzz fuzz-build tsan race doc

all: release

# The tests are built when GoogleTest is found; `make test` requires them.
TESTS_OPTION ?=
test: TESTS_OPTION = -DDICOM_TESTS=ON

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(TESTS_OPTION) >/dev/null

release: configure
	@cmake --build $(BUILD) -j$(JOBS)

asan:
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDICOM_SANITIZE=ON -DDICOM_BENCH=OFF \
	  $(TESTS_OPTION) >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)

deps:
	@tools/install-deps.sh

# Every test: unit, process-level and real-peer tests on the release build,
# then the unit tests again under AddressSanitizer and UBSan.
test: deps release asan fuzz-build
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure --timeout 300
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest -L unit -j$(JOBS) --output-on-failure --timeout 300
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_CI_SECONDS)

# Quick run: unit tests of the release build only.
unit: TESTS_OPTION = -DDICOM_TESTS=ON
unit: release
	cd $(BUILD) && ctest -L unit -j$(JOBS) --output-on-failure

# The library's API reference from its header comments: $(BUILD)/doc/html/index.html.
doc:
	@tools/make_doc.sh $(BUILD)/doc

# The demo runs the tool alone, so only the tool is built (tests and benchmarks are not).
demo: deps configure
	@cmake --build $(BUILD) -j$(JOBS) --target dicom
	@tools/demo.sh $(BUILD)/dicom

# Install and package: the tool, its dictionary, man page and documents, the
# library's headers, static libraries and CMake package configuration, under
# $(PREFIX); the Debian package holds the same files under /usr, in
# $(BUILD)/package. Both build what they take and nothing else (no tests).
# The install records what it put there in
# $(PREFIX)/share/dicom/install_manifest.txt, which uninstall reads alone.
PREFIX ?= /usr/local
.PHONY: installables install uninstall package

# A line break in PREFIX would split the recipe's shell line; the scripts
# refuse every other control character themselves.
define newline


endef
ifneq ($(findstring $(newline),$(PREFIX)),)
ifneq ($(filter install uninstall,$(MAKECMDGOALS)),)
$(error dicom: a prefix with a line break or other control character is refused)
endif
endif

installables: configure
	@cmake --build $(BUILD) -j$(JOBS) --target dicom_installables
	@tools/make_doc.sh $(BUILD)/doc >/dev/null || [ $$? -eq 77 ]

install: installables
	@tools/install.sh "$(BUILD)" "$(PREFIX)"

uninstall:
	@tools/uninstall.sh "$(PREFIX)"

package: installables
	@cd $(BUILD) && cpack -G DEB

bench: deps release
	@bench/run.sh $(BUILD)

# Fuzzing: libFuzzer targets built by clang with ASan and UBSan in their own
# tree. `make fuzz FUZZ_SECONDS=600` runs every target side by side that long;
# `make test` runs each for FUZZ_CI_SECONDS over its committed corpus.
FUZZ_BUILD       ?= build-fuzz
FUZZ_CXX         ?= clang++-14
FUZZ_SECONDS     ?= 60
FUZZ_CI_SECONDS  ?= 30

fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DDICOM_FUZZ=ON -DDICOM_TESTS=OFF -DDICOM_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j$(JOBS)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Races and soak: the tool built with ThreadSanitizer, driven by the load and
# soak benchmark (-sc and -fe under sequential and concurrent associations).
TSAN_BUILD ?= build-tsan

tsan:
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDICOM_TSAN=ON \
	  -DDICOM_TESTS=OFF -DDICOM_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j$(JOBS)

race: deps tsan
	bench/soak_bench.sh $(TSAN_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
