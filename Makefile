# Skorvan: build, run and test.
#   make                      build the program (Release) into build/skorvan
#   make run ARGS='-f FILE'   build, then run it with ARGS
#   make test                 build, then run every test (installs chromium for the
#                             browser test of the graph page)
#   make bench                benchmarks against peer tools (writes bench/RESULTS.md)
# Missing Debian packages are installed on the way (as root).

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The benchmark: its own Release build, its data made once outside the tree.
BENCH_DIR ?= build-bench
BENCH_DATA ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/skorvan-bench
BENCH_PAIRS ?= 5

.PHONY: all build deps run test bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@./$(BUILD_DIR)/skorvan $(ARGS)

test: build
	@scripts/install-deps chromium
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: deps
	@scripts/install-deps ent
	@cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DSKORVAN_BENCH=ON -DSKORVAN_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@bench/make-data.sh "$(BENCH_DATA)"
	@echo "bench: micro-benchmarks"
	@$(BENCH_DIR)/bench/skorvan_microbench --benchmark_repetitions=5 \
	  --benchmark_report_aggregates_only=true 2>/dev/null \
	  | grep -E '^(Benchmark|-+$$|.*_median)' >$(BENCH_DIR)/micro.txt
	@cat $(BENCH_DIR)/micro.txt
	@echo "bench: side by side with md5sum, cat and ent ($(BENCH_PAIRS) pairs a row)"
	@$(BENCH_DIR)/bench/skorvan_bench_driver --skorvan $(BENCH_DIR)/skorvan --data "$(BENCH_DATA)" \
	  --pairs $(BENCH_PAIRS) --micro $(BENCH_DIR)/micro.txt --out bench/RESULTS.md \
	  --revision "$$(git describe --always --dirty 2>/dev/null || echo unknown)"

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR)
