# format-check fails when a C++ source differs from what .clang-format makes
# of it; format rewrites them in place. Both exist only where clang-format does.
find_program(CLANG_FORMAT_EXECUTABLE NAMES clang-format clang-format-14)
if(NOT CLANG_FORMAT_EXECUTABLE)
  message(STATUS "clang-format not found: the format and format-check targets are left out")
  return()
endif()

set(format_dirs bench common daemon shell src tests tools webshell)
list(TRANSFORM format_dirs APPEND "/*.[ch]pp" OUTPUT_VARIABLE format_globs)
list(TRANSFORM format_globs PREPEND "${PROJECT_SOURCE_DIR}/")
file(GLOB_RECURSE format_sources CONFIGURE_DEPENDS ${format_globs})

add_custom_target(format-check
  COMMAND ${CLANG_FORMAT_EXECUTABLE} --dry-run --Werror ${format_sources}
  COMMENT "Checking the C++ sources against .clang-format"
  VERBATIM)
add_custom_target(format
  COMMAND ${CLANG_FORMAT_EXECUTABLE} -i ${format_sources}
  COMMENT "Formatting the C++ sources with .clang-format"
  VERBATIM)
