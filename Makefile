# A thin front for CMake and npm. `make` installs what is missing and builds into build/bin: what
# building and running Pelko needs (packaging/debian-packages.txt). The tests, benchmarks and checks
# add what only they need (packaging/debian-test-packages.txt), unpacking the servers and desktops
# of the tests into build/test-programs instead of installing them.

JOBS ?= $(shell nproc)
BUILD := build/release
FUZZ_SECONDS ?= 60

CXX_SOURCES = $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.h')

.PHONY: all dependencies configure test run package release bench sanitize fuzz format lint clean

all: configure
	@cmake --build $(BUILD) --parallel $(JOBS) --target programs

# The targets that also install what only the tests, benchmarks and checks need; what they depend
# on inherits it.
test bench sanitize fuzz format lint: INSTALL_FOR = --tests

dependencies:
	@scripts/install-dependencies $(INSTALL_FOR)

# A tree configured before the tests' packages were installed has no tests; the targets that install
# them configure it again.
configure: dependencies
	@if [ ! -f $(BUILD)/build.ninja ] || { [ -n "$(INSTALL_FOR)" ] && \
	    grep -qs '^PELKO_TESTS:INTERNAL=OFF$$' $(BUILD)/CMakeCache.txt; }; then \
	    cmake --preset release --log-level=WARNING; fi

test: configure
	@cmake --build $(BUILD) --parallel $(JOBS)
	@ctest --test-dir $(BUILD) --parallel $(JOBS) --output-on-failure --no-tests=error
	@npm test

run: all
	@build/bin/pelko

# The Debian package of the three programs, in build/package, which lintian finds no error in.
package: configure
	@cmake --build $(BUILD) --parallel $(JOBS) --target pelko pelko-desktop pelko-hook pelko-lid packaged_files
	@cpack --config $(BUILD)/CPackConfig.cmake -B build/package
	@lintian --fail-on error build/package/pelko_*.deb

# The release for other computers, laid out as the release address serves it, in build/publish:
# signed with the minisign secret key that RELEASE_KEY names, whose public key is the build's
# update key, for the build's release address, which RELEASE_URL may state again.
release: configure
	@test -n "$(RELEASE_KEY)" || { echo "Name the signing key: make release RELEASE_KEY=FILE" >&2; exit 1; }
	@cmake --build $(BUILD) --parallel $(JOBS) --target pelko pelko-desktop pelko-hook
	@scripts/make-release --build $(BUILD) --key "$(RELEASE_KEY)" $(if $(RELEASE_URL),--url "$(RELEASE_URL)")

bench: all
	@cmake --build $(BUILD) --parallel $(JOBS) --target benchmarks
	@scripts/run-benchmarks $(BUILD)

# The tests and the system tests under AddressSanitizer with UndefinedBehaviorSanitizer, then
# under ThreadSanitizer, in build/asan and build/tsan; the end lists what failed in either.
sanitize: dependencies
	@JOBS=$(JOBS) scripts/run-sanitized-tests asan tsan

fuzz: dependencies
	@test -f build/fuzz/build.ninja || cmake --preset fuzz --log-level=WARNING
	@cmake --build build/fuzz --parallel $(JOBS) --target fuzzers
	@scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

format: dependencies
	@clang-format -i $(CXX_SOURCES)
	@npx prettier --log-level warn --write .

# Debian 12's clang-tidy cannot read std::expected, which leaves it the hook program.
lint: dependencies
	@clang-format --dry-run --Werror $(CXX_SOURCES)
	@npx prettier --log-level warn --check .
	@ls hook/*.cpp | xargs -P $(JOBS) -I{} clang-tidy --quiet {} -- -fno-caret-diagnostics -std=gnu++2b -I.
	@npm run --silent typecheck
	@scripts/check-includes.mjs
	@scripts/check-texts.mjs

clean:
	rm -rf build
