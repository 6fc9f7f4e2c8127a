// The gui_session command against a token file in a temporary session home.
#include "shell/invoke_handler.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "webshell/responder_channel.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

namespace {

// One resolve or reject from the responder: its flag and its raw JSON payload.
struct Answer {
  bool ok;
  std::string payload;
};

// Each test gets a fresh temporary home, with MIVO_GUI_HOME pointing at it, so token files never
// leak between tests.
class GuiSession : public ::testing::Test {
 protected:
  // The handler reads its token from the file "gui-session" directly in that home.
  void write_token_file(const std::string& content) { zorv_test::write_file(home_.path() / "gui-session", content); }

  // Runs the handler on one command; the answer, if one went out.
  std::pair<bool, std::optional<Answer>> call(const std::string& command, const std::string& args = "{}") {
    // Stays empty if the handler never calls the responder, which is what declined commands must
    // do.
    std::optional<Answer> answer;
    webshell::Invoke invoke{.command = command,
                            .args_json = args,
                            .webview_label = "main",
                            .responder = webshell::make_responder([&](bool ok, std::string payload) {
                              answer = Answer{ok, std::move(payload)};
                            }),
                            .acl = {}};
    // make_invoke_handler builds a new handler for each call. Its bool says whether the command
    // was taken, separately from any answer.
    const bool handled = zorv_mivo::make_invoke_handler()(std::move(invoke));
    return {handled, answer};
  }

  // The token as the page receives it: the answer parsed as JSON.
  std::string token_answer(const std::string& args = "{}") {
    auto [handled, answer] = call("gui_session", args);
    EXPECT_TRUE(handled);
    // Returns a placeholder when no answer came, so the caller's equality check fails instead of
    // dereferencing an empty optional.
    if (!answer) return "<no answer>";
    EXPECT_TRUE(answer->ok);
    // The payload is JSON text, so a token is recovered only if the handler escaped it correctly.
    return nlohmann::json::parse(answer->payload).get<std::string>();
  }

  zorv_test::TempDir home_;
  // Declared after home_, so the directory exists before the variable names it. Destruction runs
  // in reverse, so the variable is restored before the directory goes.
  zorv_test::ScopedEnv home_env_{"MIVO_GUI_HOME", home_.path().string()};
};

TEST_F(GuiSession, AnswersTheTrimmedToken) {
  // Leading and trailing blanks, including the CR LF, are cut off.
  write_token_file("  tok-123 \r\n");
  EXPECT_EQ(token_answer(), "tok-123");
}

TEST_F(GuiSession, NoTokenFileIsAnEmptySuccess) {
  auto [handled, answer] = call("gui_session");
  EXPECT_TRUE(handled);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  // A missing file is not an error: the answer is the JSON empty string.
  EXPECT_EQ(answer->payload, "\"\"");
}

TEST_F(GuiSession, ReadsTheFileAfreshOnEveryCall) {
  write_token_file("first");
  EXPECT_EQ(token_answer(), "first");
  write_token_file("second");
  EXPECT_EQ(token_answer(), "second");
}

// The quote, backslash, control byte and "</script>" must all round-trip through JSON unchanged.
TEST_F(GuiSession, QuotesBackslashesAndControlCharactersSurviveAsJson) {
  const std::string token =
      "a\"b\\c'd\x01"
      "e</script>";
  write_token_file(token);
  EXPECT_EQ(token_answer(), token);
}

TEST_F(GuiSession, IgnoresArguments) {
  write_token_file("tok");
  for (const char* args : {"{}", "{\"x\":1}", "null", "[1,2]"}) EXPECT_EQ(token_answer(args), "tok") << args;
}

// Only the exact name "gui_session" is handled. Case changes, blanks, prefixes and plugin commands
// return false and leave the responder unused.
TEST_F(GuiSession, DeclinesEveryOtherNameWithoutAnswering) {
  write_token_file("tok");
  for (const char* name : {"GUI_SESSION", "gui_session ", " gui_session", "gui", "gui_sessions", "",
                           "plugin:app|version", "Plugin:window|title"}) {
    auto [handled, answer] = call(name);
    EXPECT_FALSE(handled) << '"' << name << '"';
    EXPECT_FALSE(answer.has_value()) << '"' << name << '"';
  }
}

}  // namespace
