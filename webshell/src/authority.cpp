/*
 * Decides whether a call from a page may run a named command. A name in the denied grants, or
 * missing from the allowed ones, is refused. Otherwise each allowed grant is kept when its
 * execution context fits the call's origin and one of its webview or window label patterns
 * matches. Patterns use '*' for any run of characters and '?' for exactly one.
 */
#include "webshell/authority.hpp"

#include <utility>

namespace webshell {
namespace {

// Iterative wildcard match with single-star backtracking: linear in practice
// and no recursion on long labels or URLs.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  for (const auto& glob : globs) {
    if (glob.matches(label)) return true;
  }
  return false;
}

bool context_fits(const ExecutionContext& context, const CallOrigin& origin) {
  // A local grant fits only local origins; a remote one fits only non-local origins whose page URL
  // matches its pattern.
  if (context.local) return origin.local;
  return !origin.local && glob_match(context.url_pattern, origin.page_url);
}

}  // namespace

// Every text is a valid pattern in this dialect; the optional leaves room for
// a stricter one without changing callers.
std::optional<Glob> Glob::parse(std::string_view pattern) { return Glob(std::string(pattern)); }

bool Glob::matches(std::string_view label) const { return glob_match(pattern_, label); }

Authority::Authority(CommandGrants allowed, CommandGrants denied, std::map<std::uint64_t, Scope> command_scopes,
                     std::map<std::string, Scope> global_scopes, bool check_app_commands)
    : allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)),
      check_app_commands_(check_app_commands) {}

std::optional<std::vector<CommandGrant>> Authority::resolve_access(std::string_view key,
                                                                   const CallOrigin& origin) const {
  const std::string name(key);
  if (denied_.contains(name)) return std::nullopt;
  const auto found = allowed_.find(name);
  if (found == allowed_.end()) return std::nullopt;

  std::vector<CommandGrant> admitted;
  for (const auto& grant : found->second) {
    if (!context_fits(grant.context, origin)) continue;
    if (any_matches(grant.webviews, origin.webview_label) || any_matches(grant.windows, origin.window_label)) {
      admitted.push_back(grant);
    }
  }
  // When no grant fits, the call is refused exactly as an unknown name would be.
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

}  // namespace webshell
