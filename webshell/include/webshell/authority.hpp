#pragma once
// Grants of the shell's built-in ("plugin:") commands and the access check.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// A window or web-view label pattern: "*" matches any run of characters,
// "?" one character; every other character matches itself.
class Glob {
 public:
  static std::optional<Glob> parse(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& pattern() const { return pattern_; }

 private:
  explicit Glob(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

struct ExecutionContext {
  // Local: the page is the application's own (served from the shell's scheme).
  // Remote: a page from outside whose URL matches `url_pattern`.
  bool local = true;
  std::string url_pattern;
};

struct CommandGrant {
  ExecutionContext context;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<std::uint64_t> scope;
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>>;
using Scope = std::vector<std::string>;

// The caller of a command, as the shell sees it.
struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool local = true;     // the page is the application's own
  std::string page_url;  // for remote grants
};

class Authority {
 public:
  Authority(CommandGrants allowed, CommandGrants denied, std::map<std::uint64_t, Scope> command_scopes,
            std::map<std::string, Scope> global_scopes, bool check_app_commands);

  // The grants of `key` that admit the call, or nothing when it is refused.
  std::optional<std::vector<CommandGrant>> resolve_access(std::string_view key, const CallOrigin& origin) const;

  const CommandGrants& allowed() const { return allowed_; }
  const CommandGrants& denied() const { return denied_; }
  const std::map<std::uint64_t, Scope>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, Scope>& global_scopes() const { return global_scopes_; }
  bool check_app_commands() const { return check_app_commands_; }

 private:
  CommandGrants allowed_;
  CommandGrants denied_;
  std::map<std::uint64_t, Scope> command_scopes_;
  std::map<std::string, Scope> global_scopes_;
  bool check_app_commands_;
};

}  // namespace webshell
