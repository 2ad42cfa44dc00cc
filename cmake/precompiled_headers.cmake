# vantu_precompile_headers(target [header ...])
# Compiles the standard headers that most files include, and the given ones, once per target
# instead of once per file (parsing them is about half of a typical file's compile time). For
# every engine library, the binding layer, the test-only module and the C++ tests.
set(VANTU_PRECOMPILED_STANDARD_HEADERS
  <algorithm> <array> <cmath> <cstddef> <cstdint> <expected> <filesystem> <limits> <memory>
  <optional> <span> <string> <string_view> <utility> <variant> <vector>)

function(vantu_precompile_headers target)
  target_precompile_headers(${target} PRIVATE ${ARGN} ${VANTU_PRECOMPILED_STANDARD_HEADERS})
endfunction()

# vantu_parse_headers_from_source(file ...)
# For the few files in which g++ 12, at -O3, reports false -Wstringop-overflow or -Warray-bounds
# inside libstdc++'s string code when that code comes from a precompiled header (parsed from
# source, the same code is a system header's and stays quiet). Such a report points into
# bits/char_traits.h; list the file named in its "inlined from" lines here, in its folder's
# CMakeLists.txt.
function(vantu_parse_headers_from_source)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# vantu_file_options(FILES file ... OPTIONS option ...)
# Compile options of a few files of their own (a kernel's processor flags, -fno-trapping-math,
# ...). Such files parse their headers from source: g++ refuses a precompiled header made with
# other processor flags or other predefined macros.
function(vantu_file_options)
  cmake_parse_arguments(ARG "" "" "FILES;OPTIONS" ${ARGN})
  set_source_files_properties(${ARG_FILES} PROPERTIES COMPILE_OPTIONS "${ARG_OPTIONS}" SKIP_PRECOMPILE_HEADERS ON)
endfunction()
