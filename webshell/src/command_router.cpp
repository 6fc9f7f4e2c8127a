#include "command_router.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace webshell {
namespace {

using nlohmann::json;

constexpr std::string_view BUILTIN_PREFIX = "plugin:";
// The shell's own version, which its built-in version query answers.
constexpr std::string_view SHELL_VERSION = "1.0.0";

// A JSON string; bytes that are not UTF-8 become U+FFFD instead of throwing.
std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string not_allowed(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

// Deeper arguments than this are refused before they are built: no command
// takes more than a few levels, and a deep value costs memory per level.
constexpr int MAX_ARGS_DEPTH = 512;

// The arguments as JSON: malformed text reads as no arguments (an empty
// object); nesting beyond MAX_ARGS_DEPTH gives nothing. The parser and the
// value's destructor work without recursion, so neither does this.
std::optional<json> parse_args(const std::string& args_json) {
  bool too_deep = false;
  const json::parser_callback_t depth_check = [&too_deep](int depth, json::parse_event_t event, json&) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= MAX_ARGS_DEPTH) too_deep = true;
    return !too_deep;
  };
  auto args = json::parse(args_json, depth_check, false);
  if (too_deep) return std::nullopt;
  if (args.is_discarded()) return json::object();
  return args;
}

// Joins path segments with "/" and normalises the result lexically, the way
// a path join does on this platform: "a" + "../b" gives "b", nothing gives ".".
std::optional<std::string> join_paths(const std::optional<json>& parsed) {
  if (!parsed) return std::nullopt;
  const json& args = *parsed;
  const auto paths = args.find("paths");
  if (!args.is_object() || paths == args.end() || !paths->is_array()) return std::nullopt;
  std::string joined;
  for (const auto& segment : *paths) {
    if (!segment.is_string()) return std::nullopt;
    const auto& text = segment.get_ref<const std::string&>();
    if (text.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += text;
  }
  if (joined.empty()) return ".";
  auto normal = std::filesystem::path(joined).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() ? "." : normal;
}

}  // namespace

void CommandRouter::route(const CallOrigin& origin, CommandHost& host, std::string name, std::string args_json,
                          Responder responder) const {
  if (name.starts_with(BUILTIN_PREFIX)) {
    if (!authority_.resolve_access(name, origin)) {
      responder.reject(not_allowed(name));
      return;
    }
    run_builtin(host, name, args_json, responder);
    return;
  }

  std::vector<CommandGrant> acl;
  if (authority_.check_app_commands()) {
    auto grants = authority_.resolve_access(name, origin);
    if (!grants) {
      responder.reject(not_allowed(name));
      return;
    }
    acl = std::move(*grants);
  }
  const std::string not_found = "Command " + name + " not found";
  // The handler owns the call either way; a copy of the responder answers
  // for the shell when the handler declines.
  const Responder fallback = responder;
  const bool handled = handler_ && handler_(Invoke{std::move(name), std::move(args_json), origin.webview_label,
                                                   std::move(responder), std::move(acl)});
  if (!handled) fallback.reject(not_found);
}

void CommandRouter::run_builtin(CommandHost& host, const std::string& name, const std::string& args_json,
                                const Responder& responder) const {
  if (name == "plugin:app|name") return responder.resolve(json_string(facts_.name));
  if (name == "plugin:app|version") return responder.resolve(json_string(facts_.version));
  if (name == "plugin:app|identifier") return responder.resolve(json_string(facts_.identifier));
  if (name == "plugin:app|shell_version") return responder.resolve(json_string(SHELL_VERSION));
  if (name == "plugin:window|title") return responder.resolve(json_string(host.window_title()));
  if (name == "plugin:window|set_title") {
    const auto args = parse_args(args_json);
    if (!args || !args->is_object()) return responder.reject("Invalid arguments for " + name);
    const auto title = args->find("title");
    if (title == args->end() || !title->is_string()) return responder.reject("Invalid arguments for " + name);
    host.set_window_title(title->get<std::string>());
    return responder.resolve("null");
  }
  if (name == "plugin:path|join") {
    const auto joined = join_paths(parse_args(args_json));
    if (!joined) return responder.reject("Invalid arguments for " + name);
    return responder.resolve(json_string(*joined));
  }
  responder.reject("Command " + name + " not supported");
}

}  // namespace webshell
