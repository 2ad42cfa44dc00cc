#!/usr/bin/env bash
# Runs the C++ tests and the whole pytest suite against a build made with VANTU_SANITIZE (make
# sanitize) and ends with one line: how many tests ran, and whether any sanitizer wrote a report.
#   scripts/sanitized_tests.sh BUILD_FOLDER JOBS
set -uo pipefail
cd "$(dirname "$0")/.."

build=$(realpath "$1")
jobs=$2
reports=$build/sanitizer-reports
results=$build/test-results
rm -rf "$reports" "$results"
mkdir -p "$reports" "$results"

# Every ASan and LSan report goes to a file of its own in $reports, so none is lost in the tests'
# output. Undefined behaviour ends the process (the build does not recover from it), as an ASan
# finding does; g++ 12's UBSan runtime beside ASan ignores log_path and writes to the process's
# standard error, so its reports are taken from the tests' output below.
# Allocations too large to be had fail as they would without the sanitizer, for the tests that ask
# for them on purpose.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
asan_options="allocator_may_return_null=1:log_path=$reports/asan"

# The C++ tests with leak detection.
ASAN_OPTIONS="detect_leaks=1:$asan_options" GTEST_OUTPUT="xml:$results/" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" 2>&1 | tee "$results/ctest.log"
ctest_status=${PIPESTATUS[0]}

# The interpreter is not built with ASan: its runtime comes first, and libstdc++ with it (else the
# runtime's __cxa_throw interceptor finds no libstdc++ to forward to and aborts). The interpreter's
# own allocations are not leak-checked. Tests that measure time or peak memory measure the
# sanitizer, not the engine, and are left out.
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
    ASAN_OPTIONS="detect_leaks=0:$asan_options:suppressions=$PWD/scripts/sanitizer_suppressions.txt" \
    PYTHONPATH="$build/python" .venv/bin/python -m pytest -q -m "not measures_time_or_memory" \
    --junitxml="$results/pytest.xml" tests/python 2>&1 | tee "$results/pytest.log"
pytest_status=${PIPESTATUS[0]}
grep -h "runtime error:" "$results/ctest.log" "$results/pytest.log" > "$reports/ubsan-from-output" ||
    rm -f "$reports/ubsan-from-output"

ran=$(.venv/bin/python - "$results" <<'EOF'
import pathlib, sys, xml.etree.ElementTree as ET

# A test case ran unless it was skipped (pytest, GTEST_SKIP) or never started (disabled).
def ran(case):
    return case.get("status", "run") == "run" and case.find("skipped") is None and case.get("result") != "skipped"

counts = {"cpp": 0, "python": 0}
for path in pathlib.Path(sys.argv[1]).glob("*.xml"):
    side = "python" if path.name == "pytest.xml" else "cpp"
    counts[side] += sum(ran(case) for case in ET.parse(path).iter("testcase"))
print(f"{counts['cpp']:,} C++ and {counts['python']:,} Python tests ran")
EOF
)
written=$(find "$reports" -type f | wc -l)
if [ "$written" -eq 0 ]; then
    verdict="no sanitizer report was written"
else
    verdict="$written sanitizer reports were written to $reports"
fi
failed=""
[ "$ctest_status" -eq 0 ] || failed="; ctest failed"
[ "$pytest_status" -eq 0 ] || failed="$failed; pytest failed"
echo "make sanitize: $ran; $verdict$failed"
[ "$written" -eq 0 ] && [ "$ctest_status" -eq 0 ] && [ "$pytest_status" -eq 0 ]
