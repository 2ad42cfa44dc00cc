#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (not part of the default build):
#   tests/fuzz/build_fuzzers.sh [out-dir]     then e.g.  out/object_catalog_fuzz -max_total_time=600 corpus/
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out"
clang="$(command -v clang++-19 || command -v clang++)"
flags=(-std=c++23 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -ffp-contract=off -Wno-deprecated-declarations -I"$root/src")
core_sources=("$root"/src/core/catalog/object_*.cpp "$root"/src/core/catalog/dec_band_tiling.cpp
              "$root"/src/core/sha256.cpp "$root"/src/core/wcs.cpp "$root"/src/base/float_text.cpp
              "$root"/src/platform/memory_map.cpp)
"$clang" "${flags[@]}" "$root/tests/fuzz/object_catalog_fuzz.cpp" "${core_sources[@]}" \
  $(pkg-config --cflags --libs icu-uc libcrypto) -o "$out/object_catalog_fuzz"
echo "$out/object_catalog_fuzz"
