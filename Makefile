# Top-level entry points. `make test` and `make run` work on a fresh Debian
# machine: missing packages are installed first.
BUILD ?= build
JOBS ?= $(shell nproc)
# slurm-wlm and munge: the batch-system tests start a private Slurm cluster;
# parallel: the engine for many runs on one machine. zlib1g-dev: the
# checksums of checkpoints. lammps, lammps-data: the peer the potential-file
# tests compare energies and forces with (never linked into the programs).
# python3-numpy, -scipy, -matplotlib: the validation scripts and their plot.
DEPS := cmake g++ make librandom123-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev zlib1g-dev python3-ase chromium \
        slurm-wlm munge parallel lammps lammps-data python3-numpy python3-scipy python3-matplotlib
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build programs test run clean bench

all: build

PROGRAMS := fecascade fecascade-setup fecascade-analyze fecascade-campaign

deps:
	@missing=""; for p in $(DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && $(SUDO) apt-get install -y $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

# Everything: the programs, the test suite and the benchmarks.
build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The four programs alone: what the demo needs, without the tests' build.
programs: configure
	cmake --build $(BUILD) -j$(JOBS) --target $(PROGRAMS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

run: programs
	@tools/run-demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# The whole test suite, end-to-end runs included, built with AddressSanitizer
# and UndefinedBehaviorSanitizer; any report fails the run.
ASAN_BUILD ?= build-asan
.PHONY: sanitize
sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DFECASCADE_SANITIZE=ON -DCMAKE_CXX_FLAGS=-g
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

# Whole-run timings at 2000 to 93312 atoms with 1 and 2 threads, the
# force-pass microbenchmark and the analysis tool's cluster search and pictures.
bench: build
	bench/run.sh $(BUILD)
	$(BUILD)/bench/bench_forces --benchmark_min_time=1
	$(BUILD)/bench/bench_analyze

# The cascade protocol: the time to one 5 keV cascade in 128000 atoms by
# fecascade (built-in potential and its table) and LAMMPS, then the cost of a
# protocol step from 16000 to 1,024,000 atoms (docs/performance.md).
.PHONY: bench-protocol
bench-protocol: build
	bench/protocol_cascade.sh $(BUILD)
	bench/protocol_scaling.sh $(BUILD)

# fecascade beside LAMMPS (validation/validate.py, README "Validation"):
# thresholds at 0 K and the damage of cascades at 100 K, about 2 hours on two
# cores (81 minutes with VALIDATE_JOBS=8 on 15); validate-quick runs the same
# pipeline on tiny numbers in minutes.
# RESULTS names the results folder.
.PHONY: validate validate-quick
VALIDATE_JOBS ?= 2
validate: programs
	/usr/bin/python3 validation/validate.py --build $(BUILD) --jobs $(VALIDATE_JOBS) $(if $(RESULTS),--out $(RESULTS))

validate-quick: programs
	/usr/bin/python3 validation/validate.py --quick --build $(BUILD) --jobs $(VALIDATE_JOBS) $(if $(RESULTS),--out $(RESULTS))
