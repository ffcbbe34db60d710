# SPDX-License-Identifier: GPL-3.0-or-later
# Wraps CMake. `make test` and `make demo` install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Test runs of the sanitizer builds: ASan+UBSan over everything, TSan over
# the layers that run threads (Debian's Qt is not built for TSan, so the
# windows stay out of that one).
TSAN_LABELS ?= e2e|threads|driver|sim|bus
# The timing-sensitive end-to-end tests run three times in the plain build, so
# that a test failing now and then fails here rather than on a green main.
# The search walks stay at one run: their time goes on waiting out silent
# stations, not on races.
REPEAT_LABELS ?= ^e2e-(bus|cli|driver|identify|load|memsetup|module|sendchar|seqaddr|sim|spy|threads)$$

# The test targets build with warnings as errors (VORN_WERROR); a plain
# `make build` leaves the option as the build folder has it (off when new).
WERROR_FLAGS = -DVORN_WERROR=ON

.PHONY: all deps configure build test test-plain test-asan test-tsan demo fuzz bench format format-check clean deb package-test

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Formatting first: a difference fails `make test` before anything is built.
test: format-check
	$(MAKE) test-plain test-asan test-tsan

test-plain: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR_FLAGS) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -LE '$(REPEAT_LABELS)'
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L '$(REPEAT_LABELS)' --repeat until-fail:3

test-asan: deps
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZER=address -DVORN_BUILD_BENCH=OFF $(WERROR_FLAGS) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)/asan -j$(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(JOBS)

test-tsan: deps
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZER=thread -DVORN_BUILD_GUI=OFF -DVORN_BUILD_BENCH=OFF $(WERROR_FLAGS) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)/tsan -j$(JOBS)
	cd $(BUILD)/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j$(JOBS) -L '$(TSAN_LABELS)'

# Only what the demo runs, quietly (the build's output goes to a log that is
# shown when the build fails).
demo: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@echo "demo: building the program, the simulator and the driver ..."
	@cmake --build $(BUILD) -j$(JOBS) --target vorntools vornsim VnWin32 >$(BUILD)/demo-build.log 2>&1 || \
	  { tail -n 40 $(BUILD)/demo-build.log; echo "demo: the build failed (whole log: $(BUILD)/demo-build.log)"; exit 1; }
	@scripts/demo $(BUILD)

# The three Debian packages (vorn-tools, libvnwin32-3, libvnwin32-dev) in
# $(BUILD)/debs, and their test in a clean Debian 12 chroot (root only; the
# screenshot and logs go to $(BUILD)/package-test).
deb: build
	rm -rf $(BUILD)/debs
	packaging/build-debs $(BUILD) $(BUILD)/debs

package-test: deb
	tests/install/package-test $(BUILD)/debs $(BUILD)/package-test

# libFuzzer builds of the parsers (clang): make fuzz FUZZ_SECONDS=60
FUZZ_SECONDS ?= 30
FUZZ_JOBS ?= 1
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_LIBFUZZER=ON -DVORN_BUILD_GUI=OFF -DVORN_BUILD_BENCH=OFF >/dev/null
	cmake --build $(BUILD)/fuzz -j$(JOBS) --target $$(cd tests/fuzz && ls fuzz_*.cpp | grep -v fuzz_main | sed 's/\.cpp$$//')
	FUZZ_JOBS=$(FUZZ_JOBS) scripts/fuzz $(BUILD)/fuzz $(FUZZ_SECONDS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x $$b ] && $$b; done

# Every tracked C++ file, in the root .clang-format style.
CXX_FILES = git ls-files -z -- '*.cpp' '*.h'

format:
	$(CXX_FILES) | xargs -0 clang-format -i

format-check:
	$(CXX_FILES) | xargs -0 clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD)
