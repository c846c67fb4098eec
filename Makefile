# hostlet — the two commands: `make run` builds and runs the agent, `make test` builds
# and passes every test. Both install missing Debian packages first.

JOBS ?= $(shell nproc)
BUILD_DIR := build
TEST_BUILD_DIR := build-test
FAKE_OPENER := $(CURDIR)/tests/e2e/fake/fake-opener

.PHONY: all deps build run test test-build clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/hostlet

# Tests run under AddressSanitizer and UndefinedBehaviorSanitizer, with the URL opener
# pointed at a fake that records what it is given.
test-build: deps
	cmake -S . -B $(TEST_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DHOSTLET_SANITIZE=ON \
	      -DHOSTLET_BUILD_TESTS=ON -DHOSTLET_URL_OPENER=$(FAKE_OPENER)
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

test: test-build
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
