/*
 * Parses and prints version text of the form major.minor.patch[-pre][+build]. parse splits off the
 * build at the first '+', then the pre-release at the first '-' of what remains, then reads three
 * dot-separated numbers. to_string rebuilds the text from the fields, omitting empty parts.
 */
#include <charconv>
#include <string_view>

#include "webshell/config.hpp"

namespace webshell {
namespace {

// A numeric identifier: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Leading zeros are refused, so "0" and "7" pass but "07" does not; from_chars also fails on
  // values beyond 64 bits.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  // empty_run is true at the start and after each dot, so a leading, doubled or trailing dot is
  // rejected.
  bool empty_run = true;
  for (const char c : text) {
    if (c == '.') {
      if (empty_run) return false;
      empty_run = true;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') {
      empty_run = false;
    } else {
      return false;
    }
  }
  return !empty_run;
}

}  // namespace

std::optional<Version> Version::parse(const std::string& text) {
  std::string_view rest(text);
  Version version;
  // The '+' is split off first because build text may itself contain '-': "1.0.0+a-b" keeps "a-b"
  // as its build.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  // The first '-' starts the pre-release, which may hold more dashes: "1.2.3-rc-1" gives pre
  // "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto number = parse_number(rest.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    // After the last number dot equals rest.size(), and substr of size() is empty instead of out
    // of range.
    rest = rest.substr(dot == rest.size() ? dot : dot + 1);
  }
  return version;
}

std::string Version::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

}  // namespace webshell
