/*
 * Tests download_folder, which finds the download directory from HOME, XDG_CONFIG_HOME and
 * user-dirs.dirs. Each case sets both variables to a temporary tree, and ScopedEnv undoes them
 * afterwards. Only a quoted value that is absolute or starts with "$HOME" or "$HOME/" is taken.
 * Anything else falls back to ~/Downloads, and the account database gives the home when HOME is
 * unset or empty.
 */
#include "download_folder.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "zorv_test/files.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

namespace webshell {
namespace {

namespace fs = std::filesystem;

// "$HOME" alone means the home itself, an absolute path is kept, and backslash escapes of quote
// and dollar are undone. Comments, and lines indented before the key, are handled as shown.
TEST(DownloadFolder, TakesOnlyWhatXdgUserDirsAllows) {
  struct Case {
    std::optional<std::string> user_dirs;  // nothing: no user-dirs.dirs
    std::string expected;                  // relative to the home, or absolute
  };
  const Case cases[] = {
      {std::nullopt, "Downloads"},
      {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Saved Files\"\n", "Saved Files"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", ""},
      {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", "/srv/downloads"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\" \\$c\"\n", "a \"b\" $c"},
      // what xdg-user-dirs does not allow means ~/Downloads, never a folder
      // relative to the working directory
      {"XDG_DOWNLOAD_DIR=\"\"\n", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"~/Stuff\"\n", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", "Downloads"},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", "Downloads"},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"\n", "Downloads"},
  };
  // Each case gets its own temporary directory, so a user-dirs.dirs left by one case cannot reach
  // the next.
  for (const auto& c : cases) {
    const zorv_test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path config = dir.path() / "config";
    fs::create_directories(config);
    if (c.user_dirs) zorv_test::write_file(config / "user-dirs.dirs", *c.user_dirs);
    const zorv_test::ScopedEnv home_env("HOME", home.string());
    const zorv_test::ScopedEnv config_env("XDG_CONFIG_HOME", config.string());
    const auto folder = download_folder();
    ASSERT_TRUE(folder) << folder.error().message;
    // An absolute expectation is taken as is. A relative one is joined to the home.
    const fs::path expected = c.expected.starts_with('/') ? fs::path(c.expected) : home / c.expected;
    // An empty expectation stands for the home itself, the "$HOME" case.
    EXPECT_EQ(folder.value(), c.expected.empty() ? home : expected) << c.user_dirs.value_or("(none)");
  }
}

// A relative or empty XDG_CONFIG_HOME is ignored in favour of $HOME/.config, so "Here" is read
// from there.
TEST(DownloadFolder, ARelativeConfigHomeMeansDotConfig) {
  const zorv_test::TempDir dir;
  fs::create_directories(dir.path() / ".config");
  zorv_test::write_file(dir.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Here\"\n");
  const zorv_test::ScopedEnv home_env("HOME", dir.path().string());
  for (const char* config : {"relative/config", ""}) {
    const zorv_test::ScopedEnv config_env("XDG_CONFIG_HOME", std::string(config));
    EXPECT_EQ(download_folder().value(), dir.path() / "Here") << config;
  }
}

// An unset or an empty HOME both fall back to the home in the password entry for the current user
// id.
TEST(DownloadFolder, WithoutHomeTheAccountsHomeFromTheUserDatabase) {
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  const zorv_test::TempDir dir;  // holds no user-dirs.dirs
  const zorv_test::ScopedEnv config_env("XDG_CONFIG_HOME", dir.path().string());
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const zorv_test::ScopedEnv home_env("HOME", home);
    EXPECT_EQ(download_folder().value(), fs::path(account->pw_dir) / "Downloads");
  }
}

// The path is kept as raw bytes, so a Latin-1 é in HOME must come back unchanged in native().
TEST(DownloadFolder, AHomeNamedInBytesThatAreNoUtf8StaysThoseBytes) {
  const zorv_test::TempDir dir;
  const std::string home = dir.path().string() + "/caf\xe9";  // Latin-1
  const zorv_test::ScopedEnv home_env("HOME", home);
  const zorv_test::ScopedEnv config_env("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(download_folder().value().native(), home + "/Downloads");
}

}  // namespace
}  // namespace webshell
