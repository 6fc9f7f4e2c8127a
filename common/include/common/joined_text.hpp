#pragma once
// Text joined at compile time, so that a fixed name made of other fixed names
// (an address, a URL, a message naming them) spells none of them again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorv_mivo {
namespace joined_text_detail {

template <const std::string_view&... PARTS>
struct Joined {
  static constexpr std::array<char, (PARTS.size() + ...)> CHARS = [] {
    std::array<char, (PARTS.size() + ...)> out{};
    std::size_t at = 0;
    for (const std::string_view part : {PARTS...}) {
      for (const char c : part) out[at++] = c;
    }
    return out;
  }();
};

}  // namespace joined_text_detail

// The parts one after the other. Each part is a named constant, never a
// literal: the joined text refers to them by reference.
template <const std::string_view&... PARTS>
inline constexpr std::string_view JOINED{joined_text_detail::Joined<PARTS...>::CHARS.data(),
                                         joined_text_detail::Joined<PARTS...>::CHARS.size()};

// The value of a decimal port number written in digits only.
constexpr std::uint16_t port_number(std::string_view digits) {
  std::uint16_t value = 0;
  for (const char c : digits) value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  return value;
}

}  // namespace zorv_mivo
