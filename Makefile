# make demo: set up what the demo needs, build the module in $(BUILD) and run the demo with it.
# make test: set up, build the module, the test-only module and the C++ tests, run them all.
# make sanitize: the same under AddressSanitizer and UndefinedBehaviorSanitizer (slow; not in CI).
# make wheel: set up, build the wheel for Python 3.11 and later into dist/.
PYTHON := .venv/bin/python
BUILD := build
JOBS ?= $(shell nproc)
# ccache hashes paths relative to the checkout, so clones and the wheel's tree share its objects.
export CCACHE_BASEDIR ?= $(CURDIR)

.PHONY: setup build test sanitize demo wheel bench fuzz fuzz-corpus clean

setup:
	@scripts/setup.sh

# make demo and make test share this tree, so whichever runs second compiles only what the
# first left out.
CONFIGURE_BUILD = cmake -S . -B $(BUILD) -G Ninja -DVANTU_BUILD_TESTS=ON -DVANTU_WERROR=ON \
	-DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null

build: setup
	@$(CONFIGURE_BUILD)
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory docs-examples
	PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -q tests/python
	scripts/check_stubs.sh $(BUILD) $(PYTHON)

# Its own build folder; the last line says how many tests ran and whether a sanitizer reported.
SANITIZE_BUILD := build-sanitize
sanitize: setup
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DVANTU_BUILD_TESTS=ON -DVANTU_SANITIZE=ON \
		-DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@scripts/sanitized_tests.sh $(SANITIZE_BUILD) $(JOBS)

demo:
	@scripts/setup.sh demo
	@echo "building the module in $(BUILD)/ (make test builds the tests on top of it)"
	@$(CONFIGURE_BUILD)
	@cmake --build $(BUILD) -j $(JOBS) --target vantu
	PYTHONPATH=$(BUILD)/python $(PYTHON) demo/demo.py

# One wheel for the stable ABI, repaired so that it carries every shared library outside the
# manylinux allowance with the copyright file of each, then checked. Its CMake tree sits beside
# $(BUILD), at the same depth, and compiles with the same flags (-Werror too), so ccache serves
# the engine's objects compiled there.
WHEEL_BUILD := build-wheel
wheel:
	@scripts/setup.sh wheel
	rm -rf $(WHEEL_BUILD)/unrepaired $(WHEEL_BUILD)/repaired dist/vantu-*.whl
	$(PYTHON) -m pip wheel -v --no-build-isolation --no-deps -C cmake.define.VANTU_WERROR=ON \
		--wheel-dir $(WHEEL_BUILD)/unrepaired .
	PATH=$(abspath .venv/bin):$$PATH .venv/bin/auditwheel repair --wheel-dir $(WHEEL_BUILD)/repaired \
		$(WHEEL_BUILD)/unrepaired/vantu-*.whl
	scripts/add_bundled_licences.sh $(WHEEL_BUILD)/unrepaired/vantu-*.whl $(WHEEL_BUILD)/repaired/vantu-*.whl dist
	.venv/bin/auditwheel show dist/vantu-*.whl
	.venv/bin/abi3audit --strict --report dist/vantu-*.whl

bench: build
	@scripts/setup.sh bench
	PYTHONPATH=$(BUILD)/python $(PYTHON) bench/run.py

# make fuzz: a short smoke run of every libFuzzer target (clang 19); FUZZ_TARGETS=name runs one.
# Target tests/fuzz/<name>_fuzz.cpp starts from the corpus kept in tests/fuzz/corpus/<name>/ and the
# seeds of tests/fuzz/make_<name>_seeds.py, with its dictionary tests/fuzz/<name>.dict where there is
# one. New inputs go to build-fuzz/<name>_corpus; an input that crashes a target is kept as
# build-fuzz/<name>_crashes/crash-<sha1>; undefined behaviour stops a run like a crash.
# make fuzz-corpus: after such runs, merges what they found into tests/fuzz/corpus/<name>/,
# minimised, keeping inputs of at most FUZZ_CORPUS_MAX_BYTES.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CORPUS_MAX_BYTES ?= 8192
FUZZ_ALL_TARGETS := $(patsubst tests/fuzz/%_fuzz.cpp,%,$(wildcard tests/fuzz/*_fuzz.cpp))
FUZZ_TARGETS ?= $(FUZZ_ALL_TARGETS)
FUZZ_TARGETS_CHECK = $(if $(filter-out $(FUZZ_ALL_TARGETS),$(FUZZ_TARGETS)),\
	$(error no fuzz target $(filter-out $(FUZZ_ALL_TARGETS),$(FUZZ_TARGETS)); targets: $(FUZZ_ALL_TARGETS)))
fuzz:
	$(FUZZ_TARGETS_CHECK)
	@scripts/setup.sh fuzz
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTU_BUILD_FUZZ=ON -DVANTU_WERROR=ON -DCMAKE_C_COMPILER=clang-19 \
		-DCMAKE_CXX_COMPILER=clang++-19 -DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	@for target in $(FUZZ_TARGETS); do \
		rm -rf $(FUZZ_BUILD)/$${target}_seeds && \
		$(PYTHON) tests/fuzz/make_$${target}_seeds.py $(FUZZ_BUILD)/$${target}_seeds && \
		mkdir -p $(FUZZ_BUILD)/$${target}_corpus $(FUZZ_BUILD)/$${target}_crashes && \
		UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		$(FUZZ_BUILD)/tests/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
			-print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/$${target}_crashes/ \
			$$([ -f tests/fuzz/$${target}.dict ] && echo -dict=tests/fuzz/$${target}.dict) \
			$(FUZZ_BUILD)/$${target}_corpus $$(ls -d tests/fuzz/corpus/$${target} 2>/dev/null) \
			$(FUZZ_BUILD)/$${target}_seeds || exit 1; \
	done

fuzz-corpus:
	$(FUZZ_TARGETS_CHECK)
	@for target in $(FUZZ_TARGETS); do \
		kept=tests/fuzz/corpus/$${target} small=$(FUZZ_BUILD)/$${target}_small merged=$(FUZZ_BUILD)/$${target}_merged; \
		rm -rf $$small $$merged && mkdir -p $$small $$merged $$kept && \
		for found in $(FUZZ_BUILD)/$${target}_corpus $$kept $(FUZZ_BUILD)/$${target}_seeds; do \
			find $$found -type f -size -$$(($(FUZZ_CORPUS_MAX_BYTES) + 1))c -exec cp -ft $$small {} + || exit 1; \
		done && \
		$(FUZZ_BUILD)/tests/fuzz/$${target}_fuzz -merge=1 -rss_limit_mb=4096 $$merged $$small \
			2>$(FUZZ_BUILD)/$${target}_merge.log && \
		rm -rf $$kept $$small && mv $$merged $$kept && \
		echo "$$kept: $$(ls $$kept | wc -l) inputs, $$(du -sk $$kept | cut -f1) KiB" || exit 1; \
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
	rm -rf $(BUILD) $(FUZZ_BUILD) $(SANITIZE_BUILD) $(WHEEL_BUILD)
