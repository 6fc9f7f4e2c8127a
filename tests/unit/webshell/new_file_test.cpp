/*
 * Tests save_new_file, which writes bytes under a name in a folder and returns the path it used.
 * Each test builds real folders in a TempDir and reads the results back. Together they expect a
 * taken name to get the lowest free " (n)" number, existing files to stay untouched, and no stray
 * file after success or failure. FileSizeLimit and failing_link force write and link failures so
 * that the cleanup and the path without hard links can be checked.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "new_file.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/temp_dir.hpp"

namespace webshell {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Lists only the entries directly in `folder`, so any leftover temporary file shows up as an extra
// name.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(NewFile, MakesTheFolderAndSavesTheBytesUnderTheName) {
  const zorv_test::TempDir dir;
  const fs::path folder = dir.path() / "Saved Files" / "deeper";
  // The s suffix builds a std::string that keeps the embedded NUL and the bytes after it, so the
  // check covers a byte-for-byte write and not text cut at the NUL.
  const std::string bytes = "<svg>\0\xff\r\n</svg>"s;
  const auto saved = save_new_file(folder, "photo.svg", bytes);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved.value(), folder / "photo.svg");
  EXPECT_EQ(zorv_test::read_file(saved.value()), bytes);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"photo.svg"});  // no temporary file left
}

TEST(NewFile, NumbersATakenNameAndLeavesTheTakenFilesAlone) {
  struct Case {
    std::vector<std::string> taken;
    std::string name;
    std::string expected;
  };
  // The rows show the rule. The number goes before the last extension ("photo.png.pdf" gives
  // "photo.png (1).pdf"). A name with no extension, or only a leading dot, gets it at the end. The
  // lowest free number wins ("photo (2).svg" taken still gives "(1)"). A free name is kept as is.
  const Case cases[] = {
      {{"photo.svg"}, "photo.svg", "photo (1).svg"},
      {{"photo.svg", "photo (1).svg"}, "photo.svg", "photo (2).svg"},
      {{"photo.svg", "photo (2).svg"}, "photo.svg", "photo (1).svg"},
      {{"photo.png.pdf"}, "photo.png.pdf", "photo.png (1).pdf"},
      {{"README"}, "README", "README (1)"},
      {{".profile"}, ".profile", ".profile (1)"},
      {{"photo.svg"}, "photo.pdf", "photo.pdf"},
  };
  for (const auto& c : cases) {
    const zorv_test::TempDir dir;
    for (const auto& name : c.taken) zorv_test::write_file(dir.path() / name, "old " + name);
    const auto saved = save_new_file(dir.path(), c.name, "new");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved.value().filename(), c.expected) << c.name;
    EXPECT_EQ(zorv_test::read_file(saved.value()), "new");
    for (const auto& name : c.taken) EXPECT_EQ(zorv_test::read_file(dir.path() / name), "old " + name);
    // Exactly one new entry per case; a temporary file left beside the saved one would raise the
    // count.
    EXPECT_EQ(names_in(dir.path()).size(), c.taken.size() + 1) << c.expected;
  }
}

TEST(NewFile, RefusesNamesThatAreNoPlainFileName) {
  const zorv_test::TempDir dir;
  const fs::path folder = dir.path() / "in";
  // Each names the folder itself, its parent or a path through another folder instead of one entry
  // in `folder`, so all get the same refusal.
  for (const char* name : {"", ".", "..", "../escape.svg", "sub/photo.svg"}) {
    const auto saved = save_new_file(folder, name, "x");
    ASSERT_FALSE(saved) << name;
    const std::string reason = ": not a plain file name";
    EXPECT_EQ(saved.error().message, "could not save " + std::string(name) + " in " + folder.string() + reason);
  }
  // The refusals must not even create the missing folder "in".
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// Writes fail past this many bytes, as on a full disk.
class FileSizeLimit {
 public:
  // The old handler is kept so the destructor can restore it. With SIGXFSZ ignored, a write past
  // the soft limit fails with EFBIG ("File too large") instead of the signal ending the test
  // process.
  explicit FileSizeLimit(rlim_t bytes) : old_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int);
};

TEST(NewFile, AFailureLeavesNothingBehind) {
  const zorv_test::TempDir dir;
  zorv_test::write_file(dir.path() / "photo.svg", "old");
  {
    const FileSizeLimit limit(16);
    // 4096 bytes against a 16-byte limit fail partway through the write; the partial file must go
    // and the existing "photo.svg" must stay.
    const auto saved = save_new_file(dir.path(), "photo.svg", std::string(4096, 'x'));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "could not save photo.svg in " + dir.path().string() + ": File too large");
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"photo.svg"});
  EXPECT_EQ(zorv_test::read_file(dir.path() / "photo.svg"), "old");

  zorv_test::write_file(dir.path() / "file", "");
  const auto saved = save_new_file(dir.path() / "file", "photo.svg", "x");
  ASSERT_FALSE(saved);
  // Only the prefix is compared, since the reason after it is the system's error text.
  EXPECT_NE(saved.error().message.find("could not save photo.svg in " + (dir.path() / "file").string() + ": "),
            std::string::npos);
}

// Each link fails as it does on a file system without hard links; a failure
// of another kind stops the save.
template <int ERROR>
int failing_link(const char*, const char*) {
  // The link's failure kind is carried only in errno, as with a real link call returning -1.
  errno = ERROR;
  return -1;
}

TEST(NewFile, WithoutHardLinksTheNameIsReservedThenTheFileRenamedOntoIt) {
  // EPERM, EOPNOTSUPP and ENOSYS each count as "no hard links here". The save still succeeds and
  // takes the next free name, "photo (2).svg".
  for (const LinkCall link : {&failing_link<EPERM>, &failing_link<EOPNOTSUPP>, &failing_link<ENOSYS>}) {
    const zorv_test::TempDir dir;
    zorv_test::write_file(dir.path() / "photo.svg", "old");
    zorv_test::write_file(dir.path() / "photo (1).svg", "old 1");
    const auto saved = save_new_file(dir.path(), "photo.svg", "new", link);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved.value(), dir.path() / "photo (2).svg");
    EXPECT_EQ(zorv_test::read_file(saved.value()), "new");
    EXPECT_EQ(zorv_test::read_file(dir.path() / "photo.svg"), "old");
    EXPECT_EQ(zorv_test::read_file(dir.path() / "photo (1).svg"), "old 1");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"photo.svg", "photo (1).svg", "photo (2).svg"}));
  }

  const zorv_test::TempDir dir;
  // EIO is not one of those, so the save stops with that errno and leaves no file.
  const auto failed = save_new_file(dir.path(), "photo.svg", "new", &failing_link<EIO>);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().number, EIO);
  EXPECT_EQ(failed.error().message, "could not save photo.svg in " + dir.path().string() + ": Input/output error");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(NewFile, ASymbolicLinkToNothingAsTheFolderIsToldAsSuch) {
  const zorv_test::TempDir dir;
  const fs::path folder = dir.path() / "Downloads";
  fs::create_directory_symlink(dir.path() / "gone", folder);
  const auto saved = save_new_file(folder, "photo.svg", "x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().number, ENOENT);
  EXPECT_EQ(saved.error().message, "could not save photo.svg in " + folder.string() + ": it is a symbolic link to " +
                                       (dir.path() / "gone").string() + ", which does not exist");
  // Only the dangling link remains; the missing target "gone" must not be created.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Downloads"});
}

}  // namespace
}  // namespace webshell
