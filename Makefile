# make demo: set up, install the module and run the demo.
# make test: set up, build the module, the test-only module and the C++ tests, run them all.
PYTHON := .venv/bin/python
BUILD := build
JOBS ?= $(shell nproc)

.PHONY: setup build test demo bench fuzz clean

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DVANTU_BUILD_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -q tests/python

demo: setup
	$(PYTHON) -m pip install -q --no-build-isolation .
	$(PYTHON) demo/demo.py

bench: build
	PYTHONPATH=$(BUILD)/python $(PYTHON) bench/run.py

# make fuzz: a short smoke run of every libFuzzer target from a generated seed corpus (clang 19).
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
fuzz: setup
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTU_BUILD_FUZZ=ON -DCMAKE_C_COMPILER=clang-19 \
		-DCMAKE_CXX_COMPILER=clang++-19 -DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fits_reader_fuzz
	$(PYTHON) tests/fuzz/make_fits_seeds.py $(FUZZ_BUILD)/fits_seeds
	mkdir -p $(FUZZ_BUILD)/fits_corpus
	$(FUZZ_BUILD)/tests/fuzz/fits_reader_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
		$(FUZZ_BUILD)/fits_corpus $(FUZZ_BUILD)/fits_seeds

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
