# Helpers shared by every folder's CMakeLists.txt.

# Our own code compiles without warnings; a missing enum case in a switch is an error.
set(LIVEREC_WARNINGS -Wall -Wextra -Werror=switch)

# liverec_library(NAME SOURCES...): the static library of one subsystem folder.
# Sources include each other by their path from the top of the project.
function(liverec_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${LIVEREC_WARNINGS})
endfunction()

# liverec_embed_text(OUTPUT_SOURCE INPUT FUNCTION HEADER): at build time, turns the
# ASCII text file INPUT into a C++ source that defines FUNCTION() (declared in
# HEADER), so that the program carries the text instead of reading it at run time.
function(liverec_embed_text output input function header)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${function} -DHEADER=${header}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
