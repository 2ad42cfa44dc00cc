#!/usr/bin/env bash
# Checks the type stubs against the built module: stubtest compares every name, signature,
# default and attribute of vantu-stubs with what the extension reports at run time.
#   scripts/check_stubs.sh BUILD_DIR PYTHON
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
python=$2
# mypy finds a "-stubs" package only in site-packages; a link named after the module lets it
# read the stubs of the build tree.
mkdir -p "$build/stubs"
ln -sfn "$PWD/vantu-stubs" "$build/stubs/vantu"
PYTHONPATH="$build/python" MYPYPATH="$build/stubs" MYPY_CACHE_DIR="$build/mypy-cache" \
  "$python" -m mypy.stubtest vantu
