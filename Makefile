# hostlet — the two commands: `make run` builds and runs the agent, `make test` builds
# and passes every test. Both install missing Debian packages first. `make help` lists every
# target with the line after its `##`.
#
# Every build variant is a preset of CMakePresets.json, built in build/<preset>: the targets below
# install what a variant needs, then run its workflow preset (configure, build and, where the
# tests can run here, test). `cmake --workflow --list-presets` lists them.

JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)
WORKFLOW := cmake --workflow --preset
# The generated Makefiles below ours need not announce every folder they enter.
MAKEFLAGS += --no-print-directory

# What the tests need besides the build's packages: the real xdg-open for the test of the Linux
# desktop agent's whole road to a URL-scheme handler.
TEST_PACKAGES := xdg-utils
CLANG_PACKAGES := clang-16 libclang-rt-16-dev
LIBCXX_PACKAGES := $(CLANG_PACKAGES) libc++-16-dev libc++abi-16-dev googletest
# What scripts/build-openssl needs to unpack, patch and configure OpenSSL's source package.
OPENSSL_PACKAGES := perl patch xz-utils
# Debian's llvm-ar, llvm-ranlib and llvm-lipo for the macOS cross build, and ccache for its second
# x86_64 build (the tests'); Zig comes from scripts/install-zig, which the toolchain file runs.
MACOS_PACKAGES := llvm-16 ccache $(OPENSSL_PACKAGES)
# The Boost release that the macOS builds ship with (cmake/boost.env), header-only: BOOST_INCLUDE
# is the folder that holds its boost/, by default the copy of its headers beside this checkout.
include cmake/boost.env
BOOST_INCLUDE ?= $(CURDIR)/../shared/boost-$(BOOST_VERSION)/include
# The OpenSSL release that the macOS bundle ships with (cmake/openssl.env), built static by
# scripts/build-openssl and cached outside the work tree: OPENSSL_SOURCE is the folder of Debian's
# source package, by default the copy beside this checkout.
include cmake/openssl.env
OPENSSL_SOURCE ?= $(CURDIR)/../shared/openssl-$(OPENSSL_VERSION)
# configure_build PRESET: a preset's configure and build steps, Boost's headers from BOOST_INCLUDE
# and OpenSSL from OPENSSL_SOURCE.
configure_build = cmake --preset $(1) -DHOSTLET_BOOST_INCLUDE_DIR=$(BOOST_INCLUDE) \
                  -DHOSTLET_OPENSSL_SOURCE=$(OPENSSL_SOURCE) && cmake --build --preset $(1)

.PHONY: all help deps build run test tsan test-libcxx check-macos macos-bundle check-macos-bundle \
        macos-bundle-service-management \
        macos-tests windows check-windows test-windows bench check-syscalls fuzz fakes-build browser-test api-check clean

all: build ## the same as `make build`

# Every rule, read from the rules themselves, with the line after the `##` on its line: the list
# cannot drift from the rules, and a rule without that line shows as such.
help: ## this list
	@awk '/^[a-zA-Z0-9_-][a-zA-Z0-9_.-]*:/ && !/^[^:]*:=/ { \
	    target = substr($$0, 1, index($$0, ":") - 1); line = "(no ## line)"; \
	    if (index($$0, "## ")) line = substr($$0, index($$0, "## ") + 3); \
	    printf "  make %-20s %s\n", target, line }' $(MAKEFILE_LIST)

deps: ## install the Debian packages that every build needs
	@scripts/install-deps

# The shipped agent, Release, in build/release.
build: deps ## build the shipped agent (Release) in build/release
	$(WORKFLOW) release

run: build ## build the shipped agent and run it
	./build/release/hostlet

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer, in the default configuration:
# most end-to-end tests start the agent with the fakes (hostlet_fakes), the Linux-desktop tests the
# agent as a default Linux build makes it (hostlet_linux_desktop).
test: deps ## build and run every test under ASan + UBSan
	@scripts/install-deps $(TEST_PACKAGES)
	$(WORKFLOW) asan

# The tests again under ThreadSanitizer.
tsan: deps ## build and run every test under ThreadSanitizer
	@scripts/install-deps $(TEST_PACKAGES)
	$(WORKFLOW) tsan

# The Mac's dependencies tested here in one build: the agent and every test built with clang and
# libc++, the toolchain closest to Apple's, against the Boost release that the bundle ships with
# (header-only from BOOST_INCLUDE) and its static OpenSSL (built from OPENSSL_SOURCE), under
# ASan + UBSan, with GoogleTest built from Debian's sources alike (cmake/googletest.cmake). A
# difference from Debian's Boost or OpenSSL shows here.
test-libcxx: deps ## every test with clang, libc++, Boost 1.90.0 and the static OpenSSL, under ASan + UBSan
	@scripts/install-deps $(LIBCXX_PACKAGES) $(OPENSSL_PACKAGES) $(TEST_PACKAGES)
	$(call configure_build,libcxx)
	ctest --preset libcxx

# Every source of the shipped agent parsed for macOS 10.13 with Apple's availability rules on,
# against the Boost and the OpenSSL headers that the bundle ships with.
check-macos: ## parse the shipped agent's sources for macOS 10.13 with Apple's availability rules
	BOOST_INCLUDE=$(BOOST_INCLUDE) OPENSSL_SOURCE=$(OPENSSL_SOURCE) scripts/check-macos-availability

# macOS, cross-built here with Zig through the project's own CMake Apple branch
# (cmake/macos-cross.cmake) against the Boost in BOOST_INCLUDE and a static OpenSSL for each
# architecture (from OPENSSL_SOURCE): the bundle with a universal executable in build/dist-macos/,
# checked as a Mac would load it, and the tests compiled and linked for x86_64. Nothing here can
# run them.
macos-bundle: deps ## cross-build the universal macOS bundle into build/dist-macos
	@scripts/install-deps $(MACOS_PACKAGES)
	$(call configure_build,macos-x86_64)
	$(call configure_build,macos-arm64)
	scripts/macos-universal-bundle

# The same bundle with the ServiceManagement login items (HOSTLET_LOGIN_ITEMS=service-management),
# in build/dist-macos-service-management. Its builds differ from the default ones in one file, so
# ccache compiles the rest once for both.
macos-bundle-service-management: deps ## cross-build the universal macOS bundle with the ServiceManagement login items
	@scripts/install-deps $(MACOS_PACKAGES)
	$(call configure_build,macos-service-management-x86_64)
	$(call configure_build,macos-service-management-arm64)
	scripts/macos-universal-bundle service-management

check-macos-bundle: macos-bundle macos-bundle-service-management ## check both bundles as a Mac loads them: system libraries only, OpenSSL in both slices, ServiceManagement and libobjc opened at run time
	@scripts/install-deps python3-macholib
	scripts/check-macos-bundle build/dist-macos/MorvexHostlet.app
	scripts/check-macos-bundle --login-items service-management build/dist-macos-service-management/MorvexHostlet.app

macos-tests: deps ## compile and link every test for x86_64 macOS
	@scripts/install-deps $(MACOS_PACKAGES) googletest
	$(call configure_build,macos-tests)

# Windows, cross-built here with Zig through the project's own CMake WIN32 branch
# (cmake/windows-cross.cmake), without TLS, against Debian's Boost and toml++ headers: each
# architecture's MorvexHostlet.exe in its folder, build/dist-windows/<arch>/MorvexHostlet/, as it
# ships. llvm-rc and llvm-cvtres (llvm-16) compile its manifest and version resource.
WINDOWS_ARCHS := x86_64 aarch64
WINDOWS_DIST := build/dist-windows
# The identity (HOSTLET_PRODUCT_NAME, HOSTLET_VERSION, ...), as CMake has it from cmake/product.cmake:
# written into build/product.env before anything else is read, and again when it changes.
PRODUCT_FACTS := build/product.env
$(PRODUCT_FACTS): cmake/product.cmake cmake/product-facts.cmake
	@mkdir -p $(@D)
	@cmake -P cmake/product-facts.cmake > $@.$$$$ && mv $@.$$$$ $@
-include $(PRODUCT_FACTS)

windows: deps ## cross-build MorvexHostlet.exe for x86_64 and ARM64 into build/dist-windows/<arch>/MorvexHostlet
	@scripts/install-deps llvm-16 ccache
	@for arch in $(WINDOWS_ARCHS); do \
	    $(WORKFLOW) windows-$$arch && rm -rf $(WINDOWS_DIST)/$$arch && \
	    cmake --install build/windows-$$arch --prefix $(WINDOWS_DIST)/$$arch/$(HOSTLET_PRODUCT_NAME) || exit 1; \
	done

check-windows: windows ## check both executables as Windows loads them: machine, GUI subsystem, manifest, version, system DLLs only
	@scripts/install-deps python3-pefile
	/usr/bin/python3 scripts/check-windows --product $(HOSTLET_PRODUCT_NAME) --version $(HOSTLET_VERSION) \
	    $(foreach arch,$(WINDOWS_ARCHS),$(arch)=$(WINDOWS_DIST)/$(arch)/$(HOSTLET_PRODUCT_NAME)/$(HOSTLET_PRODUCT_NAME).exe)

# The x86_64 agent, its unit tests and the helper programs of tests/windows, built in
# build/windows-tests and run under Wine with one prefix there (scripts/test-windows).
test-windows: deps ## build the Windows agent and its tests, run them under Wine
	scripts/test-windows

# The agent beside nginx and the same-work Node.js server on this machine: speed, memory and
# start-up time.
bench: deps ## the agent beside nginx and a same-work Node.js server: speed, memory, start-up time
	bench/run

# System calls per keep-alive request of the Release agent with the fakes, counted with strace,
# held to a bound for the 404 answer and /can-open (bench/syscall-guard): a count, not a time.
check-syscalls: fakes-build ## fail when the 404 answer or /can-open makes more system calls per request than its bound
	@scripts/install-deps python3 strace
	bench/syscall-guard --agent $(FAKES_AGENT)

# libFuzzer targets under ASan + UBSan, each run as a test for FUZZ_SECONDS from the seeds in
# fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz: deps ## run each libFuzzer target for FUZZ_SECONDS (default 60)
	@scripts/install-deps $(CLANG_PACKAGES)
	FUZZ_SECONDS=$(FUZZ_SECONDS) $(WORKFLOW) fuzz

# The Release agent with the fakes built in, which the browser tests, api-check and the benchmark
# start.
FAKES_AGENT := $(CURDIR)/build/fakes/hostlet_fakes
fakes-build: deps ## build the Release agent with the fakes in build/fakes
	$(WORKFLOW) fakes

# The web page's side: web/hostlet-client.js and web/example.html in headless Chromium, in
# WebKitGTK (MiniBrowser under Xvfb) and in headless Firefox (Debian's firefox-esr, driven over
# WebDriver BiDi by puppeteer-core, pinned in tests/browser/firefox and installed by `npm ci`,
# which downloads no browser) against the Release agent with the fakes. SCREENSHOT=web/example.png
# also refreshes the picture of the example page that the README shows. Debian's npm is asked
# for only where no npm came with Node.js: the two packages conflict. `npm ci` runs again only
# when the lock file is newer than what it installed, from npm's cache where it can.
BROWSER_TEST_SECONDS ?= 480
FIREFOX_DRIVER := tests/browser/firefox
SCREENSHOT ?=

browser-test: fakes-build ## the web client and example page in headless Chromium, WebKitGTK and Firefox
	@scripts/install-deps chromium chromium-driver webkit2gtk-driver xvfb python3-selenium python3-pytest \
	    python3-pytest-timeout openssl firefox-esr libnss3-tools nodejs
	@command -v npm >/dev/null || scripts/install-deps npm
	@test $(FIREFOX_DRIVER)/node_modules/.package-lock.json -nt $(FIREFOX_DRIVER)/package-lock.json || \
	    (cd $(FIREFOX_DRIVER) && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --prefer-offline)
	HOSTLET_AGENT=$(FAKES_AGENT) HOSTLET_SCREENSHOT=$(SCREENSHOT) PYTHONDONTWRITEBYTECODE=1 \
	    timeout -k 10 $(BROWSER_TEST_SECONDS) /usr/bin/python3 -m pytest -p no:cacheprovider --timeout=60 -v tests/browser

# The integrators' kit: api/openapi.yaml linted (every recommended rule, warnings as errors);
# the web client's JSDoc and a TypeScript consumer type-checked against the types generated
# from it; the client packed into build/api; then tests/api: the Release agent with the fakes
# held to the description over both its servers (plain HTTP, and TLS on the same port with the
# agent's own certificate), schema/desktop-state.schema.json and the agent run over one table of
# files, the packed client installed into a scratch project, its `npx hostlet-doctor` run over
# good and broken set-ups, and each check shown to fail when a field is renamed. npm tools are
# pinned in api/ and web/ and installed by `npm ci`.
# Redocly prints a notice that its later releases need Node.js 22; 2.77.0 supports Node 20.
API_BUILD_DIR := build/api
API_TEST_SECONDS ?= 900
CLIENT_VERSION = $(shell node -p "require('./web/package.json').version")

api-check: fakes-build ## lint the API description, type-check the client, hold the agent to both
	@scripts/install-deps python3-pytest python3-pytest-timeout python3-jsonschema python3-yaml openssl
	cd api && npm ci
	cd web && npm ci
	cd api && REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true node_modules/.bin/redocly lint openapi.yaml
	cd web && npm run typecheck
	mkdir -p $(API_BUILD_DIR)
	cd web && npm pack --pack-destination ../$(API_BUILD_DIR)
	HOSTLET_AGENT=$(FAKES_AGENT) \
	HOSTLET_CLIENT_TARBALL=$(CURDIR)/$(API_BUILD_DIR)/morvex-hostlet-client-$(CLIENT_VERSION).tgz PYTHONDONTWRITEBYTECODE=1 \
	    timeout -k 10 $(API_TEST_SECONDS) /usr/bin/python3 -m pytest -p no:cacheprovider --timeout=300 -v tests/api

clean: ## delete build/ and the npm folders
	rm -rf build api/node_modules web/node_modules $(FIREFOX_DRIVER)/node_modules
