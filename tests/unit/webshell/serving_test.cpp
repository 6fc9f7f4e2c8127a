/*
 * Table-driven tests of the serving helpers. check_scheme validates the scheme name and host,
 * content_type_for maps a path's extension to a Content-Type, and page_scripts and
 * insert_head_scripts choose the API scripts for a page and place them.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "content_type.hpp"
#include "head_scripts.hpp"
#include "scheme_registration.hpp"

namespace webshell {
namespace {

TEST(AppScheme, NameAndHostMustBeLowerCaseUrlSyntax) {
  struct Case {
    SchemeConfig scheme;
    const char* error;  // nullptr: accepted
  };
  // A default SchemeConfig passes. A scheme name must start with a lower-case letter and may then
  // hold lower-case letters, digits, "+", "." and "-". A host must be non-empty and lower case,
  // with no slash or user part.
  const Case cases[] = {
      {{}, nullptr},
      {{"mivo", "localhost"}, nullptr},
      {{"web+app.v-2", "app.local-1"}, nullptr},
      {{"", "localhost"}, "'' is not a lower-case URL scheme name"},
      {{"Mivo", "localhost"}, "'Mivo' is not a lower-case URL scheme name"},
      {{"2app", "localhost"}, "'2app' is not a lower-case URL scheme name"},
      {{"my app", "localhost"}, "'my app' is not a lower-case URL scheme name"},
      {{"mivo:", "localhost"}, "'mivo:' is not a lower-case URL scheme name"},
      {{"mivo", ""}, "'' is not a lower-case host name"},
      {{"mivo", "LocalHost"}, "'LocalHost' is not a lower-case host name"},
      {{"mivo", "local/host"}, "'local/host' is not a lower-case host name"},
      {{"mivo", "user@localhost"}, "'user@localhost' is not a lower-case host name"},
  };
  for (const auto& c : cases) {
    const Status checked = check_scheme(c.scheme);
    // Mapping success to "accepted" lets one string comparison cover both outcomes.
    const std::string seen = checked ? "accepted" : checked.error().message;
    EXPECT_EQ(seen, c.error ? c.error : "accepted") << c.scheme.name << "://" << c.scheme.host;
  }
}

TEST(ContentType, FollowsTheExtension) {
  // The extension is matched case-insensitively ("/icon.PNG") and only in the last path segment
  // ("/dir.d/file" has none). Only the final one counts, so ".gz" falls back to octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/src/app.css", "text/css; charset=utf-8"},
      {"/src/main.js", "text/javascript; charset=utf-8"},
      {"/src/local-http-backend.mjs", "text/javascript; charset=utf-8"},
      {"/data.json", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/icon.PNG", "image/png"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(HeadScripts, GoFirstIntoTheHeadInOrder) {
  struct Case {
    const char* name;
    const char* html;
    const char* expected;
  };
  // Scripts go right after the opening head tag, found in any case and with attributes, and
  // "<header>" does not count. Without a head, a new one is put after the opening html tag, else
  // after the doctype, else at the start.
  const Case cases[] = {
      {"head with attributes", "<!doctype html><html><HEAD lang=\"ko\"><meta charset=\"utf-8\"></head></html>",
       "<!doctype html><html><HEAD lang=\"ko\"><script>A</script><script>B</script><meta "
       "charset=\"utf-8\"></head></html>"},
      {"<header> is not a head", "<html><body><header>x</header></body></html>",
       "<html><head><script>A</script><script>B</script></head><body><header>x</header></body></html>"},
      {"no html element: after the doctype", "<!DOCTYPE html><p>x</p>",
       "<!DOCTYPE html><head><script>A</script><script>B</script></head><p>x</p>"},
      {"bare fragment", "<p>x</p>", "<head><script>A</script><script>B</script></head><p>x</p>"},
      {"empty document", "", "<head><script>A</script><script>B</script></head>"},
  };
  for (const auto& c : cases) EXPECT_EQ(insert_head_scripts(c.html, {"A", "B"}), c.expected) << c.name;
}

TEST(HeadScripts, TheGlobalApiGoesInOnlyWhenSwitchedOn) {
  using Scripts = std::vector<std::string_view>;
  struct Case {
    Scripts api_scripts;
    bool with_global_api;
    Scripts expected;
  };
  // The first script is the global API. Switching it off drops only that one, and an empty list
  // stays empty either way.
  const Case cases[] = {
      {{"GLOBAL", "OTHER"}, true, {"GLOBAL", "OTHER"}},
      {{"GLOBAL", "OTHER"}, false, {"OTHER"}},
      {{"GLOBAL"}, false, {}},
      {{}, false, {}},
      {{}, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_scripts(c.api_scripts, c.with_global_api), c.expected)
        << c.api_scripts.size() << " scripts, global API " << (c.with_global_api ? "on" : "off");
  }
}

TEST(HeadScripts, ScriptTextCannotCloseItsElement) {
  // "</script" in either case becomes "<\/script" and "<!--" becomes "<\!--", so the text can
  // neither end its element nor open a comment.
  const auto html = insert_head_scripts("<head></head>", {"s = '</script><b>'; t = '</SCRIPT'; u = '<!--';"});
  EXPECT_EQ(html, "<head><script>s = '<\\/script><b>'; t = '<\\/SCRIPT'; u = '<\\!--';</script></head>");
}

}  // namespace
}  // namespace webshell
