/*
 * Drives CommandRouter, which answers each invoke exactly once through its responder. Built-in
 * plugin commands are checked against the Authority, then answered from AppFacts, the CommandHost
 * or the path joiner, or refused as unknown, unsupported or invalid. Other names go to the
 * InvokeHandler, if one is set. The handler's commands skip the ACL unless the Authority's last
 * flag is true, in which case the fitting grants travel with the Invoke.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_router.hpp"
#include "webshell/responder_channel.hpp"

namespace webshell {
namespace {

// Defaulted equality lets whole answers be compared in one check.
struct Answer {
  bool ok;
  std::string payload;
  bool operator==(const Answer&) const = default;
};

// Stands in for the real window, so title reads and writes are visible to the test.
class FakeHost : public CommandHost {
 public:
  std::string window_title() const override { return title; }
  void set_window_title(const std::string& value) override { title = value; }
  std::string title = "Main Window";
};

// Grants each key to a local page in window "main" only.
CommandGrants granted(std::initializer_list<const char*> keys) {
  CommandGrants grants;
  for (const char* key : keys) grants[key] = {CommandGrant{{true, ""}, {*Glob::parse("main")}, {}, std::nullopt}};
  return grants;
}

class CommandRouterTest : public ::testing::Test {
 protected:
  // Counts responder calls, so an answer sent twice or never fails the test for that name.
  Answer route(const std::string& name, const std::string& args = "{}", CallOrigin origin = own_page()) {
    std::optional<Answer> answer;
    int answers = 0;
    router.route(origin, host, name, args, make_responder([&](bool ok, std::string payload) {
                   ++answers;
                   answer = Answer{ok, std::move(payload)};
                 }));
    EXPECT_EQ(answers, 1) << name;
    return answer.value_or(Answer{false, "<no answer>"});
  }

  static CallOrigin own_page() { return {"main", "main", true, "mivo://localhost/index.html"}; }

  std::vector<Invoke> handled;
  // Takes only "gui_session", resolves it with a fixed token and keeps the Invoke for later
  // checks. Any other name returns false.
  InvokeHandler handler = [this](Invoke&& call) {
    if (call.command != "gui_session") return false;
    call.responder.resolve("\"token\"");
    handled.push_back(std::move(call));
    return true;
  };
  // "plugin:menu|new" is granted yet has no built-in, so it shows the "not supported" answer.
  // set_title is left ungranted.
  Authority authority{granted({"plugin:app|identifier", "plugin:app|name", "plugin:app|shell_version",
                               "plugin:app|version", "plugin:menu|new", "plugin:path|join", "plugin:window|title"}),
                      {},
                      {},
                      {},
                      false};
  FakeHost host;
  // Name, version and identifier, returned as JSON strings by the plugin:app commands.
  CommandRouter router{authority, handler, AppFacts{"ZORV Mivo", "0.1.1", "org.example.app"}};
};

// Arguments `{"paths": [[[…]]]}` nested `levels` deep in all.
std::string nested_paths(std::size_t levels) {
  // The object is one level, so levels − 1 brackets are added. For example, 3 gives
  // {"paths":[[]]}. At 2,000,000 levels the router must refuse with "Invalid arguments" instead of
  // failing on depth.
  return "{\"paths\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// Join drops empty parts and resolves "..". A fully cancelled path becomes ".", a leading "/" is
// kept, a trailing slash is dropped, and non-strings or non-JSON are refused.
TEST_F(CommandRouterTest, AnswersEachCallOnce) {
  struct Case {
    std::string name;
    std::string args;
    Answer expected;
  };
  const Case cases[] = {
      {"gui_session", "{\"ignored\":1}", {true, "\"token\""}},
      {"GUI_SESSION", "{}", {false, "Command GUI_SESSION not found"}},
      {"gui_session ", "{}", {false, "Command gui_session  not found"}},
      {"Plugin:app|version", "{}", {false, "Command Plugin:app|version not found"}},
      {"plugin:app|version", "{}", {true, "\"0.1.1\""}},
      {"plugin:app|name", "{}", {true, "\"ZORV Mivo\""}},
      {"plugin:app|identifier", "{}", {true, "\"org.example.app\""}},
      {"plugin:window|title", "{}", {true, "\"Main Window\""}},
      {"plugin:window|set_title", "{\"title\":\"x\"}", {false, "Command plugin:window|set_title not allowed by ACL"}},
      {"plugin:window|Title", "{}", {false, "Command plugin:window|Title not allowed by ACL"}},
      {"plugin:menu|new", "{}", {false, "Command plugin:menu|new not supported"}},
      {"plugin:path|join", "{\"paths\":[\"a\",\"b/../c\",\"\",\"d.txt\"]}", {true, "\"a/c/d.txt\""}},
      {"plugin:path|join", "{\"paths\":[\"/\",\"x/\"]}", {true, "\"/x\""}},
      {"plugin:path|join", "{\"paths\":[]}", {true, "\".\""}},
      {"plugin:path|join", "{\"paths\":[\"a\",\"..\"]}", {true, "\".\""}},
      {"plugin:path|join", "{\"paths\":[1]}", {false, "Invalid arguments for plugin:path|join"}},
      {"plugin:path|join", "not json", {false, "Invalid arguments for plugin:path|join"}},
      {"plugin:path|join", nested_paths(2'000'000), {false, "Invalid arguments for plugin:path|join"}},
  };
  for (const auto& c : cases) EXPECT_EQ(route(c.name, c.args), c.expected) << c.name << " " << c.args.substr(0, 40);
  // set_title was refused, so the host title never changed.
  EXPECT_EQ(host.title, "Main Window");
  // Only the exact "gui_session" reached the handler, with its arguments and web-view label passed
  // through unchanged.
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].args_json, "{\"ignored\":1}");
  EXPECT_EQ(handled[0].webview_label, "main");
}

// Built-ins are refused to a remote page or another window, while the handler's command is still
// answered because the ACL is not checked for it.
TEST_F(CommandRouterTest, RefusesBuiltInsToOtherCallersButNotTheHandlersCommand) {
  const CallOrigin outside{"main", "main", false, "https://elsewhere.example/"};
  const CallOrigin other_window{"second", "main", true, "mivo://localhost/index.html"};
  for (const auto& origin : {outside, other_window}) {
    EXPECT_EQ(route("plugin:app|version", "{}", origin),
              (Answer{false, "Command plugin:app|version not allowed by ACL"}));
    EXPECT_EQ(route("gui_session", "{}", origin), (Answer{true, "\"token\""}));
  }
}

// With the flag true, the handler's command needs a grant. The passing call carries its one
// fitting grant in acl.
TEST_F(CommandRouterTest, ChecksApplicationCommandsWhenTheAuthorityAsksForIt) {
  const Authority strict(granted({"gui_session"}), {}, {}, {}, true);
  const CommandRouter strict_router(strict, handler, AppFacts{});
  std::vector<Answer> answers;
  const auto collect = [&](bool ok, std::string payload) { answers.push_back({ok, std::move(payload)}); };
  strict_router.route(own_page(), host, "gui_session", "{}", make_responder(collect));
  strict_router.route({"other", "other", true, ""}, host, "gui_session", "{}", make_responder(collect));
  EXPECT_EQ(answers, (std::vector<Answer>{{true, "\"token\""}, {false, "Command gui_session not allowed by ACL"}}));
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].acl.size(), 1u);
}

// An empty InvokeHandler makes every non-built-in name "not found" instead of being called.
TEST_F(CommandRouterTest, WithoutAHandlerEveryApplicationCommandIsNotFound) {
  const InvokeHandler none;
  const CommandRouter bare(authority, none, AppFacts{});
  std::optional<Answer> answer;
  bare.route(own_page(), host, "gui_session", "{}", make_responder([&](bool ok, std::string payload) {
               answer = Answer{ok, std::move(payload)};
             }));
  EXPECT_EQ(answer, (Answer{false, "Command gui_session not found"}));
}

}  // namespace
}  // namespace webshell
