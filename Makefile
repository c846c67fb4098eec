# hostlet — the two commands: `make run` builds and runs the agent, `make test` builds
# and passes every test. Both install missing Debian packages first.

JOBS ?= $(shell nproc)
BUILD_DIR := build
TEST_BUILD_DIR := build-test
FAKE_OPENER := $(CURDIR)/tests/e2e/fake/fake-opener
# The builds that run the tests keep the login item in the fake osascript's list; the Linux
# default, the XDG autostart folder, is tested by an agent of its own in the test build.
FAKE_SYSTEM := -DHOSTLET_URL_OPENER=$(FAKE_OPENER) -DHOSTLET_LOGIN_ITEMS=osascript
# What the test build needs besides the build's packages: the real xdg-open for the test of
# the agent's whole road to a URL-scheme handler.
TEST_PACKAGES := xdg-utils
# The Boost release that the macOS builds ship with (cmake/boost.env), header-only: BOOST_INCLUDE
# is the folder that holds its boost/, by default the copy of its headers beside this checkout.
include cmake/boost.env
BOOST_INCLUDE ?= $(CURDIR)/../shared/boost-$(BOOST_VERSION)/include

.PHONY: all deps build run test test-build test-libcxx check-macos tsan fuzz bench clean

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
	@scripts/install-deps $(TEST_PACKAGES)
	cmake -S . -B $(TEST_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DHOSTLET_SANITIZE=address,undefined \
	      -DHOSTLET_BUILD_TESTS=ON $(FAKE_SYSTEM)
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

test: test-build
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The unit and end-to-end tests built against the Boost release that the macOS builds ship with,
# header-only from BOOST_INCLUDE instead of Debian's Boost, and run: a difference between the two
# Boosts shows here. No sanitizers: `make test` looks for memory faults.
BOOST_190_BUILD_DIR := build-boost-1.90
.PHONY: test-boost-1.90
test-boost-1.90: deps
	@scripts/install-deps $(TEST_PACKAGES)
	cmake -S . -B $(BOOST_190_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DHOSTLET_BOOST_INCLUDE_DIR=$(BOOST_INCLUDE) \
	      -DHOSTLET_BUILD_TESTS=ON $(FAKE_SYSTEM)
	cmake --build $(BOOST_190_BUILD_DIR) -j $(JOBS)
	cd $(BOOST_190_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The tests again under ThreadSanitizer.
TSAN_BUILD_DIR := build-tsan
tsan: deps
	@scripts/install-deps $(TEST_PACKAGES)
	cmake -S . -B $(TSAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DHOSTLET_SANITIZE=thread \
	      -DHOSTLET_BUILD_TESTS=ON $(FAKE_SYSTEM)
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)
	cd $(TSAN_BUILD_DIR) && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	    ctest --output-on-failure -j $(JOBS)

# The agent and every test built with clang and libc++, the toolchain closest to Apple's, under
# ASan + UBSan. GoogleTest is built from Debian's sources for libc++ and with ASan too: ASan's
# container checks need every user of a std::vector instrumented alike.
LIBCXX_BUILD_DIR := build-libcxx
LIBCXX_FLAGS := -stdlib=libc++
GTEST_LIBCXX := $(CURDIR)/$(LIBCXX_BUILD_DIR)/googletest
test-libcxx: deps
	@scripts/install-deps clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev googletest $(TEST_PACKAGES)
	@test -f $(GTEST_LIBCXX)/lib/cmake/GTest/GTestConfig.cmake || { \
	  CXX=clang++-16 cmake -S /usr/src/googletest -B $(LIBCXX_BUILD_DIR)/googletest-build \
	      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$(LIBCXX_FLAGS) -fsanitize=address" -DBUILD_GMOCK=OFF \
	      -DCMAKE_INSTALL_PREFIX=$(GTEST_LIBCXX) > /dev/null && \
	  cmake --build $(LIBCXX_BUILD_DIR)/googletest-build -j $(JOBS) > /dev/null && \
	  cmake --install $(LIBCXX_BUILD_DIR)/googletest-build > /dev/null; }
	CXX=clang++-16 cmake -S . -B $(LIBCXX_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug \
	      -DHOSTLET_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS="$(LIBCXX_FLAGS)" \
	      -DCMAKE_EXE_LINKER_FLAGS="$(LIBCXX_FLAGS)" -DCMAKE_PREFIX_PATH=$(GTEST_LIBCXX) \
	      -DHOSTLET_BUILD_TESTS=ON $(FAKE_SYSTEM)
	cmake --build $(LIBCXX_BUILD_DIR) -j $(JOBS)
	cd $(LIBCXX_BUILD_DIR) && ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer ctest --output-on-failure -j $(JOBS)

# Every source of the shipped agent parsed for macOS 10.13 with Apple's availability rules on,
# against the Boost that the bundle ships with.
check-macos:
	BOOST_INCLUDE=$(BOOST_INCLUDE) scripts/check-macos-availability

# macOS, cross-built here with Zig through the project's own CMake Apple branch
# (cmake/macos-cross.cmake) against the Boost in BOOST_INCLUDE: the bundle with a universal
# executable in dist-macos/, checked as a Mac would load it, and the tests compiled and linked for
# x86_64. Nothing here can run them.
.PHONY: macos-bundle check-macos-bundle macos-tests
macos-bundle: deps
	JOBS=$(JOBS) BOOST_INCLUDE=$(BOOST_INCLUDE) scripts/macos-cross-build bundle

check-macos-bundle: macos-bundle
	@scripts/install-deps python3-macholib
	scripts/check-macos-bundle dist-macos/MorvexHostlet.app

macos-tests: deps
	JOBS=$(JOBS) BOOST_INCLUDE=$(BOOST_INCLUDE) scripts/macos-cross-build tests

# The agent beside nginx on this machine: speed, memory and start-up time.
bench:
	bench/run

# libFuzzer targets under ASan + UBSan, each run for FUZZ_SECONDS from the seeds in fuzz/corpus.
# clang 16 implements what libstdc++ 12's <expected> needs but announces concepts as 201907L,
# which hides the header; the flags announce the level it implements.
FUZZ_BUILD_DIR := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := query env_literal desktop_state config_file request
FUZZ_CXXFLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
                 -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L

fuzz: deps
	@scripts/install-deps clang-16 libclang-rt-16-dev
	CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DHOSTLET_BUILD_FUZZERS=ON -DHOSTLET_URL_OPENER=/bin/true -DHOSTLET_LOGIN_ITEMS=osascript \
	      -DCMAKE_CXX_FLAGS="$(FUZZ_CXXFLAGS)"
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	@for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD_DIR)/corpus/$$target; \
	  echo "== fuzz_$$target for $(FUZZ_SECONDS) s"; \
	  log=$(FUZZ_BUILD_DIR)/fuzz_$$target.log; \
	  $(FUZZ_BUILD_DIR)/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	      $(FUZZ_BUILD_DIR)/corpus/$$target fuzz/corpus/$$target > $$log 2>&1 \
	    || { tail -n 40 $$log; exit 1; }; \
	  grep -E '^Done|stat::number_of_executed_units' $$log | tail -n 1; \
	done

# The Release agent with the fakes built in, which the browser tests and api-check both start.
FAKES_BUILD_DIR := build-fakes
.PHONY: fakes-build
fakes-build: deps
	cmake -S . -B $(FAKES_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(FAKE_SYSTEM)
	cmake --build $(FAKES_BUILD_DIR) -j $(JOBS) --target hostlet

# The web page's side: web/hostlet-client.js and web/example.html in headless Chromium
# against the Release agent built with the fake URL opener. SCREENSHOT=web/example.png
# also refreshes the picture of the example page that the README shows.
.PHONY: browser-test
BROWSER_TEST_SECONDS ?= 300
SCREENSHOT ?=

browser-test: fakes-build
	@scripts/install-deps chromium chromium-driver python3-selenium python3-pytest python3-pytest-timeout openssl
	HOSTLET_AGENT=$(CURDIR)/$(FAKES_BUILD_DIR)/hostlet HOSTLET_SCREENSHOT=$(SCREENSHOT) PYTHONDONTWRITEBYTECODE=1 \
	    timeout -k 10 $(BROWSER_TEST_SECONDS) /usr/bin/python3 -m pytest -p no:cacheprovider --timeout=60 -v tests/browser

# The integrators' kit: api/openapi.yaml linted (every recommended rule, warnings as errors);
# the web client's JSDoc and a TypeScript consumer type-checked against the types generated
# from it; the client packed; then tests/api: the Release agent built with the fake opener held
# to the description, schema/desktop-state.schema.json and the agent run over one table of
# files, the packed client installed into a scratch project, its `npx hostlet-doctor` run over
# good and broken set-ups, and each check shown to fail when a field is renamed. npm tools are pinned in api/ and web/ and installed by `npm ci`.
# Redocly prints a notice that its later releases need Node.js 22; 2.77.0 supports Node 20.
.PHONY: api-check
API_BUILD_DIR := build-api
API_TEST_SECONDS ?= 900
CLIENT_VERSION = $(shell node -p "require('./web/package.json').version")

api-check: fakes-build
	@scripts/install-deps python3-pytest python3-pytest-timeout python3-jsonschema python3-yaml
	cd api && npm ci
	cd web && npm ci
	cd api && REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true node_modules/.bin/redocly lint openapi.yaml
	cd web && npm run typecheck
	mkdir -p $(API_BUILD_DIR)
	cd web && npm pack --pack-destination ../$(API_BUILD_DIR)
	HOSTLET_AGENT=$(CURDIR)/$(FAKES_BUILD_DIR)/hostlet \
	HOSTLET_CLIENT_TARBALL=$(CURDIR)/$(API_BUILD_DIR)/morvex-hostlet-client-$(CLIENT_VERSION).tgz PYTHONDONTWRITEBYTECODE=1 \
	    timeout -k 10 $(API_TEST_SECONDS) /usr/bin/python3 -m pytest -p no:cacheprovider --timeout=300 -v tests/api

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(TSAN_BUILD_DIR) $(FUZZ_BUILD_DIR) $(LIBCXX_BUILD_DIR) $(FAKES_BUILD_DIR) \
	       $(API_BUILD_DIR) $(BOOST_190_BUILD_DIR) build-bench api/node_modules web/node_modules \
	       build-macos-x86_64 build-macos-arm64 build-macos-tests dist-macos
