# Skorvan: build, run and test.
#   make                      build the program (Release) into build/skorvan
#   make run ARGS='-f FILE'   build, then run it with ARGS
#   make test                 build, then run every test (installs chromium for the
#                             browser test of the graph page)
#   make bench                benchmarks against peer tools
# Missing Debian packages are installed on the way (as root).

BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all build deps run test clean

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

clean:
	rm -rf $(BUILD_DIR)
