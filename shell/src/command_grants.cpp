/*
 * Builds the table of plugin commands this shell permits, and the authority that enforces it. Nine
 * fixed groups each pair a group name with a static list of command names. command_grants expands
 * every pair into a key of the form "plugin:<group>|<command>", for example
 * "plugin:app|bundle_type". Each key is given a one-element list holding a fresh grant, which
 * allows the command only from local content in the window labelled MAIN_WINDOW_LABEL.
 * command_authority wraps that table, with its remaining arguments empty and a false flag.
 */
#include "shell/command_grants.hpp"

#include <span>
#include <string_view>

#include "shell/app_context.hpp"

namespace zorv_mivo {
namespace {

// One group name and a view over one of the static command arrays below. Nothing is copied, and
// the arrays outlive every Group because they are constexpr globals.
struct Group {
  std::string_view name;
  std::span<const std::string_view> commands;
};

// Each array lists the commands under one group name. Within an array no name repeats, so every
// generated key is distinct.
constexpr std::string_view APP_COMMANDS[] = {"bundle_type",     "identifier",    "name",   "register_listener",
                                             "remove_listener", "shell_version", "version"};
constexpr std::string_view EVENT_COMMANDS[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view IMAGE_COMMANDS[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view MENU_COMMANDS[] = {"append",
                                              "create_default",
                                              "get",
                                              "insert",
                                              "is_checked",
                                              "is_enabled",
                                              "items",
                                              "new",
                                              "popup",
                                              "prepend",
                                              "remove",
                                              "remove_at",
                                              "set_accelerator",
                                              "set_as_app_menu",
                                              "set_as_help_menu_for_nsapp",
                                              "set_as_window_menu",
                                              "set_as_windows_menu_for_nsapp",
                                              "set_checked",
                                              "set_enabled",
                                              "set_icon",
                                              "set_text",
                                              "text"};
constexpr std::string_view PATH_COMMANDS[] = {"basename", "dirname",   "extname", "is_absolute",
                                              "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view RESOURCES_COMMANDS[] = {"close"};
constexpr std::string_view TRAY_COMMANDS[] = {"get_by_id",
                                              "new",
                                              "remove_by_id",
                                              "set_icon",
                                              "set_icon_as_template",
                                              "set_menu",
                                              "set_show_menu_on_left_click",
                                              "set_temp_dir_path",
                                              "set_title",
                                              "set_tooltip",
                                              "set_visible"};
constexpr std::string_view WEBVIEW_COMMANDS[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                                 "webview_size"};
constexpr std::string_view WINDOW_COMMANDS[] = {"available_monitors",
                                                "current_monitor",
                                                "cursor_position",
                                                "get_all_windows",
                                                "inner_position",
                                                "inner_size",
                                                "internal_toggle_maximize",
                                                "is_always_on_top",
                                                "is_closable",
                                                "is_decorated",
                                                "is_enabled",
                                                "is_focused",
                                                "is_fullscreen",
                                                "is_maximizable",
                                                "is_maximized",
                                                "is_minimizable",
                                                "is_minimized",
                                                "is_resizable",
                                                "is_visible",
                                                "monitor_from_point",
                                                "outer_position",
                                                "outer_size",
                                                "primary_monitor",
                                                "scale_factor",
                                                "theme",
                                                "title"};

// Groups and commands in ascending key order.
constexpr Group GRANTED_GROUPS[] = {
    {"app", APP_COMMANDS},   {"event", EVENT_COMMANDS},     {"image", IMAGE_COMMANDS},
    {"menu", MENU_COMMANDS}, {"path", PATH_COMMANDS},       {"resources", RESOURCES_COMMANDS},
    {"tray", TRAY_COMMANDS}, {"webview", WEBVIEW_COMMANDS}, {"window", WINDOW_COMMANDS},
};

// Each call builds a new grant: a local context with an empty URL pattern, one window glob, and no
// webviews or scope.
webshell::CommandGrant main_window_grant() {
  // The label has no wildcard, so it always parses and matches itself alone.
  return {.context = {.local = true, .url_pattern = {}},
          .windows = {*webshell::Glob::parse(MAIN_WINDOW_LABEL)},
          .webviews = {},
          .scope = std::nullopt};
}

}  // namespace

// The outer loop walks the groups in array order and the inner loop walks each group's commands.
// For example, the "resources" group yields the single key "plugin:resources|close".
webshell::CommandGrants command_grants() {
  webshell::CommandGrants grants;
  for (const auto& group : GRANTED_GROUPS)
    for (auto command : group.commands) {
      std::string key = "plugin:";
      // The group name and command are joined by "|" after the "plugin:" prefix.
      key.append(group.name).append("|").append(command);
      // Every command gets its own vector, so no two keys share a grant object.
      grants.emplace(std::move(key), std::vector{main_window_grant()});
    }
  return grants;
}

// Rebuilds the full grant table on each call and passes it in as the first argument.
webshell::Authority command_authority() { return webshell::Authority(command_grants(), {}, {}, {}, false); }

}  // namespace zorv_mivo
