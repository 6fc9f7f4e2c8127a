#include "new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace webshell {
namespace {

namespace fs = std::filesystem;

// Beyond this many taken names the save gives up, as browsers do.
constexpr int MAX_NUMBER = 999;
constexpr int TEMP_NAME_TRIES = 16;

std::string reason_of(int error) { return std::generic_category().message(error); }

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

// A hidden file of its own in the folder, made with the usual permissions
// (0666 less the umask) and removed again when this goes, whatever happened.
class TempFile {
 public:
  static Result<TempFile> create(const fs::path& folder) {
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
    return zorv::unexpected(Error{reason_of(error)});
  }

  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const fs::path& path() const { return path_; }

  // Writes all bytes and closes the file; 0 or the error number.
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

// Links the written file in under the first free numbered name: a link never
// replaces an existing file, so a name taken meanwhile is simply skipped.
Result<fs::path> link_under_free_name(const fs::path& file, const fs::path& folder, std::string_view name) {
  for (int n = 0; n <= MAX_NUMBER; ++n) {
    fs::path target = folder / numbered(name, n);
    if (::link(file.c_str(), target.c_str()) == 0) return target;
    if (errno != EEXIST) return zorv::unexpected(Error{reason_of(errno)});
  }
  return zorv::unexpected(Error{"every numbered name is taken"});
}

Result<fs::path> save(const fs::path& folder, std::string_view name, std::string_view bytes) {
  if (!is_plain_name(name)) return zorv::unexpected(Error{"not a plain file name"});
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return zorv::unexpected(Error{error.message()});
  auto temp = TempFile::create(folder);
  if (!temp) return zorv::unexpected(temp.error());
  if (const int failed = temp.value().write_all(bytes); failed != 0) return zorv::unexpected(Error{reason_of(failed)});
  return link_under_free_name(temp.value().path(), folder, name);
}

}  // namespace

Result<fs::path> save_new_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
  auto saved = save(folder, name, bytes);
  if (saved) return saved;
  return zorv::unexpected(
      Error{"could not save " + std::string(name) + " in " + folder.string() + ": " + saved.error().message});
}

}  // namespace webshell
