#include "common/session.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/constants.hpp"
#include "common/utf8.hpp"

namespace zorv_mivo {
namespace {

std::optional<std::string> user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

// Reads a regular file whole; anything else (missing, a directory, a FIFO,
// a device, no permission, a failing read) gives nothing. Opened without
// blocking, so a FIFO in the file's place cannot stall the caller in open().
// Plain system calls: the stream library throws from a read of a directory,
// which would escape every caller.
std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

// Joins with one "/" unless `dir` is empty or already ends in "/".
std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

std::optional<std::string> session_home() {
  if (const char* value = std::getenv("MIVO_GUI_HOME"); value != nullptr) return std::string(value);
  auto home = user_home();
  if (!home) return std::nullopt;
  return join(*home, SESSION_DIR_NAME);
}

std::string session_file_path(const std::string& home) { return join(home, SESSION_FILE); }

std::string session_token() {
  const auto home = session_home();
  if (!home) return {};
  const auto content = read_file(session_file_path(*home));
  if (!content || !is_valid_utf8(*content)) return {};
  return trim_unicode_whitespace(*content);
}

}  // namespace zorv_mivo
