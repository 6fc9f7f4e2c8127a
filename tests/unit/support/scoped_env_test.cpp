// Environment changes undo themselves, whether the variable had a value or none.
#include "zorv_test/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Turns getenv's null into nullopt, so "unset" and "set to empty" stay distinct.
std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnv, PutsBackTheValueOrTheAbsence) {
  // Unset, empty and set are tried in all 9 before/during pairs.
  const std::optional<std::string> states[] = {std::nullopt, "", "before"};
  for (const auto& before : states) {
    for (const auto& during : states) {
      {
        const zorv_test::ScopedEnv setup("ZORV_TEST_SCOPED", before);
        {
          const zorv_test::ScopedEnv change("ZORV_TEST_SCOPED", during);
          EXPECT_EQ(get("ZORV_TEST_SCOPED"), during);
        }
        EXPECT_EQ(get("ZORV_TEST_SCOPED"), before)
            << before.value_or("<unset>") << " -> " << during.value_or("<unset>");
      }
      // Once the outer guard ends, the variable, unset before the test, must be unset again.
      EXPECT_EQ(get("ZORV_TEST_SCOPED"), std::nullopt);
    }
  }
}

}  // namespace
