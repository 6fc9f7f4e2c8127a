#include <gtest/gtest.h>

#include "helper_process.hpp"
#include "remote_debugging.hpp"

namespace webshell {
namespace {

TEST(EngineHelper, RecognisesTheHelperNamesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"ZORV Mivo Helper", true},          {"ZORV Mivo Helper (GPU)", true},
      {"ZORV Mivo Helper (Renderer)", true}, {"ZORV Mivo Helper (Plugin)", true},
      {"ZORV Mivo Helper (Alerts)", true},  {"zorv-mivo", false},
      {"ZORV Mivo Helper (Other)", false},  {"ZORV Mivo helper", false},
      {"ZORV MivoHelper", false},           {"ZORV Mivo Helper ", false},
  };
  for (const auto& [name, helper] : cases) EXPECT_EQ(is_engine_helper_name(name), helper) << name;
}

TEST(RemoteDebugging, OnlyPortZeroSwitchesItOff) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true},      {"00", true},          {"127.0.0.1:0", true}, {"19304", false},
      {"", false},      {"127.0.0.1:19304", false}, {"x", false},   {"0x", false},
  };
  for (const auto& [value, off] : cases) EXPECT_EQ(switches_debugging_off(value), off) << '"' << value << '"';
}

}  // namespace
}  // namespace webshell
