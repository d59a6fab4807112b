# The two commands of the README: `make demo` and `make test`. Each installs
# the Debian packages it needs when they are missing.
BUILD     ?= build
ASAN      ?= build-asan
JOBS      ?= $(shell nproc)
PACKAGES  := cmake make g++ pkg-config libncurses-dev libgtest-dev libgmock-dev tmux clang procps

.PHONY: all deps build test unit asan e2e demo bench clean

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

# Unit and scenario tests, the end-to-end tests, then the unit and scenario
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	ctest --test-dir $(BUILD) --output-on-failure
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQUASTRO_WERROR=ON -DQUASTRO_SANITIZE=ON -DQUASTRO_BENCH=OFF >/dev/null
	cmake --build $(ASAN) -j $(JOBS) --target quastro_tests
	ctest --test-dir $(ASAN) --output-on-failure -L unit

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -L unit

e2e: build
	ctest --test-dir $(BUILD) --output-on-failure -L e2e

demo: build
	bash scripts/demo.sh $(BUILD)

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(ASAN)
