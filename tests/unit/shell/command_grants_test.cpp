// The grant table of the shell's built-in commands and the decisions it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/command_grants.hpp"

namespace {

// The complete key list in byte-wise ascending order, so the shell grants exactly these built-in
// commands and no others.
const std::vector<std::string> EXPECTED_KEYS = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
};

TEST(CommandGrants, HoldsThe88KeysInAscendingOrder) {
  // Checks the literal itself first, so a mistyped expectation fails here and not as a confusing
  // mismatch below.
  ASSERT_EQ(EXPECTED_KEYS.size(), 88u);
  ASSERT_TRUE(std::is_sorted(EXPECTED_KEYS.begin(), EXPECTED_KEYS.end()));
  std::vector<std::string> keys;
  for (const auto& [key, grants] : zorv_mivo::command_grants()) keys.push_back(key);
  // Comparing in sequence also requires command_grants to yield its keys in ascending order.
  EXPECT_EQ(keys, EXPECTED_KEYS);
}

// Each key has one grant that admits local pages in the window labelled exactly "main", with no
// webview limit and no scope.
TEST(CommandGrants, EveryKeyHasOneLocalGrantForWindowMain) {
  for (const auto& [key, grants] : zorv_mivo::command_grants()) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 1u);
    const auto& grant = grants.front();
    EXPECT_TRUE(grant.context.local);
    ASSERT_EQ(grant.windows.size(), 1u);
    EXPECT_EQ(grant.windows.front().pattern(), "main");
    // An empty webview list restricts nothing; the Decisions test grants a call from any webview
    // label.
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_FALSE(grant.scope.has_value());
  }
}

// The authority admits all 88 keys, denies none, holds no scopes and does not check app commands.
TEST(CommandAuthority, DeniesNothingAndLeavesAppCommandsUnchecked) {
  const auto authority = zorv_mivo::command_authority();
  EXPECT_EQ(authority.allowed().size(), 88u);
  EXPECT_TRUE(authority.denied().empty());
  EXPECT_TRUE(authority.command_scopes().empty());
  EXPECT_TRUE(authority.global_scopes().empty());
  EXPECT_FALSE(authority.check_app_commands());
}

TEST(CommandAuthority, Decisions) {
  const auto authority = zorv_mivo::command_authority();
  // The baseline caller: the main window's local page with no page URL.
  const webshell::CallOrigin main_page{.window_label = "main", .webview_label = "main", .local = true, .page_url = {}};
  // Copies the baseline and applies one change, so each case differs from it in a single field.
  auto with = [&](auto change) {
    auto origin = main_page;
    change(origin);
    return origin;
  };
  const struct {
    const char* key;
    webshell::CallOrigin origin;
    bool granted;
  } cases[] = {
      {"plugin:window|title", main_page, true},
      {"plugin:app|version", main_page, true},
      {"plugin:path|join", main_page, true},
      {"plugin:app|shell_version", main_page, true},
      {"plugin:window|set_title", main_page, false},
      {"plugin:window|close", main_page, false},
      {"plugin:app|app_hide", main_page, false},
      {"plugin:window|Title", main_page, false},
      {"plugin:window|title ", main_page, false},
      {"Plugin:window|title", main_page, false},
      {"gui_session", main_page, false},
      {"plugin:window|title", with([](auto& o) { o.window_label = "other"; }), false},
      {"plugin:window|title", with([](auto& o) { o.window_label = "Main"; }), false},
      {"plugin:window|title", with([](auto& o) { o.webview_label = "anything"; }), true},
      {"plugin:window|title", with([](auto& o) {
         // A remote page is refused even inside the main window, because every grant requires a
         // local context.
         o.local = false;
         o.page_url = "https://example.com/";
       }),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " from window " + c.origin.window_label);
    // resolve_access returns an optional list of grants; having a value means the call is allowed.
    const auto grants = authority.resolve_access(c.key, c.origin);
    EXPECT_EQ(grants.has_value(), c.granted);
    if (grants) {
      // Each allowed key resolves to its single grant.
      EXPECT_EQ(grants->size(), 1u);
    }
  }
}

}  // namespace
