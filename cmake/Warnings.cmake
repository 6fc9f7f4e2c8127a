# Warnings are set per target so third-party headers pulled in as SYSTEM stay quiet.
function(zorv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ${ZORV_MIVO_WERROR})
endfunction()
