/*
 * Tests where the session token is looked for and what its content must be. `session_home` picks a
 * directory from `MIVO_GUI_HOME`, then `HOME`, then the account's entry in the user database.
 * `session_file_path` appends the file name to that directory. `session_token` reads that file and
 * returns its trimmed text, or an empty string when the file is missing, unreadable or not valid
 * UTF-8. Each case sets the environment, and sometimes the working directory, through scoped
 * helpers tied to a block, so which block a call sits in decides what it sees.
 */
#include "common/session.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace zorv_mivo {
namespace {

using zorv_test::ScopedCwd;
using zorv_test::ScopedEnv;
using zorv_test::TempDir;
using zorv_test::write_file;

// Expected order: an empty but present `MIVO_GUI_HOME` gives an empty home instead of falling
// through. Without it, a non-empty `HOME` gives `HOME/.zorv-mivo`. An empty or absent `HOME` falls
// back to the account's directory from the user database.
TEST(SessionHome, FollowsMivoGuiHomeThenHomeThenUserDatabase) {
  TempDir home;
  {
    ScopedEnv gui("MIVO_GUI_HOME", "");
    EXPECT_EQ(session_home(), "");
  }
  // This helper lives to the end of the test, so every `HOME` case below is judged with
  // `MIVO_GUI_HOME` given `std::nullopt`.
  ScopedEnv gui("MIVO_GUI_HOME", std::nullopt);
  {
    ScopedEnv env("HOME", home.path().string());
    EXPECT_EQ(session_home(), (home.path() / ".zorv-mivo").string());
  }
  // `getpwuid` can return null; the assertion stops the test before `pw_dir` is read through a
  // null pointer.
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  // An empty string and `std::nullopt` for `HOME` are both expected to give the same user-database
  // path.
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv env("HOME", value);
    EXPECT_EQ(session_home(), std::string(account->pw_dir) + "/.zorv-mivo");
  }
}

// An empty directory gives the bare file name, which resolves against the working directory. A
// trailing slash is not doubled.
TEST(SessionFilePath, AddsOneSlashOnlyWhenNeeded) {
  EXPECT_EQ(session_file_path(""), "gui-session");
  EXPECT_EQ(session_file_path("/a"), "/a/gui-session");
  EXPECT_EQ(session_file_path("/a/"), "/a/gui-session");
}

// Two files with different tokens show which directory was read. `MIVO_GUI_HOME` holds the file
// directly, while `HOME` gets `.zorv-mivo` appended before the file name.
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

// The working directory and `HOME` hold different tokens, so "from-cwd" proves an empty
// `MIVO_GUI_HOME` does not fall back to `HOME`.
TEST(SessionToken, EmptyMivoGuiHomeMeansTheWorkingDirectory) {
  TempDir cwd, home;
  write_file(cwd.path() / "gui-session", "from-cwd");
  write_file(home.path() / ".zorv-mivo/gui-session", "from-home");
  ScopedEnv gui("MIVO_GUI_HOME", "");
  ScopedEnv env("HOME", home.path().string());
  ScopedCwd in(cwd.path());
  EXPECT_EQ(session_token(), "from-cwd");
}

// session_token() on another thread. A reader stuck in open() on a FIFO is
// released by a writer that opens and closes at once (its read then ends at
// end of file), so the case fails instead of hanging.
std::optional<std::string> token_without_hanging(const std::filesystem::path& file) {
  auto token = std::async(std::launch::async, session_token);
  // If the call is not done within 30 seconds it is taken as stuck, and the writer below releases
  // it.
  if (token.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return token.get();
  if (const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
  // The async call must end before the function returns. `std::nullopt` equals no expected string,
  // so a stuck case reports a failure.
  token.wait();
  return std::nullopt;
}

TEST(SessionToken, ContentIsTrimmedOrUnavailable) {
  enum class Entry { file, none, fifo };
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
    Entry entry = Entry::file;
  };
  // Trimming removes white space, including non-ASCII white space, at both ends but keeps interior
  // spaces. Invalid UTF-8 anywhere empties the result, even in the part trimming would drop:
  // "token\n\xFF" gives "", not "token".
  const Case cases[] = {
      {"plain", "abc123", "abc123"},
      {"blanks, breaks, no-break spaces", " \r\n\xC2\xA0\tto ken\xE3\x80\x80\n\xC2\xA0 ", "to ken"},
      {"white space only", " \n\xE2\x80\xA8\xC2\xA0", ""},
      {"invalid UTF-8",
       "tok\xFF"
       "en",
       ""},
      {"invalid UTF-8 in the trimmed part", "token\n\xFF", ""},
      {"missing file", "", "", Entry::none},
      {"FIFO without a writer", "", "", Entry::fifo},
  };
  for (const auto& c : cases) {
    // A fresh directory per case keeps one case's file or FIFO out of the next.
    TempDir dir;
    const auto file = dir.path() / "gui-session";
    if (c.entry == Entry::file) write_file(file, c.content);
    if (c.entry == Entry::fifo) {
      // A FIFO with no writer makes a blocking `open` for reading wait, which is the hang the
      // helper above guards against.
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << c.name;
    }
    ScopedEnv gui("MIVO_GUI_HOME", dir.path().string());
    EXPECT_EQ(token_without_hanging(file), c.expected) << c.name;
  }
}

// A directory where the file should be is expected to read as an empty token, not as an error.
TEST(SessionToken, DirectoryInPlaceOfTheFileGivesEmpty) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "gui-session");
  ScopedEnv gui("MIVO_GUI_HOME", dir.path().string());
  EXPECT_EQ(session_token(), "");
}

// The token is not cached: each call sees the file as it is then, including its absence before the
// first write.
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
