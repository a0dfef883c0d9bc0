# SPDX-License-Identifier: Apache-2.0
# Skorvan: build, run, test and package.
#   make                      build the program (Release) into build/skorvan,
#                             with its man page; no test is built
#   make run ARGS='-f FILE'   build, then run it with ARGS
#   make package              build the .deb (CPack) into build/
#   make test                 build everything, then run every test: the suite
#                             (the package test among them), the suite again
#                             under AddressSanitizer and
#                             UndefinedBehaviorSanitizer (build-asan/), and
#                             every fuzz target for FUZZ_TEST_SECONDS
#                             (build-fuzz/, clang)
#   make fuzz                 run every fuzz target for FUZZ_SECONDS
#   make bench                benchmarks against peer tools (writes bench/RESULTS.md)
# Missing Debian packages are installed on the way (as root), each target
# asking only for its sets of scripts/install-deps (build, package, test, bench).

# The builds' own make runs need not announce each folder they enter.
MAKEFLAGS += --no-print-directory

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
FUZZ_TEST_SECONDS ?= 25

# A sanitizer finding ends the process with a status of its own, never 0 or
# 1, so that no test can mistake it for one of the program's own statuses.
SANITIZER_ENV = ASAN_OPTIONS=exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
                UBSAN_OPTIONS=exitcode=87:print_stacktrace=1:halt_on_error=1
# Run without address-space randomisation: ThreadSanitizer's fixed layout
# refuses to start where the kernel randomises with more bits than it knows.
TSAN_ENV = TSAN_OPTIONS=exitcode=88:halt_on_error=1:second_deadlock_stack=1 setarch $(shell uname -m) -R

# The benchmark: its own Release build, its data made once outside the tree.
BENCH_DIR ?= build-bench
BENCH_DATA ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/skorvan-bench
BENCH_PAIRS ?= 5

.PHONY: all build deps test-deps run package test test-asan test-tsan build-fuzz fuzz bench clean

all: build

deps:
	@scripts/install-deps build

test-deps:
	@scripts/install-deps build package test

# A new build folder is configured without the tests (they need the test set);
# make test turns them on. Either way only the program and its man page are
# built here.
build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release \
	  $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DSKORVAN_TESTS=OFF) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target skorvan skorvan_man

run: build
	@./$(BUILD_DIR)/skorvan $(ARGS)

package: build
	@scripts/install-deps package
	@cd $(BUILD_DIR) && cpack -G DEB

test: test-deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DSKORVAN_TESTS=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory build-fuzz
	scripts/run-fuzzers $(FUZZ_TEST_SECONDS) $(FUZZ_DIR)

# The whole suite once more, everything built with the sanitizers.
test-asan: test-deps
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKORVAN_SANITIZE=ON -DSKORVAN_TESTS=ON >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

# The tests of the parts that run threads (reading ahead, the stream finder
# beside its caller) once more, built with ThreadSanitizer (the unit tests
# but one, 300,000 ELF sections on one thread, 40 s under it), and the
# threaded commands themselves on small inputs (tests/tsan_threads.py). A
# data race or a lock-order inversion ends the run with status 88.
test-tsan: test-deps
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKORVAN_TSAN=ON -DSKORVAN_TESTS=ON >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target skorvan unit_tests background_finder_tests
	$(TSAN_ENV) $(TSAN_DIR)/tests/unit_tests --gtest_brief=1 \
	  --gtest_filter='-CraftedFilesTest.ManySectionsOverTheWholeFileAreCountedExactly'
	$(TSAN_ENV) $(TSAN_DIR)/tests/background_finder_tests --gtest_brief=1
	$(TSAN_ENV) /usr/bin/python3 tests/tsan_threads.py $(TSAN_DIR)/skorvan

build-fuzz: test-deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSKORVAN_FUZZ=ON -DSKORVAN_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: build-fuzz
	scripts/run-fuzzers $(FUZZ_SECONDS) $(FUZZ_DIR)

bench:
	@scripts/install-deps build bench
	@cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DSKORVAN_BENCH=ON -DSKORVAN_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@bench/make-data.sh "$(BENCH_DATA)"
	@echo "bench: micro-benchmarks"
	@$(BENCH_DIR)/bench/skorvan_microbench --benchmark_repetitions=5 \
	  --benchmark_report_aggregates_only=true 2>/dev/null \
	  | grep -E '^(Benchmark|-+$$|.*_median)' >$(BENCH_DIR)/micro.txt
	@cat $(BENCH_DIR)/micro.txt
	@echo "bench: side by side with md5sum, cat, ent, binwalk and llvm-readobj ($(BENCH_PAIRS) pairs a row)"
	@$(BENCH_DIR)/bench/skorvan_bench_driver --skorvan $(BENCH_DIR)/skorvan --data "$(BENCH_DATA)" \
	  --pairs $(BENCH_PAIRS) --micro $(BENCH_DIR)/micro.txt --out bench/RESULTS.md \
	  --revision "$$(git describe --always --dirty 2>/dev/null || echo unknown)"
	@echo "bench: the report page's load time in headless Chromium"
	@/usr/bin/python3 bench/report-load.py $(BENCH_DIR)/skorvan "$(BENCH_DATA)" >>bench/RESULTS.md
	@echo "bench: the uniformity battery's power table (headerless codec output, AES-256-CTR, urandom)"
	@bench/power-table --driver $(BENCH_DIR)/bench/power-table-driver

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(BENCH_DIR)
