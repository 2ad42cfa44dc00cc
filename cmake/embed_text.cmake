# cmake -DINPUT=<text file> -DOUTPUT=<cpp file> -P embed_text.cmake
# Writes a C++ source defining vantu::satellites::toolkit::builtin_earth_orientation_text(),
# the input's text as one raw string literal (the table is plain ASCII).
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n"
  "#include \"satellites/toolkit/earth_orientation_builtin.hpp\"\n\n"
  "namespace vantu::satellites::toolkit {\n\n"
  "std::string_view builtin_earth_orientation_text() {\n"
  "    static constexpr char text[] = R\"table(${content})table\";\n"
  "    return {text, sizeof text - 1};\n}\n\n}  // namespace vantu::satellites::toolkit\n")
