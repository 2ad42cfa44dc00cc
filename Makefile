# make demo: set up, install the module and run the demo.
# make test: set up, build the module, the test-only module and the C++ tests, run them all.
# make sanitize: the same under AddressSanitizer and UndefinedBehaviorSanitizer (slow; not in CI).
PYTHON := .venv/bin/python
BUILD := build
JOBS ?= $(shell nproc)

.PHONY: setup build test sanitize demo bench fuzz clean

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DVANTU_BUILD_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -q tests/python

# Its own build folder; the last line says how many tests ran and whether a sanitizer reported.
SANITIZE_BUILD := build-sanitize
sanitize: setup
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DVANTU_BUILD_TESTS=ON -DVANTU_SANITIZE=ON \
		-DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@scripts/sanitized_tests.sh $(SANITIZE_BUILD) $(JOBS)

demo: setup
	$(PYTHON) -m pip install -q --no-build-isolation .
	$(PYTHON) demo/demo.py

bench: build
	@scripts/setup.sh bench
	PYTHONPATH=$(BUILD)/python $(PYTHON) bench/run.py

# make fuzz: a short smoke run of every libFuzzer target from a generated seed corpus (clang 19);
# FUZZ_TARGETS=name runs one. Target tests/fuzz/<name>_fuzz.cpp takes its seeds from
# tests/fuzz/make_<name>_seeds.py and, where there is one, its dictionary from tests/fuzz/<name>.dict.
# An input that crashes a target is kept as build-fuzz/<name>_crashes/crash-<sha1>.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_ALL_TARGETS := $(patsubst tests/fuzz/%_fuzz.cpp,%,$(wildcard tests/fuzz/*_fuzz.cpp))
FUZZ_TARGETS ?= $(FUZZ_ALL_TARGETS)
fuzz:
	$(if $(filter-out $(FUZZ_ALL_TARGETS),$(FUZZ_TARGETS)),\
		$(error no fuzz target $(filter-out $(FUZZ_ALL_TARGETS),$(FUZZ_TARGETS)); targets: $(FUZZ_ALL_TARGETS)))
	@scripts/setup.sh fuzz
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTU_BUILD_FUZZ=ON -DCMAKE_C_COMPILER=clang-19 \
		-DCMAKE_CXX_COMPILER=clang++-19 -DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	@for target in $(FUZZ_TARGETS); do \
		$(PYTHON) tests/fuzz/make_$${target}_seeds.py $(FUZZ_BUILD)/$${target}_seeds && \
		mkdir -p $(FUZZ_BUILD)/$${target}_corpus $(FUZZ_BUILD)/$${target}_crashes && \
		$(FUZZ_BUILD)/tests/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
			-artifact_prefix=$(FUZZ_BUILD)/$${target}_crashes/ \
			$$([ -f tests/fuzz/$${target}.dict ] && echo -dict=tests/fuzz/$${target}.dict) \
			$(FUZZ_BUILD)/$${target}_corpus $(FUZZ_BUILD)/$${target}_seeds || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(SANITIZE_BUILD)
