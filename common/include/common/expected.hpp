#pragma once
// zorv::expected and zorv::unexpected: the standard library's where it offers
// them, else tl::expected. libstdc++ 12 hides <expected> from compilers whose
// concepts support it considers incomplete (Clang 16 among them).
#if __has_include(<expected>)
#include <expected>
#endif

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
namespace zorv {
using std::expected;
using std::unexpected;
}  // namespace zorv
#else
#include <tl/expected.hpp>
namespace zorv {
using tl::expected;
using tl::unexpected;
}  // namespace zorv
#endif
