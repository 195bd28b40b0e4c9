# Turns a text file into a C++ source that defines `std::string_view NAME()`
# returning the file's content. Run as:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=Function -DHEADER=script/x.h -P embed_text.cmake
# The text must be ASCII, so that it means the same in every code page.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
if(bytes MATCHES "0x[89a-f]")
  message(FATAL_ERROR "${INPUT} holds a byte that is not ASCII")
endif()
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by embed_text.cmake; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace liverec {\n"
  "namespace {\n"
  "constexpr char kText[] = {\n${bytes}0};\n"
  "}  // namespace\n\n"
  "std::string_view ${NAME}() { return {kText, ${size}}; }\n\n"
  "}  // namespace liverec\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
