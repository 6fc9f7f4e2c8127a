/*
 * Checks two string classifiers with a table each: is_engine_helper_name and
 * opens_loopback_debugging.
 */
#include <gtest/gtest.h>

#include "helper_process.hpp"
#include "remote_debugging.hpp"

namespace webshell {
namespace {

TEST(EngineHelper, RecognisesTheHelperNamesOnly) {
  // Only the base name and the listed parenthesised kinds match exactly; another case, a missing
  // space, an unknown kind or a trailing space is refused.
  const std::pair<const char*, bool> cases[] = {
      {"ZORV Mivo Helper", true},          {"ZORV Mivo Helper (GPU)", true},    {"ZORV Mivo Helper (Renderer)", true},
      {"ZORV Mivo Helper (Plugin)", true}, {"ZORV Mivo Helper (Alerts)", true}, {"zorv-mivo", false},
      {"ZORV Mivo Helper (Other)", false}, {"ZORV Mivo helper", false},         {"ZORV MivoHelper", false},
      {"ZORV Mivo Helper ", false},
  };
  for (const auto& [name, helper] : cases) EXPECT_EQ(is_engine_helper_name(name), helper) << name;
}

TEST(RemoteDebugging, OnlyAPlainNonZeroPortIsKept) {
  // Only all-digit text with a non-zero value passes, leading zeros allowed; any host part, sign,
  // space or hex prefix is refused.
  const std::pair<const char*, bool> cases[] = {
      {"19304", true},
      {"019304", true},
      {"0", false},
      {"00", false},
      {"", false},
      {"127.0.0.1:19304", false},
      {"0.0.0.0:19305", false},
      {"[::]:19305", false},
      {":19305", false},
      {"+19305", false},
      {" 19305", false},
      {"19305 ", false},
      {"x", false},
      {"0x1", false},
  };
  for (const auto& [value, kept] : cases) EXPECT_EQ(opens_loopback_debugging(value), kept) << '"' << value << '"';
}

}  // namespace
}  // namespace webshell
