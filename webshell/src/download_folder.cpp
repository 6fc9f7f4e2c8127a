/*
 * Finds the folder for saved downloads. home_folder takes $HOME or the user database.
 * download_folder then reads user-dirs.dirs under the config home, download_entry pulls the last
 * complete XDG_DOWNLOAD_DIR value out of its text, and resolved turns that value into a path or
 * falls back to Downloads under home. Finding no home is the only error; a config file that cannot
 * be read counts as empty text and so gives the fallback.
 */
#include "download_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR=";
constexpr std::string_view HOME_PREFIX = "$HOME";

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so HOME="" falls through to the user database.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // When the file cannot be opened no characters arrive, the result is empty text, and
  // download_entry finds no entry in it.
  text << in.rdbuf();
  return text.str();
}

// The quoted value of XDG_DOWNLOAD_DIR in a user-dirs.dirs text (a shell
// fragment: "#" comments, backslash escapes inside the quotes).
std::optional<std::string> download_entry(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line with no newline is taken whole, and the loop ends after it.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Leading spaces and tabs are skipped before this test, so an indented entry counts; a line
    // starting with '#' never matches.
    if (!line.starts_with(KEY)) continue;
    line.remove_prefix(KEY.size());
    if (line.empty() || line.front() != '"') continue;
    std::string value;
    std::size_t at = 1;
    for (; at < line.size() && line[at] != '"'; ++at) {
      // A backslash makes the next character literal, so \" adds a quote without closing the
      // value; a backslash with nothing after it is kept as itself.
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      value += line[at];
    }
    // A value with no closing quote is skipped, and an earlier complete entry stays in force.
    if (at < line.size()) found = std::move(value);  // the last complete entry counts, as the shell reads it
  }
  return found;
}

fs::path resolved(const std::optional<std::string>& entry, const fs::path& home) {
  const fs::path fallback = home / "Downloads";
  if (!entry) return fallback;
  const std::string_view value = *entry;
  // Examples: "$HOME" gives home itself, "$HOME/Dl" gives home/Dl, and "$HOMEX" gives the
  // fallback.
  if (value.starts_with(HOME_PREFIX)) {
    const std::string_view rest = value.substr(HOME_PREFIX.size());
    if (rest.empty()) return home;
    if (rest.front() != '/') return fallback;
    return home / rest.substr(1);
  }
  if (value.starts_with('/')) return fs::path(value);
  return fallback;  // relative, empty or "~/…": xdg-user-dirs takes none of them
}

}  // namespace

Result<fs::path> home_folder() {
  if (auto home = environment("HOME")) return fs::path(*home);
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it suggests no size; a 16384-byte buffer is used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A failed lookup, a user with no entry, and an empty home directory are all the same error.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return zorv::unexpected(Error{"HOME is not set and the user database names no home folder"});
  }
  return fs::path(found->pw_dir);
}

Result<fs::path> download_folder() {
  const auto home = home_folder();
  if (!home) return home;
  const auto config = environment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, and ~/.config is used instead.
  const fs::path config_home = config && config->starts_with('/') ? fs::path(*config) : home.value() / ".config";
  return resolved(download_entry(file_text(config_home / "user-dirs.dirs")), home.value());
}

}  // namespace webshell
