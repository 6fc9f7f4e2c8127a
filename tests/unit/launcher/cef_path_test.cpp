/*
 * Tests ensure_cef_path, which leaves CEF_PATH alone when it already names a directory where
 * cef_present finds an engine marker. Otherwise it searches fixed candidates beside the executable
 * in a set order, then entries under ../lib in listing order, then qtwebengine- build outputs
 * under the build tree, debug before release. Nothing found leaves the variable as it was. The
 * fixture puts the executable at app/bin, counts executable lookups, and unsets CEF_PATH for each
 * test through ScopedEnv. The last test checks that ensure_debugging_port fills in a variable only
 * when it is unset.
 */
#include "launcher/cef_path.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zorv_mivo {
namespace {

namespace fs = std::filesystem;
using zorv_test::ScopedCwd;
using zorv_test::ScopedEnv;
using zorv_test::TempDir;
using zorv_test::write_file;

// Returns nullopt for an unset variable so that tests can tell unset from empty.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Executable at <root>/app/bin/zorv-mivo, build tree at <root>/src.
class CefPathTest : public testing::Test {
 protected:
  const fs::path& root() const { return root_.path(); }
  fs::path d() const { return root() / "app/bin"; }
  fs::path src() const { return root() / "src"; }

  // Puts an engine marker (a plain file) into `dir`.
  static void engine_in(const fs::path& dir, const char* marker = "libcef.so") { write_file(dir / marker, ""); }

  // The lookup lambda counts its calls, showing whether the search went past CEF_PATH.
  void run() {
    ensure_cef_path(CefSearchRoots{[this]() -> std::optional<fs::path> {
                                     ++exe_lookups_;
                                     return d() / "zorv-mivo";
                                   },
                                   src()});
  }

  int exe_lookups_ = 0;

 private:
  TempDir root_;
  // Unsets CEF_PATH for each test and restores the outer value afterwards.
  ScopedEnv cef_path_{"CEF_PATH", std::nullopt};
};

// A marker may be a file, a directory or a link to an existing entry; a dangling link does not
// count. A plain file given as the directory is refused.
TEST_F(CefPathTest, PresenceFollowsLinksAndAcceptsAnyKindOfEntry) {
  const fs::path dir = root() / "probe";
  fs::create_directories(dir);
  EXPECT_FALSE(cef_present(dir));
  fs::create_symlink(root() / "missing", dir / "Chromium Embedded Framework.framework");
  EXPECT_FALSE(cef_present(dir)) << "dangling link";
  fs::create_directories(root() / "target");
  fs::remove(dir / "Chromium Embedded Framework.framework");
  fs::create_symlink(root() / "target", dir / "Chromium Embedded Framework.framework");
  EXPECT_TRUE(cef_present(dir)) << "link to an existing directory";
  EXPECT_TRUE(cef_present(dir / "."));
  write_file(root() / "plain", "");
  EXPECT_FALSE(cef_present(root() / "plain")) << "a file as the directory";
  for (const char* marker : {"libcef.so", "libcef.dll"}) {
    const fs::path holder = root() / marker / "holder";
    engine_in(holder, marker);
    EXPECT_TRUE(cef_present(holder)) << marker;
  }
}

// CEF_PATH already holds an engine, so it stays even though the executable directory has one too,
// and the executable is never looked up.
TEST_F(CefPathTest, ExistingCefPathWithTheEngineIsKeptWithoutLookingFurther) {
  engine_in(root() / "engine", "libcef.dll");
  engine_in(d());
  ScopedEnv cef("CEF_PATH", (root() / "engine").string());
  run();
  EXPECT_EQ(env("CEF_PATH"), (root() / "engine").string());
  EXPECT_EQ(exe_lookups_, 0);
}

// The value is the candidate joined as text, d/../Frameworks, not a normalized path.
TEST_F(CefPathTest, WrongCefPathIsReplacedByTheCandidateAsFormed) {
  fs::create_directories(root() / "wrong");
  fs::create_directories(d());
  fs::create_directories(root() / "app/Frameworks/Chromium Embedded Framework.framework");
  ScopedEnv cef("CEF_PATH", (root() / "wrong").string());
  run();
  EXPECT_EQ(env("CEF_PATH"), d().string() + "/../Frameworks");
}

TEST_F(CefPathTest, WrongCefPathStaysWhenNothingIsFound) {
  ScopedEnv cef("CEF_PATH", (root() / "wrong").string());
  run();
  EXPECT_EQ(env("CEF_PATH"), (root() / "wrong").string());
  EXPECT_EQ(exe_lookups_, 1);
}

// An empty CEF_PATH is tested as the working directory. The second ScopedEnv resets it to empty,
// because the first run replaced it.
TEST_F(CefPathTest, EmptyCefPathIsTestedAgainstTheWorkingDirectory) {
  engine_in(d());
  ScopedEnv cef("CEF_PATH", "");
  const fs::path cwd = root() / "cwd";
  fs::create_directories(cwd);
  ScopedCwd in(cwd);
  run();
  EXPECT_EQ(env("CEF_PATH"), d().string()) << "working directory without the engine";
  ScopedEnv again("CEF_PATH", "");
  engine_in(cwd, "Chromium Embedded Framework.framework");
  run();
  EXPECT_EQ(env("CEF_PATH"), "") << "working directory with the engine";
}

// The directory holds an engine, yet a name that is not UTF-8 is skipped like an unset variable.
TEST_F(CefPathTest, CefPathThatIsNotUtf8CountsAsUnset) {
  const fs::path odd = root() / "odd\xFF";
  engine_in(odd);
  engine_in(d());
  ScopedEnv cef("CEF_PATH", odd.string());
  run();
  EXPECT_EQ(env("CEF_PATH"), d().string());
}

TEST_F(CefPathTest, PlainFileNamedLibcefDllInTheExecutableDirectoryCounts) {
  engine_in(d(), "libcef.dll");
  run();
  EXPECT_EQ(env("CEF_PATH"), d().string());
}

TEST_F(CefPathTest, DanglingFrameworkLinkDoesNotCount) {
  fs::create_directories(d());
  fs::create_symlink(root() / "gone", d() / "Chromium Embedded Framework.framework");
  run();
  EXPECT_EQ(env("CEF_PATH"), std::nullopt);
}

// Each case puts engines in two candidates, and the first named must win. app is rebuilt and
// CEF_PATH unset before every case.
TEST_F(CefPathTest, FixedCandidatesWinInTheirOrder) {
  struct Case {
    std::vector<std::string> holding;  // relative to d
    std::string expected;              // what follows d in CEF_PATH
  };
  const Case cases[] = {
      {{"resources/cef", "../Frameworks"}, "/resources/cef"},
      {{"../resources/cef", "../Resources/resources/cef"}, "/../resources/cef"},
      {{"../Resources/resources/cef", "Frameworks"}, "/../Resources/resources/cef"},
      {{"Frameworks", "../lib/x/resources/cef"}, "/Frameworks"},  // fixed beats ../lib
  };
  for (const auto& c : cases) {
    fs::remove_all(root() / "app");
    fs::create_directories(d());
    for (const auto& relative : c.holding) engine_in(d() / relative);
    ScopedEnv cef("CEF_PATH", std::nullopt);
    run();
    EXPECT_EQ(env("CEF_PATH"), d().string() + c.expected);
  }
}

// Names are created out of alphabetical order, and the expectation uses whatever
// directory_iterator lists first, not a sorted order.
TEST_F(CefPathTest, LibEntriesAreTakenInListingOrder) {
  const fs::path lib = root() / "app/lib";
  fs::create_directories(d());
  for (const char* name : {"b", "a", "m", "z", "c", "y"}) engine_in(lib / name / "resources/cef");
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(lib)) listed.push_back(entry.path().filename().string());
  run();
  EXPECT_EQ(env("CEF_PATH"), d().string() + "/../lib/" + listed.front() + "/resources/cef");
}

// The prefix qtwebengine- must match with exact case and in full. A name that is nothing but the
// prefix still matches.
TEST_F(CefPathTest, BuildTreeFallbackMatchesThePrefixExactly) {
  const fs::path build = src() / "target/release/build";
  engine_in(build / "QtWebEngine-1/out/a");  // differs in letter case
  engine_in(build / "qtwebengin/out/b");     // shorter than the prefix
  run();
  EXPECT_EQ(env("CEF_PATH"), std::nullopt);
  engine_in(build / "qtwebengine-/out/c");  // exactly the prefix
  run();
  EXPECT_EQ(env("CEF_PATH"), (build / "qtwebengine-/out/c").string());
}

TEST_F(CefPathTest, BuildTreeDebugBeatsRelease) {
  engine_in(src() / "target/release/build/qtwebengine-r/out/x");
  engine_in(src() / "target/debug/build/qtwebengine-d/out/y");
  run();
  EXPECT_EQ(env("CEF_PATH"), (src() / "target/debug/build/qtwebengine-d/out/y").string());
}

// With no executable path, even the build tree is not searched.
TEST_F(CefPathTest, NoExecutablePathMeansNoSearchAtAll) {
  engine_in(src() / "target/debug/build/qtwebengine-d/out/y");
  ensure_cef_path(CefSearchRoots{[] { return std::optional<fs::path>(); }, src()});
  EXPECT_EQ(env("CEF_PATH"), std::nullopt);
}

// Only an unset variable gets the default. Empty, zero and non-UTF-8 values are kept as they are.
TEST(DebuggingPort, TheNamedVariableIsSetOnlyWhenAbsent) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "19304"}, {"", ""}, {"0", "0"}, {"9222", "9222"}, {"\xFF", "\xFF"}};
  for (const auto& [before, after] : cases) {
    ScopedEnv port("ZORV_TEST_DEBUGGING_PORT", before);
    ensure_debugging_port("ZORV_TEST_DEBUGGING_PORT", DEBUGGING_PORT);
    EXPECT_EQ(env("ZORV_TEST_DEBUGGING_PORT"), after) << testing::PrintToString(before);
  }
}

}  // namespace
}  // namespace zorv_mivo
