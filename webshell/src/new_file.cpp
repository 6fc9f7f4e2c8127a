#include "new_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace webshell {
namespace {

namespace fs = std::filesystem;
using Saved = zorv::expected<fs::path, SaveError>;

// Beyond this many taken names the save gives up, as browsers do.
constexpr int MAX_NUMBER = 999;
constexpr int TEMP_NAME_TRIES = 16;

zorv::unexpected<SaveError> failure(int number) {
  return zorv::unexpected(SaveError{number, std::generic_category().message(number)});
}

// "photo.svg" numbered n: "photo (n).svg". A name without an extension, or
// one that only starts with a dot (".profile"), gets the number at its end.
std::string numbered(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const auto dot = name.rfind('.');
  const auto stem_end = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, stem_end)) + " (" + std::to_string(n) + ")" + std::string(name.substr(stem_end));
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == name.npos;
}

// File systems without hard links (FAT, exFAT) refuse link(2) with these.
bool links_unsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// A hidden file of its own in the folder, made with the usual permissions
// (0666 less the umask) and removed again when this goes, unless it was moved
// to its final name.
class TempFile {
 public:
  static zorv::expected<TempFile, SaveError> create(const fs::path& folder) {
    std::random_device random;
    int error = EEXIST;
    for (int attempt = 0; attempt < TEMP_NAME_TRIES && error == EEXIST; ++attempt) {
      char name[40];
      std::snprintf(name, sizeof name, ".download-%08x%08x.part", random(), random());
      fs::path path = folder / name;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return TempFile(std::move(path), fd);
      error = errno;
    }
    return failure(error);
  }

  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const fs::path& path() const { return path_; }
  // The file now lives under another name: nothing to remove.
  void moved() { path_.clear(); }

  // Writes all bytes, flushes them to the disk and closes the file; 0 or the
  // error number.
  int write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return errno;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd_) != 0) return errno;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  fs::path path_;
  int fd_;
};

// Reserves `target` with an empty file made only if no file has the name,
// then moves the written file onto that reservation, which is ours: no one
// else's file is ever replaced. EEXIST when the name is taken.
int reserve_and_rename(TempFile& file, const fs::path& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(file.path().c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(target.c_str());
    return error;
  }
  file.moved();
  return 0;
}

// Gives the written file the first free numbered name. A link never replaces
// an existing file, so a name taken meanwhile is simply skipped; where the
// file system has no links, the name is reserved and the file renamed.
Saved give_free_name(TempFile& file, const fs::path& folder, std::string_view name, LinkCall link) {
  bool linking = true;
  for (int n = 0; n <= MAX_NUMBER;) {
    fs::path target = folder / numbered(name, n);
    int error = 0;
    if (linking) {
      error = link(file.path().c_str(), target.c_str()) == 0 ? 0 : errno;
      if (links_unsupported(error)) {
        linking = false;
        continue;  // the same name again, reserved this time
      }
    } else {
      error = reserve_and_rename(file, target);
    }
    if (error == 0) return target;
    if (error != EEXIST) return failure(error);
    ++n;
  }
  return zorv::unexpected(SaveError{EEXIST, "every numbered name is taken"});
}

// The folder, made when missing. A symbolic link to nothing would make the
// system say "File exists"; it is told as what it is.
zorv::expected<void, SaveError> make_folder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(folder, error)) && !fs::exists(folder, error)) {
    return zorv::unexpected(SaveError{
        ENOENT, "it is a symbolic link to " + fs::read_symlink(folder, error).string() + ", which does not exist"});
  }
  fs::create_directories(folder, error);
  if (error) return zorv::unexpected(SaveError{error.value(), error.message()});
  return {};
}

Saved save(const fs::path& folder, std::string_view name, std::string_view bytes, LinkCall link) {
  if (!is_plain_name(name)) return zorv::unexpected(SaveError{0, "not a plain file name"});
  if (auto made = make_folder(folder); !made) return zorv::unexpected(made.error());
  auto temp = TempFile::create(folder);
  if (!temp) return zorv::unexpected(temp.error());
  if (const int failed = temp.value().write_all(bytes); failed != 0) return failure(failed);
  return give_free_name(temp.value(), folder, name, link);
}

}  // namespace

Saved save_new_file(const fs::path& folder, std::string_view name, std::string_view bytes, LinkCall link) {
  auto saved = save(folder, name, bytes, link);
  if (saved) return saved;
  return zorv::unexpected(SaveError{saved.error().number, "could not save " + std::string(name) + " in " +
                                                              folder.string() + ": " + saved.error().message});
}

}  // namespace webshell
