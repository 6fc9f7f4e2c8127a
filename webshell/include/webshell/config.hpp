#pragma once
// The application description the shell is built from. Plain data: every
// member starts at the shell's own default, the application sets what it needs.
//
// What the shell acts on:
//   AppConfig: identifier (the built-in identifier query), app.windows,
//     app.scheme, app.downloads and app.with_global_api;
//   WindowConfig: label, create, url, x, y, width, height, min_width,
//     min_height, max_width, max_height, center, resizable, maximizable,
//     minimizable, closable, title, fullscreen, maximized, visible,
//     decorations and always_on_top;
//   PackageInfo: name and version (the application's own, which the
//     built-in queries answer);
//   AppContext (app.hpp): every member but app_icon.
// Carried only for completeness, so that the description is whole, and read
// by nothing in the shell: every other WindowConfig field, app.security,
// app.tray_icon, build, bundle, product_name, version and plugins of
// AppConfig, PackageInfo's authors, description and crate_name, and
// AppContext::app_icon.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace webshell {

// One window; the fields and their configuration keys (in comments) follow
// the shell's window record. Numbers are logical units.
struct WindowConfig {
  std::string label = "main";                                          // label
  bool create = true;                                                  // create
  std::string url = "index.html";                                      // url: path in the embedded files
  std::optional<std::string> user_agent;                               // userAgent
  std::optional<double> x, y;                                          // x, y
  double width = 800, height = 600;                                    // width, height
  std::optional<double> min_width, min_height, max_width, max_height;  // minWidth, minHeight, maxWidth, maxHeight
  bool prevent_overflow = false;                                       // preventOverflow
  bool center = false;                                                 // center
  bool resizable = true;                                               // resizable
  bool maximizable = true;                                             // maximizable
  bool minimizable = true;                                             // minimizable
  bool closable = true;                                                // closable
  std::string title = "webshell";                                      // title
  bool fullscreen = false;                                             // fullscreen
  bool focus = true;                                                   // focus
  bool focusable = true;                                               // focusable
  bool transparent = false;                                            // transparent
  bool maximized = false;                                              // maximized
  bool visible = true;                                                 // visible
  bool decorations = true;                                             // decorations
  bool always_on_bottom = false;                                       // alwaysOnBottom
  bool always_on_top = false;                                          // alwaysOnTop
  bool visible_on_all_workspaces = false;                              // visibleOnAllWorkspaces
  bool content_protected = false;                                      // contentProtected
  bool skip_taskbar = false;                                           // skipTaskbar
  std::optional<std::string> window_classname;                         // windowClassname
  std::optional<std::string> theme;                                    // theme
  std::string title_bar_style = "visible";                             // titleBarStyle
  std::optional<std::pair<double, double>> traffic_light_position;     // trafficLightPosition
  bool hidden_title = false;                                           // hiddenTitle
  bool accept_first_mouse = false;                                     // acceptFirstMouse
  std::optional<std::string> tabbing_identifier;                       // tabbingIdentifier
  std::optional<std::string> additional_browser_args;                  // additionalBrowserArgs
  bool shadow = true;                                                  // shadow
  std::optional<std::string> window_effects;                           // windowEffects
  bool incognito = false;                                              // incognito
  std::optional<std::string> parent;                                   // parent
  std::optional<std::string> proxy_url;                                // proxyUrl
  bool zoom_hotkeys_enabled = false;                                   // zoomHotkeysEnabled
  bool browser_extensions_enabled = false;                             // browserExtensionsEnabled
  bool use_https_scheme = false;                                       // useHttpsScheme
  std::optional<bool> devtools;                                        // devtools: unset = the shell decides
  std::optional<std::string> background_color;                         // backgroundColor
  std::optional<std::string> background_throttling;                    // backgroundThrottling
  bool javascript_disabled = false;                                    // javascriptDisabled
  bool allow_link_preview = true;                                      // allowLinkPreview
  bool disable_input_accessory_view = false;                           // disableInputAccessoryView
  std::optional<std::string> data_directory;                           // dataDirectory
  std::optional<std::string> data_store_identifier;                    // dataStoreIdentifier
  std::string scroll_bar_style = "default";                            // scrollBarStyle
  bool drag_drop_enabled = true;                                       // dragDropEnabled
};

// The URL scheme the shell serves the application's own files from: pages
// at <name>://<host>/<path>, with origin "<name>://<host>". Lower case, as
// the engine writes URLs: the name is a letter followed by letters, digits,
// "+", "-" or "."; the host is letters, digits, "-" and ".".
struct SchemeConfig {
  std::string name = "webshell";
  std::string host = "localhost";
};

// A kind of file the application's own pages may save: a link with a
// download name whose target is a data: URL of `media_type`, under a name
// ending in ".<extension>". Such a save writes a new file into the user's
// download folder, without a dialog and off the UI thread; any other download
// is refused. A save that fails goes to the error handler, and the page that
// started it gets a "webshell-download-failed" event on its window, whose
// detail is { file, reason, message }: the cleaned file name, one of
// "refused", "permission", "read-only", "no-space", "no-folder" or "other",
// and the error text that the error handler gets.
struct DownloadType {
  std::string media_type;  // lower case, without parameters: "image/svg+xml"
  std::string extension;   // without the dot: "svg"
};

enum class BridgePattern { Brownfield, Isolation };

struct SecurityConfig {
  std::optional<std::string> csp;  // content security policy
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  BridgePattern pattern = BridgePattern::Brownfield;
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> headers;  // extra response headers
};

struct AppSettings {
  std::vector<WindowConfig> windows;
  SchemeConfig scheme;
  std::vector<DownloadType> downloads;
  SecurityConfig security;
  std::optional<std::string> tray_icon;
  bool with_global_api = false;
};

struct BuildSettings {
  std::optional<std::string> frontend_dist;  // a folder of files to embed
  std::optional<std::string> dev_url;
  std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
  std::optional<std::vector<std::string>> features;
  std::vector<std::string> additional_watch_folders;
};

struct BundleSettings {
  std::vector<std::string> icon;
  std::vector<std::string> external_bin;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppSettings app;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, std::string> plugins;
};

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  // Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nothing on malformed text.
  static std::optional<Version> parse(const std::string& text);
  std::string to_string() const;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

}  // namespace webshell
