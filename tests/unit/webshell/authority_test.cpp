/*
 * Tests the label glob matcher and the Authority's decision on whether a command key may run for a
 * given caller. Grants are keyed by exact command string; each grant names an execution context
 * (local page or a URL pattern) and window or web-view label globs. resolve_access returns the
 * grants that fit the caller, or nothing when the key is unknown, denied, or no grant fits. Denied
 * keys override allowed ones, and a matching grant's scope value is carried through to the result.
 */
#include <gtest/gtest.h>

#include "webshell/authority.hpp"

namespace webshell {
namespace {

// '*' matches any run of characters, including none, and '?' matches exactly one. Matching is
// case-sensitive and covers the whole label, and an empty pattern matches only an empty label.
TEST(Glob, MatchesWildcardsAndLiterals) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main ", false},
      {"main", "mai", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"*-*", "a-b-c", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"", "", true},
      {"**", "x", true},
      {"https://*.example/*", "https://app.example/page", true},
  };
  for (const auto& c : cases) {
    // Every pattern here must parse before matching is checked.
    const auto glob = Glob::parse(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

// Local context with no URL pattern, window label "main", no web-view globs, and no scope.
CommandGrant main_window_grant() {
  return CommandGrant{ExecutionContext{true, ""}, {*Glob::parse("main")}, {}, std::nullopt};
}

// The grants the application gives: a few keys, all to the main window's own page.
CommandGrants app_grants() {
  CommandGrants grants;
  for (const char* key : {"plugin:app|version", "plugin:path|join", "plugin:window|title"}) {
    grants[key] = {main_window_grant()};
  }
  return grants;
}

// Fields are window label, web-view label, local flag and page URL.
CallOrigin main_page() { return CallOrigin{"main", "main", true, "mivo://localhost/index.html"}; }

// Key lookup is exact. A local page in window "main" is required, but the web-view label is
// ignored when the window glob fits.
TEST(Authority, DecidesAccessForEachCaller) {
  const Authority authority(app_grants(), {}, {}, {}, false);
  CallOrigin remote = main_page();
  remote.local = false;
  remote.page_url = "https://elsewhere.example/";
  CallOrigin other_window = main_page();
  other_window.window_label = "settings";
  CallOrigin other_webview = main_page();
  other_webview.webview_label = "anything";

  struct Case {
    const char* name;
    std::string key;
    CallOrigin origin;
    bool granted;
  };
  const Case cases[] = {
      {"granted key from the main window's own page", "plugin:window|title", main_page(), true},
      {"another granted key", "plugin:path|join", main_page(), true},
      {"set_title is not granted", "plugin:window|set_title", main_page(), false},
      {"upper-case letter in the command", "plugin:window|Title", main_page(), false},
      {"trailing blank", "plugin:window|title ", main_page(), false},
      {"capital prefix", "Plugin:window|title", main_page(), false},
      {"page that is not the application's own", "plugin:window|title", remote, false},
      {"window with another label", "plugin:window|title", other_window, false},
      {"web view label does not matter", "plugin:window|title", other_webview, true},
  };
  for (const auto& c : cases) {
    const auto grants = authority.resolve_access(c.key, c.origin);
    // The presence of a result means granted; each granted key here has exactly one fitting grant.
    EXPECT_EQ(grants.has_value(), c.granted) << c.name;
    if (grants) {
      EXPECT_EQ(grants->size(), 1u) << c.name;
    }
  }
}

// Passing the same grant as denied overrides the allowed entry for that key only.
TEST(Authority, DeniedKeyWinsOverItsGrant) {
  CommandGrants denied;
  denied["plugin:window|title"] = {main_window_grant()};
  const Authority authority(app_grants(), std::move(denied), {}, {}, false);
  EXPECT_FALSE(authority.resolve_access("plugin:window|title", main_page()));
  EXPECT_TRUE(authority.resolve_access("plugin:app|version", main_page()));
}

// Of three grants on one key, only those whose context and labels fit the caller come back, each
// with its own scope.
TEST(Authority, KeepsOnlyTheGrantsThatFitTheCaller) {
  CommandGrant remote_grant{ExecutionContext{false, "https://app.example/*"}, {*Glob::parse("main")}, {}, 7};
  CommandGrant webview_grant{ExecutionContext{true, ""}, {}, {*Glob::parse("side*")}, 9};
  CommandGrants allowed;
  allowed["plugin:app|name"] = {main_window_grant(), remote_grant, webview_grant};
  const Authority authority(std::move(allowed), {}, {}, {}, false);

  const auto local = authority.resolve_access("plugin:app|name", main_page());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->size(), 1u);

  const auto remote = authority.resolve_access("plugin:app|name", {"main", "main", false, "https://app.example/x"});
  ASSERT_TRUE(remote);
  ASSERT_EQ(remote->size(), 1u);
  EXPECT_EQ(remote->front().scope, 7u);
  // Same window, but the URL is outside the pattern and the other grants need a local page, so
  // nothing is granted.
  EXPECT_FALSE(authority.resolve_access("plugin:app|name", {"main", "main", false, "https://evil.example/x"}));

  // A web-view glob admits a caller whose window label no grant names.
  const auto by_webview = authority.resolve_access("plugin:app|name", {"other", "side-panel", true, ""});
  ASSERT_TRUE(by_webview);
  EXPECT_EQ(by_webview->front().scope, 9u);
}

}  // namespace
}  // namespace webshell
