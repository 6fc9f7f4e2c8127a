/*
 * Creates a uniquely named directory with mkdtemp and removes it recursively on destruction.
 * TempHome derives its home folder and token file paths inside such a directory, and reads and
 * writes the token through the byte-level file helpers.
 */
#include "zorv_test/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>

#include "zorv_test/files.hpp"

namespace zorv_test {

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the path of the created
  // directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "zorv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // This restores the owner's permissions on the top directory only, so remove_all can enter it.
  // Errors are ignored so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// A missing token file gives an empty string.
std::string TempHome::token() const { return read_file(token_file()); }

// write_file creates the home folder through create_directories when it does not exist yet.
void TempHome::write_token(std::string_view content) const { write_file(token_file(), content); }

}  // namespace zorv_test
