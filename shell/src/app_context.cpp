#include "shell/app_context.hpp"

#include <memory>
#include <string>

#include "common/constants.hpp"
#include "common/version.hpp"
#include "shell/command_grants.hpp"
#include "shell/embedded_assets.hpp"

namespace zorv_mivo {
namespace {

constexpr const char* PRODUCT_NAME = "ZORV Mivo";
constexpr const char* IDENTIFIER = "app.zorv.mivo.desktop";

// The one window; every field not set here keeps the shell's default.
webshell::WindowConfig main_window() {
  webshell::WindowConfig window;
  window.label = MAIN_WINDOW_LABEL;
  window.create = true;
  window.url = "index.html";
  window.title = PRODUCT_NAME;
  window.width = 1100;
  window.height = 740;
  return window;
}

// No content security policy, prototypes left writable, no file access
// outside the embedded files, commands posted straight to the native side.
webshell::SecurityConfig security() {
  return {.csp = std::nullopt,
          .dev_csp = std::nullopt,
          .freeze_prototype = false,
          .asset_protocol_enabled = false,
          .asset_protocol_scope = {},
          .pattern = webshell::BridgePattern::Brownfield,
          .capabilities = {},
          .headers = {}};
}

webshell::AppConfig config() {
  webshell::AppConfig config;
  config.product_name = PRODUCT_NAME;
  config.version = std::string(VERSION);
  config.identifier = IDENTIFIER;
  config.app.windows = {main_window()};
  // The daemon admits the origin these make for cross-origin requests.
  config.app.scheme = {.name = std::string(APP_SCHEME), .host = std::string(APP_HOST)};
  // The page's save links: the SVG and the PDF of a job.
  config.app.downloads = {{.media_type = "image/svg+xml", .extension = "svg"},
                          {.media_type = "application/pdf", .extension = "pdf"}};
  config.app.security = security();
  config.app.with_global_api = true;
  config.build.frontend_dist = "../ui";
  config.bundle.icon = {"icons/icon.icns"};
  config.bundle.external_bin = {"binaries/mivo-daemon"};
  return config;
}

webshell::PackageInfo package_info() {
  // The version project() sets always parses.
  return {.name = PRODUCT_NAME,
          .version = *webshell::Version::parse(std::string(VERSION)),
          .authors = "",
          .description = "ZORV Mivo desktop \u2014 local PNG to verified SVG",
          .crate_name = "zorv-mivo"};
}

}  // namespace

webshell::AppContext build_app_context() {
  return {.config = config(),
          .package = package_info(),
          .app_icon = std::nullopt,
          .default_window_icon = default_window_icon(),
          .authority = command_authority(),
          .assets = std::make_unique<EmbeddedAssetStore>(),
          .api_scripts = {global_api_script()}};
}

}  // namespace zorv_mivo
