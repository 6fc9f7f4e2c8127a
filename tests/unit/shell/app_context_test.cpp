// The application description the window shell is built from.
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include "common/constants.hpp"
#include "common/version.hpp"
#include "shell/embedded_assets.hpp"

namespace {

// Only the label, creation flag, URL, title and size are set explicitly; every other window field
// must keep its default.
TEST(AppContext, OneMainWindowAtTheShellsDefaultsApartFromTitleAndSize) {
  const auto context = zorv_mivo::build_app_context();
  ASSERT_EQ(context.config.app.windows.size(), 1u);
  const auto& window = context.config.app.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_TRUE(window.create);
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "ZORV Mivo");
  EXPECT_EQ(window.width, 1100);
  EXPECT_EQ(window.height, 740);

  // Everything else at the shell's defaults.
  const webshell::WindowConfig defaults;
  // Neither position coordinate may be set.
  EXPECT_FALSE(window.x || window.y);
  EXPECT_FALSE(window.center);
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
  EXPECT_TRUE(window.focus && window.focusable && window.visible && window.decorations && window.shadow);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.always_on_top || window.transparent);
  EXPECT_TRUE(window.drag_drop_enabled);
  EXPECT_FALSE(window.devtools.has_value());
  EXPECT_EQ(window.title_bar_style, defaults.title_bar_style);
  EXPECT_EQ(window.scroll_bar_style, defaults.scroll_bar_style);
  EXPECT_EQ(window.allow_link_preview, defaults.allow_link_preview);
}

TEST(AppContext, ConfigurationAndSecurity) {
  const auto context = zorv_mivo::build_app_context();
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "ZORV Mivo");
  EXPECT_EQ(config.version, zorv_mivo::VERSION);
  EXPECT_FALSE(config.identifier.empty());
  EXPECT_TRUE(config.app.with_global_api);
  // The scheme name and host, joined with "://", must give APP_ORIGIN exactly.
  EXPECT_EQ(config.app.scheme.name + "://" + config.app.scheme.host, zorv_mivo::APP_ORIGIN)
      << "the daemon admits this origin";
  EXPECT_FALSE(config.app.tray_icon.has_value());

  const auto& security = config.app.security;
  // No content security policy is set for release or development, and no capability, header or
  // asset scope is added.
  EXPECT_FALSE(security.csp.has_value());
  EXPECT_FALSE(security.dev_csp.has_value());
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.asset_protocol_enabled);
  EXPECT_TRUE(security.asset_protocol_scope.empty());
  EXPECT_EQ(security.pattern, webshell::BridgePattern::Brownfield);
  EXPECT_TRUE(security.capabilities.empty());
  EXPECT_TRUE(security.headers.empty());

  EXPECT_EQ(config.build.frontend_dist, "../ui");
  // None of the optional build settings may be set.
  EXPECT_FALSE(config.build.dev_url || config.build.before_dev_command || config.build.before_build_command ||
               config.build.before_bundle_command || config.build.features);
  EXPECT_TRUE(config.build.additional_watch_folders.empty());
  EXPECT_EQ(config.bundle.icon, std::vector<std::string>{"icons/icon.icns"});
  EXPECT_EQ(config.bundle.external_bin, std::vector<std::string>{"binaries/mivo-daemon"});
  EXPECT_TRUE(config.plugins.empty());
}

TEST(AppContext, PackageInformation) {
  const auto package = zorv_mivo::build_app_context().package;
  EXPECT_EQ(package.name, "ZORV Mivo");
  EXPECT_EQ(package.version.major, zorv_mivo::VERSION_MAJOR);
  EXPECT_EQ(package.version.minor, zorv_mivo::VERSION_MINOR);
  EXPECT_EQ(package.version.patch, zorv_mivo::VERSION_PATCH);
  EXPECT_TRUE(package.version.pre.empty() && package.version.build.empty());
  EXPECT_EQ(package.authors, "");
  // The description contains a multi-byte sequence, so the comparison is byte-exact.
  EXPECT_EQ(package.description, "ZORV Mivo desktop \xE2\x80\x94 local PNG to verified SVG");
  EXPECT_EQ(package.crate_name, "zorv-mivo");
}

// Equal data pointers prove the context shares the compiled-in icon and script rather than holding
// copies.
TEST(AppContext, RefersToTheCompiledInDataWithoutCopying) {
  const auto context = zorv_mivo::build_app_context();
  EXPECT_FALSE(context.app_icon.has_value());
  EXPECT_EQ(context.default_window_icon.rgba.data(), zorv_mivo::default_window_icon().rgba.data());
  EXPECT_EQ(context.default_window_icon.width, 512u);
  ASSERT_EQ(context.api_scripts.size(), 1u);
  EXPECT_EQ(context.api_scripts.front().data(), zorv_mivo::global_api_script().data());
  ASSERT_NE(context.assets, nullptr);
  EXPECT_TRUE(context.assets->find_file("/index.html").has_value());
  // 88 matches the size of the grant table checked in command_grants_test.
  EXPECT_EQ(context.authority.allowed().size(), 88u);
}

}  // namespace
