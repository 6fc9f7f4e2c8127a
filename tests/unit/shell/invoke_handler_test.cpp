// The gui_session command against a token file in a temporary session home.
#include "shell/invoke_handler.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "webshell/responder_channel.hpp"

namespace {

namespace fs = std::filesystem;

struct Answer {
  bool ok;
  std::string payload;
};

class GuiSession : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("zorv-shell-test-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    ::setenv("MIVO_GUI_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("MIVO_GUI_HOME");
    fs::remove_all(home_);
  }

  void write_token_file(const std::string& content) {
    std::ofstream(home_ / "gui-session", std::ios::binary | std::ios::trunc) << content;
  }

  // Runs the handler on one command; the answer, if one went out.
  std::pair<bool, std::optional<Answer>> call(const std::string& command, const std::string& args = "{}") {
    std::optional<Answer> answer;
    webshell::Invoke invoke{.command = command,
                            .args_json = args,
                            .webview_label = "main",
                            .responder = webshell::make_responder([&](bool ok, std::string payload) {
                              answer = Answer{ok, std::move(payload)};
                            }),
                            .acl = {}};
    const bool handled = zorv_mivo::make_invoke_handler()(std::move(invoke));
    return {handled, answer};
  }

  // The token as the page receives it: the answer parsed as JSON.
  std::string token_answer(const std::string& args = "{}") {
    auto [handled, answer] = call("gui_session", args);
    EXPECT_TRUE(handled);
    if (!answer) return "<no answer>";
    EXPECT_TRUE(answer->ok);
    return nlohmann::json::parse(answer->payload).get<std::string>();
  }

  fs::path home_;
};

TEST_F(GuiSession, AnswersTheTrimmedToken) {
  write_token_file("  tok-123 \r\n");
  EXPECT_EQ(token_answer(), "tok-123");
}

TEST_F(GuiSession, NoTokenFileIsAnEmptySuccess) {
  auto [handled, answer] = call("gui_session");
  EXPECT_TRUE(handled);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->payload, "\"\"");
}

TEST_F(GuiSession, ReadsTheFileAfreshOnEveryCall) {
  write_token_file("first");
  EXPECT_EQ(token_answer(), "first");
  write_token_file("second");
  EXPECT_EQ(token_answer(), "second");
}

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
