# SPDX-License-Identifier: BSD-2-Clause
SHELL := /bin/bash
# The commands of the README: `make` (`make build`), `make demo`, `make test`,
# `make deb` and `make windows`. Each installs the Debian packages it needs
# when they are missing, and no others.
BUILD     ?= build
DEMO      ?= build-demo
ASAN      ?= build-asan
FUZZ      ?= build-fuzz
DEB       ?= build-deb
WIN       ?= build-win
FUZZ_SECONDS ?= 60
JOBS      ?= $(shell nproc)
# The demo: quastro and quastro-sim, no tests (scripts/demo.sh needs no more).
DEMO_PACKAGES := cmake make g++ libncurses-dev
# The build: those, and GoogleTest and GoogleMock, since it builds the tests.
BUILD_PACKAGES := $(DEMO_PACKAGES) libgtest-dev libgmock-dev
# Running the tests besides: tmux for the end-to-end tests, clang for the
# fuzzers, procps (pgrep), systemd for systemd-analyze, chrony for the
# reference-clock test (which runs its own chronyd with -x; the package's
# own service is neither started nor left enabled), prometheus-node-exporter
# and curl for the metrics test (which starts its own exporter on a free port
# of the loopback, reading only the test's textfile directory; the package's
# service is neither started nor left enabled), man-db and bsdextrautils (man
# and col) for the install test's look at the manual pages, chromium for the
# web test's browser (driven by playwright-core from npm, which the test
# itself installs into tests/browser/node_modules with the machine's node and
# npm, `npm ci` from the lockfile there: never apt's npm, which would remove
# nodejs).
TEST_PACKAGES := $(BUILD_PACKAGES) tmux clang libclang-rt-dev procps systemd chrony \
                 prometheus-node-exporter curl man-db bsdextrautils chromium
# The fuzzers: clang and its libFuzzer, no GoogleTest.
FUZZ_PACKAGES := $(DEMO_PACKAGES) clang libclang-rt-dev
# The Windows build: Debian's mingw-w64 (POSIX threads) and GoogleTest's
# sources; its tests run under wine (64-bit only), all without recommends.
WINDOWS_PACKAGES := cmake make g++-mingw-w64-x86-64-posix googletest
WINE_PACKAGES := wine64
# The Debian package: the tools, and the build dependencies of
# debian/control (build-essential besides, which every build assumes), all
# without recommends; dpkg-checkbuilddeps then checks that the list and
# debian/control agree.
DEB_PACKAGES := dpkg-dev debhelper lintian build-essential cmake libncurses-dev libgtest-dev

.PHONY: all build-deps test-deps demo-deps fuzz-deps deb-deps windows-deps wine-deps layers build test unit asan \
        e2e demo bench fuzz deb windows clean

all: build

# install-missing PACKAGE...: apt-get install those not installed yet, no
# service of theirs started or left enabled (scripts/install-packages.sh).
install-missing = @bash scripts/install-packages.sh $(1)

build-deps:
	$(call install-missing,$(BUILD_PACKAGES))

test-deps:
	$(call install-missing,$(TEST_PACKAGES))

demo-deps:
	$(call install-missing,$(DEMO_PACKAGES))

fuzz-deps:
	$(call install-missing,$(FUZZ_PACKAGES))

windows-deps:
	$(call install-missing,--no-recommends $(WINDOWS_PACKAGES))

wine-deps:
	$(call install-missing,--no-recommends $(WINE_PACKAGES))

deb-deps:
	$(call install-missing,--no-recommends $(DEB_PACKAGES))
	@dpkg-checkbuilddeps || { echo "debian/control needs more than DEB_PACKAGES in the Makefile"; exit 1; }

build: build-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUASTRO_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The include rule of src/ and sim/: each folder includes only itself and
# the folders below it (scripts/check_layers.sh lists them); and the licence
# line of every source, script and unit file (scripts/spdx.sh adds it).
layers:
	bash scripts/check_layers.sh
	bash scripts/spdx.sh --check

# The ctest labels (CMakeLists.txt): pure, scenario, pty, layers, version,
# units, e2e; wine in the Windows build.
#
# The packages of the tests first, then the include rule, then the pure,
# scenario and pty tests, the version, the systemd units and the end-to-end
# tests, then the Debian packages and lintian on them (`make deb`: any tag
# fails), then the Windows build's tests under wine (against this build's
# quastro-sim), then the sanitizers' run, then each fuzzer for 3 s.
test: test-deps layers build
	ctest --test-dir $(BUILD) --output-on-failure
	$(MAKE) --no-print-directory deb
	$(MAKE) --no-print-directory windows wine-deps
	ctest --test-dir $(WIN) --output-on-failure
	$(MAKE) --no-print-directory asan
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=3

# The pure, scenario and pty tests, the include rule and the version under
# AddressSanitizer and UndefinedBehaviorSanitizer.
asan: build-deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQUASTRO_WERROR=ON -DQUASTRO_SANITIZE=ON -DQUASTRO_BENCH=OFF >/dev/null
	cmake --build $(ASAN) -j $(JOBS) --target quastro quastro_tests_unit quastro_tests_scenario quastro_tests_pty
	ctest --test-dir $(ASAN) --output-on-failure -L '^(pure|scenario|pty|layers|version)$$'

# Every test of the build but the end-to-end ones.
unit: build
	ctest --test-dir $(BUILD) --output-on-failure -LE '^e2e$$'

e2e: test-deps build
	ctest --test-dir $(BUILD) --output-on-failure -L e2e

# quastro.exe for 64-bit Windows, statically linked, cross-built with
# mingw-w64, and the Windows test binaries (which `make test` runs under wine).
windows: windows-deps
	cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQUASTRO_PLATFORM=windows \
	  -DCMAKE_BUILD_TYPE=Release -DQUASTRO_WERROR=ON -DQUASTRO_LINUX_BUILD=$(abspath $(BUILD)) >/dev/null
	cmake --build $(WIN) -j $(JOBS)
	@ls -l $(WIN)/quastro.exe

# Its own build directory, without the tests: `make demo` needs neither
# GoogleTest nor the time to build the tests.
demo: demo-deps
	cmake -S . -B $(DEMO) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUASTRO_TESTS=OFF -DQUASTRO_BENCH=OFF >/dev/null
	cmake --build $(DEMO) -j $(JOBS) --target quastro quastro-sim
	bash scripts/demo.sh $(DEMO)

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

# Each libFuzzer target for FUZZ_SECONDS, on a working copy of its corpus.
fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUASTRO_FUZZ=ON -DQUASTRO_TESTS=OFF -DQUASTRO_BENCH=OFF >/dev/null
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_time_code fuzz_reply_reader fuzz_serial_options fuzz_command_line
	@for f in time_code reply_reader serial_options command_line; do \
	  mkdir -p $(FUZZ)/corpus/$$f && cp -n fuzz/corpus/$$f/* $(FUZZ)/corpus/$$f/ 2>/dev/null; \
	  echo "== fuzz_$$f for $(FUZZ_SECONDS) s"; \
	  $(FUZZ)/fuzz_$$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ)/corpus/$$f 2>&1 \
	    | grep -E 'stat::number_of_executed_units|ERROR|BINGO|crash-' ; \
	  test $${PIPESTATUS[0]} -eq 0 || exit 1; \
	done

# The Debian packages quastro and quastro-sim, built from a copy of this tree
# in $(DEB)/quastro (dpkg-buildpackage writes them beside it, in $(DEB), and
# nothing in the tree itself), with $(JOBS) jobs unless DEB_BUILD_OPTIONS
# says otherwise; then lintian on them, pedantic, where any tag it prints
# (error, warning, info or pedantic) fails the build; then what a user of
# the package finds of the reference clock (scripts/check-deb.sh). The copy
# goes once all passed; after a failure it stays for a look.
deb: deb-deps
	rm -rf $(DEB) && mkdir -p $(DEB)/quastro
	tar -c --exclude-vcs --exclude='./build*' --exclude='./fuzz-build*' . | tar -x -C $(DEB)/quastro
	cd $(DEB)/quastro && DEB_BUILD_OPTIONS="$${DEB_BUILD_OPTIONS:-parallel=$(JOBS)}" dpkg-buildpackage -us -uc -b
	lintian --pedantic --display-info --fail-on error,warning,info,pedantic $(DEB)/quastro_*.changes
	bash scripts/check-deb.sh $(DEB)
	rm -rf $(DEB)/quastro
	@ls -1 $(DEB)/*.deb

clean:
	rm -rf $(BUILD) $(DEMO) $(ASAN) $(FUZZ) $(DEB) $(WIN)
