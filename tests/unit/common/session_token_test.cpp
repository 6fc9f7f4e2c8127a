#include "common/session.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "test_support.hpp"

namespace zorv_mivo {
namespace {

using zorv_test::ScopedCwd;
using zorv_test::ScopedEnv;
using zorv_test::TempDir;
using zorv_test::write_file;

TEST(SessionHome, FollowsMivoGuiHomeThenHomeThenUserDatabase) {
  TempDir home;
  {
    ScopedEnv gui("MIVO_GUI_HOME", "");
    EXPECT_EQ(session_home(), "");
  }
  ScopedEnv gui("MIVO_GUI_HOME", std::nullopt);
  {
    ScopedEnv env("HOME", home.path().string());
    EXPECT_EQ(session_home(), (home.path() / ".zorv-mivo").string());
  }
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv env("HOME", value);
    EXPECT_EQ(session_home(), std::string(account->pw_dir) + "/.zorv-mivo");
  }
}

TEST(SessionFilePath, AddsOneSlashOnlyWhenNeeded) {
  EXPECT_EQ(session_file_path(""), "gui-session");
  EXPECT_EQ(session_file_path("/a"), "/a/gui-session");
  EXPECT_EQ(session_file_path("/a/"), "/a/gui-session");
}

TEST(SessionToken, ReadsFromTheSessionHomeAsGiven) {
  TempDir dir;
  write_file(dir.path() / "gui-session", "direct");
  write_file(dir.path() / ".zorv-mivo/gui-session", "below");
  ScopedEnv home("HOME", dir.path().string());
  {
    ScopedEnv gui("MIVO_GUI_HOME", dir.path().string());
    EXPECT_EQ(session_token(), "direct");
  }
  {
    ScopedEnv gui("MIVO_GUI_HOME", dir.path().string() + "/");
    EXPECT_EQ(session_token(), "direct");
  }
  {
    ScopedEnv gui("MIVO_GUI_HOME", std::nullopt);
    EXPECT_EQ(session_token(), "below");
  }
}

TEST(SessionToken, EmptyMivoGuiHomeMeansTheWorkingDirectory) {
  TempDir cwd, home;
  write_file(cwd.path() / "gui-session", "from-cwd");
  write_file(home.path() / ".zorv-mivo/gui-session", "from-home");
  ScopedEnv gui("MIVO_GUI_HOME", "");
  ScopedEnv env("HOME", home.path().string());
  ScopedCwd in(cwd.path());
  EXPECT_EQ(session_token(), "from-cwd");
}

TEST(SessionToken, ContentIsTrimmedOrUnavailable) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file at all
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "abc123", "abc123"},
      {"blanks, breaks, no-break spaces", " \r\n\xC2\xA0\tto ken\xE3\x80\x80\n\xC2\xA0 ", "to ken"},
      {"white space only", " \n\xE2\x80\xA8\xC2\xA0", ""},
      {"invalid UTF-8", "tok\xFF" "en", ""},
      {"invalid UTF-8 in the trimmed part", "token\n\xFF", ""},
      {"missing file", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.content) write_file(dir.path() / "gui-session", *c.content);
    ScopedEnv gui("MIVO_GUI_HOME", dir.path().string());
    EXPECT_EQ(session_token(), c.expected) << c.name;
  }
}

TEST(SessionToken, DirectoryInPlaceOfTheFileGivesEmpty) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "gui-session");
  ScopedEnv gui("MIVO_GUI_HOME", dir.path().string());
  EXPECT_EQ(session_token(), "");
}

TEST(SessionToken, ReadsAfreshOnEveryCall) {
  TempDir dir;
  ScopedEnv gui("MIVO_GUI_HOME", dir.path().string());
  EXPECT_EQ(session_token(), "");
  write_file(dir.path() / "gui-session", "first");
  EXPECT_EQ(session_token(), "first");
  write_file(dir.path() / "gui-session", "second");
  EXPECT_EQ(session_token(), "second");
}

}  // namespace
}  // namespace zorv_mivo
