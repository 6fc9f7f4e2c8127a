#pragma once
// Comparison of ASCII text that ignores letter case, as HTML tag names and
// URL schemes are compared.
#include <algorithm>
#include <cctype>
#include <string_view>

namespace webshell {

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace webshell
