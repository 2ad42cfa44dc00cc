# vantu_precompile_headers(target [header ...])
# Compiles the standard headers that most files include, and the given ones, once per target
# instead of once per file (parsing them is about half of a typical file's compile time). For the
# binding layer, the test-only module and the C++ tests. Not for the engine libraries: at -O3,
# g++ 12 reports false -Warray-bounds and -Wstringop-overflow inside precompiled libstdc++ string
# code that it keeps quiet when the same headers are parsed from source.
set(VANTU_PRECOMPILED_STANDARD_HEADERS
  <algorithm> <array> <cmath> <cstddef> <cstdint> <expected> <filesystem> <limits> <memory>
  <optional> <span> <string> <string_view> <utility> <variant> <vector>)

function(vantu_precompile_headers target)
  target_precompile_headers(${target} PRIVATE ${ARGN} ${VANTU_PRECOMPILED_STANDARD_HEADERS})
endfunction()
