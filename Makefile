SHELL := /bin/bash
# The two commands of the README: `make demo` and `make test`. Each installs
# the Debian packages it needs when they are missing.
BUILD     ?= build
ASAN      ?= build-asan
FUZZ      ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS      ?= $(shell nproc)
PACKAGES  := cmake make g++ pkg-config libncurses-dev libgtest-dev libgmock-dev tmux clang libclang-rt-dev procps

.PHONY: all deps layers build test unit asan e2e demo bench fuzz clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUASTRO_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The include rule of src/ and sim/: each folder includes only itself and
# the folders below it (scripts/check_layers.sh lists them).
layers:
	bash scripts/check_layers.sh

# The include rule, then the unit, scenario and pty tests and the end-to-end
# tests, then the first three again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzzer for 3 s.
test: layers build
	ctest --test-dir $(BUILD) --output-on-failure
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQUASTRO_WERROR=ON -DQUASTRO_SANITIZE=ON -DQUASTRO_BENCH=OFF >/dev/null
	cmake --build $(ASAN) -j $(JOBS) --target quastro_tests_unit quastro_tests_scenario quastro_tests_pty
	ctest --test-dir $(ASAN) --output-on-failure -L unit
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=3

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -L unit

e2e: build
	ctest --test-dir $(BUILD) --output-on-failure -L e2e

demo: build
	bash scripts/demo.sh $(BUILD)

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

# Each libFuzzer target for FUZZ_SECONDS, on a working copy of its corpus.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUASTRO_FUZZ=ON -DQUASTRO_TESTS=OFF -DQUASTRO_BENCH=OFF >/dev/null
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_time_code fuzz_reply_reader fuzz_serial_options fuzz_command_line
	@for f in time_code reply_reader serial_options command_line; do \
	  mkdir -p $(FUZZ)/corpus/$$f && cp -n fuzz/corpus/$$f/* $(FUZZ)/corpus/$$f/ 2>/dev/null; \
	  echo "== fuzz_$$f for $(FUZZ_SECONDS) s"; \
	  $(FUZZ)/fuzz_$$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ)/corpus/$$f 2>&1 \
	    | grep -E 'stat::number_of_executed_units|ERROR|BINGO|crash-' ; \
	  test $${PIPESTATUS[0]} -eq 0 || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
