#pragma once
// Temporary folders that clean up after the test: a plain one, and a session
// home for a daemon or launcher under test.
#include <filesystem>
#include <string>
#include <string_view>

namespace zorv_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it on destruction (even where a test took its permissions).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A session home inside a fresh temporary directory. The home folder is left
// for the program to make (the daemon makes it private); the directory
// around it takes the test's other files: a child's output, copies.
class TempHome {
 public:
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path home() const { return dir() / "home"; }
  std::filesystem::path token_file() const { return home() / "gui-session"; }
  // The token file's bytes as they are now.
  std::string token() const;
  // Writes the token file, making the home first when it is missing.
  void write_token(std::string_view content) const;

 private:
  TempDir dir_;
};

}  // namespace zorv_test
