# make demo: set up, install the module and run the demo.
# make test: set up, build the module, the test-only module and the C++ tests, run them all.
# make wheel: set up, build the wheel for Python 3.11 and later into dist/.
PYTHON := .venv/bin/python
BUILD := build
JOBS ?= $(shell nproc)

.PHONY: setup build test demo wheel bench fuzz clean

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DVANTU_BUILD_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory docs-examples
	PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -q tests/python
	scripts/check_stubs.sh $(BUILD) $(PYTHON)

demo: setup
	$(PYTHON) -m pip install -v --no-build-isolation .
	$(PYTHON) demo/demo.py

# One wheel for the stable ABI, repaired so that it carries every shared library outside the
# manylinux allowance, then checked. Its CMake tree sits beside $(BUILD), at the same depth, so
# ccache serves the engine's objects compiled there (paths are hashed relative to CCACHE_BASEDIR).
WHEEL_BUILD := build-wheel
wheel:
	@scripts/setup.sh wheel
	rm -rf $(WHEEL_BUILD)/unrepaired dist/vantu-*.whl
	$(PYTHON) -m pip wheel -v --no-build-isolation --no-deps --wheel-dir $(WHEEL_BUILD)/unrepaired .
	PATH=$(abspath .venv/bin):$$PATH .venv/bin/auditwheel repair --wheel-dir dist $(WHEEL_BUILD)/unrepaired/vantu-*.whl
	.venv/bin/auditwheel show dist/vantu-*.whl
	.venv/bin/abi3audit --strict --report dist/vantu-*.whl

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

# make docs: the guide and the reference as HTML in build/docs/html, Sphinx warnings as errors.
# The reference is generated from vantu-stubs/, so the HTML needs no built module.
# make docs-examples: runs the guide's examples against the module in build/python (make test
# runs them too).
.PHONY: docs docs-examples
docs: setup
	$(PYTHON) -m sphinx -b html -W --keep-going -q docs $(BUILD)/docs/html
	@echo "the guide: $(BUILD)/docs/html/index.html"

docs-examples: build
	PYTHONPATH=$(BUILD)/python $(PYTHON) -m sphinx -b doctest -W --keep-going -q docs $(BUILD)/docs/doctest

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(WHEEL_BUILD)
