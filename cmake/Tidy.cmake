# tidy runs clang-tidy with .clang-tidy over the project's C++ sources, from
# the build's compile_commands.json. Debian 12's clang-tidy 14 cannot parse
# C++23, so only version 16 or newer is taken.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
find_program(RUN_CLANG_TIDY_EXECUTABLE NAMES run-clang-tidy-16 run-clang-tidy-17 run-clang-tidy-18 run-clang-tidy-19)
find_program(CLANG_TIDY_EXECUTABLE NAMES clang-tidy-16 clang-tidy-17 clang-tidy-18 clang-tidy-19)
if(NOT RUN_CLANG_TIDY_EXECUTABLE OR NOT CLANG_TIDY_EXECUTABLE)
  message(STATUS "clang-tidy 16 or newer not found: the tidy target is left out")
  return()
endif()

add_custom_target(tidy
  # The compile commands may be GCC's: Clang 16 knows C++23 only as c++2b.
  COMMAND ${RUN_CLANG_TIDY_EXECUTABLE} -quiet -clang-tidy-binary ${CLANG_TIDY_EXECUTABLE} -p ${PROJECT_BINARY_DIR}
    -extra-arg=-std=c++2b
    "^${PROJECT_SOURCE_DIR}/(bench|common|daemon|shell|src|tests|tools|webshell)/"
  COMMENT "Checking the C++ sources with clang-tidy (.clang-tidy)"
  VERBATIM)
