// Fixed names joined from other fixed names read as the system spells them.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "common/constants.hpp"

namespace zorv_mivo {
namespace {

TEST(FixedNames, JoinedNamesReadAsSpelledOut) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {DAEMON_ADDRESS, "127.0.0.1:9860"},
      {API_BASE, "http://127.0.0.1:9860"},
      {APP_ORIGIN, "mivo://localhost"},
  };
  for (const auto& [joined, spelled] : cases) EXPECT_EQ(joined, spelled);
  EXPECT_EQ(DAEMON_PORT, 9860);
}

}  // namespace
}  // namespace zorv_mivo
