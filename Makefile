# make demo: set up, install the module and run the demo.
# make test: set up, build the module, the test-only module and the C++ tests, run them all.
PYTHON := .venv/bin/python
BUILD := build
JOBS ?= $(shell nproc)

.PHONY: setup build test demo bench clean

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

clean:
	rm -rf $(BUILD)
