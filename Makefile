# Top-level entry points. `make test` and `make run` work on a fresh Debian
# machine: missing packages are installed first.
BUILD ?= build
JOBS ?= $(shell nproc)
DEPS := cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build test run clean

all: build

deps:
	@missing=""; for p in $(DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && $(SUDO) apt-get install -y $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

run: build
	@tools/run-demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
