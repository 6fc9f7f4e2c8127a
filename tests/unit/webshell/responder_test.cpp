/*
 * Checks that a Responder and its copies share one channel.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webshell/responder_channel.hpp"

namespace webshell {
namespace {

TEST(Responder, DeliversOnlyTheFirstAnswerAcrossCopies) {
  std::vector<std::pair<bool, std::string>> answers;
  const Responder responder =
      make_responder([&](bool ok, std::string payload) { answers.emplace_back(ok, std::move(payload)); });
  const Responder copy = responder;
  // The copy answers first, so the later resolve through the original and the copy's own resolve
  // are both dropped.
  copy.reject("first");
  responder.resolve("\"second\"");
  copy.resolve("null");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
  EXPECT_EQ(answers[0].second, "first");
}

}  // namespace
}  // namespace webshell
